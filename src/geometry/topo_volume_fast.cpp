#include "geometry/topo_volume_fast.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "geometry/blank_node.hpp"
#include "geometry/cell_window.hpp"
#include "geometry/point3d.hpp"
#include "geometry/solid.hpp"

namespace crustdens {

namespace {

// The constants and operation order of corner_to_xyz and of the solid
// primitives; see corner.hpp and solid.hpp.
constexpr double pi = 3.141592653589793;
constexpr double one_180th = 1.0 / 180.0;
constexpr double one_3600th = 1.0 / 3600.0;
constexpr double one_sixth = 0.16666666666666666;

inline double det(const Point3D& p1, const Point3D& p2, const Point3D& p3) {
    return p1.x * p2.y * p3.z + p2.x * p3.y * p1.z + p3.x * p1.y * p2.z - p1.z * p2.y * p3.x - p2.z * p3.y * p1.x -
           p3.z * p1.y * p2.x;
}

// tetra_volume_difference(u1, u2, u3, l1, l2, l3): the lower volume first.
inline double above_piece(const Point3D& u1, const Point3D& u2, const Point3D& u3, const Point3D& l1,
                          const Point3D& l2, const Point3D& l3) {
    const double vb = std::abs(det(l1, l2, l3)) * one_sixth;
    const double va = std::abs(det(u1, u2, u3)) * one_sixth;
    return std::abs(vb - va);
}

// vector_length, same order.
inline double length(const Point3D& p) {
    const double xx = p.x * p.x;
    const double yy = p.y * p.y;
    const double zz = p.z * p.z;
    return std::sqrt((xx + yy) + zz);
}

// Direction factors of one latitude or longitude, as corner_to_xyz forms them.
struct Angle {
    double s, c;
};

inline Angle colatitude(double y) {
    const double theta = ((90.0 - y) * pi) * one_180th;
    return {std::sin(theta), std::cos(theta)};
}

inline void longitude(double x, double& cos_phi, double& sin_phi) {
    const double phi = ((x + 180.0) * pi) * one_180th;
    cos_phi = std::cos(phi);
    sin_phi = std::sin(phi);
}

// corner_to_xyz(earth_radius, e, bottom, U, L) from cached factors; rb is
// earth_radius + bottom, the same double corner_to_xyz forms.
inline void make_points(const Angle& t, double cos_phi, double sin_phi, double earth_radius, double e, double rb,
                        Point3D& u, Point3D& l) {
    const double sx = t.s * cos_phi;
    const double sy = t.s * sin_phi;
    const double cz = t.c;
    const double ru = earth_radius + e;
    u.x = ru * sx;
    u.y = ru * sy;
    u.z = ru * cz;
    u.value = e;
    l.x = rb * sx;
    l.y = rb * sy;
    l.z = rb * cz;
}

// Where a corner lies against the bottom sphere: +1 surely outside (|U| > Rb),
// -1 surely inside (|U| < Rb), 0 to be decided by its computed length.
struct SideTest {
    bool usable;
    double bottom;

    SideTest(double earth_radius, double bottom_level)
        : usable(earth_radius >= 1e6 && earth_radius <= 1e8 && std::abs(bottom_level) <= 1e5),
          bottom(bottom_level) {}

    int operator()(double e) const {
        if (!usable || !(std::abs(e) <= 1e5)) return 0;
        const double d = e - bottom;
        if (d > 1e-3) return 1;
        if (d < -1e-3) return -1;
        return 0;
    }
};

// The crossed triangle of topo_volume: three edge tests, then the pieces of
// the lone corner's row, in the plain order.
void add_crossed(double bottom, const Point3D& u1, const Point3D& u2, const Point3D& u3, const Point3D& l1,
                 const Point3D& l2, const Point3D& l3, double& acc) {
    Point3D x12, x23, x13;
    const bool c12 = segment_intersection(u1, u2, l1, l2, x12);
    const bool c23 = segment_intersection(u2, u3, l2, l3, x23);
    const bool c13 = segment_intersection(u1, u3, l1, l3, x13);

    const bool a1 = u1.value >= bottom;
    const bool a2 = u2.value >= bottom;
    const bool a3 = u3.value >= bottom;

    if (c12 && c23 && !c13) {
        if (a2) acc = tetra_volume_difference(x12, u2, x23, x12, l2, x23) + acc;
        if (a3) acc = tetra_volume_difference(x12, x23, u3, x12, x23, l3) + acc;
        if (a3 && a1) acc = tetra_volume_difference(x12, u3, u1, x12, l3, l1) + acc;
    } else if (c12 && !c23 && c13) {
        if (a1) acc = tetra_volume_difference(x12, x13, u1, x12, x13, l1) + acc;
        if (a3 && a2) acc = tetra_volume_difference(x12, u2, u3, x12, l2, l3) + acc;
        if (a3) acc = tetra_volume_difference(x12, u3, x13, x12, l3, x13) + acc;
    } else if (!c12 && c23 && c13) {
        if (a3) acc = tetra_volume_difference(x23, u3, x13, x23, l3, x13) + acc;
        if (a1) acc = tetra_volume_difference(x23, x13, u1, x23, x13, l1) + acc;
        if (a1 && a2) acc = tetra_volume_difference(x23, u1, u2, x23, l1, l2) + acc;
    }
}

// The four corners of a square: surface and bottom points, the side class
// and, when needed, the computed length of the surface point.
struct SquareCorners {
    Point3D u[4];
    Point3D l[4];
    int side[4];
    double len[4];
    bool measured[4];

    double measure(int k) {
        if (!measured[k]) {
            len[k] = length(u[k]);
            measured[k] = true;
        }
        return len[k];
    }
};

enum : int { sw = 0, nw = 1, se = 2, ne = 3 };

// One triangle of corners k1, k2, k3 of the square, classed and added as
// topo_volume adds it.
inline void add_triangle(SquareCorners& q, int k1, int k2, int k3, double bottom, double rb, double& acc) {
    const int s1 = q.side[k1], s2 = q.side[k2], s3 = q.side[k3];
    bool above, below;
    if (s1 != 0 && s2 != 0 && s3 != 0) {
        above = s1 > 0 && s2 > 0 && s3 > 0;
        below = s1 < 0 && s2 < 0 && s3 < 0;
    } else {
        above = q.measure(k1) >= rb && q.measure(k2) >= rb && q.measure(k3) >= rb;
        below = !above && q.measure(k1) <= rb && q.measure(k2) <= rb && q.measure(k3) <= rb;
    }
    if (above) {
        acc = above_piece(q.u[k1], q.u[k2], q.u[k3], q.l[k1], q.l[k2], q.l[k3]) + acc;
        return;
    }
    if (below) return;
    add_crossed(bottom, q.u[k1], q.u[k2], q.u[k3], q.l[k1], q.l[k2], q.l[k3], acc);
}

}  // namespace

double topo_volume_fast(double earth_radius, NodeWindow& nodes, double lon, double lat, double bottom,
                        TopoWorkspace& ws) {
    const TGridImport& grid = nodes.grid();
    const double rb = earth_radius + bottom;

    const CellWindow w = cell_window(grid, lon, lat);
    const std::int32_t i0 = w.c0, i1 = w.c1, j0 = w.r0, j1 = w.r1;
    if (!nodes.load(i0, i1, j0, j1)) return 0.0;

    // Squares: columns [i0, i1 - 1), rows [j0, j1 - 1).
    const std::int64_t square_columns = static_cast<std::int64_t>(i1) - 1 - i0;
    const std::int64_t square_rows = static_cast<std::int64_t>(j1) - 1 - j0;
    if (square_columns <= 0 || square_rows <= 0) return 0.0;

    const auto columns = static_cast<std::size_t>(square_columns);
    const std::size_t width = columns + 1;
    const std::size_t height = static_cast<std::size_t>(square_rows) + 1;
    ws.cos_phi0.resize(columns);
    ws.sin_phi0.resize(columns);
    ws.cos_phi1.resize(columns);
    ws.sin_phi1.resize(columns);

    const double dx = grid.dx;
    const double dy = grid.dy;
    for (std::size_t k = 0; k < columns; ++k) {
        const std::int32_t c = i0 + static_cast<std::int32_t>(k);
        const double x0 = (3600.0 * dx * static_cast<double>(c) + 3600.0 * grid.xmin) * one_3600th;
        const double x1 = x0 + dx;
        longitude(x0, ws.cos_phi0[k], ws.sin_phi0[k]);
        longitude(x1, ws.cos_phi1[k], ws.sin_phi1[k]);
    }

    // The window's nodes, row after row.  The grid keeps each column in one
    // array, so they are read column by column (consecutive addresses) and
    // stored by rows for the sweep.
    ws.nodes.resize(width * height);
    for (std::size_t k = 0; k < width; ++k) {
        const std::int32_t c = i0 + static_cast<std::int32_t>(k);
        float* to = ws.nodes.data() + k;
        for (std::size_t m = 0; m < height; ++m) to[m * width] = nodes.at(c, j0 + static_cast<std::int32_t>(m));
    }

    const SideTest side(earth_radius, bottom);

    double acc = 0.0;
    SquareCorners q;
    for (std::int32_t r = j0; r < j1 - 1; ++r) {
        const float* lower = ws.nodes.data() + static_cast<std::size_t>(r - j0) * width;
        const float* upper = lower + width;

        const double y0 = (3600.0 * dy * static_cast<double>(r) + 3600.0 * grid.ymin) * one_3600th;
        const double y1 = y0 + dy;
        const bool row_a = y0 < 90.0;
        const bool row_b = y1 > -90.0;
        if (!row_a && !row_b) continue;
        const Angle t0 = colatitude(y0);
        const Angle t1 = colatitude(y1);

        for (std::size_t k = 0; k < columns; ++k) {
            const float f_sw = lower[k], f_nw = upper[k], f_se = lower[k + 1], f_ne = upper[k + 1];
            const bool blank_nw = is_blank_node(f_nw), blank_se = is_blank_node(f_se);
            const bool do_a = row_a && !is_blank_node(f_sw) && !blank_nw && !blank_se;
            const bool do_b = row_b && !blank_nw && !is_blank_node(f_ne) && !blank_se;
            if (!do_a && !do_b) continue;

            const double e_sw = f_sw, e_nw = f_nw, e_se = f_se, e_ne = f_ne;
            q.side[sw] = side(e_sw);
            q.side[nw] = side(e_nw);
            q.side[se] = side(e_se);
            q.side[ne] = side(e_ne);
            // Triangles surely below the bottom add nothing and need no points.
            const bool skip_a = !do_a || (q.side[sw] < 0 && q.side[nw] < 0 && q.side[se] < 0);
            const bool skip_b = !do_b || (q.side[nw] < 0 && q.side[ne] < 0 && q.side[se] < 0);
            if (skip_a && skip_b) continue;

            make_points(t0, ws.cos_phi0[k], ws.sin_phi0[k], earth_radius, e_sw, rb, q.u[sw], q.l[sw]);
            make_points(t1, ws.cos_phi0[k], ws.sin_phi0[k], earth_radius, e_nw, rb, q.u[nw], q.l[nw]);
            make_points(t0, ws.cos_phi1[k], ws.sin_phi1[k], earth_radius, e_se, rb, q.u[se], q.l[se]);
            make_points(t1, ws.cos_phi1[k], ws.sin_phi1[k], earth_radius, e_ne, rb, q.u[ne], q.l[ne]);
            q.measured[0] = q.measured[1] = q.measured[2] = q.measured[3] = false;

            if (!skip_a) add_triangle(q, sw, nw, se, bottom, rb, acc);
            if (!skip_b) add_triangle(q, nw, ne, se, bottom, rb, acc);
        }
    }
    return acc;
}

}  // namespace crustdens
