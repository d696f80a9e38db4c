#include "geometry/land.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "geometry/cell_window.hpp"
#include "grid/blank.hpp"

namespace crustdens {

namespace {

// The smallest positive float that is_blank() calls blank.  A float v is
// land exactly when 0 < v < first_blank: that excludes NaN (every comparison
// with it is false), zero, negative heights and every blank.
float first_positive_blank() {
    float f = static_cast<float>(blank_threshold);
    while (is_blank(f)) f = std::nextafter(f, 0.0f);
    while (!is_blank(f)) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

const float first_blank = first_positive_blank();

// Whether any of the `count` nodes at `nodes` is land.  No early exit inside
// a column: four nodes are compared at a time (a vector of the compiler's,
// one SSE register on x86-64), the rest one by one.
using Floats4 = float __attribute__((vector_size(16)));
using Masks4 = std::int32_t __attribute__((vector_size(16)));

bool any_land(const float* nodes, std::int64_t count) {
    const float limit = first_blank;
    const Floats4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Floats4 top = {limit, limit, limit, limit};
    Masks4 land = {0, 0, 0, 0};
    std::int64_t j = 0;
    for (; j + 4 <= count; j += 4) {
        Floats4 v;
        std::memcpy(&v, nodes + j, sizeof v);
        land |= (v > zero) & (v < top);
    }
    bool found = (land[0] | land[1] | land[2] | land[3]) != 0;
    for (; j < count; ++j) found |= nodes[j] > 0.0f && nodes[j] < limit;
    return found;
}

}  // namespace

GridResult<bool> cell_has_land(NodeWindow& nodes, const CellEdges& edges, CellWindowRule rule) {
    const CellWindow w = cell_window(nodes.grid(), edges, rule);
    // The window's load asks for all its cache lines: a sea cell reads them all.
    if (GridStatus status = nodes.load(w.c0, w.c1, w.r0, w.r1); !status) return status;

    // The answer is whether any node of the window is land, whatever the
    // order of the scan: nodes are visited column by column, the order in
    // which a grid held in memory stores them.
    if (w.r1 <= w.r0 || w.c1 <= w.c0) return false;
    if (nodes.by_rows()) {
        // A band of rows: row by row.
        for (std::int64_t j = w.r0; j < w.r1; ++j)
            if (any_land(nodes.row_address(w.c0, j), w.c1 - w.c0)) return true;
        return false;
    }
    for (std::int64_t i = w.c0; i < w.c1; ++i)
        if (any_land(nodes.node_address(i, w.r0), w.r1 - w.r0)) return true;
    return false;
}

}  // namespace crustdens
