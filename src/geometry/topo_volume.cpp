#include "geometry/topo_volume.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/constants.hpp"
#include "grid/blank.hpp"
#include "geometry/cell_window.hpp"
#include "geometry/corner.hpp"
#include "geometry/solid.hpp"

namespace crustdens {

namespace {

struct Corner {
    double x, y, relief;
};

// The surface points Uk and bottom points Lk of a triangle's corners.
struct TrianglePoints {
    Point3D u1, u2, u3, l1, l2, l3;

    TrianglePoints(double earth_radius, double bottom, const Corner& k1, const Corner& k2, const Corner& k3)
        : u1{k1.x, k1.y, 0.0, k1.relief}, u2{k2.x, k2.y, 0.0, k2.relief}, u3{k3.x, k3.y, 0.0, k3.relief} {
        corner_to_xyz(earth_radius, k1.relief, bottom, u1, l1);
        corner_to_xyz(earth_radius, k2.relief, bottom, u2, l2);
        corner_to_xyz(earth_radius, k3.relief, bottom, u3, l3);
    }
};

// The pieces of a crossed triangle with its crossing points, for the lone
// corner (1, 2 or 3), each added when its corners lie above the bottom.
void add_crossed_pieces(int lone, const TrianglePoints& p, const Point3D& x12, const Point3D& x23,
                        const Point3D& x13, bool a1, bool a2, bool a3, double& acc) {
    if (lone == 2) {
        if (a2) acc = tetra_volume_difference(x12, p.u2, x23, x12, p.l2, x23) + acc;
        if (a3) acc = tetra_volume_difference(x12, x23, p.u3, x12, x23, p.l3) + acc;
        if (a3 && a1) acc = tetra_volume_difference(x12, p.u3, p.u1, x12, p.l3, p.l1) + acc;
    } else if (lone == 1) {
        if (a1) acc = tetra_volume_difference(x12, x13, p.u1, x12, x13, p.l1) + acc;
        if (a3 && a2) acc = tetra_volume_difference(x12, p.u2, p.u3, x12, p.l2, p.l3) + acc;
        if (a3) acc = tetra_volume_difference(x12, p.u3, x13, x12, p.l3, x13) + acc;
    } else if (lone == 3) {
        if (a3) acc = tetra_volume_difference(x23, p.u3, x13, x23, p.l3, x13) + acc;
        if (a1) acc = tetra_volume_difference(x23, x13, p.u1, x23, x13, p.l1) + acc;
        if (a1 && a2) acc = tetra_volume_difference(x23, p.u1, p.u2, x23, p.l1, p.l2) + acc;
    }
}

// The point where edge (a, b) of the relief meets the bottom level: t of
// the way from Ua to Ub, t = (ea - bottom) / (ea - eb).  The relief edge and
// the bottom chord below it lie in one plane through the centre and are cut
// in the same ratio by every ray from the centre, so this is where the edge
// meets the chord.  Defined wherever the corners lie on different sides.
Point3D crossing_point(const Point3D& ua, const Point3D& ub, double bottom) {
    const double t = (ua.value - bottom) / (ua.value - ub.value);
    return Point3D{ua.x + t * (ub.x - ua.x), ua.y + t * (ub.y - ua.y), ua.z + t * (ub.z - ua.z), 0.0};
}

// The volume above `bottom` between one relief triangle and the bottom
// triangle below it, added piece by piece to `acc`; sides by the corners'
// relief values, crossing points by their ratios.
void add_triangle(double earth_radius, double bottom, const Corner& k1, const Corner& k2, const Corner& k3,
                  double& acc) {
    const TrianglePoints p(earth_radius, bottom, k1, k2, k3);
    const double e1 = k1.relief, e2 = k2.relief, e3 = k3.relief;
    const bool a1 = e1 >= bottom, a2 = e2 >= bottom, a3 = e3 >= bottom;
    if (a1 && a2 && a3) {
        acc = tetra_volume_difference(p.u1, p.u2, p.u3, p.l1, p.l2, p.l3) + acc;
        return;
    }
    if (e1 <= bottom && e2 <= bottom && e3 <= bottom) return;
    // Crossed: the lone corner lies on the side the other two do not.
    const int lone = a1 == a3 ? 2 : a2 == a3 ? 1 : 3;
    Point3D x12{}, x23{}, x13{};
    if (lone != 3) x12 = crossing_point(p.u1, p.u2, bottom);
    if (lone != 1) x23 = crossing_point(p.u2, p.u3, bottom);
    if (lone != 2) x13 = crossing_point(p.u1, p.u3, bottom);
    add_crossed_pieces(lone, p, x12, x23, x13, a1, a2, a3, acc);
}

// The same triangle by the earlier rule: sides by the corners' distances
// from the centre, crossings by the nearest points of each edge and its
// chord (segment_intersection), and nothing for a triangle whose edge tests
// do not single out one corner.
void add_triangle_legacy(double earth_radius, double bottom, double rb, const Corner& k1, const Corner& k2,
                         const Corner& k3, double& acc) {
    const TrianglePoints p(earth_radius, bottom, k1, k2, k3);
    if (vector_length(p.u1) >= rb && vector_length(p.u2) >= rb && vector_length(p.u3) >= rb) {
        acc = tetra_volume_difference(p.u1, p.u2, p.u3, p.l1, p.l2, p.l3) + acc;
        return;
    }
    if (vector_length(p.u1) <= rb && vector_length(p.u2) <= rb && vector_length(p.u3) <= rb) return;

    Point3D x12, x23, x13;
    const bool c12 = segment_intersection(p.u1, p.u2, p.l1, p.l2, x12);
    const bool c23 = segment_intersection(p.u2, p.u3, p.l2, p.l3, x23);
    const bool c13 = segment_intersection(p.u1, p.u3, p.l1, p.l3, x13);

    const bool a1 = p.u1.value >= bottom;
    const bool a2 = p.u2.value >= bottom;
    const bool a3 = p.u3.value >= bottom;

    const int lone = c12 && c23 && !c13 ? 2 : c12 && !c23 && c13 ? 1 : !c12 && c23 && c13 ? 3 : 0;
    add_crossed_pieces(lone, p, x12, x23, x13, a1, a2, a3, acc);
}

bool any_blank(const Corner& k1, const Corner& k2, const Corner& k3) {
    // The reliefs were widened from float, so the cast back is exact and a blank is still
    // recognised.
    return is_blank(static_cast<float>(k1.relief)) || is_blank(static_cast<float>(k2.relief)) ||
           is_blank(static_cast<float>(k3.relief));
}

// The pixels of the window, each a flat top at its node's height over its
// rectangle clipped to the cell, through the two triangles of a square.
double pixel_volume(double earth_radius, const NodeWindow& nodes, const CellEdges& edges, const CellWindow& w,
                    double bottom) {
    const TGridImport& grid = nodes.grid();
    double acc = 0.0;
    for (std::int64_t r = w.r0; r < w.r1; ++r) {
        const double y0 = r == w.r0 ? edges.lat_s : pixel_edge(grid.ymin, grid.dy, r);
        const double y1 = r == w.r1 - 1 ? edges.lat_n : pixel_edge(grid.ymin, grid.dy, r + 1);
        for (std::int64_t c = w.c0; c < w.c1; ++c) {
            const float v = nodes.at(c, r);
            if (is_blank(v)) continue;
            const double e = v;
            const double x0 = c == w.c0 ? edges.lon_w : pixel_edge(grid.xmin, grid.dx, c);
            const double x1 = c == w.c1 - 1 ? edges.lon_e : pixel_edge(grid.xmin, grid.dx, c + 1);
            if (y0 < 90.0) add_triangle(earth_radius, bottom, Corner{x0, y0, e}, Corner{x0, y1, e}, Corner{x1, y0, e}, acc);
            if (y1 > -90.0)
                add_triangle(earth_radius, bottom, Corner{x0, y1, e}, Corner{x1, y1, e}, Corner{x1, y0, e}, acc);
        }
    }
    return acc;
}

}  // namespace

GridResult<double> topo_volume(double earth_radius, NodeWindow& nodes, const CellEdges& edges, double bottom,
                               CellWindowRule rule) {
    const TGridImport& grid = nodes.grid();
    const double rb = earth_radius + bottom;
    const bool legacy = rule == CellWindowRule::legacy;

    const CellWindow w = cell_window(grid, edges, rule);
    if (GridStatus status = nodes.load(w.c0, w.c1, w.r0, w.r1); !status) return status;
    if (integrates_pixels(grid, rule)) {
        if (w.c1 <= w.c0 || w.r1 <= w.r0) return 0.0;
        return pixel_volume(earth_radius, nodes, edges, w, bottom);
    }
    // The loop bounds i1 - 1 and j1 - 1: an end index saturated to -2^62
    // (a NaN or far-away cell) stays far from wrapping.
    const std::int64_t i0 = w.c0, i1 = w.c1, j0 = w.r0, j1 = w.r1;

    // One grid row of the window.  For a whole cell the window holds about
    // ceil(1/dx) + 1 columns; sizing the buffers to the window itself keeps
    // them in bounds for every spacing.
    const std::size_t width = i1 > i0 ? static_cast<std::size_t>(i1 - i0) : 0;
    std::vector<double> lower_row(width);
    std::vector<double> upper_row(width);

    const double dx = grid.dx;
    const double dy = grid.dy;

    auto triangle = [&](const Corner& k1, const Corner& k2, const Corner& k3, double& acc) {
        if (any_blank(k1, k2, k3)) return;
        if (legacy) {
            add_triangle_legacy(earth_radius, bottom, rb, k1, k2, k3, acc);
        } else {
            add_triangle(earth_radius, bottom, k1, k2, k3, acc);
        }
    };

    double acc = 0.0;
    for (std::int64_t r = j0; r < j1 - 1; ++r) {
        for (std::int64_t c = i0; c < i1; ++c) {
            lower_row[static_cast<std::size_t>(c - i0)] = static_cast<double>(nodes.at(c, r));
            upper_row[static_cast<std::size_t>(c - i0)] = static_cast<double>(nodes.at(c, r + 1));
        }
        const double y0 = node_position(grid.ymin, dy, r);
        const double y1 = y0 + dy;
        for (std::int64_t c = i0; c < i1 - 1; ++c) {
            const std::size_t k = static_cast<std::size_t>(c - i0);
            const double x0 = node_position(grid.xmin, dx, c);
            const double x1 = x0 + dx;
            if (y0 < 90.0) triangle(Corner{x0, y0, lower_row[k]}, Corner{x0, y1, upper_row[k]},
                                    Corner{x1, y0, lower_row[k + 1]}, acc);
            if (y1 > -90.0) triangle(Corner{x0, y1, upper_row[k]}, Corner{x1, y1, upper_row[k + 1]},
                                     Corner{x1, y0, lower_row[k + 1]}, acc);
        }
    }
    return acc;
}

}  // namespace crustdens
