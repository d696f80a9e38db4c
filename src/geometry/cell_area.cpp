#include "geometry/cell_area.hpp"

#include <cmath>

namespace crustdens {

double arc_length(double lat1, double lon1, double lat2, double lon2, double radius) {
    constexpr double deg_to_rad = 0.017453292519943295;
    const double phi1 = lat1 * deg_to_rad;
    const double lambda1 = lon1 * deg_to_rad;
    const double phi2 = lat2 * deg_to_rad;
    const double lambda2 = lon2 * deg_to_rad;

    const double c = (std::cos(phi1) * std::cos(phi2)) * std::cos(lambda1 - lambda2) + std::sin(phi1) * std::sin(phi2);
    const double d = std::acos(c) * radius;
    return std::abs(d);
}

double trapezoid_area(double a, double b, double h) { return ((a + b) * h) * 0.5; }

double cell_area(double earth_radius, const CellEdges& cell, double height) {
    const double lat_s = cell.lat_s;
    const double lat_n = cell.lat_n;
    const double lon_w = cell.lon_w;
    const double lon_e = cell.lon_e;
    const double r = earth_radius + height;

    const double south = arc_length(lat_s, lon_w, lat_s, lon_e, r);
    const double north = arc_length(lat_n, lon_w, lat_n, lon_e, r);
    const double west = arc_length(lat_n, lon_w, lat_s, lon_w, r);
    return std::abs(trapezoid_area(south, north, west));
}

}  // namespace crustdens
