#include "grid/row_bands.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <system_error>
#include <utility>

#include <sys/mman.h>

#include "grid/grid_import.hpp"
#include "grid/reader_support.hpp"

namespace crustdens {

struct RowBands::Slot {
    enum class State { queued, loading, ready, released };

    std::int64_t r0 = 0;
    std::int64_t r1 = 0;
    std::uint64_t bytes = 0;
    State state = State::queued;
    // Cells added and not yet done.  Added by the reading thread before the
    // cells go to the workers and before the band is closed, so a band is
    // never released while a cell of it can still come; counted down by the
    // workers without the mutex, which they take only for the last cell.
    std::atomic<std::uint64_t> cells = 0;
    bool closed = false;
    std::shared_ptr<RowBand> band;  // ready: read, or failed
    // Set (release) once `band` is read or failed; from then on `band` stays
    // as it is until the last cell is done, so a worker that sees it set
    // takes the band without the mutex (15 workers taking one mutex twice a
    // cell made them queue in the system's futex calls).
    std::atomic<bool> ready = false;
};

namespace {

// Rows of a band of a row-major file taken by one reader at a time.
constexpr std::int64_t rows_per_block = grid_detail::RowBlock::rows_per_block;

// The bands held ahead of the workers that more readers of a band's rows
// may not take away.
constexpr std::uint64_t bands_ahead = 4;

// A band with fewer blocks of rows than it has readers (a short band: the
// cells of a lattice finer than 1 degree over a fine grid) has its blocks
// cut into parts of columns, so that every reader has a part.  A part is at
// least this many columns wide (a megabyte of nodes), worth handing over to
// a reader of its own; narrower grids keep whole blocks.
constexpr std::int64_t min_part_columns = 16384;

std::int64_t column_parts_max(std::int64_t nx) { return std::max<std::int64_t>(1, nx / min_part_columns); }

}  // namespace

// The mappings of released bands, kept for the bands still to be read.  A
// spare comes only from a band whose bytes the loader has just counted as
// released, and the loader takes a spare before it maps anew, so the
// mappings alive never exceed the bands' peak.  At most two are kept (two
// workers may finish their bands together); the rest go back to the system,
// and so do the spares when the run's bands and loader are gone.
class BandMemory {
public:
    ~BandMemory() {
        for (const Spare& s : spares_) ::munmap(s.start, s.bytes);
    }

    // A mapping of at least `bytes`, and its size; {nullptr, 0} when the
    // system has none.
    std::pair<void*, std::size_t> take(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = spares_.begin(); it != spares_.end(); ++it) {
                if (it->bytes < bytes) continue;
                const Spare s = *it;
                spares_.erase(it);
                return {s.start, s.bytes};
            }
        }
        // Populated at once: every page is written by the band's readers,
        // which share each page (a block of rows is a cache line of every
        // column), so first touches by them would fault each page once per
        // reader, all waiting on the same page-table lock.
        void* mapped =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (mapped == MAP_FAILED) return {nullptr, 0};
        return {mapped, bytes};
    }

    void give_back(void* start, std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            if (spares_.size() < max_spares) {
                spares_.push_back({start, bytes});
                return;
            }
        }
        ::munmap(start, bytes);
    }

private:
    struct Spare {
        void* start;
        std::size_t bytes;
    };
    static constexpr std::size_t max_spares = 2;
    std::mutex mutex_;
    std::vector<Spare> spares_;
};

RowBand::~RowBand() {
    if (in_place != nullptr) in_place->release_rows(r0, r1);
    if (mapped == nullptr) return;
    if (memory) {
        memory->give_back(mapped, mapped_bytes);
    } else {
        ::munmap(mapped, mapped_bytes);
    }
}

std::int64_t window_nodes_max(double step, double spacing, std::int64_t nodes) {
    const double spacings = std::ceil(step / spacing);
    if (!(spacings < static_cast<double>(nodes))) return nodes;
    return std::min<std::int64_t>(nodes, static_cast<std::int64_t>(spacings) + 2);
}

std::uint64_t row_band_bytes(std::int64_t nx, std::int64_t rows) {
    const std::uint64_t by_columns =
        static_cast<std::uint64_t>(nx) * column_stride(static_cast<std::uint32_t>(rows)) * sizeof(float) +
        static_cast<std::uint64_t>(nx) * sizeof(float*);
    const std::uint64_t by_rows =
        static_cast<std::uint64_t>(rows) * ((static_cast<std::uint64_t>(nx) + 15) / 16 * 16) * sizeof(float);
    return std::max(by_columns, by_rows);
}

RowBands::RowBands(const TGridImport& grid, double cell_step_lat, std::uint64_t budget, unsigned threads)
    : grid_(grid), budget_(budget) {
    if (grid_.in_memory || grid_.disk_nodes == nullptr || grid_.nx == 0 || grid_.ny == 0) return;
    rows_max_ = window_nodes_max(cell_step_lat, grid_.dy, static_cast<std::int64_t>(grid_.ny));
    band_bytes_ = row_band_bytes(grid_.nx, rows_max_);
    by_rows_ = grid_.disk_nodes->stores_rows();
    // A reader of a file stored by rows is counted with a block of rows
    // besides its row of stored bytes, as when it turned the rows into
    // columns: room to spare, and the figures the notices give stay those.
    const std::uint64_t block_bytes = std::uint64_t{grid_.nx} * rows_per_block * sizeof(float);
    reader_bytes_ = grid_.disk_nodes->read_overhead(grid_.nx, by_rows_ ? 1 : rows_max_);
    if (by_rows_) reader_bytes_ += block_bytes;
    if (budget_ > reader_bytes_) bands_held_ = (budget_ - reader_bytes_) / band_bytes_;
    if (bands_held_ == 0) return;
    if (by_rows_) {
        // The blocks of a band's rows are shared out among its readers: one
        // more pays while the workers wait for bands, and each holds a row
        // of stored bytes.  They come out of what the bands leave of the
        // budget, and out of the bands held beyond the first few ahead of
        // the workers; never more than the tallest band has blocks, or parts of
        // blocks.
        const std::uint64_t per_reader = block_bytes + grid_.disk_nodes->read_overhead(grid_.nx, 1);
        const auto blocks = static_cast<std::uint64_t>((rows_max_ + rows_per_block - 1) / rows_per_block);
        const auto parts = static_cast<std::uint64_t>(column_parts_max(grid_.nx));
        const std::uint64_t wanted = std::min<std::uint64_t>(std::max(threads, 1u), blocks * parts);
        const std::uint64_t keep = std::min(bands_held_, bands_ahead);
        std::uint64_t readers = 1;
        while (readers < wanted && budget_ > reader_bytes_ + per_reader &&
               (budget_ - reader_bytes_ - per_reader) / band_bytes_ >= keep) {
            reader_bytes_ += per_reader;
            ++readers;
        }
        bands_held_ = (budget_ - reader_bytes_) / band_bytes_;
        try {
            readers_.resize(readers);
        } catch (const std::bad_alloc&) {
            // Not even the buffers of the readers: the cells read their own
            // windows.
            readers_.clear();
            bands_held_ = 0;
            return;
        }
    }
    grid_.disk_nodes->prepare_band_reads(rows_max_, reader_bytes_);
    memory_ = std::make_shared<BandMemory>();
    try {
        thread_ = std::jthread([this] { loader(); });
    } catch (const std::system_error&) {
        // No thread for the loader: the cells read their own windows.
    }
}

RowBands::~RowBands() {
    cancel();
    // The loader thread joins here.
}

RowBands::Ticket RowBands::announce(std::int64_t r0, std::int64_t r1) {
    auto slot = std::make_shared<Slot>();
    slot->r0 = r0;
    slot->r1 = r1;
    slot->bytes = row_band_bytes(grid_.nx, r1 - r0);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(slot);
    }
    work_.notify_one();
    return slot;
}

void RowBands::add_cell(const Ticket& band) { band->cells.fetch_add(1, std::memory_order_relaxed); }

void RowBands::close(const Ticket& band) {
    std::lock_guard lock(mutex_);
    band->closed = true;
    release_if_done(*band);
}

std::shared_ptr<const RowBand> RowBands::wait(const Ticket& band) {
    if (band->ready.load(std::memory_order_acquire)) return band->band;
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return band->state == Slot::State::ready || band->state == Slot::State::released; });
    if (band->band == nullptr) {
        // Released before this cell came: only after a cancel.
        auto failed = std::make_shared<RowBand>();
        failed->r0 = band->r0;
        failed->r1 = band->r1;
        failed->error = grid_message::reading_named + grid_.file_name + ": the run was stopped";
        return failed;
    }
    return band->band;
}

void RowBands::cells_done(const Ticket& band, std::uint64_t count) {
    std::uint64_t cells = band->cells.load(std::memory_order_relaxed);
    while (cells > 0 &&
           !band->cells.compare_exchange_weak(cells, cells - std::min(cells, count), std::memory_order_acq_rel)) {
    }
    if (cells > count) return;
    std::lock_guard lock(mutex_);
    release_if_done(*band);
}

void RowBands::release_if_done(Slot& slot) {
    if (slot.state != Slot::State::ready || !slot.closed || slot.cells.load(std::memory_order_acquire) != 0) return;
    slot.band.reset();
    slot.state = Slot::State::released;
    held_bytes_ -= slot.bytes;
    work_.notify_one();
}

void RowBands::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        for (const Ticket& slot : queue_) slot->state = Slot::State::released;
        queue_.clear();
    }
    work_.notify_all();
    ready_.notify_all();
}

std::string RowBands::no_band_memory(std::int64_t rows) const {
    return grid_message::reading_named + grid_.file_name + ": no memory for a band of " + std::to_string(rows) +
           " rows";
}

std::uint64_t RowBands::bands_read() const {
    std::lock_guard lock(mutex_);
    return bands_read_;
}

std::uint64_t RowBands::peak_band_bytes() const {
    std::lock_guard lock(mutex_);
    return peak_bytes_;
}

// Reads the queued bands in turn, each once there is room for it: within
// the budget, or when no other band is held (a band taller than the
// estimate must not wait for ever).
void RowBands::loader() {
    const std::uint64_t room = budget_ - reader_bytes_;
    std::vector<unsigned char> scratch;
    for (;;) {
        Ticket slot;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] {
                return cancelled_ ||
                       (!queue_.empty() && (held_bytes_ == 0 || held_bytes_ + queue_.front()->bytes <= room));
            });
            if (cancelled_) return;
            slot = queue_.front();
            queue_.pop_front();
            slot->state = Slot::State::loading;
            held_bytes_ += slot->bytes;
            peak_bytes_ = std::max(peak_bytes_, held_bytes_);
        }
        std::shared_ptr<RowBand> band;
        try {
            band = std::make_shared<RowBand>();
            band->r0 = slot->r0;
            band->r1 = slot->r1;
            if (const GridStatus read = read_band(*band, scratch); !read) band->error = read.message();
        } catch (const std::bad_alloc&) {
            // The band's columns or the reader's buffers could not be had:
            // its cells fail as with a band whose mapping could not be had.
            // Without even the memory for that, they fail as after a
            // cancel (wait).
            band.reset();
            try {
                band = std::make_shared<RowBand>();
                band->r0 = slot->r0;
                band->r1 = slot->r1;
                band->error = no_band_memory(slot->r1 - slot->r0);
            } catch (const std::bad_alloc&) {
                band.reset();
            }
        }
        {
            std::lock_guard lock(mutex_);
            slot->band = std::move(band);
            slot->state = Slot::State::ready;
            slot->ready.store(true, std::memory_order_release);
            ++bands_read_;
            release_if_done(*slot);
        }
        ready_.notify_all();
    }
}

// Every column of the band's rows, in memory of its own; the rows of a file
// stored by rows as rows.
GridStatus RowBands::read_band(RowBand& band, std::vector<unsigned char>& scratch) {
    if (by_rows_) {
        // Rows that are the nodes themselves, read in place from a mapping
        // of the file when it has one; otherwise copied below.
        DiskNodes::RowsInPlace place;
        if (GridStatus status = grid_.disk_nodes->rows_in_place(band.r0, band.r1, place); !status) return status;
        if (place.rows != nullptr) {
            band.rows = place.rows;
            band.row_stride = place.stride;
            band.row_columns = place.columns;
            band.row_wrap = place.wrap;
            band.in_place = grid_.disk_nodes.get();
            return GridStatus::success();
        }
    }
    const auto nx = static_cast<std::size_t>(grid_.nx);
    const std::size_t stride = column_stride(static_cast<std::uint32_t>(band.r1 - band.r0));
    const std::size_t row_stride = (nx + 15) / 16 * 16;
    const std::size_t bytes = std::max<std::size_t>(
        1, (by_rows_ ? static_cast<std::size_t>(band.r1 - band.r0) * row_stride : nx * stride) * sizeof(float));
    // A spare mapping holds the nodes of an earlier band; every node of
    // this band's rows is written below before any cell reads it.
    const auto [mapped, mapped_bytes] = memory_->take(bytes);
    if (mapped == nullptr) return GridStatus::failure(no_band_memory(band.r1 - band.r0));
    band.mapped = mapped;
    band.mapped_bytes = mapped_bytes;
    band.memory = memory_;
    auto* nodes = static_cast<float*>(mapped);
    if (by_rows_) {
        band.rows = nodes;
        band.row_stride = row_stride;
        band.row_columns = static_cast<std::int64_t>(nx);
        return read_band_rows(band, nodes);
    }
    band.columns.resize(nx);
    for (std::size_t c = 0; c < nx; ++c) band.columns[c] = nodes + c * stride;
    const auto columns = static_cast<std::int64_t>(nx);
    return grid_.disk_nodes->read(0, columns, band.r0, band.r1, band.columns.data(), scratch);
}

// The rows of a band of a file stored by rows, each read into its place in
// `nodes`, a block of rows at a time, the blocks shared out among the
// readers (cut into parts of columns when there are fewer blocks than
// readers).  Each row starts on a 64-byte boundary and each part on a
// multiple of 16 columns, so readers never write the same line.
// Pieces are taken in turn, block after block, and a taken piece is read to
// its end or to its failed row, so of several failures the one of the first
// piece is told, the one a single reader would have met.
GridStatus RowBands::read_band_rows(RowBand& band, float* nodes) {
    const std::int64_t blocks = (band.r1 - band.r0 + rows_per_block - 1) / rows_per_block;
    const auto readers = static_cast<std::int64_t>(readers_.size());
    const std::int64_t per_block = (readers + blocks - 1) / std::max<std::int64_t>(blocks, 1);
    const std::int64_t parts = std::clamp<std::int64_t>(per_block, 1, column_parts_max(grid_.nx));
    const std::int64_t pieces = blocks * parts;
    // Part p's first column, a multiple of 16.
    const auto part_start = [&](std::int64_t p) {
        return p >= parts ? grid_.nx : grid_.nx * p / parts / 16 * 16;
    };
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> out_of_memory{false};
    std::mutex failure_mutex;
    std::int64_t failed_piece = pieces;
    GridStatus failure = GridStatus::success();
    const auto read_blocks = [&](unsigned k) {
        RowReader& reader = readers_[k];
        for (std::int64_t piece = next.fetch_add(1); piece < pieces && !failed.load(); piece = next.fetch_add(1)) {
            const std::int64_t b = piece / parts;
            const std::int64_t c0 = part_start(piece % parts), c1 = part_start(piece % parts + 1);
            const std::int64_t r = band.r0 + b * rows_per_block;
            const std::int64_t rows = std::min(rows_per_block, band.r1 - r);
            for (std::int64_t q = 0; q < rows; ++q) {
                float* row = nodes + static_cast<std::size_t>(r + q - band.r0) * band.row_stride + c0;
                GridStatus read = grid_.disk_nodes->read_row(r + q, c0, c1, row, reader.scratch);
                if (read) continue;
                std::lock_guard lock(failure_mutex);
                if (piece < failed_piece) {
                    failed_piece = piece;
                    failure = std::move(read);
                }
                failed.store(true);
                return;
            }
        }
    };
    const auto work = [&](unsigned k) {
        // A reader's buffer that cannot grow fails the band (told by the
        // loader, which may allocate); a helper thread must not throw.
        try {
            read_blocks(k);
        } catch (const std::bad_alloc&) {
            out_of_memory.store(true);
            failed.store(true);
        }
    };
    grid_detail::run_on_threads(static_cast<unsigned>(std::min<std::int64_t>(readers, pieces)), work);
    if (failure && out_of_memory.load()) return GridStatus::failure(no_band_memory(band.r1 - band.r0));
    return failure;
}

}  // namespace crustdens
