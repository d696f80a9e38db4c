#include "grid/reader_support.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace crustdens::grid_detail {

int open_grid_file(const std::string& name, MessageSink& messages) {
    const int fd = grid_io::open_read_only(name);
    if (fd < 0) messages.show(std::string(grid_message::opening) + name);
    return fd;
}

int unusable(TGridImport& grid, const std::string& name, const char* why, MessageSink& messages) {
    grid.release_values();
    grid.close_file();
    messages.show("Grid file " + name + " cannot be used: " + why);
    return reader_unusable;
}

const char* count_problem(std::int64_t nx, std::int64_t ny) {
    if (nx < 2 || ny < 2) return reason::counts;
    // Rows and columns are addressed with 32-bit signed indices.
    constexpr auto top = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max());
    if (nx > top || ny > top) return reason::counts_too_large;
    return nullptr;
}

const char* geometry_problem(const TGridImport& grid) {
    if (grid.nx < 2 || grid.ny < 2) return reason::counts;
    if (!(std::isfinite(grid.dx) && grid.dx > 0.0 && std::isfinite(grid.dy) && grid.dy > 0.0))
        return reason::spacing;
    if (!(std::isfinite(grid.xmin) && std::isfinite(grid.xmax) && std::isfinite(grid.ymin) &&
          std::isfinite(grid.ymax)))
        return reason::limits;
    return nullptr;
}

bool holds_values(std::int64_t available, std::uint32_t nx, std::uint32_t ny, std::uint64_t size) {
    if (available < 0) return false;
    const std::uint64_t n = static_cast<std::uint64_t>(nx) * ny;  // below 2^64
    return n <= static_cast<std::uint64_t>(available) / size;
}

RowBlock::RowBlock(TGridImport& grid, bool north_first, std::uint32_t first_file_row)
    : grid_(grid), nx_(grid.nx), north_first_(north_first), file_row_(first_file_row),
      buffer_(nx_ * rows_per_block) {}

namespace {

// Takes the messages of a load thread; the load shows the outcome once.
class DiscardMessages final : public MessageSink {
public:
    void show(std::string_view) override {}
};

#if defined(__SSE2__)
// A full block of 16 rows from a row that is a multiple of 16, into columns
// that start on 64-byte boundaries: each column's part is one cache line.
// Four columns at a time: four 4 x 4 transposes of the block's floats, and
// the lines written with streaming stores, which do not read them first.
// Returns the number of columns done (the rest, fewer than four or not
// aligned, are left to the caller).
std::size_t stream_full_block(const float* block, std::size_t nx, float* const* values, std::size_t first_row) {
    static_assert(RowBlock::rows_per_block == 16);
    std::size_t c = 0;
    for (; c + 4 <= nx; c += 4) {
        float* column[4];
        bool aligned = true;
        for (int k = 0; k < 4; ++k) {
            column[k] = values[c + static_cast<std::size_t>(k)] + first_row;
            aligned = aligned && (reinterpret_cast<std::uintptr_t>(column[k]) & 63) == 0;
        }
        if (!aligned) break;
        for (std::size_t q = 0; q < 16; q += 4) {
            __m128 r0 = _mm_loadu_ps(block + (q + 0) * nx + c);
            __m128 r1 = _mm_loadu_ps(block + (q + 1) * nx + c);
            __m128 r2 = _mm_loadu_ps(block + (q + 2) * nx + c);
            __m128 r3 = _mm_loadu_ps(block + (q + 3) * nx + c);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_stream_ps(column[0] + q, r0);
            _mm_stream_ps(column[1] + q, r1);
            _mm_stream_ps(column[2] + q, r2);
            _mm_stream_ps(column[3] + q, r3);
        }
    }
    // Streaming stores are weakly ordered: complete them before the grid
    // is handed on.
    _mm_sfence();
    return c;
}
#endif

}  // namespace

void RowBlock::flush() {
    if (filled_ == 0) return;
    const std::uint32_t rows = filled_;
    const float* block = buffer_.data();
    float** values = grid_.values;
    if (north_first_) {
        // File row k is grid row ny - 1 - k.
        const std::uint32_t top = grid_.ny - 1 - file_row_;
        for (std::size_t c = 0; c < nx_; ++c) {
            float* column = values[c] + top;
            for (std::uint32_t k = 0; k < rows; ++k) *(column - k) = block[k * nx_ + c];
        }
    } else {
        std::size_t c = 0;
#if defined(__SSE2__)
        if (rows == rows_per_block && file_row_ % rows_per_block == 0)
            c = stream_full_block(block, nx_, values, file_row_);
#endif
        for (; c < nx_; ++c) {
            float* column = values[c] + file_row_;
            for (std::uint32_t k = 0; k < rows; ++k) column[k] = block[k * nx_ + c];
        }
    }
    file_row_ += rows;
    filled_ = 0;
}

int fill_rows(TGridImport& grid, int fd, RowReader read_row, const std::string& file_name, MessageSink& messages) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint32_t ny = grid.ny;
    // The rows are cut into load_threads ranges (all cores for 0) that start
    // at whole blocks of rows, so that two ranges share at most the one cache
    // line of each column where they meet.  More threads than cores gain
    // nothing and each holds a block of 16 rows: at most one thread per core
    // works through the ranges.
    const std::uint32_t blocks = (ny + RowBlock::rows_per_block - 1) / RowBlock::rows_per_block;
    const unsigned wanted = grid.load_threads != 0 ? grid.load_threads : cores;
    const unsigned ranges = std::clamp<unsigned>(wanted, 1u, std::max<std::uint32_t>(1u, blocks));
    const unsigned threads = std::min(ranges, cores);
    std::atomic<bool> failed{false};
    std::atomic<bool> no_memory{false};
    auto fill_range = [&](unsigned k) {
        const std::uint32_t first = static_cast<std::uint32_t>(
                                        static_cast<std::uint64_t>(blocks) * k / ranges) *
                                    RowBlock::rows_per_block;
        const std::uint32_t last = std::min<std::uint32_t>(
            ny, static_cast<std::uint32_t>(static_cast<std::uint64_t>(blocks) * (k + 1) / ranges) *
                    RowBlock::rows_per_block);
        RowBlock block(grid, false, first);
        std::vector<double> scratch;
        DiscardMessages quiet;
        for (std::uint32_t r = first; r < last && !failed.load(std::memory_order_relaxed); ++r) {
            if (!read_row(grid, fd, r, block.next_row(), scratch, quiet)) {
                failed = true;
                break;
            }
            block.commit();
        }
        block.flush();
    };
    // Thread `id` takes ranges id, id + threads, ...  A row buffer that
    // cannot be had stops the load; nothing escapes a thread.
    auto work = [&](unsigned id) {
        try {
            for (unsigned k = id; k < ranges; k += threads) fill_range(k);
        } catch (const std::bad_alloc&) {
            no_memory = true;
            failed = true;
        }
    };
    {
        std::vector<std::jthread> helpers;
        unsigned started = 1;
        try {
            for (; started < threads; ++started) helpers.emplace_back(work, started);
        } catch (const std::system_error&) {
            // No more threads to be had: this thread does the others' share.
        }
        work(0);
        for (unsigned id = started; id < threads; ++id) work(id);
    }
    if (!failed.load()) return reader_accepted;
    if (no_memory.load()) return unusable(grid, file_name, reason::no_memory, messages);
    messages.show(grid_message::reading);
    return unusable(grid, file_name, reason::short_data, messages);
}

}  // namespace crustdens::grid_detail
