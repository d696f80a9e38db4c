#include "geometry/corner.hpp"

#include <cmath>

#include "geometry/constants.hpp"

namespace crustdens {

CornerDirection corner_direction(double lon, double lat) {
    const double theta = ((90.0 - lat) * pi) * one_180th;
    const double phi = ((lon + 180.0) * pi) * one_180th;

    const double sin_theta = std::sin(theta);
    const double sx = sin_theta * std::cos(phi);
    const double sy = sin_theta * std::sin(phi);
    const double cz = std::cos(theta);
    return {sx, sy, cz};
}

void corner_to_xyz(double earth_radius, double upper, double lower, Point3D& corner, Point3D& lower_point) {
    // All direction factors come from the input before `corner` is written,
    // so the conversion may overwrite its input in place.
    const auto [sx, sy, cz] = corner_direction(corner.x, corner.y);

    corner.x = (earth_radius + upper) * sx;
    corner.y = (earth_radius + upper) * sy;
    corner.z = (earth_radius + upper) * cz;

    lower_point.x = (earth_radius + lower) * sx;
    lower_point.y = (earth_radius + lower) * sy;
    lower_point.z = (earth_radius + lower) * cz;
}

}  // namespace crustdens
