// Pieces shared by the grid drivers (not part of the grid's interface).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "grid/file_io.hpp"
#include "grid/grid_file.hpp"
#include "grid/grid_import.hpp"
#include "grid/grid_load.hpp"

namespace crustdens::grid_detail {

// The range that the drivers which find zmin and zmax among the values start
// from, and so the range of a grid without a non-blank node: ESRI ASCII
// starts from 1e38 and -1e38, Geosoft from 1e39 and -1e39.
inline constexpr double esri_range_seed = 1e38;
inline constexpr double geosoft_range_seed = 1e39;

// "Error by opening file NAME: REASON", the system's reason for `error`
// (an errno value; "it is a directory" for a folder, "no file name was
// given" for an empty name).
Status opening_failure(const std::string& name, int error);

// The heights the Earth's relief reaches, with room to spare: the deepest
// trench lies above -11,000 m, the highest summit below 8,900 m.
inline constexpr double lowest_height = -12000.0;
inline constexpr double highest_height = 10000.0;

// The range of the heights (non-blank nodes) among those seen.
struct HeightRange {
    double low = 0.0;
    double high = 0.0;
    std::uint64_t nodes = 0;
    void add(float v);
};

// A sample of a loaded grid's heights: in memory, up to 64 columns spread
// evenly from the first to the last, each read down its rows with one
// stride (about a million nodes); on disk, four windows of up to 64 x 64
// nodes at a quarter and three quarters of each side, each starting on a
// block of `block_columns` x `block_rows` nodes of the file's storage, read
// through a NodeWindow (no nodes when a read fails: the run's own reads will
// say why).  The faults that make a whole file's heights wrong (units, byte
// order, scale) show at every node, so a sample finds them; a load takes no
// second pass over all its nodes for them, and a node or two gone wrong
// alone may pass.
HeightRange sample_heights(const TGridImport& grid, std::int64_t block_columns = 1, std::int64_t block_rows = 1);

// The sample of a grid in memory (the same nodes, the same range) taken
// from a grid on disk whose file stores rows: the sampled rows read whole
// through its DiskNodes (no nodes when a read fails).
HeightRange sample_heights_as_in_memory(const TGridImport& grid);

// Why heights of this range cannot be the Earth's relief (the range, the
// sample's size, the likely causes; `conversion`, when not empty, says
// what the file's own conversion did, "its scale factor 1000 applies; ")
// as a failure's message; success when they can.
Status height_problem(const HeightRange& range, std::string_view conversion = {});

// A load that took the file, with its notices.
GridLoad accept(std::vector<std::string> notices = {});

// The progress of a driver's load, passed on to LoadOptions::progress at
// most once per thousandth of the load, and only on the thread that called
// load.  A driver reports after each piece it read (a row, a block of
// text) and stops when report() returns false: it then returns
// cancel(grid).
class LoadProgress {
public:
    explicit LoadProgress(const LoadOptions& options) : hook_(options.progress ? &options.progress : nullptr) {}

    // `done` of `total` units (rows, bytes) are read.  False when the load
    // is to stop: the hook said so, now or before.
    bool report(std::uint64_t done, std::uint64_t total);
    bool stopped() const { return stopped_; }

private:
    const std::function<bool(double)>* hook_;
    std::uint64_t last_step_ = 0;
    bool reported_ = false;
    bool stopped_ = false;
};

// Ends a cancelled load: releases what the grid holds; no notice.
GridLoad cancel(TGridImport& grid);

// Refuses the grid: releases what it holds and ends the notices with "Grid
// file NAME cannot be used: WHY", after `earlier`.
GridLoad refuse(TGridImport& grid, const std::string& name, std::string_view why,
                std::vector<std::string> earlier = {});

// The memory decision of a driver's load (TGridImport::prepare_storage under
// the load's memory limit), with the notice of a grid that does not fit
// added to `load`; for end_program `load` is then complete.  A grid whose
// file stores its rows (`rows_in_file`) that fits but reaches
// LoadOptions::rows_from_file_bytes stays on disk with no notice and
// load.rows_from_file set.
TGridImport::Storage decide_storage(TGridImport& grid, bool readable_from_file, const LoadOptions& options,
                                    GridLoad& load, bool rows_in_file = false);

// Success when nx, ny, the spacings and the limits can serve a calculation,
// else the reason of the refusal.
Status geometry_problem(const TGridImport& grid);

// Success when a count taken from a header lies in [2, 2^31), else the
// reason of the refusal.
Status count_problem(std::int64_t nx, std::int64_t ny);

// True when `available` bytes hold nx*ny values of `size` bytes.
bool holds_values(std::int64_t available, std::uint32_t nx, std::uint32_t ny, std::uint64_t size);

// Reads `count` values of `size` bytes from node (column, row) of a file
// whose values start at byte `base`, rows of `row_length` nodes after one
// another.  A position before the start of the file fails with "the node
// lies before the start of the file"; a read that comes up short with
// "Error by reading grid".  The values stay in the file's byte order.
Status read_run(const GridFile& file, void* buffer, std::int64_t size, std::int64_t base, std::int64_t count,
                std::int64_t column, std::int64_t row, std::int64_t row_length);

// Reads exactly `bytes` bytes at `position` into `raw` for a node window;
// fails with "Error by reading grid FILE: REASON".
Status read_window_bytes(const GridFile& file, std::vector<unsigned char>& raw, std::size_t bytes,
                         std::int64_t position);

// The same into the `bytes` bytes at `out`, which are left undefined when the
// read fails.
Status read_window_into(const GridFile& file, void* out, std::size_t bytes, std::int64_t position);

// Moves `rows` consecutive rows of `nx` floats (row k at block + k * nx)
// into rows first_row ... first_row + rows - 1 of the columns.  A block of
// 16 rows into columns whose part starts on a 64-byte boundary is written a
// cache line per column, with streaming stores.
void rows_into_columns(const float* block, std::size_t nx, std::size_t rows, float* const* columns,
                       std::size_t first_row);

#if defined(__x86_64__)
// Whether the processor has AVX-512F, for the conversions that use it.
inline bool has_avx512f() {
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}
#endif

#if defined(__SSE2__)
// Rows first_row ... first_row + rows - 1 (rows a multiple of 4) of the
// columns from column c on, four columns at a time: load(q, c) gives the
// four floats of window row q in columns c ... c + 3; each 4 x 4 block is
// transposed and written with streaming stores, which do not read the lines
// first.  Stops before `end` or before the first four columns whose parts do
// not all start on a 64-byte boundary; returns the column after the last one
// done.  The stores are complete when it returns.
template <class Load>
std::size_t stream_by_fours(float* const* columns, std::size_t first_row, std::size_t rows, std::size_t c,
                            std::size_t end, Load load) {
    for (; c + 4 <= end; c += 4) {
        float* column[4];
        bool aligned = true;
        for (std::size_t k = 0; k < 4; ++k) {
            column[k] = columns[c + k] + first_row;
            aligned = aligned && (reinterpret_cast<std::uintptr_t>(column[k]) & 63) == 0;
        }
        if (!aligned) break;
        for (std::size_t q = 0; q < rows; q += 4) {
            __m128 r0 = load(q, c);
            __m128 r1 = load(q + 1, c);
            __m128 r2 = load(q + 2, c);
            __m128 r3 = load(q + 3, c);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_stream_ps(column[0] + q, r0);
            _mm_stream_ps(column[1] + q, r1);
            _mm_stream_ps(column[2] + q, r2);
            _mm_stream_ps(column[3] + q, r3);
        }
    }
    // Streaming stores are weakly ordered: complete them before the nodes
    // are handed on.
    _mm_sfence();
    return c;
}
#endif

// Collects consecutive file rows as floats and moves them into the grid's
// columns a block at a time, so that each column is touched once per block
// rather than once per row.
class RowBlock {
public:
    static constexpr std::uint32_t rows_per_block = 16;

    // Rows of the file go to grid rows ascending from 0 (south first) or,
    // with `north_first`, descending from ny - 1.  The first row given is
    // file row `first_file_row`.  Check ok(): the buffer of the block may
    // not have been had.
    RowBlock(TGridImport& grid, bool north_first, std::uint32_t first_file_row = 0);

    bool ok() const { return buffer_ != nullptr; }
    // The buffer for the next file row: nx floats.
    float* next_row() { return buffer_.get() + static_cast<std::size_t>(filled_) * nx_; }
    // The row returned by next_row() is complete.
    void commit() {
        if (++filled_ == rows_per_block) flush();
    }
    void flush();

private:
    TGridImport& grid_;
    std::size_t nx_;
    bool north_first_;
    std::uint32_t filled_ = 0;
    std::uint32_t file_row_ = 0;  // file row of the first row in the buffer
    std::unique_ptr<float[]> buffer_;
};

// Reads file row `row` of a grid whose file stores rows south first and
// converts it into the nx floats at `out`; false when the read failed.
// `scratch` is the calling worker's own buffer of `scratch_values` doubles.
// Called from several threads at once.
struct RowReader {
    bool (*read)(const TGridImport& grid, const GridFile& file, std::uint32_t row, float* out, double* scratch);
    std::size_t scratch_values;
};

// The threads a load runs on: `load_threads` (0: one per core), at most one
// per core the process may use, at least 1.
unsigned load_thread_count(unsigned load_threads);

// Runs work(0) .. work(threads - 1): work(0), and the share of any thread
// that could not be had, on this thread, the others each on a thread of its
// own.  With `meanwhile`, this thread, done with its shares, calls it every
// 10 ms while other threads work, until it returns false.
void run_on_threads(unsigned threads, const std::function<void(unsigned)>& work,
                    const std::function<bool()>& meanwhile = {});

// Fills the columns of such a grid without statistics: the rows are cut into
// `options.load_threads` contiguous ranges (0: one per core), converted by
// at most one thread per core, and the rows done reported through
// `options.progress`.  Accepts the grid, or, when a row read failed,
// refuses it after "Error by reading grid" (when a worker's buffers cannot
// be had, with that reason), or cancels it.
GridLoad fill_rows(TGridImport& grid, const GridFile& file, RowReader reader, const LoadOptions& options);

}  // namespace crustdens::grid_detail
