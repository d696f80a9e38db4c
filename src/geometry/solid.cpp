/*
 * Vector algebra on Cartesian points: tetrahedron volumes with the origin as apex, the crossing of
 * a segment with a line, and the distance from the origin. Results depend only on the arguments.
 */
#include "geometry/solid.hpp"

#include <cmath>

#include "geometry/constants.hpp"

namespace crustdens {

namespace {

// Absolute, not scaled to the input: it bounds vector components as well as the product-of-squares
// denominator below.
constexpr double tolerance = 1e-10;

struct Vec {
    double x, y, z;
};

Vec minus(const Point3D& a, const Point3D& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

bool is_tiny(const Vec& v) {
    return std::abs(v.x) < tolerance && std::abs(v.y) < tolerance && std::abs(v.z) < tolerance;
}

// The ends may come in either order and count as inside; a NaN gives false.
bool between(double end1, double value, double end2) {
    return (end1 <= value && value <= end2) || (end1 >= value && value >= end2);
}

}  // namespace

// The sign follows the order of the points; the result is zero when they lie in one plane with the
// origin.
double determinant(const Point3D& p1, const Point3D& p2, const Point3D& p3) {
    return p1.x * p2.y * p3.z + p2.x * p3.y * p1.z + p3.x * p1.y * p2.z - p1.z * p2.y * p3.x - p2.z * p3.y * p1.x -
           p3.z * p1.y * p2.x;
}

double tetra_volume(const Point3D& p1, const Point3D& p2, const Point3D& p3) {
    return std::abs(determinant(p1, p2, p3)) * one_sixth;
}

double tetra_volume_difference(Point3D a1, Point3D a2, Point3D a3, Point3D b1, Point3D b2, Point3D b3) {
    const double vb = tetra_volume(b1, b2, b3);
    const double va = tetra_volume(a1, a2, a3);
    return std::abs(vb - va);
}

// Finds the point of line p1-p2 nearest to line p3-p4. The points are copies, so result may be one
// of the arguments. The early returns leave it unwritten.
bool segment_intersection(Point3D p1, Point3D p2, Point3D p3, Point3D p4, Point3D& result) {
    const Vec d13 = minus(p1, p3);
    const Vec d43 = minus(p4, p3);
    if (is_tiny(d43)) return false;
    const Vec d21 = minus(p2, p1);
    if (is_tiny(d21)) return false;

    const double s1343 = dot(d13, d43);
    const double s4321 = dot(d43, d21);
    const double s1321 = dot(d13, d21);
    const double s4343 = dot(d43, d43);
    const double s2121 = dot(d21, d21);

    const double denom = s2121 * s4343 - s4321 * s4321;
    // The denominator vanishes for parallel lines, which have no single nearest point.
    if (std::abs(denom) < tolerance) return false;
    const double numer = s1343 * s4321 - s1321 * s4343;
    // For (0,0,0)-(2,0,0) and (1,-1,0)-(1,1,0), numer = 8 and denom = 16, so mu = 0.5 and the
    // point is (1,0,0).
    const double mu = numer / denom;

    result.x = mu * d21.x + p1.x;
    result.y = mu * d21.y + p1.y;
    result.z = mu * d21.z + p1.z;
    result.value = 0;

    return between(p1.x, result.x, p2.x) && between(p1.y, result.y, p2.y) && between(p1.z, result.z, p2.z);
}

double vector_length(const Point3D& p) {
    const double xx = p.x * p.x;
    const double yy = p.y * p.y;
    const double zz = p.z * p.z;
    return std::sqrt((xx + yy) + zz);
}

}  // namespace crustdens
