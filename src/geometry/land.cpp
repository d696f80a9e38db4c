#include "geometry/land.hpp"

#include "geometry/blank_node.hpp"
#include "geometry/cell_window.hpp"

namespace crustdens {

bool cell_has_land(NodeWindow& nodes, double lon, double lat) {
    const CellWindow w = cell_window(nodes.grid(), lon, lat);
    if (!nodes.load(w.c0, w.c1, w.r0, w.r1)) return false;

    // The answer is whether any node of the window is land, whatever the
    // order of the scan: nodes are visited column by column, the order in
    // which a grid held in memory stores them.
    for (std::int32_t i = w.c0; i < w.c1; ++i) {
        for (std::int32_t j = w.r0; j < w.r1; ++j) {
            const float v = nodes.at(i, j);
            if (is_blank_node(v)) continue;
            if (v > 0) return true;
        }
    }
    return false;
}

}  // namespace crustdens
