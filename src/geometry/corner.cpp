#include "geometry/corner.hpp"

#include <cmath>

namespace crustdens {

void corner_to_xyz(double earth_radius, double upper, double lower, Point3D& corner, Point3D& lower_point) {
    constexpr double pi = 3.141592653589793;
    constexpr double one_180th = 1.0 / 180.0;

    const double theta = ((90.0 - corner.y) * pi) * one_180th;
    const double phi = ((corner.x + 180.0) * pi) * one_180th;

    // All direction factors come from the input before `corner` is written,
    // so the conversion may overwrite its input in place.
    const double sin_theta = std::sin(theta);
    const double sx = sin_theta * std::cos(phi);
    const double sy = sin_theta * std::sin(phi);
    const double cz = std::cos(theta);

    corner.x = (earth_radius + upper) * sx;
    corner.y = (earth_radius + upper) * sy;
    corner.z = (earth_radius + upper) * cz;

    lower_point.x = (earth_radius + lower) * sx;
    lower_point.y = (earth_radius + lower) * sy;
    lower_point.z = (earth_radius + lower) * cz;
}

}  // namespace crustdens
