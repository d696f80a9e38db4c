// The constants of the cell geometry, each written once.
//
// The Earth model of the volume calculation is a sphere.  Every height handed
// to a geometry operation (a layer boundary, a relief value) is in metres,
// positive upwards, measured from this sphere; a point at height h lies at
// distance earth_radius + h from the centre.  The run uses 6371001 m (not
// 6371000 m) and passes it to every geometry function as the first argument,
// so the functions themselves hold no state.
//
// The other constants are applied exactly as written here, each as its own
// multiplication: pi before 1/180 (not a precomputed pi/180), 1/6 as the
// double 0.16666666666666666 after the determinant, so that every evaluation
// of one formula rounds the same way.
#pragma once

namespace crustdens {

inline constexpr double default_earth_radius = 6371001.0;

// The double nearest to pi.
inline constexpr double pi = 3.141592653589793;
inline constexpr double one_180th = 1.0 / 180.0;
// Node positions are formed in arc seconds and scaled back by this factor.
inline constexpr double one_3600th = 1.0 / 3600.0;
// The volume of a tetrahedron is |det| times this.
inline constexpr double one_sixth = 0.16666666666666666;

}  // namespace crustdens
