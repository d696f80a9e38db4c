#include "geometry/topo_volume_fast.hpp"

#include <atomic>
#include <bit>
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

CRUSTDENS_INLINE void row_volumes(const RowInput& in) {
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
        corner_points(st0, ct0, cos1[k], sin1[k], earth_radius, static_cast<double>(lower[k + 1]), rb, u_se, l_se);
        corner_points(st1, ct1, cos1[k], sin1[k], earth_radius, static_cast<double>(upper[k + 1]), rb, u_ne, l_ne);
        out_a[k] = above_volume(u_sw, u_nw, u_se, l_sw, l_nw, l_se);
        out_b[k] = above_volume(u_nw, u_ne, u_se, l_nw, l_ne, l_se);
    }
}

__attribute__((target("avx2"))) void row_volumes_avx2(const RowInput& in) { row_volumes(in); }

void row_volumes_baseline(const RowInput& in) { row_volumes(in); }

#undef CRUSTDENS_INLINE

using RowKernel = void (*)(const RowInput&);

std::atomic<TopoKernel> kernel_choice{TopoKernel::best};

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

RowKernel row_kernel() {
    if (kernel_choice.load(std::memory_order_relaxed) == TopoKernel::best && has_avx2()) return row_volumes_avx2;
    return row_volumes_baseline;
}

// --- classification -----------------------------------------------------

// Node classes: a blank node, a node surely above the bottom sphere
// (|U| > Rb), surely below it (|U| < Rb), or 0: to be decided by the
// computed length of its surface point.
enum : unsigned char { node_above = 1, node_below = 2, node_blank = 4 };

struct NodeClassifier {
    bool usable;
    double bottom;

    NodeClassifier(double earth_radius, double bottom_level)
        : usable(earth_radius >= 1e6 && earth_radius <= 1e8 && std::abs(bottom_level) <= 1e5),
          bottom(bottom_level) {}

    unsigned char operator()(float f) const {
        if (is_blank_node(f)) return node_blank;
        const double e = f;
        if (!usable || !(std::abs(e) <= 1e5)) return 0;
        const double d = e - bottom;
        if (d > 1e-3) return node_above;
        if (d < -1e-3) return node_below;
        return 0;
    }
};

// --- scalar evaluation of one triangle ----------------------------------

// vector_length, same order.
inline double length(const Point3D& p) {
    const double xx = p.x * p.x;
    const double yy = p.y * p.y;
    const double zz = p.z * p.z;
    return std::sqrt((xx + yy) + zz);
}

// A corner as topo_volume forms it: surface point with its relief in
// `value`, bottom point, side class.
struct Corner {
    Point3D u, l;
    unsigned char cls;
};

inline Corner make_corner(double sin_theta, double cos_theta, double cos_phi, double sin_phi, double earth_radius,
                          float f, double rb, unsigned char cls) {
    const double e = f;
    Xyz u, l;
    const double sx = sin_theta * cos_phi;
    const double sy = sin_theta * sin_phi;
    const double ru = earth_radius + e;
    u = {ru * sx, ru * sy, ru * cos_theta};
    l = {rb * sx, rb * sy, rb * cos_theta};
    return Corner{Point3D{u.x, u.y, u.z, e}, Point3D{l.x, l.y, l.z, 0.0}, cls};
}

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

// A triangle that is neither surely above nor surely below (no corner is
// blank): classed by the lengths of its corners where a class is open, as
// topo_volume classes it, then added whole (its kernel volume) or by pieces.
void add_open_triangle(const Corner& k1, const Corner& k2, const Corner& k3, double above_piece, double bottom,
                       double rb, double& acc) {
    if (k1.cls != 0 && k2.cls != 0 && k3.cls != 0) {
        // Every corner surely on one side and not all on the same: crossed.
        add_crossed(bottom, k1.u, k2.u, k3.u, k1.l, k2.l, k3.l, acc);
        return;
    }
    const double n1 = length(k1.u), n2 = length(k2.u), n3 = length(k3.u);
    if (n1 >= rb && n2 >= rb && n3 >= rb) {
        acc = above_piece + acc;
        return;
    }
    if (n1 <= rb && n2 <= rb && n3 <= rb) return;
    add_crossed(bottom, k1.u, k2.u, k3.u, k1.l, k2.l, k3.l, acc);
}

}  // namespace

void set_topo_kernel(TopoKernel kernel) { kernel_choice.store(kernel, std::memory_order_relaxed); }

const char* topo_kernel_name() { return row_kernel() == row_volumes_avx2 ? "avx2" : "baseline"; }

double topo_volume_fast(double earth_radius, NodeWindow& nodes, double lon, double lat, double bottom,
                        TopoWorkspace& ws) {
    const TGridImport& grid = nodes.grid();
    const double rb = earth_radius + bottom;

    const CellWindow w = cell_window(grid, lon, lat);
    if (!nodes.load(w.c0, w.c1, w.r0, w.r1)) return 0.0;

    // Squares: columns [i0, i1 - 1), rows [j0, j1 - 1); 64-bit bounds, as an
    // end index may be the smallest 32-bit integer.
    const std::int64_t i0 = w.c0, i1 = w.c1, j0 = w.r0, j1 = w.r1;
    const std::int64_t square_columns = i1 - 1 - i0;
    const std::int64_t square_rows = j1 - 1 - j0;
    if (square_columns <= 0 || square_rows <= 0) return 0.0;

    const auto columns = static_cast<std::size_t>(square_columns);
    const auto rows = static_cast<std::size_t>(square_rows);
    const std::size_t width = columns + 1;
    const std::size_t height = rows + 1;
    const auto first_column = static_cast<std::size_t>(i0);
    const auto first_row = static_cast<std::size_t>(j0);

    const double dx = grid.dx;
    const double dy = grid.dy;

    // Direction factors of the grid layout, kept across calls.
    const TopoWorkspace::Layout layout{std::bit_cast<std::uint64_t>(grid.xmin), std::bit_cast<std::uint64_t>(dx),
                                       std::bit_cast<std::uint64_t>(grid.ymin), std::bit_cast<std::uint64_t>(dy)};
    if (!ws.has_layout || !(ws.layout == layout)) {
        ws.layout = layout;
        ws.has_layout = true;
        ws.column_ready.assign(ws.column_ready.size(), 0);
        ws.row_ready.assign(ws.row_ready.size(), 0);
    }
    if (ws.column_ready.size() < first_column + columns) {
        const std::size_t n = first_column + columns;
        ws.cos_phi0.resize(n);
        ws.sin_phi0.resize(n);
        ws.cos_phi1.resize(n);
        ws.sin_phi1.resize(n);
        ws.column_ready.resize(n, 0);
    }
    if (ws.row_ready.size() < first_row + rows) {
        const std::size_t n = first_row + rows;
        ws.sin_theta0.resize(n);
        ws.cos_theta0.resize(n);
        ws.sin_theta1.resize(n);
        ws.cos_theta1.resize(n);
        ws.row_ready.resize(n, 0);
    }
    for (std::size_t c = first_column; c < first_column + columns; ++c) {
        if (ws.column_ready[c]) continue;
        const double x0 = (3600.0 * dx * static_cast<double>(c) + 3600.0 * grid.xmin) * one_3600th;
        const double x1 = x0 + dx;
        const double phi0 = ((x0 + 180.0) * pi) * one_180th;
        const double phi1 = ((x1 + 180.0) * pi) * one_180th;
        ws.cos_phi0[c] = std::cos(phi0);
        ws.sin_phi0[c] = std::sin(phi0);
        ws.cos_phi1[c] = std::cos(phi1);
        ws.sin_phi1[c] = std::sin(phi1);
        ws.column_ready[c] = 1;
    }

    // The window's nodes, row after row.  The grid keeps each column in one
    // array, so they are read column by column (consecutive addresses) and
    // stored by rows for the sweep.
    ws.nodes.resize(width * height);
    for (std::size_t k = 0; k < width; ++k) {
        const auto c = static_cast<std::int32_t>(i0 + static_cast<std::int64_t>(k));
        float* to = ws.nodes.data() + k;
        for (std::size_t m = 0; m < height; ++m)
            to[m * width] = nodes.at(c, static_cast<std::int32_t>(j0 + static_cast<std::int64_t>(m)));
    }
    // The class of every node, and per node row whether all its nodes lie
    // surely above the bottom (row_above) or none can add anything, each
    // surely below or blank (row_quiet).
    ws.node_class.resize(width * height);
    ws.row_quiet.resize(height);
    ws.row_above.resize(height);
    const NodeClassifier classify(earth_radius, bottom);
    for (std::size_t m = 0; m < height; ++m) {
        const float* f = ws.nodes.data() + m * width;
        unsigned char* cls = ws.node_class.data() + m * width;
        unsigned all = node_above | node_below | node_blank;
        unsigned quiet = 1;
        for (std::size_t k = 0; k < width; ++k) {
            const unsigned char c = classify(f[k]);
            cls[k] = c;
            all &= c;
            quiet &= (c & (node_below | node_blank)) != 0 ? 1u : 0u;
        }
        ws.row_quiet[m] = static_cast<unsigned char>(quiet);
        ws.row_above[m] = static_cast<unsigned char>((all & node_above) != 0);
    }

    ws.volume_a.resize(columns);
    ws.volume_b.resize(columns);
    const RowKernel kernel = row_kernel();
    const double* cos0 = ws.cos_phi0.data() + first_column;
    const double* sin0 = ws.sin_phi0.data() + first_column;
    const double* cos1 = ws.cos_phi1.data() + first_column;
    const double* sin1 = ws.sin_phi1.data() + first_column;
    const double* volume_a = ws.volume_a.data();
    const double* volume_b = ws.volume_b.data();

    double acc = 0.0;
    for (std::size_t m = 0; m < rows; ++m) {
        if (ws.row_quiet[m] && ws.row_quiet[m + 1]) continue;
        const std::size_t r = first_row + m;
        const double y0 = (3600.0 * dy * static_cast<double>(r) + 3600.0 * grid.ymin) * one_3600th;
        const double y1 = y0 + dy;
        const bool row_a = y0 < 90.0;
        const bool row_b = y1 > -90.0;
        if (!row_a && !row_b) continue;
        if (!ws.row_ready[r]) {
            const double theta0 = ((90.0 - y0) * pi) * one_180th;
            const double theta1 = ((90.0 - y1) * pi) * one_180th;
            ws.sin_theta0[r] = std::sin(theta0);
            ws.cos_theta0[r] = std::cos(theta0);
            ws.sin_theta1[r] = std::sin(theta1);
            ws.cos_theta1[r] = std::cos(theta1);
            ws.row_ready[r] = 1;
        }
        const double st0 = ws.sin_theta0[r], ct0 = ws.cos_theta0[r];
        const double st1 = ws.sin_theta1[r], ct1 = ws.cos_theta1[r];

        const float* lower = ws.nodes.data() + m * width;
        const float* upper = lower + width;
        const unsigned char* cls_lower = ws.node_class.data() + m * width;
        const unsigned char* cls_upper = cls_lower + width;

        kernel(RowInput{lower, upper, cos0, sin0, cos1, sin1, st0, ct0, st1, ct1, earth_radius, rb, columns,
                        ws.volume_a.data(), ws.volume_b.data()});

        if (ws.row_above[m] && ws.row_above[m + 1]) {
            // Every triangle of the row lies wholly above the bottom.
            if (row_a && row_b) {
                for (std::size_t k = 0; k < columns; ++k) {
                    acc = volume_a[k] + acc;
                    acc = volume_b[k] + acc;
                }
            } else if (row_a) {
                for (std::size_t k = 0; k < columns; ++k) acc = volume_a[k] + acc;
            } else {
                for (std::size_t k = 0; k < columns; ++k) acc = volume_b[k] + acc;
            }
            continue;
        }

        for (std::size_t k = 0; k < columns; ++k) {
            const unsigned c_sw = cls_lower[k], c_nw = cls_upper[k], c_se = cls_lower[k + 1],
                           c_ne = cls_upper[k + 1];
            if (row_a) {
                const unsigned all = c_sw & c_nw & c_se;
                const unsigned any = c_sw | c_nw | c_se;
                if ((any & node_blank) == 0) {
                    if (all & node_above) {
                        acc = volume_a[k] + acc;
                    } else if ((all & node_below) == 0) {
                        add_open_triangle(
                            make_corner(st0, ct0, cos0[k], sin0[k], earth_radius, lower[k], rb, c_sw),
                            make_corner(st1, ct1, cos0[k], sin0[k], earth_radius, upper[k], rb, c_nw),
                            make_corner(st0, ct0, cos1[k], sin1[k], earth_radius, lower[k + 1], rb, c_se),
                            volume_a[k], bottom, rb, acc);
                    }
                }
            }
            if (row_b) {
                const unsigned all = c_nw & c_ne & c_se;
                const unsigned any = c_nw | c_ne | c_se;
                if ((any & node_blank) == 0) {
                    if (all & node_above) {
                        acc = volume_b[k] + acc;
                    } else if ((all & node_below) == 0) {
                        add_open_triangle(
                            make_corner(st1, ct1, cos0[k], sin0[k], earth_radius, upper[k], rb, c_nw),
                            make_corner(st1, ct1, cos1[k], sin1[k], earth_radius, upper[k + 1], rb, c_ne),
                            make_corner(st0, ct0, cos1[k], sin1[k], earth_radius, lower[k + 1], rb, c_se),
                            volume_b[k], bottom, rb, acc);
                    }
                }
            }
        }
    }
    return acc;
}

}  // namespace crustdens
