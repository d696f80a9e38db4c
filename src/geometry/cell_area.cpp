#include "geometry/cell_area.hpp"

#include <cmath>

namespace crustdens {

double arc_angle(double lat1, double lon1, double lat2, double lon2) {
    constexpr double deg_to_rad = 0.017453292519943295;
    const double phi1 = lat1 * deg_to_rad;
    const double lambda1 = lon1 * deg_to_rad;
    const double phi2 = lat2 * deg_to_rad;
    const double lambda2 = lon2 * deg_to_rad;

    const double c = (std::cos(phi1) * std::cos(phi2)) * std::cos(lambda1 - lambda2) + std::sin(phi1) * std::sin(phi2);
    return std::acos(c);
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
    return {arc_angle(lat_s, lon_w, lat_s, lon_e), arc_angle(lat_n, lon_w, lat_n, lon_e),
            arc_angle(lat_n, lon_w, lat_s, lon_w)};
}

double cell_area(double earth_radius, const CellArcs& arcs, double height) {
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
