// Volume of one layer of a cell between two concentric spheres.
//
// The cell is given by its edges (CellEdges, cell_lattice.hpp: lonW, lonE,
// latS, latN in degrees; for a cell of the 1 deg lattice centred at
// (lon, lat) they are lon - 0.5, lon + 0.5, lat - 0.5, lat + 0.5).
//
// The layer lies between the sphere of radius earth_radius + top and the one
// of radius earth_radius + (top - thickness).  On each sphere the cell is
// replaced by two flat triangles through its corner points, split along the
// diagonal from north-west to south-east:
//
//     triangle A: south-west, north-west, south-east   evaluated when latS < 90
//     triangle B: north-west, north-east, south-east   evaluated when latN > -90
//
// (strict comparisons of the double corner latitude; a NaN latitude fails
// both and gives 0).  For one triangle, with U the corners on the upper
// sphere and L those on the lower sphere (corner_to_xyz with upper = top,
// lower = top - thickness), the solid between the two flat triangles is the
// difference of two tetrahedra with the Earth's centre as apex:
//
//     piece = V(U1, U2, U3) - V(L1, L2, L3)       (Vlow computed first)
//     acc   = piece_A;  acc = piece_B + acc;  result = |acc|
//
// The difference of one triangle is not made absolute on its own; only the
// sum is.  A negative thickness thus gives the positive volume of the shell
// from top up to top - thickness.
//
// Accuracy: the flat triangles cut the sphere's cap, so the result lies about
// 1.27e-4 (relative) below the exact spherical shell of a 1 deg cell, at every
// latitude.
//
// Exactness: thickness 0 gives exactly 0 (identical upper and lower points).
// For a cell whose latN is 90 (the 1 deg cell centred at 89.5) the two
// northern corners of triangle B are exactly the pole, its determinants are
// exactly 0 and the volume comes from triangle A alone; for latS = -90 the
// two southern corners of triangle A lie about 1e-9 m apart and that
// triangle adds a negligible amount (below 0.001 m^3 for a 1000 m layer at
// the surface).
#pragma once

#include "geometry/cell_lattice.hpp"
#include "geometry/corner.hpp"

namespace crustdens {

double layer_volume(double earth_radius, const CellEdges& cell, double top, double thickness);

// What every layer of one cell shares: the direction factors of its four
// corners (corner_direction) and which of its two triangles are evaluated.
// The layers of a cell differ only in their two radii, so a column of layers
// forms these once; layer_volume over them gives the bits of layer_volume
// over the cell's edges.
struct CellCorners {
    CornerDirection sw, nw, se, ne;
    bool triangle_a = false;  // lat_s < 90
    bool triangle_b = false;  // lat_n > -90
};

CellCorners cell_corners(const CellEdges& cell);

double layer_volume(double earth_radius, const CellCorners& corners, double top, double thickness);

}  // namespace crustdens
