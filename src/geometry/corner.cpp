#include "geometry/corner.hpp"

#include <cmath>

#include "geometry/constants.hpp"

namespace crustdens {

void corner_to_xyz(double earth_radius, double upper, double lower, Point3D& corner, Point3D& lower_point) {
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
