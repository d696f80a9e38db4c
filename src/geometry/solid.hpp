// Solid-geometry primitives on Cartesian points of the Earth-centred frame.
//
// Tetrahedron with apex at the Earth's centre.  For three points P1, P2, P3
// the determinant of the matrix with rows P1, P2, P3 is formed with its six
// terms in this order, each product left to right, the terms added and
// subtracted left to right:
//
//     det = x1*y2*z3 + x2*y3*z1 + x3*y1*z2 - z1*y2*x3 - z2*y3*x1 - z3*y1*x2
//
// and the volume of the tetrahedron (centre, P1, P2, P3) is
//
//     V = |det| * 0.16666666666666666
//
// with det rounded to double before the absolute value.  The factor is the
// double nearest 1/6 used as a multiplier; there is no division by 6.  The
// layer volume and the topographic volume both build on these two functions,
// so their results follow this order bit for bit.
//
// Exactness: only `x`, `y`, `z` take part; `value` is ignored on input.  A
// degenerate triple (two equal points, a point at the centre) has det
// exactly 0 only when the cancelling products are bit-identical.
#pragma once

#include "geometry/point3d.hpp"

namespace crustdens {

// The six-term determinant above, in the written order.
double determinant(const Point3D& p1, const Point3D& p2, const Point3D& p3);

// Volume of the tetrahedron (Earth's centre, p1, p2, p3): abs(det) * 0.16666666666666666.
double tetra_volume(const Point3D& p1, const Point3D& p2, const Point3D& p3);

// abs(Vb - Va) with Va = tetra_volume(a1, a2, a3) and Vb = tetra_volume(b1, b2, b3);
// Vb is computed first.  Each volume is made absolute before the difference,
// so the orientation of a triple does not matter beyond rounding, and swapping
// the triples gives exactly the same result.  Between a triangle on the relief
// and the triangle below it on the bottom sphere (same rays from the centre)
// this is the volume of the prism-like solid between them.
double tetra_volume_difference(Point3D a1, Point3D a2, Point3D a3, Point3D b1, Point3D b2, Point3D b3);

// The point of the line p1-p2 nearest to the line p3-p4 (their crossing when
// they meet), and whether it lies on the segment p1-p2.
//
// With d13 = p1 - p3, d43 = p4 - p3, d21 = p2 - p1 and dot products summed
// x, y, z in that order:
//
//     denom = (d21.d21)(d43.d43) - (d43.d21)^2
//     numer = (d13.d43)(d43.d21) - (d13.d21)(d43.d43)
//     mu    = numer / denom,   result = mu * d21 + p1   (per coordinate)
//
// Returns false without writing `result` when d43 or d21 has every coordinate
// below 1e-10 in magnitude (a point instead of a segment; d43 is tested
// first) or when |denom| < 1e-10 (parallel lines, in the units of the inputs
// to the fourth power).  For parallel lines in general directions rounding can
// leave denom above the tolerance; the operation then goes on.  Otherwise
// `result` is written (its value set to 0) and the return is true when, for
// each of x, y, z in turn, p1.c <= result.c <= p2.c or p1.c >= result.c >= p2.c
// (inclusive).  Nothing checks that the point lies between p3 and p4 or that
// the lines meet.  A NaN coordinate fails every comparison: false with
// `result` written.
bool segment_intersection(Point3D p1, Point3D p2, Point3D p3, Point3D p4, Point3D& result);

// sqrt((x*x + y*y) + z*z): the distance of the point from the Earth's centre.
double vector_length(const Point3D& p);

}  // namespace crustdens
