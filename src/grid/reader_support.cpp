#include "grid/reader_support.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include <sys/mman.h>

#include "common/number_format.hpp"
#include "grid/blank.hpp"
#include "grid/cores.hpp"
#include "grid/memory_status.hpp"
#include "grid/node_window.hpp"

namespace crustdens::grid_detail {

GridLoad accept(std::vector<std::string> notices) {
    GridLoad load;
    load.outcome = GridLoad::Outcome::loaded;
    load.notices = std::move(notices);
    return load;
}

bool LoadProgress::report(std::uint64_t done, std::uint64_t total) {
    if (hook_ == nullptr || stopped_) return !stopped_;
    const std::uint64_t step = total == 0 ? 1000 : std::min<std::uint64_t>(done, total) * 1000 / total;
    if (reported_ && step == last_step_) return true;
    reported_ = true;
    last_step_ = step;
    const double fraction = total == 0 ? 1.0 : static_cast<double>(std::min(done, total)) / static_cast<double>(total);
    if (!(*hook_)(fraction)) stopped_ = true;
    return !stopped_;
}

GridLoad cancel(TGridImport& grid) {
    grid.release_values();
    grid.close_file();
    GridLoad load;
    load.outcome = GridLoad::Outcome::cancelled;
    return load;
}

Status opening_failure(const std::string& name, int error) {
    const std::string what = grid_message::opening + name;
    std::error_code ec;
    if (name.empty()) return Status::failure(what + ": no file name was given");
    if (std::filesystem::is_directory(name, ec)) return Status::failure(what + ": it is a directory");
    if (error == 0) return Status::failure(what + ": it cannot be opened");
    return Status::system_failure(what, error);
}

void HeightRange::add(float v) {
    if (is_blank(v)) return;
    const double e = v;
    low = nodes == 0 ? e : std::min(low, e);
    high = nodes == 0 ? e : std::max(high, e);
    ++nodes;
}

HeightRange sample_heights(const TGridImport& grid, std::int64_t block_columns, std::int64_t block_rows) {
    HeightRange range;
    const std::int64_t nx = grid.nx, ny = grid.ny;
    if (nx == 0 || ny == 0) return range;
    if (grid.in_memory) {
        const std::int64_t columns = std::min<std::int64_t>(nx, 64);
        const std::int64_t stride = std::max<std::int64_t>(1, (ny * columns + (1 << 20) - 1) >> 20);
        for (std::int64_t k = 0; k < columns; ++k) {
            const std::int64_t c = columns > 1 ? k * (nx - 1) / (columns - 1) : 0;
            const float* column = grid.values[c];
            for (std::int64_t r = 0; r < ny; r += stride) range.add(column[r]);
        }
        return range;
    }
    if (grid.disk_nodes == nullptr) return range;
    const std::int64_t h = std::min<std::int64_t>(ny, 64), w = std::min<std::int64_t>(nx, 64);
    const std::int64_t bc = std::max<std::int64_t>(1, block_columns), br = std::max<std::int64_t>(1, block_rows);
    NodeWindow window(grid);
    for (const std::int64_t fr : {1, 3})
        for (const std::int64_t fc : {1, 3}) {
            std::int64_t r0 = ny * fr / 4, c0 = nx * fc / 4;
            r0 = std::min(ny - h, r0 - r0 % br);
            c0 = std::min(nx - w, c0 - c0 % bc);
            if (!window.load(c0, c0 + w, r0, r0 + h)) return {};
            for (std::int64_t c = c0; c < c0 + w; ++c)
                for (std::int64_t r = r0; r < r0 + h; ++r) range.add(window.at(c, r));
        }
    return range;
}

HeightRange sample_heights_as_in_memory(const TGridImport& grid) {
    HeightRange range;
    const std::int64_t nx = grid.nx, ny = grid.ny;
    if (nx == 0 || ny == 0 || grid.disk_nodes == nullptr) return range;
    // The columns and rows of the in-memory sample, taken row by row.
    const std::int64_t columns = std::min<std::int64_t>(nx, 64);
    const std::int64_t stride = std::max<std::int64_t>(1, (ny * columns + (1 << 20) - 1) >> 20);
    std::vector<std::int64_t> sampled(static_cast<std::size_t>(columns));
    for (std::int64_t k = 0; k < columns; ++k)
        sampled[static_cast<std::size_t>(k)] = columns > 1 ? k * (nx - 1) / (columns - 1) : 0;
    const std::int64_t rows = (ny + stride - 1) / stride;
    std::vector<float> nodes(static_cast<std::size_t>(columns * rows));
    std::vector<float> row;
    std::vector<unsigned char> scratch;
    // Rows in place in a mapping of the file (their pages mapped, not
    // copied), 2 MiB of consecutive sampled rows at a time; else each read
    // whole.  A global grid's wrapped columns are read at their western
    // copies, or on their own.
    const std::int64_t group =
        stride == 1 ? std::max<std::int64_t>(1, (std::int64_t{2} << 20) / (nx * std::int64_t{sizeof(float)})) : 1;
    for (std::int64_t i0 = 0; i0 < rows; i0 += group) {
        const std::int64_t i1 = std::min(rows, i0 + group);
        const std::int64_t r0 = i0 * stride, r1 = (i1 - 1) * stride + 1;
        DiskNodes::RowsInPlace place;
        if (!grid.disk_nodes->rows_in_place(r0, r1, place)) return {};
        bool read = true;
        for (std::int64_t i = i0; i < i1 && read; ++i) {
            const std::int64_t r = i * stride;
            const float* in_place = place.rows != nullptr ? place.rows + (r - r0) * place.stride : nullptr;
            if (in_place == nullptr) {
                row.resize(static_cast<std::size_t>(nx));
                if (!grid.disk_nodes->read_row(r, 0, nx, row.data(), scratch)) return {};
            }
            for (std::int64_t k = 0; k < columns && read; ++k) {
                const std::int64_t c = sampled[static_cast<std::size_t>(k)];
                float& node = nodes[static_cast<std::size_t>(k * rows + i)];
                if (in_place == nullptr) {
                    node = row[static_cast<std::size_t>(c)];
                } else if (c < place.columns) {
                    node = in_place[c];
                } else if (place.wrap > 0 && c - place.wrap < place.columns) {
                    node = in_place[c - place.wrap];
                } else {
                    read = grid.disk_nodes->read_row(r, c, c + 1, &node, scratch).ok();
                }
            }
        }
        if (place.rows != nullptr) grid.disk_nodes->release_rows(r0, r1);
        if (!read) return {};
    }
    // In the in-memory sample's order: column after column.
    for (const float v : nodes) range.add(v);
    return range;
}

Status height_problem(const HeightRange& range, std::string_view conversion) {
    if (range.nodes == 0 || (range.low >= lowest_height && range.high <= highest_height)) return Status::success();
    return Status::failure("its heights reach from " + height_text(range.low) + " m to " + height_text(range.high) +
                           " m (in a sample of " + std::to_string(range.nodes) +
                           " nodes), beyond the Earth's relief (" + height_text(lowest_height) + " m to " +
                           height_text(highest_height) + " m): " + std::string(conversion) +
                           "heights in other units taken as metres (feet, or metres labelled as kilometres), the wrong "
                           "byte order or the wrong scale factor are the likely causes");
}

GridLoad refuse(TGridImport& grid, const std::string& name, std::string_view why, std::vector<std::string> earlier) {
    grid.release_values();
    grid.close_file();
    GridLoad load;
    load.outcome = GridLoad::Outcome::refused;
    load.notices = std::move(earlier);
    load.reason = grid_message::refusal(name, why);
    load.notices.push_back(load.reason);
    return load;
}

unsigned load_thread_count(unsigned load_threads) {
    const unsigned cores = usable_cores();
    return std::clamp(load_threads != 0 ? load_threads : cores, 1u, cores);
}

namespace {

// Has the system back every page of the grid's columns before a driver
// writes the nodes, on the load's threads, a block of columns each at a
// time.  Touched first by the conversion, every 4 KB page faults on its own
// (240 000 faults for a 1' grid); populated, a block is one call.  On the
// 15-core virtual machine of bench/grid/README.md this took the 1' load on
// two threads from 0.61 to 0.43 s and the 15" one from 15.7 to 11.5 s, but
// beyond about four threads the populating threads wait on each other
// while faults taken by the conversion spread over all cores (15" on 15
// threads: 3.0 s without, 3.9 s populated on four threads, 6.7 s on all):
// so only a load on at most four threads populates.  A long populate asks
// the progress hook every quarter of a second whether to go on (told 0
// done): a cancel leaves the rest to be faulted in as written, and the
// driver stops at its first report.  A system without MADV_POPULATE_WRITE
// (Linux before 5.14) refuses the call, and the pages come on first touch
// as before; so do pages it could not back now.
void populate_columns(const TGridImport& grid, const LoadOptions& options) {
#if defined(MADV_POPULATE_WRITE)
    constexpr unsigned populate_threads_max = 4;
    const unsigned threads = load_thread_count(options.load_threads);
    if (threads > populate_threads_max) return;
    const std::vector<TGridImport::ColumnBlock>& blocks = grid.column_blocks;
    const auto ask_every = std::chrono::milliseconds(250);
    auto next_ask = std::chrono::steady_clock::now() + ask_every;
    for (std::size_t first = 0; first < blocks.size(); first += threads) {
        if (options.progress && std::chrono::steady_clock::now() >= next_ask) {
            if (!options.progress(0.0)) return;
            next_ask = std::chrono::steady_clock::now() + ask_every;
        }
        const auto round = static_cast<unsigned>(std::min<std::size_t>(threads, blocks.size() - first));
        std::atomic<bool> refused{false};
        run_on_threads(round, [&](unsigned k) {
            const TGridImport::ColumnBlock& block = blocks[first + k];
            if (::madvise(block.start, block.bytes, MADV_POPULATE_WRITE) != 0 && errno == EINVAL) refused = true;
        });
        if (refused) return;
    }
#else
    (void)grid;
    (void)options;
#endif
}

}  // namespace

TGridImport::Storage decide_storage(TGridImport& grid, bool readable_from_file, const LoadOptions& options,
                                    GridLoad& load, bool rows_in_file) {
    if (rows_in_file && readable_from_file && options.rows_from_file_bytes) {
        // The figures of prepare_storage: what the nodes need against the
        // available memory under the limit.
        const double needed = static_cast<double>(grid.nx) * 4.0 * static_cast<double>(grid.ny);
        std::uint64_t room = available_physical_memory();
        if (options.memory_limit) room = std::min(room, *options.memory_limit);
        if (needed >= static_cast<double>(*options.rows_from_file_bytes) && needed <= static_cast<double>(room)) {
            grid.release_values();
            grid.in_memory = false;
            load.rows_from_file = true;
            return TGridImport::Storage::on_disk;
        }
    }
    const TGridImport::Storage storage = grid.prepare_storage(readable_from_file, options.memory_limit);
    switch (storage) {
    case TGridImport::Storage::in_memory:
        populate_columns(grid, options);
        break;
    case TGridImport::Storage::on_disk:
        load.notices.emplace_back(grid_message::too_big_binary);
        break;
    case TGridImport::Storage::end_program:
        load.notices.emplace_back(grid_message::too_big_text);
        load.outcome = GridLoad::Outcome::end_program;
        load.reason = grid_message::too_big_text;
        break;
    }
    return storage;
}

Status count_problem(std::int64_t nx, std::int64_t ny) {
    if (nx < 2 || ny < 2) return Status::failure(grid_reason::counts);
    // Rows and columns are addressed with 32-bit signed indices.
    constexpr auto top = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max());
    if (nx > top || ny > top) return Status::failure(grid_reason::counts_too_large);
    return Status::success();
}

Status geometry_problem(const TGridImport& grid) {
    if (grid.nx < 2 || grid.ny < 2) return Status::failure(grid_reason::counts);
    if (!(std::isfinite(grid.dx) && grid.dx > 0.0 && std::isfinite(grid.dy) && grid.dy > 0.0))
        return Status::failure(grid_reason::spacing);
    if (!(std::isfinite(grid.xmin) && std::isfinite(grid.xmax) && std::isfinite(grid.ymin) &&
          std::isfinite(grid.ymax)))
        return Status::failure(grid_reason::limits);
    return Status::success();
}

bool holds_values(std::int64_t available, std::uint32_t nx, std::uint32_t ny, std::uint64_t size) {
    if (available < 0) return false;
    const std::uint64_t n = static_cast<std::uint64_t>(nx) * ny;  // below 2^64
    return n <= static_cast<std::uint64_t>(available) / size;
}

Status read_run(const GridFile& file, void* buffer, std::int64_t size, std::int64_t base, std::int64_t count,
                std::int64_t column, std::int64_t row, std::int64_t row_length) {
    const std::int64_t position = base + size * (row_length * row + column);
    if (position < 0 || count < 0) return Status::failure("the node lies before the start of the file");
    const auto bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
    const std::int64_t got = file.read_at(buffer, bytes, position);
    if (got < 0 || static_cast<std::size_t>(got) < bytes) return Status::failure(grid_message::reading);
    return Status::success();
}

Status read_window_bytes(const GridFile& file, std::vector<unsigned char>& raw, std::size_t bytes,
                         std::int64_t position) {
    raw.resize(bytes);
    return read_window_into(file, raw.data(), bytes, position);
}

Status read_window_into(const GridFile& file, void* out, std::size_t bytes, std::int64_t position) {
    int err = 0;
    const std::int64_t got = file.read_at(out, bytes, position, &err);
    auto fail = [&](const char* why) {
        return Status::failure(grid_message::read_failure(file.name(), why));
    };
    if (got < 0) return Status::system_failure(grid_message::reading_named + file.name(), err);
    if (static_cast<std::size_t>(got) < bytes) return fail("the file ends before the node values");
    return Status::success();
}

RowBlock::RowBlock(TGridImport& grid, bool north_first, std::uint32_t first_file_row)
    : grid_(grid), nx_(grid.nx), north_first_(north_first), file_row_(first_file_row),
      buffer_(new (std::nothrow) float[nx_ * rows_per_block]) {}

namespace {

#if defined(__SSE2__)
// Shuffles of AVX-512 registers, written as their masked forms with every
// lane selected: the same instructions, without the unmasked intrinsics'
// undefined source operand, which GCC 12 reports as uninitialised.
#define CRUSTDENS_AVX512 __attribute__((target("avx512f"), always_inline)) inline
CRUSTDENS_AVX512 __m512 interleave_low(__m512 a, __m512 b) { return _mm512_mask_unpacklo_ps(a, 0xffff, a, b); }
CRUSTDENS_AVX512 __m512 interleave_high(__m512 a, __m512 b) { return _mm512_mask_unpackhi_ps(a, 0xffff, a, b); }
CRUSTDENS_AVX512 __m512 interleave_low_pairs(__m512 a, __m512 b) {
    const __m512d x = _mm512_castps_pd(a);
    return _mm512_castpd_ps(_mm512_mask_unpacklo_pd(x, 0xff, x, _mm512_castps_pd(b)));
}
CRUSTDENS_AVX512 __m512 interleave_high_pairs(__m512 a, __m512 b) {
    const __m512d x = _mm512_castps_pd(a);
    return _mm512_castpd_ps(_mm512_mask_unpackhi_pd(x, 0xff, x, _mm512_castps_pd(b)));
}
// Lanes (a[i0], a[i1], b[i2], b[i3]) of 128 bits each, for C = i0 | i1 << 2 | i2 << 4 | i3 << 6.
template <int C>
CRUSTDENS_AVX512 __m512 lanes_of(__m512 a, __m512 b) {
    return _mm512_mask_shuffle_f32x4(a, 0xffff, a, b, C);
}
#undef CRUSTDENS_AVX512

// The same sixteen columns at a time where the processor has AVX-512: the
// 16 x 16 floats of the block transposed in registers, and each column's
// cache line written by one streaming store.  Returns the number of columns
// done (the rest are left to stream_by_fours).
__attribute__((target("avx512f"))) std::size_t stream_full_block_avx512(const float* block, std::size_t nx,
                                                                        float* const* values, std::size_t first_row) {
    std::size_t c = 0;
    for (; c + 16 <= nx; c += 16) {
        float* column[16];
        bool aligned = true;
        for (std::size_t k = 0; k < 16; ++k) {
            column[k] = values[c + k] + first_row;
            aligned = aligned && (reinterpret_cast<std::uintptr_t>(column[k]) & 63) == 0;
        }
        if (!aligned) break;
        __m512 r[16];
        for (std::size_t q = 0; q < 16; ++q) r[q] = _mm512_loadu_ps(block + q * nx + c);
        // Pairs of rows interleaved, then pairs of pairs: u[4g + j] holds,
        // in 128-bit lane l, rows 4g ... 4g + 3 of column 4l + j.
        __m512 t[16], u[16];
        for (std::size_t p = 0; p < 8; ++p) {
            t[2 * p] = interleave_low(r[2 * p], r[2 * p + 1]);
            t[2 * p + 1] = interleave_high(r[2 * p], r[2 * p + 1]);
        }
        for (std::size_t g = 0; g < 4; ++g) {
            u[4 * g] = interleave_low_pairs(t[4 * g], t[4 * g + 2]);
            u[4 * g + 1] = interleave_high_pairs(t[4 * g], t[4 * g + 2]);
            u[4 * g + 2] = interleave_low_pairs(t[4 * g + 1], t[4 * g + 3]);
            u[4 * g + 3] = interleave_high_pairs(t[4 * g + 1], t[4 * g + 3]);
        }
        // Lane l of u[j], u[4 + j], u[8 + j], u[12 + j] together: column 4l + j.
        // 0x88 takes lanes 0 and 2 of each operand, 0xdd lanes 1 and 3.
        for (std::size_t j = 0; j < 4; ++j) {
            const __m512 even_a = lanes_of<0x88>(u[j], u[4 + j]);
            const __m512 odd_a = lanes_of<0xdd>(u[j], u[4 + j]);
            const __m512 even_b = lanes_of<0x88>(u[8 + j], u[12 + j]);
            const __m512 odd_b = lanes_of<0xdd>(u[8 + j], u[12 + j]);
            _mm512_stream_ps(column[j], lanes_of<0x88>(even_a, even_b));
            _mm512_stream_ps(column[4 + j], lanes_of<0x88>(odd_a, odd_b));
            _mm512_stream_ps(column[8 + j], lanes_of<0xdd>(even_a, even_b));
            _mm512_stream_ps(column[12 + j], lanes_of<0xdd>(odd_a, odd_b));
        }
    }
    _mm_sfence();
    return c;
}

#endif

}  // namespace

void rows_into_columns(const float* block, std::size_t nx, std::size_t rows, float* const* columns,
                       std::size_t first_row) {
    std::size_t c = 0;
#if defined(__SSE2__)
    if (rows == RowBlock::rows_per_block) {
        if (has_avx512f()) c = stream_full_block_avx512(block, nx, columns, first_row);
        c = stream_by_fours(columns, first_row, rows, c, nx,
                            [&](std::size_t q, std::size_t at) { return _mm_loadu_ps(block + q * nx + at); });
    }
#endif
    for (; c < nx; ++c) {
        float* column = columns[c] + first_row;
        for (std::size_t k = 0; k < rows; ++k) column[k] = block[k * nx + c];
    }
}

void RowBlock::flush() {
    if (filled_ == 0) return;
    const std::uint32_t rows = filled_;
    const float* block = buffer_.get();
    float** values = grid_.values;
    if (north_first_) {
        // File row k is grid row ny - 1 - k.
        const std::uint32_t top = grid_.ny - 1 - file_row_;
        for (std::size_t c = 0; c < nx_; ++c) {
            float* column = values[c] + top;
            for (std::uint32_t k = 0; k < rows; ++k) *(column - k) = block[k * nx_ + c];
        }
    } else {
        rows_into_columns(block, nx_, rows, values, file_row_);
    }
    file_row_ += rows;
    filled_ = 0;
}

void run_on_threads(unsigned threads, const std::function<void(unsigned)>& work,
                    const std::function<bool()>& meanwhile) {
    std::atomic<unsigned> finished{0};
    std::vector<std::jthread> helpers;
    unsigned started = 1;
    try {
        for (; started < threads; ++started)
            helpers.emplace_back([&](unsigned k) {
                work(k);
                finished.fetch_add(1);
            }, started);
    } catch (const std::system_error&) {
        // No more threads to be had: this thread does the others' share.
    }
    work(0);
    for (unsigned k = started; k < threads; ++k) work(k);
    if (!meanwhile) return;
    while (finished.load() < helpers.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!meanwhile()) break;
    }
}

GridLoad fill_rows(TGridImport& grid, const GridFile& file, RowReader reader, const LoadOptions& options) {
    const unsigned load_threads = options.load_threads;
    const unsigned cores = usable_cores();
    const std::uint32_t ny = grid.ny;
    // The rows are cut into load_threads ranges (all cores for 0) that start
    // at whole blocks of rows, so that two ranges share at most the one cache
    // line of each column where they meet.  More threads than cores gain
    // nothing and each holds a block of 16 rows: at most one thread per core
    // works through the ranges.
    const std::uint32_t blocks = (ny + RowBlock::rows_per_block - 1) / RowBlock::rows_per_block;
    const unsigned wanted = load_threads != 0 ? load_threads : cores;
    const unsigned ranges = std::clamp<unsigned>(wanted, 1u, std::max<std::uint32_t>(1u, blocks));
    const unsigned threads = std::min(ranges, cores);
    std::atomic<bool> failed{false};
    std::atomic<bool> no_memory{false};
    // The rows done by all threads; only the calling thread reports them.
    std::atomic<std::uint32_t> rows_done{0};
    LoadProgress progress(options);
    const std::thread::id caller = std::this_thread::get_id();
    auto report = [&] {
        if (!progress.report(rows_done.load(std::memory_order_relaxed), ny)) failed = true;
    };
    // Range k of the rows; false when its buffers could not be had.
    auto fill_range = [&](unsigned k, double* scratch) {
        const std::uint32_t first = static_cast<std::uint32_t>(
                                        static_cast<std::uint64_t>(blocks) * k / ranges) *
                                    RowBlock::rows_per_block;
        const std::uint32_t last = std::min<std::uint32_t>(
            ny, static_cast<std::uint32_t>(static_cast<std::uint64_t>(blocks) * (k + 1) / ranges) *
                    RowBlock::rows_per_block);
        RowBlock block(grid, false, first);
        if (!block.ok()) return false;
        for (std::uint32_t r = first; r < last && !failed.load(std::memory_order_relaxed); ++r) {
            if (!reader.read(grid, file, r, block.next_row(), scratch)) {
                failed = true;
                break;
            }
            block.commit();
            rows_done.fetch_add(1, std::memory_order_relaxed);
            if (std::this_thread::get_id() == caller) report();
        }
        block.flush();
        return true;
    };
    // Thread `id` takes ranges id, id + threads, ...  Buffers that cannot be
    // had stop the load.
    auto work = [&](unsigned id) {
        const std::unique_ptr<double[]> scratch(new (std::nothrow) double[std::max<std::size_t>(1, reader.scratch_values)]);
        bool had = scratch != nullptr;
        for (unsigned k = id; had && k < ranges; k += threads) had = fill_range(k, scratch.get());
        if (!had) {
            no_memory = true;
            failed = true;
        }
    };
    // Done with its own share, this thread goes on reporting the others'.
    run_on_threads(threads, work, [&] {
        report();
        return !failed.load();
    });
    if (!failed.load()) report();  // every row done
    if (progress.stopped()) return cancel(grid);
    if (!failed.load()) return accept();
    if (no_memory.load()) return refuse(grid, file.name(), grid_reason::no_memory);
    return refuse(grid, file.name(), grid_reason::short_data, {grid_message::reading});
}

}  // namespace crustdens::grid_detail
