/*
 * Works out the value figures of a grid by reading its nodes in bands through one window instead
 * of holding them all. The driver's rule decides which nodes count as blank and how the range is
 * found. The grid's figures are set only after the last band, so a failed read returns before any
 * of them is touched.
 */
#include "grid/grid_statistics.hpp"

#include <algorithm>
#include <cstdint>

#include "grid/grid_registry.hpp"
#include "grid/node_window.hpp"

namespace crustdens {

Status scan_disk_statistics(TGridImport& grid) {
    const GridDriver* driver = find_grid_driver(grid.format_kind);
    if (driver == nullptr) return Status::failure("Grid " + grid.file_name + " is not loaded");
    const GridStatisticsRule rule = driver->statistics_rule();
    const bool widen = rule.range == GridStatisticsRule::Range::widened;
    const bool from_values = rule.range == GridStatisticsRule::Range::values;
    NodeWindow window(grid);
    NodeStatistics stats;
    // Range::values starts from the seed and its negative, which a grid of blanks alone keeps;
    // otherwise the grid's present bounds are the start, and only Range::widened moves them.
    double zmin = from_values ? rule.seed : grid.zmin;
    double zmax = from_values ? -rule.seed : grid.zmax;
    auto take = [&](float node) {
        if (rule.counts_as_blank(node)) {
            ++stats.blanks;
            return;
        }
        const double v = node;
        if (widen || from_values) {
            // Two separate tests, as the first value may have to set both bounds.
            if (v < zmin) zmin = v;
            if (v > zmax) zmax = v;
        }
        stats.add(v);
    };
    const std::int64_t nx = grid.nx;
    const std::int64_t ny = grid.ny;
    constexpr std::int64_t band = 64;
    // Bands follow the stored vectors: 150 columns load as 0-64, 64-128 and 128-150, ends
    // excluded.
    if (grid.vectors_are_columns) {
        for (std::int64_t c0 = 0; c0 < nx; c0 += band) {
            const std::int64_t c1 = std::min(nx, c0 + band);
            if (Status status = window.load(c0, c1, 0, ny); !status) return status;
            for (std::int64_t c = c0; c < c1; ++c)
                for (std::int64_t r = 0; r < ny; ++r) take(window.at(c, r));
        }
    } else {
        for (std::int64_t r0 = 0; r0 < ny; r0 += band) {
            const std::int64_t r1 = std::min(ny, r0 + band);
            if (Status status = window.load(0, nx, r0, r1); !status) return status;
            for (std::int64_t r = r0; r < r1; ++r)
                for (std::int64_t c = 0; c < nx; ++c) take(window.at(c, r));
        }
    }
    grid.zmin = zmin;
    grid.zmax = zmax;
    grid.z_extent = zmax - zmin;
    stats.finish(grid);
    return Status::success();
}

}  // namespace crustdens
