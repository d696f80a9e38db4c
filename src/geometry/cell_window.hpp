// The grid nodes that belong to a 1 deg x 1 deg cell.
//
// For the cell centred at (lon, lat), with the edges lonW = lon - 0.5,
// lonE = lon + 0.5, latS = lat - 0.5, latN = lat + 0.5 (each one double
// addition):
//
//     c0 = floor((lonW - xmin) / dx), raised to 0 when negative
//     c1 = floor((lonE - xmin) / dx), lowered to nx - 2 when >= nx - 1
//     r0 = floor((latS - ymin) / dy), raised to 0 when negative
//     r1 = floor((latN - ymin) / dy), lowered to ny - 2 when >= ny - 1
//
// The quotient is rounded to double before the floor, and the comparisons
// are signed: a negative c1 (the cell lies wholly west of the grid) stays
// negative and the window is empty.  The window is half-open, columns
// [c0, c1) and rows [r0, r1): the node at or just west (south) of the west
// (south) edge is included, the one at or just west (south) of the east
// (north) edge is not.  When the edges fall on nodes every node belongs to
// exactly one cell.  The limits nx - 2 and ny - 2 mean that the last two
// columns and rows of a grid never enter any window.
//
// A floor outside the 32-bit range (a cell far away on a very fine grid, or a
// NaN coordinate) is saturated instead of converted: a NaN start index becomes
// the smallest integer and is raised to 0, a NaN end index stays negative, so
// such a cell has an empty window.  Every window the conversion can represent
// is unchanged by this.
#pragma once

#include <cstdint>

#include "grid/grid_import.hpp"

namespace crustdens {

struct CellWindow {
    std::int32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
};

CellWindow cell_window(const TGridImport& grid, double lon, double lat);

}  // namespace crustdens
