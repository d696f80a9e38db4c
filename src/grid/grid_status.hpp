// The names the geometry over the relief grid and the per-cell rules still
// use for the status type (common/status.hpp).
//
// Nothing in src/grid or src/geometry shows a message.  Loading a grid gives a
// GridLoad (grid_load.hpp) with the notices for the user in order; reading
// nodes gives a Status, and the geometry over the relief grid a Result.  The
// run, the window and the command line show what these results say.
#pragma once

#include "common/status.hpp"

namespace crustdens {

using GridStatus = Status;
template <typename T>
using GridResult = Result<T>;

}  // namespace crustdens
