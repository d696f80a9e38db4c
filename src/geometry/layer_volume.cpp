#include "geometry/layer_volume.hpp"

#include <cmath>

#include "geometry/constants.hpp"
#include "geometry/corner.hpp"
#include "geometry/recent_values.hpp"
#include "geometry/solid.hpp"

namespace crustdens {

namespace {

// The point at radius r along the direction d, as corner_to_xyz forms it.
Point3D at_radius(double earth_radius, double height, const CornerDirection& d) {
    return Point3D{(earth_radius + height) * d.sx, (earth_radius + height) * d.sy, (earth_radius + height) * d.cz, 0.0};
}

// Upper minus lower tetrahedron volume of one triangle of corners d1, d2, d3.
double triangle_piece(double earth_radius, double top, double bottom, const CornerDirection& d1,
                      const CornerDirection& d2, const CornerDirection& d3) {
    const Point3D upper[3] = {at_radius(earth_radius, top, d1), at_radius(earth_radius, top, d2),
                              at_radius(earth_radius, top, d3)};
    const Point3D lower[3] = {at_radius(earth_radius, bottom, d1), at_radius(earth_radius, bottom, d2),
                              at_radius(earth_radius, bottom, d3)};
    const double v_low = std::abs(determinant(lower[0], lower[1], lower[2])) * one_sixth;
    const double v_up = std::abs(determinant(upper[0], upper[1], upper[2])) * one_sixth;
    return v_up - v_low;
}

}  // namespace

CellCorners cell_corners(const CellEdges& cell) {
    // Two colatitudes and two longitudes make the four corners: each angle's
    // sine and cosine once, each corner's factors then formed from them as
    // corner_direction forms them.
    const double theta_s = ((90.0 - cell.lat_s) * pi) * one_180th;
    const double theta_n = ((90.0 - cell.lat_n) * pi) * one_180th;
    const double phi_w = ((cell.lon_w + 180.0) * pi) * one_180th;
    const double phi_e = ((cell.lon_e + 180.0) * pi) * one_180th;
    // The row's colatitudes and the last cell's longitudes, as this thread
    // last formed them.
    thread_local RecentValues<SineCosine, 2> colatitudes;
    thread_local RecentValues<SineCosine, 4> longitudes;
    const auto [sin_theta_s, cos_theta_s] = colatitudes.get(theta_s, sine_cosine);
    const auto [sin_theta_n, cos_theta_n] = colatitudes.get(theta_n, sine_cosine);
    const auto [sin_phi_w, cos_phi_w] = longitudes.get(phi_w, sine_cosine);
    const auto [sin_phi_e, cos_phi_e] = longitudes.get(phi_e, sine_cosine);

    CellCorners c;
    c.sw = {sin_theta_s * cos_phi_w, sin_theta_s * sin_phi_w, cos_theta_s};
    c.nw = {sin_theta_n * cos_phi_w, sin_theta_n * sin_phi_w, cos_theta_n};
    c.se = {sin_theta_s * cos_phi_e, sin_theta_s * sin_phi_e, cos_theta_s};
    c.ne = {sin_theta_n * cos_phi_e, sin_theta_n * sin_phi_e, cos_theta_n};
    c.triangle_a = cell.lat_s < 90.0;
    c.triangle_b = cell.lat_n > -90.0;
    return c;
}

double layer_volume(double earth_radius, const CellCorners& corners, double top, double thickness) {
    double acc = 0.0;
    if (corners.triangle_a) {
        const double bottom = top - thickness;
        acc = triangle_piece(earth_radius, top, bottom, corners.sw, corners.nw, corners.se);
    }
    if (corners.triangle_b) {
        const double bottom = top - thickness;
        acc = triangle_piece(earth_radius, top, bottom, corners.nw, corners.ne, corners.se) + acc;
    }
    return std::abs(acc);
}

double layer_volume(double earth_radius, const CellEdges& cell, double top, double thickness) {
    return layer_volume(earth_radius, cell_corners(cell), top, thickness);
}

}  // namespace crustdens
