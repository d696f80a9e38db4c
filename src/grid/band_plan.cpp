/*
 * Groups consecutive cells that need the same grid rows so that they read one shared band, and
 * divides a memory budget between the workers and the bands. The current run and its band outlive
 * a call of plan(), so batches must come in input order, and the last must set ends_input to close
 * the band still open. The tickets, by contrast, are rebuilt for each batch.
 */
#include "grid/band_plan.hpp"

#include <algorithm>

#include "grid/disk_nodes.hpp"
#include "grid/grid_import.hpp"
#include "grid/memory_status.hpp"

namespace crustdens {

BandPlan::BandPlan(RowBands& bands, std::int64_t grid_columns) : bands_(bands), grid_columns_(grid_columns) {}

const std::vector<RowBands::Ticket>& BandPlan::plan(std::span<const BandWindow> windows, bool ends_input) {
    tickets_.assign(windows.size(), nullptr);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const BandWindow& w = windows[i];
        if (w.empty()) continue;
        if (w.r0 != r0_ || w.r1 != r1_) {
            end_run();
            r0_ = w.r0;
            r1_ = w.r1;
        }
        ++cells_;
        columns_ += w.c1 - w.c0;
        if (band_) {
            bands_.add_cell(band_);
            tickets_[i] = band_;
            continue;
        }
        waiting_.push_back(i);
        // A run qualifies at its 16th cell, or from its second once the summed widths reach half
        // the grid: two windows of 25 columns in a grid of 100 give 2 * 50 >= 100. The counts
        // include cells of earlier batches, the waiting list does not.
        if (cells_ < min_band_run && (cells_ < 2 || 2 * columns_ < grid_columns_)) continue;
        // The run keeps its counts here, so its next cell asks again.
        if (!bands_.streaming()) {
            if (bands_.bands_held() == 0) no_room_ = true;
            waiting_.clear();
            continue;
        }
        band_ = bands_.announce(r0_, r1_);
        for (std::size_t k : waiting_) {
            bands_.add_cell(band_);
            tickets_[k] = band_;
        }
        waiting_.clear();
    }
    // The cells still waiting are evaluated with this batch, on their own.
    waiting_.clear();
    if (ends_input) end_run();
    return tickets_;
}

bool BandPlan::take_no_room_notice() {
    if (!no_room_ || no_room_told_) return false;
    no_room_told_ = true;
    return true;
}

void BandPlan::end_run() {
    if (band_) bands_.close(band_);
    band_.reset();
    // No window inside the grid starts at row -1, so the next cell that reads nodes starts a new
    // run.
    r0_ = -1;
    r1_ = -1;
    cells_ = 0;
    columns_ = 0;
    waiting_.clear();
}

std::uint64_t run_memory_budget(std::optional<std::uint64_t> memory_limit) {
    std::uint64_t budget = available_physical_memory();
    if (memory_limit) {
        const std::uint64_t held = resident_memory();
        // The values are unsigned: a cap at or below what is held must give 0, not wrap.
        budget = std::min(budget, *memory_limit > held ? *memory_limit - held : 0);
    }
    return budget;
}

BandBudget share_budget(std::uint64_t budget, std::uint64_t per_thread, std::uint64_t shared, unsigned threads) {
    BandBudget share;
    share.threads = std::max(threads, 1u);
    const std::uint64_t room = budget > shared ? budget - shared : 0;
    if (per_thread > 0) {
        const std::uint64_t held = room / per_thread;
        // With budget 10, shared 2, per_thread 3 and 4 threads, room is 8: two workers take 6 and
        // the bands get 2.
        share.threads = static_cast<unsigned>(std::clamp<std::uint64_t>(held, 1, share.threads));
    }
    const std::uint64_t workspaces = std::uint64_t{share.threads} * per_thread;
    share.bands = room > workspaces ? room - workspaces : 0;
    return share;
}

WindowExtent cell_window_extent(const TGridImport& grid, double step_lon, double step_lat) {
    return {window_nodes_max(step_lon, grid.dx, grid.nx), window_nodes_max(step_lat, grid.dy, grid.ny)};
}

std::uint64_t window_read_bytes(const TGridImport& grid, WindowExtent extent) {
    if (grid.in_memory || grid.disk_nodes == nullptr || extent.columns <= 0 || extent.rows <= 0) return 0;
    const auto columns = static_cast<std::uint64_t>(extent.columns);
    const auto rows = static_cast<std::uint64_t>(extent.rows);
    return columns * rows * sizeof(float) + columns * sizeof(float*) +
           grid.disk_nodes->read_overhead(extent.columns, extent.rows);
}

}  // namespace crustdens
