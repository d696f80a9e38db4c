// Surface area of a cell on a sphere, as a plane trapezoid.
//
// The cell is given by its edges (CellEdges, cell_lattice.hpp: lonW, lonE,
// latS, latN in degrees; for a cell of the 1 deg lattice centred at
// (lon, lat) they are lon - 0.5, lon + 0.5, lat - 0.5, lat + 0.5).
//
// The trapezoid's parallel sides are the great-circle lengths of the cell's
// southern and northern edges, its height the great-circle length of the
// western edge (the eastern edge is not measured):
//
//     r     = earth_radius + height
//     south = arc_length(latS, lonW, latS, lonE, r)
//     north = arc_length(latN, lonW, latN, lonE, r)
//     west  = arc_length(latN, lonW, latS, lonW, r)
//     area  = |trapezoid_area(south, north, west)|
//
// Great-circle length by the spherical law of cosines; every angle is turned
// into radians by multiplying with 0.017453292519943295 (the double nearest
// pi/180), then
//
//     c = (cos lat1 * cos lat2) * cos(lon1 - lon2) + sin lat1 * sin lat2
//     d = |acos(c) * radius|
//
// with c not clamped to [-1, 1].  Note the argument order: latitude before
// longitude for each point.
//
// Accuracy: the trapezoid lies about 2.5e-5 (equator) to 3.8e-5 (poles) below
// the exact spherical area of a 1 deg cell.
//
// Exactness: on an edge at a pole the product of the sines is exactly 1 and
// the cosine term below 1e-32, so c is exactly 1 and the length exactly 0;
// a cell touching a pole is therefore a triangle.  For two identical points
// c can come out one step above 1 and acos gives NaN; cell_area never
// measures such a pair.
#pragma once

#include "geometry/cell_lattice.hpp"

namespace crustdens {

double arc_length(double lat1, double lon1, double lat2, double lon2, double radius);

// ((a + b) * h) * 0.5, no absolute value.
double trapezoid_area(double a, double b, double h);

double cell_area(double earth_radius, const CellEdges& cell, double height);

// The angle acos(c) of a great-circle arc, in radians, formed as in
// arc_length, which is |arc_angle * radius|.
double arc_angle(double lat1, double lon1, double lat2, double lon2);

// The angles of a cell's southern, northern and western edges: what its
// areas at every height share.  cell_area over them gives the bits of
// cell_area over the cell's edges.
struct CellArcs {
    double south = 0, north = 0, west = 0;
};

CellArcs cell_arcs(const CellEdges& cell);

double cell_area(double earth_radius, const CellArcs& arcs, double height);

}  // namespace crustdens
