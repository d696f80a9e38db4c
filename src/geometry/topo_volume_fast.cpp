#include "geometry/topo_volume_fast.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "geometry/cell_window.hpp"
#include "geometry/constants.hpp"
#include "grid/band_plan.hpp"
#include "grid/blank.hpp"

// The kernels combine conditions with & on purpose: no branch, so that the
// loops become vector code.  GCC's ivdep has no meaning for clang (used for
// the fuzzing builds); there the loops are left to its own analysis.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wbitwise-instead-of-logical"
#define CRUSTDENS_IVDEP
#else
#define CRUSTDENS_IVDEP _Pragma("GCC ivdep")
#endif

namespace crustdens {

namespace {

// The constants (geometry/constants.hpp) and operation order are those of
// corner_to_xyz and of the solid primitives; see corner.hpp and solid.hpp.

// --- row kernel ---------------------------------------------------------
//
// Everything the kernel does is written in plain scalar code, one square per
// iteration, with the plain evaluation's operations in its order; the
// compiler turns the loop into vector code.  The helpers are forced inline
// so that they become part of whichever instruction set the loop is compiled
// for.

#define CRUSTDENS_INLINE inline __attribute__((always_inline))

struct Xyz {
    double x, y, z;
};

// det(P1, P2, P3) of tetra_volume: six products left to right, added and
// subtracted left to right.
CRUSTDENS_INLINE double det(const Xyz& p1, const Xyz& p2, const Xyz& p3) {
    return p1.x * p2.y * p3.z + p2.x * p3.y * p1.z + p3.x * p1.y * p2.z - p1.z * p2.y * p3.x - p2.z * p3.y * p1.x -
           p3.z * p1.y * p2.x;
}

// tetra_volume_difference(u1, u2, u3, l1, l2, l3): the bottom triangle's
// volume first, then the surface triangle's.
CRUSTDENS_INLINE double above_volume(const Xyz& u1, const Xyz& u2, const Xyz& u3, const Xyz& l1, const Xyz& l2,
                                     const Xyz& l3) {
    const double vb = std::abs(det(l1, l2, l3)) * one_sixth;
    const double va = std::abs(det(u1, u2, u3)) * one_sixth;
    return std::abs(vb - va);
}

// corner_to_xyz(earth_radius, e, bottom, U, L) from the direction factors
// of the corner's row role (sin_theta, cos_theta) and column role (cos_phi,
// sin_phi); rb is earth_radius + bottom, the double corner_to_xyz forms.
CRUSTDENS_INLINE void corner_points(double sin_theta, double cos_theta, double cos_phi, double sin_phi,
                                    double earth_radius, double e, double rb, Xyz& u, Xyz& l) {
    const double sx = sin_theta * cos_phi;
    const double sy = sin_theta * sin_phi;
    const double cz = cos_theta;
    const double ru = earth_radius + e;
    u.x = ru * sx;
    u.y = ru * sy;
    u.z = ru * cz;
    l.x = rb * sx;
    l.y = rb * sy;
    l.z = rb * cz;
}

// One row of squares: node values of the lower and upper node row (columns
// + 1 each), the column factors of the square columns, the row's factors.
struct RowInput {
    const float* lower;
    const float* upper;
    const double* cos_phi0;
    const double* sin_phi0;
    const double* cos_phi1;
    const double* sin_phi1;
    double sin_theta0, cos_theta0, sin_theta1, cos_theta1;
    double earth_radius, rb;
    std::size_t columns;
    double* volume_a;  // out: the wholly-above volume of triangle A of each square
    double* volume_b;  // and of triangle B
};

// With `pixels`, square k is the flat top of pixel k: all four corners at
// lower[k] (= upper[k]), between the column edges of factors k and k + 1.
template <bool pixels>
CRUSTDENS_INLINE void row_volumes(const RowInput& in) {
    constexpr std::size_t east = pixels ? 0 : 1;
    const float* __restrict lower = in.lower;
    const float* __restrict upper = in.upper;
    const double* __restrict cos0 = in.cos_phi0;
    const double* __restrict sin0 = in.sin_phi0;
    const double* __restrict cos1 = in.cos_phi1;
    const double* __restrict sin1 = in.sin_phi1;
    double* __restrict out_a = in.volume_a;
    double* __restrict out_b = in.volume_b;
    const double st0 = in.sin_theta0, ct0 = in.cos_theta0, st1 = in.sin_theta1, ct1 = in.cos_theta1;
    const double earth_radius = in.earth_radius, rb = in.rb;
    const std::size_t columns = in.columns;
    for (std::size_t k = 0; k < columns; ++k) {
        Xyz u_sw, l_sw, u_nw, l_nw, u_se, l_se, u_ne, l_ne;
        corner_points(st0, ct0, cos0[k], sin0[k], earth_radius, static_cast<double>(lower[k]), rb, u_sw, l_sw);
        corner_points(st1, ct1, cos0[k], sin0[k], earth_radius, static_cast<double>(upper[k]), rb, u_nw, l_nw);
        corner_points(st0, ct0, cos1[k], sin1[k], earth_radius, static_cast<double>(lower[k + east]), rb, u_se, l_se);
        corner_points(st1, ct1, cos1[k], sin1[k], earth_radius, static_cast<double>(upper[k + east]), rb, u_ne, l_ne);
        out_a[k] = above_volume(u_sw, u_nw, u_se, l_sw, l_nw, l_se);
        out_b[k] = above_volume(u_nw, u_ne, u_se, l_nw, l_ne, l_se);
    }
}

// c ? a : b on the bit patterns, so that both are computed whatever c is (a
// conditional choice lets the compiler move the arithmetic of a value into
// the branch that uses it, and a loop with branches is not vectorised).
CRUSTDENS_INLINE double choose(bool c, double a, double b) {
    const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(c);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) | (std::bit_cast<std::uint64_t>(b) & ~mask));
}

// What the triangles of a square do, one action a square: triangle A (B)
// wholly above (added whole), open (its pieces added), or neither (a blank
// corner, or wholly below: nothing added).
enum : unsigned { a_above = 1, a_open = 2, b_above = 4, b_open = 8 };

// A row of squares that is not wholly above: the action of each square, and
// the pieces of the row's open triangles from the `t`-th on, three a
// triangle in the order of their additions.  A piece that is not added is
// +0.0, and adding it changes no bit of the sum: the sum starts at +0.0 and
// so is never -0.0 (a rounded sum is -0.0 only when both terms are), and
// x + (+0.0) is x for every other x, NaN and infinities included.
struct MixedRow {
    const unsigned char* actions;
    const double* piece[3];
    std::size_t t;  // in: the row's first open triangle; out: the one after its last
};

// The wholly-above volumes of triangles A and B of `n` squares from square
// k0 on, as the row kernel computes them, into `va` and `vb` (a few
// registers once inlined).
template <std::size_t n>
CRUSTDENS_INLINE void step_volumes(const RowInput& in, std::size_t k0, double (&va)[n], double (&vb)[n]) {
    const float* __restrict lower = in.lower;
    const float* __restrict upper = in.upper;
    const double* __restrict cos0 = in.cos_phi0;
    const double* __restrict sin0 = in.sin_phi0;
    const double* __restrict cos1 = in.cos_phi1;
    const double* __restrict sin1 = in.sin_phi1;
    const double st0 = in.sin_theta0, ct0 = in.cos_theta0, st1 = in.sin_theta1, ct1 = in.cos_theta1;
    const double earth_radius = in.earth_radius, rb = in.rb;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t k = k0 + j;
        Xyz u_sw, l_sw, u_nw, l_nw, u_se, l_se, u_ne, l_ne;
        corner_points(st0, ct0, cos0[k], sin0[k], earth_radius, static_cast<double>(lower[k]), rb, u_sw, l_sw);
        corner_points(st1, ct1, cos0[k], sin0[k], earth_radius, static_cast<double>(upper[k]), rb, u_nw, l_nw);
        corner_points(st0, ct0, cos1[k], sin1[k], earth_radius, static_cast<double>(lower[k + 1]), rb, u_se, l_se);
        corner_points(st1, ct1, cos1[k], sin1[k], earth_radius, static_cast<double>(upper[k + 1]), rb, u_ne, l_ne);
        va[j] = above_volume(u_sw, u_nw, u_se, l_sw, l_nw, l_se);
        vb[j] = above_volume(u_nw, u_ne, u_se, l_nw, l_ne, l_se);
    }
}

// `n` squares from square k0 on of a row that is not wholly above, added
// to `acc` in sweep order by their actions: the volumes computed as the row
// kernel computes them, into a few registers, then each wholly-above
// triangle's volume and each open one's pieces added, while the next step
// is computed.
template <std::size_t n>
CRUSTDENS_INLINE double add_mixed_squares(const RowInput& in, std::size_t k0, double acc, MixedRow& mixed) {
    const unsigned char* actions = mixed.actions + k0;
    // Most steps of such a row lie wholly above, or add nothing (wholly
    // below, or blank): the latter need no volume, the former are added as
    // in row_sum.
    bool all_above = true, none = true;
    for (std::size_t j = 0; j < n; ++j) {
        all_above &= actions[j] == (a_above | b_above);
        none &= actions[j] == 0;
    }
    if (none) return acc;
    double va[n], vb[n];
    step_volumes<n>(in, k0, va, vb);
    if (all_above) {
        for (std::size_t j = 0; j < n; ++j) {
            acc = va[j] + acc;
            acc = vb[j] + acc;
        }
        return acc;
    }
    const double* piece0 = mixed.piece[0];
    const double* piece1 = mixed.piece[1];
    const double* piece2 = mixed.piece[2];
    std::size_t t = mixed.t;
    for (std::size_t j = 0; j < n; ++j) {
        const unsigned action = actions[j];
        if (action & a_above) {
            acc = va[j] + acc;
        } else if (action & a_open) {
            acc = piece0[t] + acc;
            acc = piece1[t] + acc;
            acc = piece2[t] + acc;
            ++t;
        }
        if (action & b_above) {
            acc = vb[j] + acc;
        } else if (action & b_open) {
            acc = piece0[t] + acc;
            acc = piece1[t] + acc;
            acc = piece2[t] + acc;
            ++t;
        }
    }
    mixed.t = t;
    return acc;
}

// A row of squares that is not wholly above (columns a multiple of half a
// `step`), summed as row_sum sums a row wholly above.
template <std::size_t step>
CRUSTDENS_INLINE double mixed_row_sum(const RowInput& in, MixedRow& mixed, double acc) {
    const std::size_t columns = in.columns;
    std::size_t k0 = 0;
    for (; k0 + step <= columns; k0 += step) acc = add_mixed_squares<step>(in, k0, acc, mixed);
    if (k0 + step / 2 <= columns) acc = add_mixed_squares<step / 2>(in, k0, acc, mixed);
    return acc;
}

// `n` squares from square k0 on.
template <std::size_t n>
CRUSTDENS_INLINE double add_squares(const RowInput& in, std::size_t k0, double acc) {
    double va[n], vb[n];
    step_volumes<n>(in, k0, va, vb);
    for (std::size_t j = 0; j < n; ++j) {
        acc = va[j] + acc;
        acc = vb[j] + acc;
    }
    return acc;
}

// The volumes of a row of squares wholly above the bottom (columns a
// multiple of half a `step`) added to `acc` in sweep order, triangle A then
// B, square after square; returns the sum.  Each step of squares is
// computed as the row kernel computes it, into a few registers, and added
// while the next step is computed: the chain of additions, one rounding
// after the other, no longer waits for a pass of its own.  A last half step
// takes the rest.
template <std::size_t step>
CRUSTDENS_INLINE double row_sum(const RowInput& in, double acc) {
    const std::size_t columns = in.columns;
    std::size_t k0 = 0;
    for (; k0 + step <= columns; k0 += step) acc = add_squares<step>(in, k0, acc);
    if (k0 + step / 2 <= columns) acc = add_squares<step / 2>(in, k0, acc);
    return acc;
}

// The triangles of a row that are neither surely above nor surely below the
// bottom ("open"), gathered as structure of arrays: corner k = 0, 1, 2 of
// triangle t has the direction factors of its row role st[k][t], ct[k][t]
// (sin and cos theta) and of its column role cp[k][t], sp[k][t] (cos and sin
// phi) and its relief e[k][t]; the kernel forms its surface and bottom
// points from them as corner_to_xyz does (corner_points).  The open kernel
// evaluates each as topo_volume does (lengths, edge tests, pieces) and
// leaves three pieces in the order of their additions; a piece that
// topo_volume does not add is +0.0 (see MixedRow).
struct OpenTriangles {
    double* st[3];
    double* ct[3];
    double* cp[3];
    double* sp[3];
    double* e[3];
    double* piece[3];  // out
    std::size_t count;
    double earth_radius, rb, bottom;
};

// segment_intersection(p1, p2, p3, p4, x) of solid.cpp, every operation in
// its order; the return value without its early exits, which only leave x
// unwritten (x is then never used).
CRUSTDENS_INLINE bool edge_test(const Xyz& p1, const Xyz& p2, const Xyz& p3, const Xyz& p4, Xyz& x) {
    constexpr double tolerance = 1e-10;
    const Xyz d13{p1.x - p3.x, p1.y - p3.y, p1.z - p3.z};
    const Xyz d43{p4.x - p3.x, p4.y - p3.y, p4.z - p3.z};
    const bool tiny43 = (std::abs(d43.x) < tolerance) & (std::abs(d43.y) < tolerance) & (std::abs(d43.z) < tolerance);
    const Xyz d21{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
    const bool tiny21 = (std::abs(d21.x) < tolerance) & (std::abs(d21.y) < tolerance) & (std::abs(d21.z) < tolerance);
    const double s1343 = d13.x * d43.x + d13.y * d43.y + d13.z * d43.z;
    const double s4321 = d43.x * d21.x + d43.y * d21.y + d43.z * d21.z;
    const double s1321 = d13.x * d21.x + d13.y * d21.y + d13.z * d21.z;
    const double s4343 = d43.x * d43.x + d43.y * d43.y + d43.z * d43.z;
    const double s2121 = d21.x * d21.x + d21.y * d21.y + d21.z * d21.z;
    const double denom = s2121 * s4343 - s4321 * s4321;
    const bool flat = std::abs(denom) < tolerance;
    const double numer = s1343 * s4321 - s1321 * s4343;
    const double mu = numer / denom;
    x.x = mu * d21.x + p1.x;
    x.y = mu * d21.y + p1.y;
    x.z = mu * d21.z + p1.z;
    const bool bx = ((p1.x <= x.x) & (x.x <= p2.x)) | ((p1.x >= x.x) & (x.x >= p2.x));
    const bool by = ((p1.y <= x.y) & (x.y <= p2.y)) | ((p1.y >= x.y) & (x.y >= p2.y));
    const bool bz = ((p1.z <= x.z) & (x.z <= p2.z)) | ((p1.z >= x.z) & (x.z >= p2.z));
    return !tiny43 & !tiny21 & !flat & bx & by & bz;
}




// vector_length of solid.cpp, same order.
CRUSTDENS_INLINE double length_of(const Xyz& p) {
    const double xx = p.x * p.x;
    const double yy = p.y * p.y;
    const double zz = p.z * p.z;
    return std::sqrt((xx + yy) + zz);
}

// The crossing point of edge (a, b) with the bottom level, as topo_volume
// forms it: t = (ea - bottom) / (ea - eb), X = Ua + t (Ub - Ua).  An edge
// whose corners lie on one side gives a point that is never used (t may be
// infinite or NaN there).
CRUSTDENS_INLINE Xyz crossing(const Xyz& ua, const Xyz& ub, double ea, double eb, double bottom) {
    const double t = (ea - bottom) / (ea - eb);
    return Xyz{ua.x + t * (ub.x - ua.x), ua.y + t * (ub.y - ua.y), ua.z + t * (ub.z - ua.z)};
}

// By the relief rule (`by_value`) every triangle gathered has corners
// strictly on both sides of the bottom level (the classes of the nodes
// decide wholly above and wholly below exactly): the lone corner is 2 when
// corners 1 and 3 lie on one side, else 1 when 2 and 3 do, else 3, and its
// two edges cross at the points of `crossing`.  By the earlier rule the
// triangle is classed by its corners' lengths and its crossings found by
// the edge tests.
template <bool by_value>
CRUSTDENS_INLINE void open_triangles(const OpenTriangles& in) {
    const double rb = in.rb, bottom = in.bottom;
    const std::size_t count = in.count;
    const double earth_radius = in.earth_radius;
    const double* __restrict st1 = in.st[0];
    const double* __restrict st2 = in.st[1];
    const double* __restrict st3 = in.st[2];
    const double* __restrict ct1 = in.ct[0];
    const double* __restrict ct2 = in.ct[1];
    const double* __restrict ct3 = in.ct[2];
    const double* __restrict cp1 = in.cp[0];
    const double* __restrict cp2 = in.cp[1];
    const double* __restrict cp3 = in.cp[2];
    const double* __restrict sp1 = in.sp[0];
    const double* __restrict sp2 = in.sp[1];
    const double* __restrict sp3 = in.sp[2];
    const double* __restrict e1 = in.e[0];
    const double* __restrict e2 = in.e[1];
    const double* __restrict e3 = in.e[2];
    double* __restrict piece0 = in.piece[0];
    double* __restrict piece1 = in.piece[1];
    double* __restrict piece2 = in.piece[2];
    // The outputs are arrays of their own, apart from every input.
CRUSTDENS_IVDEP
    for (std::size_t t = 0; t < count; ++t) {
        Xyz u1, u2, u3, l1, l2, l3;
        corner_points(st1[t], ct1[t], cp1[t], sp1[t], earth_radius, e1[t], rb, u1, l1);
        corner_points(st2[t], ct2[t], cp2[t], sp2[t], earth_radius, e2[t], rb, u2, l2);
        corner_points(st3[t], ct3[t], cp3[t], sp3[t], earth_radius, e3[t], rb, u3, l3);
        const bool a1 = e1[t] >= bottom;
        const bool a2 = e2[t] >= bottom;
        const bool a3 = e3[t] >= bottom;
        bool above, crossed, lone1, lone2, lone3;
        Xyz x12, x23, x13;
        if constexpr (by_value) {
            above = false;
            crossed = true;
            lone2 = a1 == a3;
            lone1 = !lone2 & (a2 == a3);
            lone3 = !lone2 & !lone1;
            x12 = crossing(u1, u2, e1[t], e2[t], bottom);
            x23 = crossing(u2, u3, e2[t], e3[t], bottom);
            x13 = crossing(u1, u3, e1[t], e3[t], bottom);
        } else {
            const double n1 = length_of(u1), n2 = length_of(u2), n3 = length_of(u3);
            above = (n1 >= rb) & (n2 >= rb) & (n3 >= rb);
            const bool below = !above & (n1 <= rb) & (n2 <= rb) & (n3 <= rb);
            crossed = !above & !below;
            const bool c12 = edge_test(u1, u2, l1, l2, x12);
            const bool c23 = edge_test(u2, u3, l2, l3, x23);
            const bool c13 = edge_test(u1, u3, l1, l3, x13);
            // The lone corner: 2 (c12, c23), 1 (c12, c13) or 3 (c23, c13).
            lone2 = c12 & c23 & !c13;
            lone1 = c12 & !c23 & c13;
            lone3 = !c12 & c23 & c13;
        }

        // The corners of the lane's own pieces are selected first, by its
        // lone corner (3 when none is), so that only the three pieces are
        // computed, each from the points in the places topo_volume gives
        // them.  An above triangle takes its whole volume in the place of
        // piece (i).
        const double whole = by_value ? 0.0 : above_volume(u1, u2, u3, l1, l2, l3);
        const bool lone12 = lone2 | lone1;
        const auto pick = [lone2, lone1](const Xyz& p2, const Xyz& p1, const Xyz& p3) {
            return Xyz{choose(lone2, p2.x, choose(lone1, p1.x, p3.x)), choose(lone2, p2.y, choose(lone1, p1.y, p3.y)),
                       choose(lone2, p2.z, choose(lone1, p1.z, p3.z))};
        };
        const auto pick12 = [lone12](const Xyz& p12, const Xyz& p3) {
            return Xyz{choose(lone12, p12.x, p3.x), choose(lone12, p12.y, p3.y), choose(lone12, p12.z, p3.z)};
        };
        // Lone corner 2: (i) x12 u2 x23, (ii) x12 x23 u3, (iii) x12 u3 u1;
        // lone corner 1: x12 x13 u1, x12 u2 u3, x12 u3 x13; lone corner 3:
        // x23 u3 x13, x23 x13 u1, x23 u1 u2 (and their bottom points).
        const Xyz first = pick12(x12, x23);
        const Xyz u_far = pick12(u3, u1), l_far = pick12(l3, l1);
        const double vi = above_volume(first, pick(u2, x13, u3), pick(x23, u1, x13), first, pick(l2, x13, l3),
                                       pick(x23, l1, x13));
        const double vii = above_volume(first, pick(x23, u2, x13), u_far, first, pick(x23, l2, x13), l_far);
        const double viii = above_volume(first, u_far, pick(u1, x13, u2), first, l_far, pick(l1, x13, l2));

        const bool take0 = above | (crossed & ((lone2 & a2) | (lone1 & a1) | (lone3 & a3)));
        const bool take1 = crossed & ((lone2 & a3) | (lone1 & a3 & a2) | (lone3 & a1));
        const bool take2 = crossed & ((lone2 & a3 & a1) | (lone1 & a3) | (lone3 & a1 & a2));
        piece0[t] = choose(take0, choose(above, whole, vi), 0.0);
        piece1[t] = choose(take1, vii, 0.0);
        piece2[t] = choose(take2, viii, 0.0);
    }
}

// Node classes: a blank node, a node surely above the bottom sphere
// (|U| > Rb), surely below it (|U| < Rb), or 0: to be decided by the
// computed length of its surface point.  For relief and bottom within 100 km
// of a radius between 1000 km and 100000 km (`usable`) the computed length of
// a surface point differs from earth_radius + relief by less than 1e-6 m, so
// a relief more than 1 mm from the bottom decides the comparison with Rb.
enum : unsigned char { node_above = 1, node_below = 2, node_blank = 4 };

//
// By the relief rule (`by_value`) the classes are exact: above when the
// relief is at or above the bottom level, below when it is at or below it
// (a node at the level is both), so that a triangle whose corners are all
// above lies wholly above, one whose corners are all below wholly below,
// and every other one is crossed.
struct NodeInput {
    const float* nodes;
    unsigned char* classes;  // out
    std::size_t count;
    double bottom;
    bool usable;
    bool by_value;
};

// The least float at or above `x` and the greatest at or below it: for a
// float v, double(v) >= x exactly when v >= at_or_above(x), and double(v) <= x
// exactly when v <= at_or_below(x) (a NaN x gives NaN, which compares false
// as the double does; an x beyond the floats gives the infinity or the
// largest float on its side).
inline float float_at_or_above(double x) {
    constexpr float top = std::numeric_limits<float>::max(), infinity = std::numeric_limits<float>::infinity();
    if (x > top) return infinity;
    if (x < -top) return -top;
    const float f = static_cast<float>(x);
    return static_cast<double>(f) < x ? std::nextafter(f, infinity) : f;
}
inline float float_at_or_below(double x) {
    constexpr float top = std::numeric_limits<float>::max(), infinity = std::numeric_limits<float>::infinity();
    if (x > top) return top;
    if (x < -top) return -infinity;
    const float f = static_cast<float>(x);
    return static_cast<double>(f) > x ? std::nextafter(f, -infinity) : f;
}

CRUSTDENS_INLINE void classify_nodes(const NodeInput& in) {
    const float* __restrict nodes = in.nodes;
    unsigned char* __restrict classes = in.classes;
    const double bottom = in.bottom;
    const bool usable = in.usable;
    const bool by_value = in.by_value;
    const std::size_t count = in.count;
    if (by_value) {
        // The same comparisons in floats (float_at_or_above), eight nodes a
        // vector instead of four.
        const float up = float_at_or_above(bottom), down = float_at_or_below(bottom);
        const float blank_from = float_at_or_above(blank_threshold);
CRUSTDENS_IVDEP
        for (std::size_t k = 0; k < count; ++k) {
            const float v = nodes[k];
            const bool blank = (v != v) | (std::fabs(v) >= blank_from);
            const bool above = (!blank) & (v >= up);
            const bool below = (!blank) & (v <= down);
            classes[k] = static_cast<unsigned char>((blank ? node_blank : 0) | (above ? node_above : 0) |
                                                    (below ? node_below : 0));
        }
        return;
    }
CRUSTDENS_IVDEP
    for (std::size_t k = 0; k < count; ++k) {
        const double e = nodes[k];
        const bool blank = is_blank(nodes[k]);
        const bool sure = usable & (std::abs(e) <= 1e5);
        const double d = e - bottom;
        const bool above = (!blank) & ((by_value & (e >= bottom)) | (!by_value & sure & (d > 1e-3)));
        const bool below = (!blank) & ((by_value & (e <= bottom)) | (!by_value & sure & (d < -1e-3)));
        classes[k] = static_cast<unsigned char>((blank ? node_blank : 0) | (above ? node_above : 0) |
                                                (below ? node_below : 0));
    }
}

// Each kernel for three instruction sets: AVX-512 (eight doubles a vector,
// and 32 vector registers, so the row kernel's corner points stay in
// registers), AVX2 (four) and the baseline (two).
#if defined(__clang__)
#define CRUSTDENS_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw")))
#else
#define CRUSTDENS_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,prefer-vector-width=512")))
#endif

CRUSTDENS_AVX512 void classify_nodes_avx512(const NodeInput& in) { classify_nodes(in); }
CRUSTDENS_AVX512 void row_volumes_avx512(const RowInput& in) { row_volumes<false>(in); }
CRUSTDENS_AVX512 double row_sum_avx512(const RowInput& in, double acc) { return row_sum<16>(in, acc); }
CRUSTDENS_AVX512 double mixed_sum_avx512(const RowInput& in, MixedRow& mixed, double acc) {
    return mixed_row_sum<16>(in, mixed, acc);
}
CRUSTDENS_AVX512 void pixel_volumes_avx512(const RowInput& in) { row_volumes<true>(in); }
CRUSTDENS_AVX512 void open_triangles_avx512(const OpenTriangles& in) { open_triangles<false>(in); }
CRUSTDENS_AVX512 void crossed_triangles_avx512(const OpenTriangles& in) { open_triangles<true>(in); }

__attribute__((target("avx2"))) void classify_nodes_avx2(const NodeInput& in) { classify_nodes(in); }
__attribute__((target("avx2"))) void row_volumes_avx2(const RowInput& in) { row_volumes<false>(in); }
__attribute__((target("avx2"))) double row_sum_avx2(const RowInput& in, double acc) { return row_sum<8>(in, acc); }
__attribute__((target("avx2"))) double mixed_sum_avx2(const RowInput& in, MixedRow& mixed, double acc) {
    return mixed_row_sum<8>(in, mixed, acc);
}
__attribute__((target("avx2"))) void pixel_volumes_avx2(const RowInput& in) { row_volumes<true>(in); }
__attribute__((target("avx2"))) void open_triangles_avx2(const OpenTriangles& in) { open_triangles<false>(in); }
__attribute__((target("avx2"))) void crossed_triangles_avx2(const OpenTriangles& in) { open_triangles<true>(in); }

void classify_nodes_baseline(const NodeInput& in) { classify_nodes(in); }
void row_volumes_baseline(const RowInput& in) { row_volumes<false>(in); }
double row_sum_baseline(const RowInput& in, double acc) { return row_sum<4>(in, acc); }
double mixed_sum_baseline(const RowInput& in, MixedRow& mixed, double acc) { return mixed_row_sum<4>(in, mixed, acc); }
void pixel_volumes_baseline(const RowInput& in) { row_volumes<true>(in); }
void open_triangles_baseline(const OpenTriangles& in) { open_triangles<false>(in); }
void crossed_triangles_baseline(const OpenTriangles& in) { open_triangles<true>(in); }

#undef CRUSTDENS_AVX512
#undef CRUSTDENS_INLINE

using NodeKernel = void (*)(const NodeInput&);
using RowKernel = void (*)(const RowInput&);
using RowSumKernel = double (*)(const RowInput&, double);
using MixedSumKernel = double (*)(const RowInput&, MixedRow&, double);
using OpenKernel = void (*)(const OpenTriangles&);

struct Kernels {
    NodeKernel classify;
    RowKernel rows;
    RowKernel pixel_rows;
    OpenKernel open;     // the earlier rule's open triangles
    OpenKernel crossed;  // the relief rule's crossed triangles
    const char* name;
    // Squares per step of the row kernel's vector loop (it converts a
    // vector of floats into two of doubles).
    std::size_t row_step;
    RowSumKernel row_sums;
    MixedSumKernel mixed_sums;

    // A row of squares wholly above the bottom added to `acc` in sweep
    // order as the row kernel computes it: its leading whole vector steps
    // and half steps summed in the kernel, the squares after them from one
    // more step that ends at the row's end (stored in the row's volume
    // buffers), added here.  The volumes are the row kernel's.  A row
    // shorter than a step goes through the row kernel whole.
    // The volumes of the row's last whole vector step, the one that ends at
    // the row's end, stored in the row's volume buffers (the whole row when
    // it is shorter than a step): the squares after the summed kernels'
    // steps are added from them.
    void last_step_volumes(const RowInput& in) const {
        if (in.columns < row_step) {
            rows(in);
            return;
        }
        const std::size_t at = in.columns - row_step;
        rows(RowInput{in.lower + at,    in.upper + at,    in.cos_phi0 + at, in.sin_phi0 + at, in.cos_phi1 + at,
                      in.sin_phi1 + at, in.sin_theta0,    in.cos_theta0,    in.sin_theta1,    in.cos_theta1,
                      in.earth_radius,  in.rb,            row_step,         in.volume_a + at, in.volume_b + at});
    }

    double row_sum(const RowInput& in, double acc) const {
        const std::size_t half = row_step / 2;
        const std::size_t head = in.columns / half * half;
        RowInput part = in;
        if (head > 0) {
            part.columns = head;
            acc = row_sums(part, acc);
        }
        if (head == in.columns) return acc;
        last_step_volumes(in);
        for (std::size_t k = head; k < in.columns; ++k) {
            acc = in.volume_a[k] + acc;
            acc = in.volume_b[k] + acc;
        }
        return acc;
    }

    // A row of squares that is not wholly above added to `acc` in sweep
    // order by its actions, split as row_sum splits a row: the squares
    // after the kernel's steps from the stored volumes of one more step that
    // ends at the row's end, their actions followed here.
    double mixed_sum(const RowInput& in, MixedRow& mixed, double acc) const {
        const std::size_t half = row_step / 2;
        const std::size_t head = in.columns / half * half;
        RowInput part = in;
        if (head > 0) {
            part.columns = head;
            acc = mixed_sums(part, mixed, acc);
        }
        if (head == in.columns) return acc;
        last_step_volumes(in);
        return add_by_actions(in.volume_a, in.volume_b, head, in.columns, mixed, acc);
    }

    // Squares [from, to) of a row by their actions, from the row's stored
    // volumes and the open triangles' pieces.
    static double add_by_actions(const double* volume_a, const double* volume_b, std::size_t from, std::size_t to,
                                 MixedRow& mixed, double acc) {
        std::size_t t = mixed.t;
        for (std::size_t k = from; k < to; ++k) {
            const unsigned action = mixed.actions[k];
            if (action & a_above) {
                acc = volume_a[k] + acc;
            } else if (action & a_open) {
                acc = mixed.piece[0][t] + acc;
                acc = mixed.piece[1][t] + acc;
                acc = mixed.piece[2][t] + acc;
                ++t;
            }
            if (action & b_above) {
                acc = volume_b[k] + acc;
            } else if (action & b_open) {
                acc = mixed.piece[0][t] + acc;
                acc = mixed.piece[1][t] + acc;
                acc = mixed.piece[2][t] + acc;
                ++t;
            }
        }
        mixed.t = t;
        return acc;
    }

    // The row kernel over a row in whole vector steps: a row whose length
    // is not a multiple of the step is done as its leading whole steps and
    // one more step that ends at the row's end (its squares computed twice,
    // to the same bits), instead of a remainder in narrower or scalar code.
    void row_volumes(const RowInput& in) const { in_whole_steps(rows, in); }
    void pixel_volumes(const RowInput& in) const { in_whole_steps(pixel_rows, in); }

    void in_whole_steps(RowKernel kernel, const RowInput& in) const {
        const std::size_t head = in.columns / row_step * row_step;
        if (head == in.columns || head == 0) return kernel(in);
        RowInput part = in;
        part.columns = head;
        kernel(part);
        const std::size_t at = in.columns - row_step;
        part = RowInput{in.lower + at,     in.upper + at,      in.cos_phi0 + at,   in.sin_phi0 + at,
                        in.cos_phi1 + at,  in.sin_phi1 + at,   in.sin_theta0,      in.cos_theta0,
                        in.sin_theta1,     in.cos_theta1,      in.earth_radius,    in.rb,
                        row_step,          in.volume_a + at,   in.volume_b + at};
        kernel(part);
    }
};

constexpr Kernels avx512_kernels{classify_nodes_avx512,    row_volumes_avx512,       pixel_volumes_avx512,
                                 open_triangles_avx512,    crossed_triangles_avx512, "avx512",
                                 16,                       row_sum_avx512,
                                 mixed_sum_avx512};
constexpr Kernels avx2_kernels{classify_nodes_avx2,    row_volumes_avx2,       pixel_volumes_avx2,
                               open_triangles_avx2,    crossed_triangles_avx2, "avx2",
                               8,                      row_sum_avx2,
                               mixed_sum_avx2};
constexpr Kernels baseline_kernels{classify_nodes_baseline,    row_volumes_baseline,       pixel_volumes_baseline,
                                   open_triangles_baseline,    crossed_triangles_baseline, "baseline",
                                   4,                          row_sum_baseline,
                                   mixed_sum_baseline};

std::atomic<TopoKernel> kernel_choice{TopoKernel::best};

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

bool has_avx512() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
    return yes;
}

// The chosen kernels, or the widest the processor has below them.
const Kernels& kernels_in_use() {
    const TopoKernel choice = kernel_choice.load(std::memory_order_relaxed);
    if ((choice == TopoKernel::best || choice == TopoKernel::avx512) && has_avx512()) return avx512_kernels;
    if (choice != TopoKernel::baseline && has_avx2()) return avx2_kernels;
    return baseline_kernels;
}

}  // namespace

// --- direction factors --------------------------------------------------

namespace {

// The direction factors of a corner at longitude x and latitude y, as
// corner_to_xyz forms them.
void longitude_factors(double x, double& cos_phi, double& sin_phi) {
    const double phi = ((x + 180.0) * pi) * one_180th;
    cos_phi = std::cos(phi);
    sin_phi = std::sin(phi);
}

void colatitude_factors(double y, double& sin_theta, double& cos_theta) {
    const double theta = ((90.0 - y) * pi) * one_180th;
    sin_theta = std::sin(theta);
    cos_theta = std::cos(theta);
}

}  // namespace

// The direction factors of every column and row role of a grid layout, each
// position and angle formed as topo_volume and corner_to_xyz form them.
struct TopoFactors {
    std::uint64_t xmin, dx, ymin, dy;  // bit patterns of the layout
    std::uint32_t nx, ny;
    // Per grid column c: longitude factors of x0 and of x1 = x0 + dx.
    std::vector<double> cos_phi0, sin_phi0, cos_phi1, sin_phi1;
    // Per grid row r: y0, and the colatitude factors of y0 and y1 = y0 + dy.
    std::vector<double> y0, sin_theta0, cos_theta0, sin_theta1, cos_theta1;
    // A pixel-registered grid: the factors of the edge between pixel
    // columns k - 1 and k (k = 0 .. nx) and between pixel rows, positions as
    // pixel_edge forms them.
    bool pixels;
    std::vector<double> edge_cos_phi, edge_sin_phi, edge_sin_theta, edge_cos_theta;

    explicit TopoFactors(const TGridImport& grid)
        : xmin(std::bit_cast<std::uint64_t>(grid.xmin)),
          dx(std::bit_cast<std::uint64_t>(grid.dx)),
          ymin(std::bit_cast<std::uint64_t>(grid.ymin)),
          dy(std::bit_cast<std::uint64_t>(grid.dy)),
          nx(grid.nx),
          ny(grid.ny),
          cos_phi0(nx), sin_phi0(nx), cos_phi1(nx), sin_phi1(nx),
          y0(ny), sin_theta0(ny), cos_theta0(ny), sin_theta1(ny), cos_theta1(ny),
          pixels(grid.pixel_registered) {
        if (pixels) {
            edge_cos_phi.resize(std::size_t{nx} + 1);
            edge_sin_phi.resize(std::size_t{nx} + 1);
            edge_sin_theta.resize(std::size_t{ny} + 1);
            edge_cos_theta.resize(std::size_t{ny} + 1);
            for (std::uint32_t k = 0; k <= nx; ++k)
                longitude_factors(pixel_edge(grid.xmin, grid.dx, k), edge_cos_phi[k], edge_sin_phi[k]);
            for (std::uint32_t k = 0; k <= ny; ++k)
                colatitude_factors(pixel_edge(grid.ymin, grid.dy, k), edge_sin_theta[k], edge_cos_theta[k]);
        }
        for (std::uint32_t c = 0; c < nx; ++c) {
            const double x0 = node_position(grid.xmin, grid.dx, c);
            longitude_factors(x0, cos_phi0[c], sin_phi0[c]);
            longitude_factors(x0 + grid.dx, cos_phi1[c], sin_phi1[c]);
        }
        for (std::uint32_t r = 0; r < ny; ++r) {
            y0[r] = node_position(grid.ymin, grid.dy, r);
            colatitude_factors(y0[r], sin_theta0[r], cos_theta0[r]);
            colatitude_factors(y0[r] + grid.dy, sin_theta1[r], cos_theta1[r]);
        }
    }

    bool same_layout(const TGridImport& grid) const {
        return xmin == std::bit_cast<std::uint64_t>(grid.xmin) && dx == std::bit_cast<std::uint64_t>(grid.dx) &&
               ymin == std::bit_cast<std::uint64_t>(grid.ymin) && dy == std::bit_cast<std::uint64_t>(grid.dy) &&
               nx == grid.nx && ny == grid.ny && pixels == grid.pixel_registered;
    }
};

namespace {

// The table of the grid's layout: the one kept from the last call when the
// layout matches, else a new one (computed under the lock, so that the
// threads of a run compute it once).
std::shared_ptr<const TopoFactors> factors_for(const TGridImport& grid) {
    static std::mutex lock;
    static std::shared_ptr<const TopoFactors> last;
    const std::lock_guard<std::mutex> hold(lock);
    if (!last || !last->same_layout(grid)) {
        last.reset();
        last = std::make_shared<const TopoFactors>(grid);
    }
    return last;
}

// --- open triangles -----------------------------------------------------

enum : unsigned { row_evaluated = 1, row_all_above = 2, row_has_a = 4, row_has_b = 8 };

// The open triangles of a block: their corners' direction factors and
// heights gathered into the open kernel's arrays, their pieces (MixedRow)
// added in the sweep.
class OpenGather {
public:
    OpenGather(std::vector<double, UninitialisedAllocator<double>>& buffer, std::size_t capacity, double earth_radius,
               double rb, double bottom) {
        if (buffer.size() < 24 * capacity) {
            buffer.reserve(24 * capacity);
            buffer.resize(24 * capacity);
        }
        double* p = buffer.data();
        for (auto* array : {&triangles.st, &triangles.ct, &triangles.cp, &triangles.sp, &triangles.e, &triangles.piece})
            for (double*& corner : *array) corner = next(p, capacity);
        triangles.count = 0;
        triangles.earth_radius = earth_radius;
        triangles.rb = rb;
        triangles.bottom = bottom;
    }

    // Corner k of open triangle t: relief f at the position of the factors.
    void put(std::size_t t, int k, double sin_theta, double cos_theta, double cos_phi, double sin_phi, float f) {
        triangles.st[k][t] = sin_theta;
        triangles.ct[k][t] = cos_theta;
        triangles.cp[k][t] = cos_phi;
        triangles.sp[k][t] = sin_phi;
        triangles.e[k][t] = f;
    }

    // Entries [open, count) of the padded vector steps: copies of the first
    // open triangle, whose results are never read.
    void pad(std::size_t open, std::size_t count) {
        for (auto* array : {&triangles.st, &triangles.ct, &triangles.cp, &triangles.sp, &triangles.e})
            for (double* corner : *array) std::fill(corner + open, corner + count, corner[0]);
    }

    OpenTriangles triangles;

private:
    static double* next(double*& p, std::size_t capacity) {
        double* at = p;
        p += capacity;
        return at;
    }
};

// The nodes of columns i0 ... i0 + width - 1 and rows j0 ... j0 + height - 1
// into `rows`, row after row (rows[m * width + k] is node (i0 + k, j0 + m)).
void copy_window_rows(const NodeWindow& nodes, std::int64_t i0, std::int64_t j0, std::size_t width,
                      std::size_t height, float* rows) {
    if (nodes.by_rows()) {
        for (std::size_t m = 0; m < height; ++m)
            std::memcpy(rows + m * width, nodes.row_address(i0, j0 + static_cast<std::int64_t>(m)),
                        width * sizeof(float));
        return;
    }
    constexpr std::size_t group = 8;
    std::size_t k0 = 0;
    for (; k0 + group <= width; k0 += group) {
        const float* from[group];
        for (std::size_t k = 0; k < group; ++k)
            from[k] = nodes.node_address(i0 + static_cast<std::int64_t>(k0 + k), j0);
        float* to = rows + k0;
        for (std::size_t m = 0; m < height; ++m, to += width)
            for (std::size_t k = 0; k < group; ++k) to[k] = from[k][m];
    }
    for (; k0 < width; ++k0) {
        const float* from = nodes.node_address(i0 + static_cast<std::int64_t>(k0), j0);
        float* to = rows + k0;
        for (std::size_t m = 0; m < height; ++m, to += width) *to = from[m];
    }
}

// Grows a workspace buffer to at least n elements and never shrinks it: a
// buffer that shrank for a short block or a small cell would be filled with
// zeros again when it grows back (megabytes at 15").
// It grows to exactly n (not to twice its size), so that a workspace stays
// within topo_workspace_bytes.
template <class T>
void ensure_size(std::vector<T>& buffer, std::size_t n) {
    if (buffer.size() >= n) return;
    buffer.reserve(n);
    buffer.resize(n);
}

// The most squares (or pixels) of a cell evaluated at once: 2^14, so that a
// block's workspace stays within about 7 MB (nodes, classes, volumes, and
// the corners and pieces of up to two open triangles a square, 192 bytes
// each) whatever the grid's spacing.  A cell at 1' is one block, at 15"
// four; at 1" (3600 x 3600 squares) 792.
constexpr std::size_t block_squares = std::size_t{1} << 14;

// The pixels of the window as flat tops, as topo_volume integrates them:
// per pixel row the row kernel's two triangles of every pixel (corner
// points at the pixel's height, column edges from the table and the cell's
// own edges outside), then the pixels at or above the bottom added in sweep
// order.  A pixel below the bottom, or blank, adds nothing.
double pixel_volume(double earth_radius, const NodeWindow& nodes, const CellEdges& edges, const CellWindow& w,
                    double bottom, TopoWorkspace& ws, const TopoFactors& factors) {
    const TGridImport& grid = nodes.grid();
    const double rb = earth_radius + bottom;
    const auto width = static_cast<std::size_t>(w.c1 - w.c0);
    const auto height = static_cast<std::size_t>(w.r1 - w.r0);
    // Blocks of pixel rows, as the squares of topo_volume_fast.
    const std::size_t block_rows = std::max<std::size_t>(1, std::min(height, block_squares / width));
    ensure_size(ws.nodes, width * block_rows);

    // Column edges: edge j lies west of window column j.
    ensure_size(ws.edge_cos, width + 1);
    ensure_size(ws.edge_sin, width + 1);
    const auto c0 = static_cast<std::size_t>(w.c0);
    for (std::size_t j = 1; j < width; ++j) {
        ws.edge_cos[j] = factors.edge_cos_phi[c0 + j];
        ws.edge_sin[j] = factors.edge_sin_phi[c0 + j];
    }
    longitude_factors(edges.lon_w, ws.edge_cos[0], ws.edge_sin[0]);
    longitude_factors(edges.lon_e, ws.edge_cos[width], ws.edge_sin[width]);

    ensure_size(ws.volume_a, width);
    ensure_size(ws.volume_b, width);
    const Kernels& kernels = kernels_in_use();
    const auto r0 = static_cast<std::size_t>(w.r0);
    double acc = 0.0;
    for (std::size_t m = 0; m < height; ++m) {
        const std::size_t in_block = m % block_rows;
        if (in_block == 0)
            copy_window_rows(nodes, w.c0, w.r0 + static_cast<std::int64_t>(m), width,
                             std::min(block_rows, height - m), ws.nodes.data());
        const float* values = ws.nodes.data() + in_block * width;
        bool any = false;
        for (std::size_t k = 0; k < width; ++k) any |= !is_blank(values[k]) & (static_cast<double>(values[k]) >= bottom);
        if (!any) continue;

        const std::size_t r = r0 + m;
        const bool first = m == 0, last = m + 1 == height;
        const double y0 = first ? edges.lat_s : pixel_edge(grid.ymin, grid.dy, static_cast<std::int64_t>(r));
        const double y1 = last ? edges.lat_n : pixel_edge(grid.ymin, grid.dy, static_cast<std::int64_t>(r + 1));
        double st0 = factors.edge_sin_theta[r], ct0 = factors.edge_cos_theta[r];
        double st1 = factors.edge_sin_theta[r + 1], ct1 = factors.edge_cos_theta[r + 1];
        if (first) colatitude_factors(edges.lat_s, st0, ct0);
        if (last) colatitude_factors(edges.lat_n, st1, ct1);
        const bool row_a = y0 < 90.0;
        const bool row_b = y1 > -90.0;

        kernels.pixel_volumes(RowInput{values, values, ws.edge_cos.data(), ws.edge_sin.data(), ws.edge_cos.data() + 1,
                                       ws.edge_sin.data() + 1, st0, ct0, st1, ct1, earth_radius, rb, width,
                                       ws.volume_a.data(), ws.volume_b.data()});
        for (std::size_t k = 0; k < width; ++k) {
            if (is_blank(values[k]) || !(static_cast<double>(values[k]) >= bottom)) continue;
            if (row_a) acc = ws.volume_a[k] + acc;
            if (row_b) acc = ws.volume_b[k] + acc;
        }
    }
    return acc;
}

}  // namespace

// The buffers of topo_volume_fast for windows of up to c + 1 x r + 1 nodes
// (c x r squares); each term is the most its buffer takes for any such
// window.  A block of b rows of a window of c' columns holds s = b c'
// squares, at most S = min(r c, max(2^14, c)), and b + 1 <= min(r, 2^14) + 1
// node rows of c' + 1 nodes: s + c' + b + 1 nodes.  Of pixel_volume for up
// to c + 1 x r + 1 pixels: a block of at most min((r + 1)(c + 1), max(2^14,
// c + 1)) nodes, c + 2 column edges and c + 1 volumes of each triangle.
std::uint64_t topo_workspace_bytes(std::int64_t columns, std::int64_t rows, bool pixels) {
    if (columns <= 0 || rows <= 0) return 0;
    const auto nc = static_cast<std::uint64_t>(columns);
    const auto nr = static_cast<std::uint64_t>(rows);
    const std::uint64_t block = block_squares;
    if (pixels) {
        const std::uint64_t nodes = std::min(nr * nc, std::max(block, nc));
        return nodes * sizeof(float) + 2 * (nc + 1) * sizeof(double) + 2 * nc * sizeof(double);
    }
    const std::uint64_t c = nc - 1, r = nr - 1;
    const std::uint64_t squares = std::min(r * c, std::max(block, c));
    const std::uint64_t block_rows = std::min(r, block);
    const std::uint64_t nodes = squares + c + block_rows + 1;
    return nodes * (sizeof(float) + 1) /* nodes, node_class */ + 2 * (block_rows + 1) /* row_quiet, row_above */ +
           2 * c * sizeof(double) /* volume_a, volume_b */ + squares /* actions */ + block_rows /* row_state */ +
           24 * (2 * squares + 8) * sizeof(double) /* open triangles */;
}

std::uint64_t topo_factors_bytes(const TGridImport& grid) {
    const std::uint64_t nx = grid.nx, ny = grid.ny;
    std::uint64_t doubles = 4 * nx + 5 * ny;
    if (grid.pixel_registered) doubles += 2 * (nx + 1) + 2 * (ny + 1);
    return doubles * sizeof(double) + sizeof(TopoFactors);
}

ReliefWorkspace relief_workspace(const TGridImport& grid, const CellLattice& lattice, CellWindowRule rule) {
    const WindowExtent extent = cell_window_extent(grid, lattice.step_lon, lattice.step_lat);
    ReliefWorkspace workspace;
    workspace.per_thread = topo_workspace_bytes(extent.columns, extent.rows, integrates_pixels(grid, rule)) +
                           window_read_bytes(grid, extent);
    workspace.shared = topo_factors_bytes(grid);
    return workspace;
}

void set_topo_kernel(TopoKernel kernel) { kernel_choice.store(kernel, std::memory_order_relaxed); }

const char* topo_kernel_name() { return kernels_in_use().name; }

GridResult<double> topo_volume_fast(double earth_radius, NodeWindow& nodes, const CellEdges& edges, double bottom,
                                    TopoWorkspace& ws, CellWindowRule rule) {
    const TGridImport& grid = nodes.grid();
    const double rb = earth_radius + bottom;

    const CellWindow w = cell_window(grid, edges, rule);
    // The window's load asks for all its cache lines (NodeWindow).
    if (GridStatus status = nodes.load(w.c0, w.c1, w.r0, w.r1); !status) return status;

    if (integrates_pixels(grid, rule)) {
        if (w.c1 <= w.c0 || w.r1 <= w.r0) return 0.0;
        if (!ws.factors || !ws.factors->same_layout(grid)) ws.factors = factors_for(grid);
        return pixel_volume(earth_radius, nodes, edges, w, bottom, ws, *ws.factors);
    }

    // Squares: columns [i0, i1 - 1), rows [j0, j1 - 1) of the node window
    // [i0, i1) x [j0, j1); an end index may be saturated to -2^62.
    const std::int64_t i0 = w.c0, i1 = w.c1, j0 = w.r0, j1 = w.r1;
    const std::int64_t square_columns = i1 - 1 - i0;
    const std::int64_t square_rows = j1 - 1 - j0;
    if (square_columns <= 0 || square_rows <= 0) return 0.0;

    const auto columns = static_cast<std::size_t>(square_columns);
    const auto all_rows = static_cast<std::size_t>(square_rows);
    const std::size_t width = columns + 1;
    const auto first_column = static_cast<std::size_t>(i0);

    const double dy = grid.dy;

    // Direction factors of the grid layout, shared by all calls.
    if (!ws.factors || !ws.factors->same_layout(grid)) ws.factors = factors_for(grid);
    const TopoFactors& factors = *ws.factors;

    // The cell in blocks of rows of squares, each of at most block_squares
    // squares, so that the workspace stays bounded whatever the spacing.
    // The blocks are summed in row order, the order of the sweep.
    const std::size_t block_rows = std::max<std::size_t>(1, std::min(all_rows, block_squares / columns));
    double acc = 0.0;
    for (std::size_t block_first = 0; block_first < all_rows; block_first += block_rows) {
    const std::size_t rows = std::min(block_rows, all_rows - block_first);
    const std::size_t height = rows + 1;
    const auto first_row = static_cast<std::size_t>(j0) + block_first;

    // The block's nodes, row after row.  The grid keeps each column in one
    // array (consecutive rows at consecutive addresses); the window is
    // turned into rows for the sweep eight columns at a time, so that the
    // rows being written stay in the first-level cache (a window of 241 x
    // 241 nodes at 15" does not fit in it column after column).
    ensure_size(ws.nodes, width * height);
    copy_window_rows(nodes, i0, static_cast<std::int64_t>(first_row), width, height, ws.nodes.data());
    // The class of every node, and per node row whether all its nodes lie
    // surely above the bottom (row_above) or none can add anything, each
    // surely below or blank (row_quiet).
    ensure_size(ws.node_class, width * height);
    ensure_size(ws.row_quiet, height);
    ensure_size(ws.row_above, height);
    const Kernels& kernels = kernels_in_use();
    const bool usable = earth_radius >= 1e6 && earth_radius <= 1e8 && std::abs(bottom) <= 1e5;
    const bool by_value = rule == CellWindowRule::whole_cell;
    kernels.classify(NodeInput{ws.nodes.data(), ws.node_class.data(), width * height, bottom, usable, by_value});
    for (std::size_t m = 0; m < height; ++m) {
        const unsigned char* cls = ws.node_class.data() + m * width;
        unsigned all = node_above | node_below | node_blank;
        unsigned quiet = 1;
        for (std::size_t k = 0; k < width; ++k) {
            all &= cls[k];
            quiet &= (cls[k] & (node_below | node_blank)) != 0 ? 1u : 0u;
        }
        ws.row_quiet[m] = static_cast<unsigned char>(quiet);
        ws.row_above[m] = static_cast<unsigned char>((all & node_above) != 0);
    }

    // Two passes over the rows of squares and the open kernel between them.
    // First what each row and each triangle of a row that is not wholly
    // above does; the open triangles of the whole block are gathered.  Then
    // the open kernel over all of them at once (a row alone has too few to
    // fill the vector lanes).  Then the kernel volumes and the sum, row by
    // row in sweep order, so that the volumes of a row need one row's
    // buffer.
    const std::size_t squares = rows * columns;
    ensure_size(ws.volume_a, columns);
    ensure_size(ws.volume_b, columns);
    ensure_size(ws.actions, squares);
    ensure_size(ws.row_state, rows);
    const OpenKernel open_kernel = by_value ? kernels.crossed : kernels.open;
    constexpr std::size_t lanes = 8;  // the open kernel's count is padded to whole vector steps
    OpenGather gather(ws.open_buffer, 2 * squares + lanes, earth_radius, rb, bottom);
    const double* cos0 = factors.cos_phi0.data() + first_column;
    const double* sin0 = factors.sin_phi0.data() + first_column;
    const double* cos1 = factors.cos_phi1.data() + first_column;
    const double* sin1 = factors.sin_phi1.data() + first_column;

    // First pass: what every row does, and in a row that is not wholly
    // above the bottom what each of its triangles does; the open triangles
    // of the block are gathered.  No volume yet.
    std::size_t open = 0;
    for (std::size_t m = 0; m < rows; ++m) {
        ws.row_state[m] = 0;
        if (ws.row_quiet[m] && ws.row_quiet[m + 1]) continue;
        const std::size_t r = first_row + m;
        const double y0 = factors.y0[r];
        const double y1 = y0 + dy;
        const bool row_a = y0 < 90.0;
        const bool row_b = y1 > -90.0;
        if (!row_a && !row_b) continue;
        const unsigned state = row_evaluated | (row_a ? row_has_a : 0u) | (row_b ? row_has_b : 0u);
        if (ws.row_above[m] && ws.row_above[m + 1]) {
            // Every triangle of the row lies wholly above the bottom.
            ws.row_state[m] = static_cast<unsigned char>(state | row_all_above);
            continue;
        }
        ws.row_state[m] = static_cast<unsigned char>(state);
        const double st0 = factors.sin_theta0[r], ct0 = factors.cos_theta0[r];
        const double st1 = factors.sin_theta1[r], ct1 = factors.cos_theta1[r];
        const float* lower = ws.nodes.data() + m * width;
        const float* upper = lower + width;
        const unsigned char* cls_lower = ws.node_class.data() + m * width;
        const unsigned char* cls_upper = cls_lower + width;

        // Each triangle is skipped (a blank corner, or wholly below), added
        // whole (wholly above), or open: first the actions of the whole row
        // by bit operations on the corners' classes, then the open
        // triangles gathered, eight squares passed over at a time where none
        // is open.
        unsigned char* actions = ws.actions.data() + m * columns;
        const unsigned mask_a = row_a ? 0xffu : 0u, mask_b = row_b ? 0xffu : 0u;
        for (std::size_t k = 0; k < columns; ++k) {
            const unsigned c_sw = cls_lower[k], c_nw = cls_upper[k], c_se = cls_lower[k + 1],
                           c_ne = cls_upper[k + 1];
            const unsigned all_a = c_sw & c_nw & c_se, all_b = c_nw & c_ne & c_se;
            const unsigned blank_a = (c_sw | c_nw | c_se) & node_blank, blank_b = (c_nw | c_ne | c_se) & node_blank;
            // node_above is a_above; neither above nor below is open.
            const unsigned action_a =
                ((all_a & node_above) | ((all_a & (node_above | node_below)) == 0 ? a_open : 0u)) &
                (blank_a == 0 ? mask_a : 0u);
            const unsigned action_b =
                (((all_b & node_above) << 2) | ((all_b & (node_above | node_below)) == 0 ? b_open : 0u)) &
                (blank_b == 0 ? mask_b : 0u);
            actions[k] = static_cast<unsigned char>(action_a | action_b);
        }
        constexpr std::uint64_t opens = 0x0101010101010101u * (a_open | b_open);
        for (std::size_t k0 = 0; k0 < columns; k0 += 8) {
            if (k0 + 8 <= columns) {
                std::uint64_t eight;
                std::memcpy(&eight, actions + k0, sizeof eight);
                if ((eight & opens) == 0) continue;
            }
            const std::size_t k1 = std::min(columns, k0 + 8);
            for (std::size_t k = k0; k < k1; ++k) {
                const unsigned action = actions[k];
                if (action & a_open) {
                    gather.put(open, 0, st0, ct0, cos0[k], sin0[k], lower[k]);
                    gather.put(open, 1, st1, ct1, cos0[k], sin0[k], upper[k]);
                    gather.put(open, 2, st0, ct0, cos1[k], sin1[k], lower[k + 1]);
                    ++open;
                }
                if (action & b_open) {
                    gather.put(open, 0, st1, ct1, cos0[k], sin0[k], upper[k]);
                    gather.put(open, 1, st1, ct1, cos1[k], sin1[k], upper[k + 1]);
                    gather.put(open, 2, st0, ct0, cos1[k], sin1[k], lower[k + 1]);
                    ++open;
                }
            }
        }
    }

    if (open > 0) {
        gather.triangles.count = (open + lanes - 1) / lanes * lanes;
        gather.pad(open, gather.triangles.count);
        open_kernel(gather.triangles);
    }

    // Then one sweep in the order of the sum: a row with both triangles of
    // its squares wholly above is added as its kernel computes it; any other
    // row through its stored kernel volumes and its actions.
    std::size_t t = 0;
    for (std::size_t m = 0; m < rows; ++m) {
        nodes.prefetch_ahead(1);
        const unsigned state = ws.row_state[m];
        if (!(state & row_evaluated)) continue;
        const std::size_t r = first_row + m;
        const float* lower = ws.nodes.data() + m * width;
        const RowInput row{lower,
                           lower + width,
                           cos0,
                           sin0,
                           cos1,
                           sin1,
                           factors.sin_theta0[r],
                           factors.cos_theta0[r],
                           factors.sin_theta1[r],
                           factors.cos_theta1[r],
                           earth_radius,
                           rb,
                           columns,
                           ws.volume_a.data(),
                           ws.volume_b.data()};
        const bool both = (state & row_has_a) && (state & row_has_b);
        if ((state & row_all_above) && both) {
            acc = kernels.row_sum(row, acc);
            continue;
        }
        MixedRow mixed{ws.actions.data() + m * columns,
                       {gather.triangles.piece[0], gather.triangles.piece[1], gather.triangles.piece[2]},
                       t};
        if (!(state & row_all_above) && both) {
            acc = kernels.mixed_sum(row, mixed, acc);
            t = mixed.t;
            continue;
        }
        // A row of one triangle a square (at a pole).
        kernels.row_volumes(row);
        const double* volume_a = ws.volume_a.data();
        const double* volume_b = ws.volume_b.data();
        if (state & row_all_above) {
            if (state & row_has_a) {
                for (std::size_t k = 0; k < columns; ++k) acc = volume_a[k] + acc;
            } else {
                for (std::size_t k = 0; k < columns; ++k) acc = volume_b[k] + acc;
            }
            continue;
        }
        acc = Kernels::add_by_actions(volume_a, volume_b, 0, columns, mixed, acc);
        t = mixed.t;
    }
    }
    return acc;
}

}  // namespace crustdens
