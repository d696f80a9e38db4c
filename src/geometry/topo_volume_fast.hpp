// The topographic volume of topo_volume.hpp, evaluated fast with the same
// bits.
//
// topo_volume converts every corner of every triangle on its own: four
// sines and cosines per corner, 20886 corner conversions for a cell at
// 1/60 deg.  The direction factors of a corner depend only on its position,
// and its position only on the node column and row and on its role in the
// square: x0 or x1 of a column, y0 or y1 of a row.  x1 of one square
// (x0 + dx) and x0 of the next square (formed from c + 1) are not always the
// same double, so the factors are cached per role, each position formed
// exactly as the plain evaluation forms it.  Per cell that is two angles per
// square column and two per square row instead of four trigonometric calls
// per corner.  Everything after the factors follows the plain evaluation's
// operations in its order:
//
//   * each square's four surface and bottom points are formed once and shared
//     by its two triangles (the plain evaluation forms the shared corners
//     twice, from identical inputs, so with identical bits);
//   * a corner whose relief lies more than 1 mm above or below the bottom
//     level is classed without its length: for relief and bottom within
//     100 km of a radius between 1000 km and 100000 km the computed length
//     of a surface point differs from earth_radius + relief by less than
//     1e-6 m, so the comparison with Rb cannot come out otherwise.  Any
//     other corner is measured exactly as the plain evaluation measures it;
//   * a triangle wholly below the bottom forms no points at all;
//   * crossed triangles go through the same solid primitives
//     (segment_intersection, tetra_volume_difference), pieces in the same
//     order; every addition is acc = piece + acc in sweep order.
//
// The build has no fused multiply-add contraction and no fast-math, so each
// written operation is rounded to double as in the plain evaluation.  The
// tests compare both evaluations bit for bit.
//
// No allocation per call once a workspace has grown to the window size: the
// caller keeps one TopoWorkspace per thread and passes it to every call.
#pragma once

#include <vector>

#include "grid/node_window.hpp"

namespace crustdens {

// Reusable buffers of topo_volume_fast; one per thread, never shared between
// concurrent calls.
class TopoWorkspace {
public:
    std::vector<float> nodes;       // the cell's node window, row after row
    std::vector<double> cos_phi0;   // longitude factors of each square column's x0
    std::vector<double> sin_phi0;
    std::vector<double> cos_phi1;   // and of its x1
    std::vector<double> sin_phi1;
};

// The same result as topo_volume(earth_radius, nodes, lon, lat, bottom), bit
// for bit, also on failure (0, with nodes.error() set).
double topo_volume_fast(double earth_radius, NodeWindow& nodes, double lon, double lat, double bottom,
                        TopoWorkspace& workspace);

}  // namespace crustdens
