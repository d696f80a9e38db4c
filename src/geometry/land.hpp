// Whether the relief grid rises above 0 inside a cell.
//
// Scans the node window of the cell with `edges` (cell_window.hpp: the edges
// in the grid's longitudes, as cell_edges places them for the rule; the
// whole-cell window unless `rule` asks for the legacy one) and answers true when it finds a node whose
// single-precision value is strictly above 0; a node of exactly 0 is sea
// level, not land.  Blank and NaN nodes (is_blank, grid/blank.hpp) are never
// land: a blank is "no data", not a height of 1.7e38 m.
//
// Nodes are read only through `nodes`, so a grid held on disk gives the same
// answer as one held in memory.  The window is loaded once; when that fails
// the result is the failure, which says why.  An empty window (a cell wholly outside the grid, or,
// with the legacy window, beyond its last examined column or row) gives
// false.
//
// Precondition: dx and dy positive and finite (the grid load refuses others).
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/cell_window.hpp"
#include "grid/grid_status.hpp"
#include "grid/node_window.hpp"

namespace crustdens {

GridResult<bool> cell_has_land(NodeWindow& nodes, const CellEdges& edges,
                               CellWindowRule rule = CellWindowRule::whole_cell);

namespace land_detail {

// Whether any node of `span_count` spans of `count` consecutive nodes, span k
// starting at first + k * stride, is land by the rule above; any alignment.
// spans_have_land takes the widest form the processor runs (AVX2 when it has
// it, avx2_available), spans_have_land_baseline the one every x86-64 runs.
bool spans_have_land(const float* first, std::ptrdiff_t stride, std::int64_t count, std::int64_t span_count);
bool spans_have_land_baseline(const float* first, std::ptrdiff_t stride, std::int64_t count,
                              std::int64_t span_count);
bool avx2_available();

}  // namespace land_detail

}  // namespace crustdens
