// Blank (no-data) relief nodes.
//
// The grid readers store a blank node as blank_marker (1.70141e38 in single
// precision); Surfer ASCII and Surfer 6 files keep whatever the file holds,
// and there any value of at least 1.70141e38 means "no data".  Taken as a
// height such a node would be a mountain of 1.7e38 m, so the land test never
// counts it as land and the topographic volume leaves out every triangle that
// touches it.  A NaN node carries no height either and is treated the same,
// and so is a node of -1.70141e38 or below (minus infinity among them): no
// relief reaches that deep, and as a height it would give infinite volumes.
#pragma once

#include <cmath>

namespace crustdens {

inline bool is_blank_node(float v) { return std::isnan(v) || std::fabs(static_cast<double>(v)) >= 1.70141e38; }

}  // namespace crustdens
