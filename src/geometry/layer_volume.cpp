#include "geometry/layer_volume.hpp"

#include <cmath>

#include "geometry/constants.hpp"
#include "geometry/corner.hpp"
#include "geometry/solid.hpp"

namespace crustdens {

namespace {

// Upper minus lower tetrahedron volume of one triangle of corners (lon, lat).
double triangle_piece(double earth_radius, double top, double bottom, const double (&lons)[3], const double (&lats)[3]) {
    Point3D upper[3];
    Point3D lower[3];
    for (int k = 0; k < 3; ++k) {
        upper[k] = Point3D{lons[k], lats[k], 0.0, 0.0};
        corner_to_xyz(earth_radius, top, bottom, upper[k], lower[k]);
    }
    const double v_low = std::abs(determinant(lower[0], lower[1], lower[2])) * one_sixth;
    const double v_up = std::abs(determinant(upper[0], upper[1], upper[2])) * one_sixth;
    return v_up - v_low;
}

}  // namespace

double layer_volume(double earth_radius, const CellEdges& cell, double top, double thickness) {
    const double lat_s = cell.lat_s;
    const double lat_n = cell.lat_n;
    const double lon_w = cell.lon_w;
    const double lon_e = cell.lon_e;

    double acc = 0.0;
    if (lat_s < 90.0) {
        const double bottom = top - thickness;
        acc = triangle_piece(earth_radius, top, bottom, {lon_w, lon_w, lon_e}, {lat_s, lat_n, lat_s});
    }
    if (lat_n > -90.0) {
        const double bottom = top - thickness;
        acc = triangle_piece(earth_radius, top, bottom, {lon_w, lon_e, lon_e}, {lat_n, lat_n, lat_s}) + acc;
    }
    return std::abs(acc);
}

}  // namespace crustdens
