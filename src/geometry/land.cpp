#include "geometry/land.hpp"

#include <cmath>
#include <limits>

#include "geometry/blank_node.hpp"
#include "geometry/cell_window.hpp"

namespace crustdens {

namespace {

// The smallest positive float that is_blank_node() calls blank.  A float v is
// land exactly when 0 < v < first_blank: that excludes NaN (every comparison
// with it is false), zero, negative heights and every blank.
float first_positive_blank() {
    float f = static_cast<float>(1.70141e38);
    while (is_blank_node(f)) f = std::nextafter(f, 0.0f);
    while (!is_blank_node(f)) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

const float first_blank = first_positive_blank();

// Whether any of the `count` nodes at `nodes` is land.  No early exit inside
// a column, so that the comparisons run several nodes at a time.
bool any_land(const float* nodes, std::int32_t count) {
    bool land = false;
    for (std::int32_t j = 0; j < count; ++j) {
        const float v = nodes[j];
        land |= (v > 0.0f) & (v < first_blank);
    }
    return land;
}

}  // namespace

bool cell_has_land(NodeWindow& nodes, double lon, double lat) {
    const CellWindow w = cell_window(nodes.grid(), lon, lat);
    if (!nodes.load(w.c0, w.c1, w.r0, w.r1)) return false;

    // The answer is whether any node of the window is land, whatever the
    // order of the scan: nodes are visited column by column, the order in
    // which a grid held in memory stores them.
    if (w.r1 <= w.r0) return false;
    for (std::int32_t i = w.c0; i < w.c1; ++i)
        if (any_land(nodes.node_address(i, w.r0), w.r1 - w.r0)) return true;
    return false;
}

}  // namespace crustdens
