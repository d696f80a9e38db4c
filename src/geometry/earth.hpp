// The Earth model of the volume calculation: a sphere.
//
// Every height handed to a geometry operation (a layer boundary, a relief
// value) is in metres, positive upwards, measured from this sphere; a point at
// height h lies at distance earth_radius + h from the centre.  The run uses
// 6371001 m (not 6371000 m) and passes it to every geometry function as the
// first argument, so the functions themselves hold no state.
#pragma once

namespace crustdens {

inline constexpr double default_earth_radius = 6371001.0;

}  // namespace crustdens
