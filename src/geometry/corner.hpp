// Cell corners and their conversion into the Earth-centred Cartesian frame.
//
// A cell is the 1 deg x 1 deg patch named by its centre (lon, lat); its
// corners lie at lon +- 0.5 and lat +- 0.5, each formed as one double
// addition.  Corner longitudes are not wrapped (180.5 stays 180.5, the
// trigonometric functions absorb the turn) and corner latitudes are not
// clamped (+-90 is the pole itself).
//
// Frame: origin at the Earth's centre, z towards the north pole, x towards
// the equator at longitude 180 deg, y towards the equator at longitude
// -90 deg.  This is the usual Earth-centred frame turned by 180 deg about the
// polar axis, a consequence of the 180 added to the longitude below.  Only
// absolute volumes and distances leave the geometry code, so the turn never
// shows in a result.  With radius r, longitude lambda and latitude phi:
//
//     x = -r cos(phi) cos(lambda),  y = -r cos(phi) sin(lambda),  z = r sin(phi).
//
// Evaluation, every intermediate a double:
//
//     theta = ((90 - lat) * pi) * (1/180)      colatitude
//     phi   = ((lon + 180) * pi) * (1/180)
//     sx = sin(theta) * cos(phi),  sy = sin(theta) * sin(phi),  cz = cos(theta)
//     corner      = (earth_radius + upper) * (sx, sy, cz)
//     lower_point = (earth_radius + lower) * (sx, sy, cz)
//
// pi is the double 3.141592653589793 and 1/180 is applied as a separate
// multiplication after pi (not as a precomputed pi/180), so results follow
// this order bit for bit.  Both points share the three direction factors and
// therefore lie on one ray from the centre; with upper == lower they are
// identical bit for bit.
//
// Exactness: at latitude 90 theta is exactly 0, so x and y are exactly 0 and
// z is the radius, whatever the longitude.  At latitude -90 theta is the
// double nearest pi, whose sine is about 1.2246e-16, so x and y come out
// around 1e-9 m rather than 0 and south-pole corners of different longitudes
// differ by that much.
#pragma once

#include "geometry/point3d.hpp"

namespace crustdens {

// The three direction factors (sx, sy, cz) of the corner at (lon, lat) in
// degrees, formed as above.  corner_to_xyz multiplies them by its two radii,
// so a caller that needs the corner at several radii may form them once.
struct CornerDirection {
    double sx = 0, sy = 0, cz = 0;
};
CornerDirection corner_direction(double lon, double lat);

// In: corner.x = longitude, corner.y = latitude in degrees (corner.z ignored).
// Out: corner.x/y/z = the point at radius earth_radius + upper, corner.value
// unchanged; lower_point.x/y/z = the point at radius earth_radius + lower,
// lower_point.value not written.  Nothing requires upper >= lower.
// No input is checked; non-finite inputs give non-finite coordinates.
void corner_to_xyz(double earth_radius, double upper, double lower, Point3D& corner, Point3D& lower_point);

}  // namespace crustdens
