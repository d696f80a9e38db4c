// Blank (no-data) relief nodes.
//
// The grid readers store a blank node as blank_marker: 1.70141e38 in single
// precision, bit pattern 0x7EFFFFEE.  Surfer ASCII and Surfer 6 files keep
// whatever the file holds, and there any value of at least blank_threshold
// means "no data".
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace crustdens {

inline constexpr float blank_marker = std::bit_cast<float>(std::uint32_t{0x7EFFFFEEu});

// Surfer's "no data" value.
inline constexpr double blank_threshold = 1.70141e38;

// Whether a node carries no height, the one rule of every consumer of node
// values.  Taken as a height a blank would be a mountain of 1.7e38 m, so the
// land test never counts it as land and the topographic volume leaves out
// every triangle that touches it.  A NaN node carries no height either and
// is treated the same, and so is a node of -blank_threshold or below (minus
// infinity among them): no relief reaches that deep, and as a height it
// would give infinite volumes.  Written without a branch, so that loops over
// nodes can be vectorised.
inline bool is_blank(float v) {
    const double e = v;
    return (e != e) | (std::fabs(e) >= blank_threshold);
}

// How the drivers count blank nodes in their statistics: the marker itself
// (formats whose load stores blank_marker for a blank), or any value of at
// least blank_threshold (Surfer 6 and Surfer ASCII, which store the file's
// values as they are).
inline bool is_blank_marker(float v) { return std::bit_cast<std::uint32_t>(v) == 0x7EFFFFEEu; }
inline bool reaches_blank_threshold(float v) { return static_cast<double>(v) >= blank_threshold; }

}  // namespace crustdens
