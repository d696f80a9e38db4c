/*
 * Adds up the volume of relief above a bottom level over one cell, one triangle at a time in
 * scalar code. topo_volume loads the node window, copies two neighbouring node rows per step and
 * splits each square in two. Triangles without a blank corner go to add_triangle, which converts
 * them to Cartesian points, sorts them into above, below or crossed, and adds to a sum passed by
 * reference. Loop order is therefore addition order, which fixes the last bits of the result.
 */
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

// The volume above `bottom` between one relief triangle and the bottom
// triangle below it, added piece by piece to `acc`.
void add_triangle(double earth_radius, double bottom, double rb, const Corner& k1, const Corner& k2, const Corner& k3,
                  double& acc) {
    // Each u enters corner_to_xyz with longitude and latitude in x and y and leaves it Cartesian,
    // so later code must not read it as angles.
    Point3D u1{k1.x, k1.y, 0.0, k1.relief};
    Point3D u2{k2.x, k2.y, 0.0, k2.relief};
    Point3D u3{k3.x, k3.y, 0.0, k3.relief};
    Point3D l1, l2, l3;
    corner_to_xyz(earth_radius, k1.relief, bottom, u1, l1);
    corner_to_xyz(earth_radius, k2.relief, bottom, u2, l2);
    corner_to_xyz(earth_radius, k3.relief, bottom, u3, l3);

    if (vector_length(u1) >= rb && vector_length(u2) >= rb && vector_length(u3) >= rb) {
        acc = tetra_volume_difference(u1, u2, u3, l1, l2, l3) + acc;
        return;
    }
    if (vector_length(u1) <= rb && vector_length(u2) <= rb && vector_length(u3) <= rb) return;

    // A crossing point can stay unwritten when its test returns false, so each branch below uses
    // just the two points whose flags are true.
    Point3D x12, x23, x13;
    const bool c12 = segment_intersection(u1, u2, l1, l2, x12);
    const bool c23 = segment_intersection(u2, u3, l2, l3, x23);
    const bool c13 = segment_intersection(u1, u3, l1, l3, x13);

    const bool a1 = u1.value >= bottom;
    const bool a2 = u2.value >= bottom;
    const bool a3 = u3.value >= bottom;

    // A crossing point stands in both triples because the solid has no height there. With bottom 0
    // and reliefs 100, -50, 80, edges 12 and 23 cross and a2 is false, so the second and third
    // pieces cover the quadrilateral x12, x23, u3, u1. With -100, 50, -80 only the first piece is
    // added.
    if (c12 && c23 && !c13) {  // lone corner 2
        if (a2) acc = tetra_volume_difference(x12, u2, x23, x12, l2, x23) + acc;
        if (a3) acc = tetra_volume_difference(x12, x23, u3, x12, x23, l3) + acc;
        if (a3 && a1) acc = tetra_volume_difference(x12, u3, u1, x12, l3, l1) + acc;
    } else if (c12 && !c23 && c13) {  // lone corner 1
        if (a1) acc = tetra_volume_difference(x12, x13, u1, x12, x13, l1) + acc;
        if (a3 && a2) acc = tetra_volume_difference(x12, u2, u3, x12, l2, l3) + acc;
        if (a3) acc = tetra_volume_difference(x12, u3, x13, x12, l3, x13) + acc;
    } else if (!c12 && c23 && c13) {  // lone corner 3
        if (a3) acc = tetra_volume_difference(x23, u3, x13, x23, l3, x13) + acc;
        if (a1) acc = tetra_volume_difference(x23, x13, u1, x23, x13, l1) + acc;
        if (a1 && a2) acc = tetra_volume_difference(x23, u1, u2, x23, l1, l2) + acc;
    }
}

bool any_blank(const Corner& k1, const Corner& k2, const Corner& k3) {
    // The reliefs were widened from float, so the cast back is exact and a blank is still
    // recognised.
    return is_blank(static_cast<float>(k1.relief)) || is_blank(static_cast<float>(k2.relief)) ||
           is_blank(static_cast<float>(k3.relief));
}

}  // namespace

GridResult<double> topo_volume(double earth_radius, NodeWindow& nodes, double lon, double lat, double bottom,
                               CellWindowRule rule) {
    const TGridImport& grid = nodes.grid();
    const double rb = earth_radius + bottom;

    const CellWindow w = cell_window(grid, lon, lat, rule);
    if (GridStatus status = nodes.load(w.c0, w.c1, w.r0, w.r1); !status) return status;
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

    double acc = 0.0;
    for (std::int64_t r = j0; r < j1 - 1; ++r) {
        for (std::int64_t c = i0; c < i1; ++c) {
            lower_row[static_cast<std::size_t>(c - i0)] = static_cast<double>(nodes.at(c, r));
            upper_row[static_cast<std::size_t>(c - i0)] = static_cast<double>(nodes.at(c, r + 1));
        }
        // With dy = 1/60, ymin = -90 and r = 60 this is (3600 - 324000) / 3600 = -89, up to
        // rounding. y1 is y0 + dy and may differ in its last bit from the next row's y0.
        const double y0 = (3600.0 * dy * static_cast<double>(r) + 3600.0 * grid.ymin) * one_3600th;
        const double y1 = y0 + dy;
        for (std::int64_t c = i0; c < i1 - 1; ++c) {
            const std::size_t k = static_cast<std::size_t>(c - i0);
            const double x0 = (3600.0 * dx * static_cast<double>(c) + 3600.0 * grid.xmin) * one_3600th;
            const double x1 = x0 + dx;

            if (y0 < 90.0) {
                const Corner k1{x0, y0, lower_row[k]};
                const Corner k2{x0, y1, upper_row[k]};
                const Corner k3{x1, y0, lower_row[k + 1]};
                if (!any_blank(k1, k2, k3)) add_triangle(earth_radius, bottom, rb, k1, k2, k3, acc);
            }
            if (y1 > -90.0) {
                const Corner k1{x0, y1, upper_row[k]};
                const Corner k2{x1, y1, upper_row[k + 1]};
                const Corner k3{x1, y0, lower_row[k + 1]};
                // Blanks are judged per triangle: a blank south-west node drops only the first
                // triangle of its square, and this one still counts.
                if (!any_blank(k1, k2, k3)) add_triangle(earth_radius, bottom, rb, k1, k2, k3, acc);
            }
        }
    }
    return acc;
}

}  // namespace crustdens
