// Bands of whole grid rows, read from a grid on disk ahead of the cells
// that need them.
//
// The cells of a latitude row of the model all need the same node rows of
// the relief grid (a cell's height of rows plus one).  When such cells come one
// after another, reading each cell's window on its own means one positioned
// read per node row and cell; a band instead holds every column of those
// rows, read once, front to back, as few large reads (one per stored row in
// a row-major file, the band's chunks in a chunked file).  The node windows
// of the cells then point into the band (NodeWindow::use_band) without a
// copy.
//
// The run's reading thread announces a band when it has seen a run of cells
// that share its rows (BandPlan), and counts the cells it hands to it; a background
// loader reads the announced bands in turn, as far ahead as the memory
// budget allows (the rows of a band of a row-major file on several threads
// at once, when there is room for their buffers); the workers wait for a
// cell's band, evaluate the cell and say when they are done with it.  A band is released when its run has
// ended (close) and its last cell is done.  Bands are loaded in the order
// they are announced and the workers take cells in input order, so every
// band that holds memory belongs to cells that are already being evaluated:
// the loader always gets its room back, even with room for one band only.
//
// A file whose stored rows are the nodes themselves (Surfer 6 floats on a
// little-endian host), mapped when the process allows it (mapped_rows.hpp),
// is not copied at all: the loader reads a band's rows in (their pages
// mapped into the process from the page cache) and the band points into
// the mapping; its pages are dropped as it goes.  A band counts the same
// bytes against the budget either way.
//
// A failed read is kept in the band (RowBand::error, the message of the
// grid's DiskNodes: "Error by reading grid FILE: REASON") and is given to
// every cell of the band.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grid/grid_status.hpp"

namespace crustdens {

class TGridImport;
class BandMemory;
class DiskNodes;

struct RowBand {
    RowBand() = default;
    ~RowBand();
    RowBand(const RowBand&) = delete;
    RowBand& operator=(const RowBand&) = delete;

    std::int64_t r0 = 0;
    std::int64_t r1 = 0;
    // Node (c, r) at columns[c][r - r0]: every column of the grid, each
    // column's rows contiguous, from a 64-byte boundary on.  A band of a
    // file stored by rows keeps the file's rows instead: node (c, r) at
    // rows[(r - r0) * row_stride + c], each row from a 64-byte boundary on,
    // and `columns` is empty; or, when the file's rows are the nodes
    // themselves and the file is mapped, the rows in place in the mapping
    // (DiskNodes::rows_in_place: each row wherever the file puts it, only
    // aligned for a float; columns [0, row_columns) only, those beyond, a
    // global grid's wrapped columns, at column c - row_wrap, or read from
    // the file when row_wrap is 0), handed back to `in_place` as the band
    // goes.
    std::vector<float*> columns;
    const float* rows = nullptr;
    std::size_t row_stride = 0;
    std::int64_t row_columns = 0;
    std::int64_t row_wrap = 0;
    const DiskNodes* in_place = nullptr;
    // The nodes' own mapping of memory.  As the band goes it is kept for the
    // next band (`memory`: the loader's spare mappings, so that a run does
    // not have the system fault in and zero every band's pages anew), or
    // returned to the system (a band is megabytes; the heap would keep what
    // it frees).
    void* mapped = nullptr;
    std::size_t mapped_bytes = 0;
    std::shared_ptr<BandMemory> memory;
    // Empty, or why the band could not be read (the nodes are then unset).
    std::string error;
};

class RowBands {
public:
    struct Slot;
    using Ticket = std::shared_ptr<Slot>;

    // Bands of `grid` (on disk, with its DiskNodes) for the cells of a
    // lattice whose rows are `cell_step_lat` degrees apart (a band holds
    // the rows of a cell's window), within `budget` bytes, which also pay
    // for the reader's buffers and block cache.  The rows of a band of a
    // file stored by rows are read on up to `threads` threads (the loader
    // and helpers of its own), as far as their buffers fit.
    RowBands(const TGridImport& grid, double cell_step_lat, std::uint64_t budget, unsigned threads = 1);
    ~RowBands();
    RowBands(const RowBands&) = delete;
    RowBands& operator=(const RowBands&) = delete;

    // The most node rows a cell's window can have in this grid, and what
    // holding one band of them costs, column starts included.
    std::uint64_t budget() const { return budget_; }
    std::int64_t rows_max() const { return rows_max_; }
    std::uint64_t band_bytes() const { return band_bytes_; }
    // The reader's own bytes while it reads bands, the buffers of every
    // thread that reads a band included.
    std::uint64_t reader_bytes() const { return reader_bytes_; }
    // How many threads read the rows of a band.
    unsigned band_readers() const { return static_cast<unsigned>(readers_.size()); }
    // How many of the tallest bands the budget holds at once; 0: none, and
    // the cells must read their own windows.
    std::uint64_t bands_held() const { return bands_held_; }
    // Bands can be announced: they fit, and the loader runs.
    bool streaming() const { return thread_.joinable(); }

    // Reading thread.  A new band of rows [r0, r1), queued for the loader.
    Ticket announce(std::int64_t r0, std::int64_t r1);
    // One more cell will use the band (before that cell is evaluated).
    void add_cell(const Ticket& band);
    // No more cells will be added.
    void close(const Ticket& band);

    // Workers.  The band, once read (or failed).  After cancel() a band not
    // yet read comes back failed.
    std::shared_ptr<const RowBand> wait(const Ticket& band);
    // `count` cells are done, and their worker holds the band no longer.
    void cells_done(const Ticket& band, std::uint64_t count);
    void cell_done(const Ticket& band) { cells_done(band, 1); }

    // Stops the loader: bands not yet read are failed, waits end.
    void cancel();

    // For the tests and benchmarks: bands read so far, and the most bytes
    // of bands held at once.
    std::uint64_t bands_read() const;
    std::uint64_t peak_band_bytes() const;

private:
    // What one thread that reads a band's rows holds: the stored bytes of a
    // row.
    struct RowReader {
        std::vector<unsigned char> scratch;
    };

    void loader();
    GridStatus read_band(RowBand& band, std::vector<unsigned char>& scratch);
    GridStatus read_band_rows(RowBand& band, float* nodes);
    void release_if_done(Slot& slot);  // with the mutex held
    // "Error by reading grid FILE: no memory for a band of ROWS rows".
    std::string no_band_memory(std::int64_t rows) const;

    const TGridImport& grid_;
    std::uint64_t budget_ = 0;
    std::int64_t rows_max_ = 0;
    std::uint64_t band_bytes_ = 0;
    std::uint64_t reader_bytes_ = 0;
    std::uint64_t bands_held_ = 0;
    // The file stores rows (DiskNodes::stores_rows): a band keeps them as
    // rows (RowBand::rows), each read straight into its place, instead of
    // each row's nodes being spread over every column.  The blocks of rows
    // of a band are shared out among the readers (one per thread).
    bool by_rows_ = false;
    std::vector<RowReader> readers_;
    std::shared_ptr<BandMemory> memory_;

    mutable std::mutex mutex_;
    std::condition_variable work_;   // the loader: a band queued, room freed, cancel
    std::condition_variable ready_;  // the workers: a band read
    std::deque<Ticket> queue_;
    std::uint64_t held_bytes_ = 0;
    std::uint64_t peak_bytes_ = 0;
    std::uint64_t bands_read_ = 0;
    bool cancelled_ = false;
    std::jthread thread_;  // last member: started last, joined first
};

// The bytes of a band of `rows` rows of `nx` columns: nodes (each column
// rounded up to whole 64-byte lines) and column starts, or the nodes as
// rows (each rounded up to whole lines), whichever is more.
std::uint64_t row_band_bytes(std::int64_t nx, std::int64_t rows);

// The most nodes a cell's window can have along an axis of `nodes` nodes
// `spacing` degrees apart, for cells `step` degrees wide: the cell spans at
// most ceil(step / spacing) + 1 spacings (an edge just below a node adds
// one), so ceil(step / spacing) + 2 nodes, at most `nodes`.
std::int64_t window_nodes_max(double step, double spacing, std::int64_t nodes);

}  // namespace crustdens
