/*
 * Measures a cell in two stages: cell_arcs turns its edges into three angles that do not depend on
 * height, and cell_area scales them by the radius at a height and forms the trapezoid. One
 * template holds the arc formula for both the direct path and the path with remembered values, so
 * the two cannot drift apart.
 */
#include "geometry/cell_area.hpp"

#include <cmath>

#include "geometry/recent_values.hpp"

namespace crustdens {

namespace {

// The angle of an arc, each sine, cosine and arc cosine from the given
// functions (the library's, or remembered results of them).
template <class SineCosineOf, class CosineOf, class ArcCosineOf>
double arc_angle_by(double lat1, double lon1, double lat2, double lon2, SineCosineOf&& sine_cosine_of,
                    CosineOf&& cosine_of, ArcCosineOf&& arc_cosine_of) {
    constexpr double deg_to_rad = 0.017453292519943295;
    const double phi1 = lat1 * deg_to_rad;
    const double lambda1 = lon1 * deg_to_rad;
    const double phi2 = lat2 * deg_to_rad;
    const double lambda2 = lon2 * deg_to_rad;

    const SineCosine p1 = sine_cosine_of(phi1);
    const SineCosine p2 = sine_cosine_of(phi2);
    const double c = (p1.cos * p2.cos) * cosine_of(lambda1 - lambda2) + p1.sin * p2.sin;
    return arc_cosine_of(c);
}

// std::cos and std::acos are overloaded and cannot be deduced as template arguments; these
// wrappers give each a single signature.
double cosine(double x) { return std::cos(x); }
double arc_cosine(double x) { return std::acos(x); }

}  // namespace

double arc_angle(double lat1, double lon1, double lat2, double lon2) {
    return arc_angle_by(lat1, lon1, lat2, lon2, sine_cosine, cosine, arc_cosine);
}

double arc_length(double lat1, double lon1, double lat2, double lon2, double radius) {
    const double d = arc_angle(lat1, lon1, lat2, lon2) * radius;
    return std::abs(d);
}

double trapezoid_area(double a, double b, double h) { return ((a + b) * h) * 0.5; }

CellArcs cell_arcs(const CellEdges& cell) {
    const double lat_s = cell.lat_s;
    const double lat_n = cell.lat_n;
    const double lon_w = cell.lon_w;
    const double lon_e = cell.lon_e;
    // The row's latitudes, the edges' longitude differences and the arcs'
    // cosines as this thread last formed them.
    thread_local RecentValues<SineCosine, 2> latitudes;
    // One cell asks for two differences, west minus east and, for the western edge, 0.
    thread_local RecentValues<double, 4> differences;
    thread_local RecentValues<double, 4> arcs;
    // The stores are thread_local, so the lambdas need no capture and threads share nothing
    // without a lock.
    const auto sine_cosine_of = [](double x) { return latitudes.get(x, sine_cosine); };
    const auto cosine_of = [](double x) { return differences.get(x, cosine); };
    const auto arc_cosine_of = [](double x) { return arcs.get(x, arc_cosine); };
    // The order must follow the fields of CellArcs: south, north, west. On the western edge the
    // longitude difference is 0, so a cell 1 deg high gives about 0.0174533.
    return {arc_angle_by(lat_s, lon_w, lat_s, lon_e, sine_cosine_of, cosine_of, arc_cosine_of),
            arc_angle_by(lat_n, lon_w, lat_n, lon_e, sine_cosine_of, cosine_of, arc_cosine_of),
            arc_angle_by(lat_n, lon_w, lat_s, lon_w, sine_cosine_of, cosine_of, arc_cosine_of)};
}

double cell_area(double earth_radius, const CellArcs& arcs, double height) {
    // Height takes the unit of the radius. With radius 6371, height 0 and latitudes 0 to 1, a 1
    // deg cell has sides of about 111.195 and 111.178 and an area near 12363.
    const double r = earth_radius + height;

    const double south = std::abs(arcs.south * r);
    const double north = std::abs(arcs.north * r);
    const double west = std::abs(arcs.west * r);
    return std::abs(trapezoid_area(south, north, west));
}

double cell_area(double earth_radius, const CellEdges& cell, double height) {
    return cell_area(earth_radius, cell_arcs(cell), height);
}

}  // namespace crustdens
