// Which cells of a run share a band of grid rows (RowBands), and what the
// memory budget leaves for the bands.
//
// A run of consecutive cells whose windows have the same rows shares one
// band of whole grid rows when the grid is read from its file, once it has
// min_band_run cells (a latitude row of the model has 360), or, in a grid
// narrower than that, at least two cells whose windows together span half
// of the grid's columns.  Shorter runs, and the first cells of a run that
// began in the batch before, read their own windows.  Cells that read no
// node (not covered, or an empty window) leave the run as it is.
//
// The planner knows nothing of the cells' geometry: the run gives it each
// cell's node window, batch after batch, in input order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "grid/row_bands.hpp"

namespace crustdens {

class TGridImport;

// The node window of a cell as the planner sees it: columns [c0, c1), rows
// [r0, r1).  Empty (the default) for a cell that reads no node.
struct BandWindow {
    std::int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    bool empty() const { return c1 <= c0 || r1 <= r0; }
};

class BandPlan {
public:
    // Cells with the same window rows in a run at least this long share a band.
    static constexpr std::uint64_t min_band_run = 16;

    // Plans bands of `bands`, a grid of `grid_columns` columns.
    BandPlan(RowBands& bands, std::int64_t grid_columns);

    // The band of each cell of a batch (windows[i] is cell i's window),
    // announced when its run first qualifies; an empty ticket: the cell
    // reads its own window.  `ends_input`: no batch follows (the run of
    // cells ends with it).  The tickets are valid until the next call.
    const std::vector<RowBands::Ticket>& plan(std::span<const BandWindow> windows, bool ends_input);

    // True once: the first run of cells that would have had a band found
    // no room for one (RowBands::bands_held() is 0), for the run's notice.
    bool take_no_room_notice();

private:
    void end_run();

    RowBands& bands_;
    std::int64_t grid_columns_;
    // The run of consecutive cells with the same window rows seen last, and
    // its band once it has one.
    std::int64_t r0_ = -1;
    std::int64_t r1_ = -1;
    std::uint64_t cells_ = 0;
    std::int64_t columns_ = 0;  // the cells' window widths, summed
    RowBands::Ticket band_;
    std::vector<std::size_t> waiting_;  // cells of this batch that have no band yet
    std::vector<RowBands::Ticket> tickets_;
    bool no_room_ = false;
    bool no_room_told_ = false;
};

// What a run may spend on a grid read from its file: the available memory,
// or, under a memory cap, the least of it and what the cap leaves besides
// the program's resident memory.
std::uint64_t run_memory_budget(std::optional<std::uint64_t> memory_limit);

// A run's budget shared between its workers and the bands.
struct BandBudget {
    std::uint64_t bands = 0;  // for the bands and their readers (RowBands)
    unsigned threads = 1;     // the workers whose workspaces it holds
};

// Each of `threads` workers takes `per_thread` bytes (its node window and
// workspace), and all of them together `shared` bytes once; the bands get
// what is left.  When the budget does not hold every worker, fewer are
// used (at least one, whose workspace is needed whatever the budget).
BandBudget share_budget(std::uint64_t budget, std::uint64_t per_thread, std::uint64_t shared, unsigned threads);

// The node columns and rows of the largest window of a cell of `step_lon`
// x `step_lat` degrees in `grid`: ceil(step / spacing) + 2 nodes (an edge
// just below a node adds one), at most the grid's.
struct WindowExtent {
    std::int64_t columns = 0, rows = 0;
};
WindowExtent cell_window_extent(const TGridImport& grid, double step_lon, double step_lat);

// The bytes a NodeWindow holds once it has read a window of `extent` from
// the grid's file (nodes, column starts and the reader's buffers); 0 for a
// grid in memory, which is read in place.
std::uint64_t window_read_bytes(const TGridImport& grid, WindowExtent extent);

}  // namespace crustdens
