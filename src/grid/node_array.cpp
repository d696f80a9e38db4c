/*
 * Loads a grid from an array already in memory into a TGridImport, whose store is a table of
 * pointers, one per column. The description of the array is checked first, counts before geometry.
 * Then the table is either pointed straight at the caller's values or filled with converted float
 * copies, the columns shared out among threads. Progress, the optional global presentation and a
 * sampling of the heights follow, in that order, on the finished columns. A refusal or a
 * cancellation on the way leaves the format as none.
 */
#include "grid/node_array.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

#include "grid/global_columns.hpp"
#include "grid/reader_support.hpp"

namespace crustdens {

namespace {

// The readers' conversion of a stored value into metres, without packing.
template <typename T>
float metres(T v, double factor) {
    // The arithmetic is done in double and rounded to float once, at the end. Adding 0.0 is not
    // idle: it turns a stored -0.0 into +0.0.
    return static_cast<float>(((static_cast<double>(v) * 1.0) + 0.0) * factor);
}

// Columns [c0, c1) of the array into the store's columns, 64 rows at a
// time, so that the source lines a block of rows touches stay in the cache
// while its columns are written.
template <typename T>
void convert_columns(const NodeArray& nodes, float* const* columns, std::int64_t c0, std::int64_t c1) {
    const T* data = static_cast<const T*>(nodes.data);
    constexpr std::int64_t block = 64;
    for (std::int64_t r0 = 0; r0 < nodes.ny; r0 += block) {
        // The last block may be short: 100 rows are done as 0 to 63 and 64 to 99.
        const std::int64_t r1 = std::min(nodes.ny, r0 + block);
        for (std::int64_t c = c0; c < c1; ++c) {
            float* out = columns[c];
            // Steps count elements, not bytes, and may be negative. With column_step 1 and
            // row_step 4, row 3 of column 2 is element 2 + 3 * 4 = 14.
            const T* in = data + c * nodes.column_step;
            for (std::int64_t r = r0; r < r1; ++r) out[r] = metres(in[r * nodes.row_step], nodes.metres_per_unit);
        }
    }
}

// Whether every stored column starts within the array's own values.
bool points_into(const TGridImport& grid, const NodeArray& nodes) {
    if (!grid.in_memory || grid.values == nullptr || !grid.column_blocks.empty()) return false;
    const auto* first = static_cast<const float*>(nodes.data);
    // The first column starts at offset 0 and the last at (nx - 1) * column_step, which is the
    // lower end when the step is negative: 5 columns at step -3 span -12 to 0.
    const std::ptrdiff_t span_low = std::min<std::ptrdiff_t>(0, (nodes.nx - 1) * nodes.column_step);
    const std::ptrdiff_t span_high = std::max<std::ptrdiff_t>(0, (nodes.nx - 1) * nodes.column_step);
    for (std::uint32_t c = 0; c < grid.nx; ++c) {
        const std::ptrdiff_t at = grid.values[c] - first;
        if (at < span_low || at > span_high) return false;
    }
    return true;
}

}  // namespace

// When nodes.columns_borrowed comes back true, the grid's columns point into the caller's array,
// which must then outlive the grid's use of them.
GridLoad load_node_array(TGridImport& grid, const NodeArray& nodes, const LoadOptions& options) {
    grid.release_values();
    grid.close_file();
    grid.facts.clear();
    grid.vectors_are_columns = false;
    grid.file_name = nodes.name;
    grid.format_kind = GridFormat::arrays;
    grid.longitudes_wrap = false;
    nodes.columns_borrowed = false;
    const std::string& name = grid.file_name;
    // Checked while the counts are still 64-bit; after the narrowing below, 2^32 + 5 columns would
    // pass for 5.
    if (Status why = grid_detail::count_problem(nodes.nx, nodes.ny); !why) {
        GridLoad refused = grid_detail::refuse(grid, name, why.message());
        grid.format_kind = GridFormat::none;
        return refused;
    }
    grid.nx = static_cast<std::uint32_t>(nodes.nx);
    grid.ny = static_cast<std::uint32_t>(nodes.ny);
    grid.xmin = nodes.xmin;
    grid.dx = nodes.dx;
    grid.ymin = nodes.ymin;
    grid.dy = nodes.dy;
    grid.zmin = 0.0;
    grid.zmax = 0.0;
    grid.blank_value = blank_marker;
    grid.blank_count = 0;
    grid.derive_from_spacing();
    grid.pixel_registered = nodes.pixel_registered;
    auto refuse = [&](std::string_view why) {
        GridLoad refused = grid_detail::refuse(grid, name, why);
        grid.format_kind = GridFormat::none;
        return refused;
    };
    if (Status why = grid_detail::geometry_problem(grid); !why) return refuse(why.message());

    GridLoad result = grid_detail::accept();
    if (nodes.borrowable()) {
        // Only this pointer table is allocated; the nodes themselves stay where they are.
        float** columns = new (std::nothrow) float*[grid.nx];
        if (columns == nullptr) return refuse(grid_reason::no_memory);
        // The store only reads its nodes.
        auto* first = const_cast<float*>(static_cast<const float*>(nodes.data));
        for (std::uint32_t c = 0; c < grid.nx; ++c) columns[c] = first + static_cast<std::ptrdiff_t>(c) * nodes.column_step;
        grid.values = columns;
        grid.in_memory = true;
    } else {
        if (grid.prepare_storage(false, options.memory_limit) != TGridImport::Storage::in_memory)
            return refuse(grid_reason::no_memory);
        // At most one thread per 64 full columns, and at least one: 200 columns get no more than
        // 3.
        const unsigned threads = std::min<unsigned>(grid_detail::load_thread_count(options.load_threads),
                                                    static_cast<unsigned>(std::max<std::int64_t>(1, nodes.nx / 64)));
        const std::int64_t nx = nodes.nx;
        grid_detail::run_on_threads(threads, [&](unsigned k) {
            // Neighbouring ranges share their bound, so each column is written by exactly one
            // thread and no lock is needed: 200 columns on 3 threads split at 66 and 133.
            const std::int64_t c0 = nx * k / threads, c1 = nx * (k + 1) / threads;
            if (nodes.type == NodeArray::Type::float32)
                convert_columns<float>(nodes, grid.values, c0, c1);
            else
                convert_columns<double>(nodes, grid.values, c0, c1);
        });
    }
    grid_detail::LoadProgress progress(options);
    // The only report of this load, made once the columns are in place, so a cancellation takes
    // effect here and not during the conversion.
    if (!progress.report(1, 1)) {
        GridLoad cancelled = grid_detail::cancel(grid);
        grid.format_kind = GridFormat::none;
        return cancelled;
    }
    // Before the columns are presented: afterwards they repeat and rotate.
    nodes.columns_borrowed = points_into(grid, nodes);
    if (options.present_global && !present_global_columns(grid)) return refuse(grid_reason::no_memory);
    const grid_detail::HeightRange heights = grid_detail::sample_heights(grid);
    result.sampled_low = heights.low;
    result.sampled_high = heights.high;
    result.sampled_nodes = heights.nodes;
    result.format = GridFormat::arrays;
    // Without this option the sampled range is still returned in the result, but does not decide
    // whether the grid is accepted.
    if (options.check_heights) {
        if (Status why = grid_detail::height_problem(heights); !why) {
            nodes.columns_borrowed = false;
            return refuse(why.message());
        }
    }
    return result;
}

}  // namespace crustdens
