// A point of the cell geometry, with one scalar carried along.
//
// Before conversion by corner_to_xyz a corner holds its longitude in `x` and
// its latitude in `y`, both in degrees; afterwards `x`, `y`, `z` are the
// Cartesian coordinates in metres in the Earth-centred frame described in
// corner.hpp.  `value` travels with the point untouched by the conversions;
// the topographic volume keeps the relief height of a grid node there.
#pragma once

namespace crustdens {

struct Point3D { double x = 0, y = 0, z = 0, value = 0; };

}  // namespace crustdens
