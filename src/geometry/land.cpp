#include "geometry/land.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <bit>
#include <cmath>
#include <cstddef>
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
// a span: four nodes are compared at a time (a vector of the compiler's,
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

namespace land_detail {

#if defined(__x86_64__)
// The AVX2 form works on the nodes' bits.  A float is land, 0 < v <
// first_blank, exactly when its bits u as an unsigned integer lie in
// 1 .. bits(first_blank) - 1: the positive floats are ordered as their bits,
// and a negative float or NaN (sign bit set) and a positive NaN or infinity
// all lie above that range.  So u - 1, wrapping at 0, is at most
// bits(first_blank) - 2 exactly for land, and a span has land when the least
// u - 1 of its nodes is.  Eight nodes a vector, the last vector of a span of
// at least eight ending on its last node (overlapping the one before);
// shorter spans one node at a time.  Unaligned loads throughout.
__attribute__((target("avx2"))) bool spans_have_land_avx2(const float* first,
                                                          std::ptrdiff_t stride, std::int64_t count,
                                                          std::int64_t span_count) {
    const float limit = first_blank;
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i most = _mm256_set1_epi32(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(limit) - 2));
    for (std::int64_t k = 0; k < span_count; ++k) {
        const float* p = first + k * stride;
        if (count < 8) {
            for (std::int64_t j = 0; j < count; ++j)
                if (p[j] > 0.0f && p[j] < limit) return true;
            continue;
        }
        __m256i least = _mm256_set1_epi32(-1);
        std::int64_t j = 0;
        for (; j + 8 <= count; j += 8) {
            const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j));
            least = _mm256_min_epu32(least, _mm256_sub_epi32(u, one));
        }
        if (j < count) {
            const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + count - 8));
            least = _mm256_min_epu32(least, _mm256_sub_epi32(u, one));
        }
        const __m256i land = _mm256_cmpeq_epi32(_mm256_max_epu32(least, most), most);
        if (!_mm256_testz_si256(land, land)) return true;
    }
    return false;
}

#endif

bool spans_have_land_baseline(const float* first, std::ptrdiff_t stride,
                              std::int64_t count, std::int64_t span_count) {
    for (std::int64_t k = 0; k < span_count; ++k)
        if (any_land(first + k * stride, count)) return true;
    return false;
}

#if defined(__x86_64__)
bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

bool avx2_available() { return has_avx2(); }

bool spans_have_land(const float* first, std::ptrdiff_t stride, std::int64_t count,
                     std::int64_t span_count) {
    return has_avx2() ? spans_have_land_avx2(first, stride, count, span_count)
                      : spans_have_land_baseline(first, stride, count, span_count);
}
#else
bool avx2_available() { return false; }

bool spans_have_land(const float* first, std::ptrdiff_t stride, std::int64_t count,
                     std::int64_t span_count) {
    return spans_have_land_baseline(first, stride, count, span_count);
}
#endif

}  // namespace land_detail

using land_detail::spans_have_land;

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
        const float* first = nodes.row_address(w.c0, w.r0);
        const std::ptrdiff_t stride = w.r1 - w.r0 > 1 ? nodes.row_address(w.c0, w.r0 + 1) - first : 0;
        const bool land = spans_have_land(first, stride, w.c1 - w.c0, w.r1 - w.r0);
        if (!land) nodes.prefetch_ahead(w.r1 - w.r0);
        return land;
    }
    for (std::int64_t i = w.c0; i < w.c1; ++i)
        if (spans_have_land(nodes.node_address(i, w.r0), 0, w.r1 - w.r0, 1)) return true;
    return false;
}

}  // namespace crustdens
