// Volume of the relief above a bottom level inside a 1 deg x 1 deg cell.
//
// The relief surface is built from the grid's own nodes in the cell's node
// window (cell_window.hpp): node columns c0 .. c1-1 and rows r0 .. r1-1, and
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
// tvd = tetra_volume_difference:
//
//   * all |Uk| >= Rb (tested 1, 2, 3; first failure ends the test): the
//     triangle lies above the bottom and adds tvd(U1,U2,U3, L1,L2,L3);
//   * otherwise all |Uk| <= Rb: it lies below and adds nothing;
//   * otherwise it is crossed.  The three edges are tested against their
//     bottom chords, all three and in this order: c12 on (U1,U2,L1,L2),
//     c23 on (U2,U3,L2,L3), c13 on (U1,U3,L1,L3) (segment_intersection; the
//     four points of an edge lie in one plane through the centre, so the
//     nearest point is where the relief edge meets the bottom chord).
//     Exactly two crossed edges single out the corner they share; with
//     "Uk above" meaning Uk.value >= bottom, the pieces, each added only when
//     its condition holds, in the order (i), (ii), (iii):
//
//     c12 c23 c13 | (i)                        | (ii)                       | (iii)
//     T   T   F   | U2: tvd(X12,U2,X23, X12,L2,X23) | U3: tvd(X12,X23,U3, X12,X23,L3) | U3&U1: tvd(X12,U3,U1, X12,L3,L1)
//     T   F   T   | U1: tvd(X12,X13,U1, X12,X13,L1) | U3&U2: tvd(X12,U2,U3, X12,L2,L3) | U3: tvd(X12,U3,X13, X12,L3,X13)
//     F   T   T   | U3: tvd(X23,U3,X13, X23,L3,X13) | U1: tvd(X23,X13,U1, X23,X13,L1) | U1&U2: tvd(X23,U1,U2, X23,L1,L2)
//
//     A lone corner above gives the small triangle cut off at it (piece i); a
//     lone corner below gives the quadrilateral of the two other corners and
//     the two crossings (pieces ii and iii).  Any other pattern (no, one or
//     three edges reported crossed) adds nothing.
//
// Every addition is accumulator = piece + accumulator, in sweep order: rows
// south to north, squares west to east, triangle A before B, pieces (i), (ii),
// (iii).  The result is the volume of the polyhedral solid between the
// triangulated relief and the triangulated bottom over the window's squares,
// where the relief lies above the bottom; it is never negative.
//
// Blank and NaN nodes (is_blank, grid/blank.hpp) carry no height: a triangle with such
// a corner adds nothing (a blank would otherwise count as a mountain of
// 1.7e38 m).
//
// Rounding decides two situations, either of which may cost a crossed
// triangle its share: a corner exactly at the bottom level (its distance
// compares with Rb either way), and two corners on one side with equal relief
// (their edge is parallel to its chord and the edge test is decided by
// rounding).  Relief equal to the bottom at all three corners adds exactly 0.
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

GridResult<double> topo_volume(double earth_radius, NodeWindow& nodes, double lon, double lat, double bottom,
                               CellWindowRule rule = CellWindowRule::whole_cell);

}  // namespace crustdens
