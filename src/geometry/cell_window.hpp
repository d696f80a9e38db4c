// The grid nodes that belong to a cell of the model's lattice, and whether
// the grid covers the cell.
//
// A window is a half-open range of node columns [c0, c1) and of node rows
// [r0, r1).  The land test reads exactly its nodes; the topographic volume
// integrates the squares whose four corners lie in it, west column
// c = c0 .. c1 - 2 and south row r = r0 .. r1 - 2.
//
// A cell is given by its edges lonW, lonE, latS, latN in the grid's own
// longitudes (cell_edges below: the lattice's edges of the centre as the
// rule places it over the grid; for the 1 deg lattice of CRUST1.0
// lonW = lon - 0.5, lonE = lon + 0.5, latS = lat - 0.5, latN = lat + 0.5,
// each one double addition).  The edge positions in node spacings are
//
//     q  = (lonW - xmin) / dx,   q' = (lonE - xmin) / dx
//     p  = (latS - ymin) / dy,   p' = (latN - ymin) / dy
//
// each quotient rounded to double.
//
// Whole-cell window (the default): the nodes from the one at or just west
// (south) of the west (south) edge to the one at or just west (south) of the
// east (north) edge, both included:
//
//     i0 = floor(q + 1e-6),  i1 = floor(q' + 1e-6),  columns i0 .. i1
//     j0 = floor(p + 1e-6),  j1 = floor(p' + 1e-6),  rows    j0 .. j1
//
// each index clamped into 0 .. nx - 1 (0 .. ny - 1).  An edge within a
// millionth of a spacing below a node lies on that node: a spacing written
// with twelve decimals in a text grid (1/60 deg as 0.016666666667) puts the
// edges of a whole-degree cell a few 1e-7 spacings off the nodes, and the
// cell must still get all its squares, 60 x 60 at 1/60 deg.  A cell that
// lies wholly beyond the grid's nodes on some side (i1 < 0 or i0 > nx - 1
// before the clamping, rows likewise, or a NaN edge) has an empty window;
// the per-cell rules never evaluate such a cell, as it is not covered.
//
// Legacy window: the window of earlier versions, kept to reproduce their
// numbers.  It leaves out the node column on the cell's east edge and the
// node row on its north edge, and with them a strip of one spacing along
// both edges (59 x 59 squares at 1/60 deg; 84 % of the cell at 5'):
//
//     c0 = floor(q),  raised to 0 when negative
//     c1 = floor(q'), lowered to nx - 2 when >= nx - 1
//     r0 = floor(p),  raised to 0 when negative
//     r1 = floor(p'), lowered to ny - 2 when >= ny - 1
//
// The comparisons are signed: a negative c1 (the cell lies wholly west of
// the grid) stays negative and the window is empty.  The limits nx - 2 and
// ny - 2 mean that the last two columns and rows of a grid never enter any
// window.
//
// Whole-cell window of a pixel-registered grid (TGridImport::pixel_registered:
// node c is the centre of the pixel xmin + (c - 1/2) dx .. xmin + (c + 1/2) dx,
// rows likewise): the pixels that overlap the cell by more than a millionth
// of a spacing,
//
//     i0 = floor(q + 1/2 + 1e-6),  i1 = ceil(q' + 1/2 - 1e-6) - 1,  columns i0 .. i1
//
// (each sum evaluated left to right), rows likewise, clamped into the grid
// as above.  The relief volume integrates these pixels as flat tops
// (topo_volume.hpp) and the land test reads them.
//
// Longitudes modulo 360 (whole-cell window and coverage): a grid that is
// not presented as global (TGridImport::longitudes_wrap) but is given in
// other longitudes than the cells, 0 .. 360 against -180 .. 180 say, sees
// each cell at the longitude of its centre moved by whole turns of 360 deg
// to within half a turn of the middle of the grid's area (placed_longitude;
// the edges are then formed from the moved centre, cell_edges).  A cell
// already there keeps its longitude bit for bit.  The legacy window takes
// the cell's longitude as it is.  Over a grid presented as global both
// rules take the centre's longitude modulo 360 in [-180, 180].
//
// In all of them, a floor outside +-2^62 (a cell far away on a very fine grid, or
// a NaN coordinate) is saturated instead of converted: a NaN start index
// becomes -2^62 and is raised to 0, a NaN end index stays negative, so such
// a cell has an empty window.  Every window the conversion can represent is
// unchanged by this.
#pragma once

#include <cstdint>

#include "geometry/cell_lattice.hpp"
#include "geometry/constants.hpp"
#include "grid/grid_import.hpp"

namespace crustdens {

enum class CellWindowRule {
    whole_cell,  // the whole cell, with the coverage rule of the per-cell rules
    legacy,      // the earlier window, without the east and north strips
};

// 64-bit like every node index: a global grid presented from -180 to +180
// degrees may have a column or two more than its file.
struct CellWindow {
    std::int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
};

// The longitude of a cell's centre as the rule places it over the grid
// (moved by whole turns, see above); `lon` itself when it is not moved.
double placed_longitude(const TGridImport& grid, double lon, CellWindowRule rule);

// The edges of the cell of `lattice` centred at (lon, lat) in the grid's own
// longitudes: lattice.edges_of(placed_longitude(grid, lon, rule), lat), for
// the 1 deg lattice lon - 0.5, lon + 0.5, lat - 0.5, lat + 0.5 with lon as
// placed.  The windows and the coverage below take these edges.
CellEdges cell_edges(const TGridImport& grid, const CellLattice& lattice, double lon, double lat,
                     CellWindowRule rule);

// The position of node k of an axis whose first node is `first` and whose
// spacing is `spacing`, each operation rounded to double: formed in
// arc-seconds and brought back by the factor 1/3600 (not by a division).
inline double node_position(double first, double spacing, std::int64_t k) {
    return (3600.0 * spacing * static_cast<double>(k) + 3600.0 * first) * one_3600th;
}

// The edge between pixels k - 1 and k of a pixel-registered axis: the
// position of node k less half a spacing.
inline double pixel_edge(double first, double spacing, std::int64_t k) {
    return node_position(first, spacing, k) - 0.5 * spacing;
}

// Whether the rule integrates the grid's nodes as pixels of constant height
// (a pixel-registered grid in the whole-cell window) instead of as the
// corners of triangulated squares.
bool integrates_pixels(const TGridImport& grid, CellWindowRule rule);

// The window of the cell with `edges` (in the grid's longitudes, as
// cell_edges places them for the rule).
CellWindow whole_cell_window(const TGridImport& grid, const CellEdges& edges);
CellWindow legacy_cell_window(const TGridImport& grid, const CellEdges& edges);
CellWindow cell_window(const TGridImport& grid, const CellEdges& edges, CellWindowRule rule);

// Whether the grid's area covers the whole cell, so that the relief is
// known over all of it:
//
//     q  >= -h - 1e-3   and   q' <= (nx - 1) + h + 1e-3   and
//     p  >= -h - 1e-3   and   p' <= (ny - 1) + h + 1e-3
//
// with q, q', p, p' as above and h = 0 for a grid whose outer nodes are its
// edges, h = 1/2 for a pixel-registered grid (TGridImport::pixel_registered).
// A NaN fails every comparison, so a cell with a NaN edge is not covered.
// The edges are those of the cell placed over the grid as the whole-cell
// window places it (cell_edges with CellWindowRule::whole_cell, modulo
// 360).  A global grid from -180 to 180 covers every cell; one that ends a spacing
// short of 180 (no repeated seam column) does not cover the cells along
// 180 E.
bool cell_covered(const TGridImport& grid, const CellEdges& edges);

}  // namespace crustdens
