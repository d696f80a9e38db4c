// Volume of the relief above a bottom level inside a cell.
//
// The cell is given by its edges in the grid's longitudes (cell_edges of
// cell_window.hpp, placed for the rule).  The relief surface is built from
// the grid's own nodes in the cell's node window (cell_window.hpp): node columns c0 .. c1-1 and rows r0 .. r1-1, and
// the squares whose four corners lie in it, west column c = c0 .. c1-2 and
// south row r = r0 .. r1-2.  The whole-cell window (the default) spans the
// cell: 60 x 60 squares at 1/60 deg on a grid aligned with whole degrees,
// and a constant relief gives the shell of layer_volume over the cell to
// within the difference of their flat triangles (about 1.3e-4 at 1 deg).
// The legacy window (`rule`) has one square fewer per direction (59 x 59 at
// 1/60 deg): the strips of one spacing along the cell's east and north edges
// are not integrated.
//
// Node positions of square (c, r), each rounded to double, formed in
// arc-seconds and brought back by the factor 1/3600 (not by a division):
//
//     y0 = (3600 * dy * r + 3600 * ymin) * (1/3600),   y1 = y0 + dy
//     x0 = (3600 * dx * c + 3600 * xmin) * (1/3600),   x1 = x0 + dx
//
// The square is split along its diagonal from the north-west to the
// south-east node:
//
//     triangle A: (x0,y0) (x0,y1) (x1,y0)   evaluated when y0 < 90
//     triangle B: (x0,y1) (x1,y1) (x1,y0)   evaluated when y1 > -90
//
// Each corner k becomes a surface point Uk at radius earth_radius + ek (its
// relief, widened from float; Uk.value = ek) and a bottom point Lk on the same
// ray at Rb = earth_radius + bottom (corner_to_xyz).  With
// tvd = tetra_volume_difference and "k above" meaning ek >= bottom:
//
//   * all three corners above: the triangle lies above the bottom and adds
//     tvd(U1,U2,U3, L1,L2,L3);
//   * otherwise all three at or below the bottom (ek <= bottom): it adds
//     nothing;
//   * otherwise it is crossed, and the lone corner is the one whose side
//     differs from the other two: 2 when corners 1 and 3 share a side, else 1
//     when 2 and 3 do, else 3.  Its two edges cross the bottom level at
//
//       t = (ea - bottom) / (ea - eb),
//       Xab = (Ua.x + t (Ub.x - Ua.x), Ua.y + t (Ub.y - Ua.y), Ua.z + t (Ub.z - Ua.z))
//
//     for the edges (a, b) = (1, 2), (2, 3), (1, 3).  The relief edge Ua-Ub
//     and the bottom chord La-Lb lie in one plane through the centre, and
//     every ray from the centre cuts both in the same ratio, so Xab is
//     exactly where the edge meets the chord; t is defined for every edge
//     whose corners lie on different sides, the poles included.  The
//     pieces, each added only when its corners lie above, in the order (i),
//     (ii), (iii):
//
//     lone | (i)                             | (ii)                             | (iii)
//     2    | U2: tvd(X12,U2,X23, X12,L2,X23) | U3: tvd(X12,X23,U3, X12,X23,L3)  | U3&U1: tvd(X12,U3,U1, X12,L3,L1)
//     1    | U1: tvd(X12,X13,U1, X12,X13,L1) | U3&U2: tvd(X12,U2,U3, X12,L2,L3) | U3: tvd(X12,U3,X13, X12,L3,X13)
//     3    | U3: tvd(X23,U3,X13, X23,L3,X13) | U1: tvd(X23,X13,U1, X23,X13,L1)  | U1&U2: tvd(X23,U1,U2, X23,L1,L2)
//
//     A lone corner above gives the small triangle cut off at it (piece i); a
//     lone corner below gives the quadrilateral of the two other corners and
//     the two crossings (pieces ii and iii).
//
// The sides follow from the node values alone, so neither the rounding of
// the corners' positions (a grid's origin in another file format) nor two
// corners of equal height (whole-metre relief, flat plains) can change the
// class of a triangle or its crossings; the volume changes with the
// positions only by their own rounding.
//
// The earlier rule (`rule` legacy, together with the legacy window) decides
// the sides by the corners' distances from the centre against Rb and the
// crossings by the point of each edge's line nearest to its chord's line
// (segment_intersection), kept only when it lies on the edge; a triangle
// whose three edge tests do not single out one corner adds nothing.  Where
// two corners of a side have equal relief their edge runs parallel to its
// chord and that test is decided by rounding, and a corner exactly at the
// bottom compares with Rb either way: such a triangle may lose its share.
//
// Pixel-registered grids (TGridImport::pixel_registered) in the whole-cell
// window are integrated as pixels of constant height: the pixel of node
// (c, r) spans the edges between it and its neighbours,
//
//     x = (3600 * dx * k + 3600 * xmin) * (1/3600) - 0.5 * dx
//
// between columns k - 1 and k (rows likewise), clipped to the cell: the
// window's first and last pixel take the cell's own edges as given
// (lonW, lonE, latS, latN in the grid's longitudes; lon -/+ 0.5 and
// lat -/+ 0.5 for a cell of the 1 deg lattice).  Each pixel
// goes through the two triangles of a square, (SW, NW, SE) and (NW, NE, SE),
// with all four corners at its height, so it lies wholly above or wholly
// below; pixels in rows from south to north, west to east within a row.  A
// constant relief gives the volume of the same relief on grid lines.  The
// legacy window reads a pixel grid's nodes as grid nodes.
//
// Every addition is accumulator = piece + accumulator, in sweep order: rows
// south to north, squares west to east, triangle A before B, pieces (i), (ii),
// (iii).  The result is the volume of the polyhedral solid between the
// triangulated relief and the triangulated bottom over the window's squares,
// where the relief lies above the bottom; it is never negative.
//
// Blank and NaN nodes (is_blank, grid/blank.hpp) carry no height: a triangle with such
// a corner adds nothing (a blank would otherwise count as a mountain of
// 1.7e38 m).  Relief equal to the bottom at all three corners adds exactly 0.
//
// Nodes are read only through `nodes`: the window is loaded once per call,
// so a grid held on disk gives the same volume as one held in memory.  When
// the load fails nothing is read and the result is the failure, which says
// why.  Two row buffers of window width are the only
// allocation; at 1/60 deg spacing a cell has 60 x 60 squares, 7200 triangles
// and 21600 corner conversions (59 x 59, 6962 and 20886 in the legacy
// window).  This plain evaluation is the reference for
// any faster variant, which must agree with it bit for bit.
//
// Precondition: dx and dy positive and finite (the grid load refuses others).
#pragma once

#include "geometry/cell_window.hpp"
#include "grid/grid_status.hpp"
#include "grid/node_window.hpp"

namespace crustdens {

GridResult<double> topo_volume(double earth_radius, NodeWindow& nodes, const CellEdges& edges, double bottom,
                               CellWindowRule rule = CellWindowRule::whole_cell);

}  // namespace crustdens
