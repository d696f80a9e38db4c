#include "grid/row_bands.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "grid/grid_import.hpp"

namespace crustdens {

struct RowBands::Slot {
    enum class State { queued, loading, ready, released };

    std::int64_t r0 = 0;
    std::int64_t r1 = 0;
    std::uint64_t bytes = 0;
    State state = State::queued;
    std::uint64_t cells = 0;  // added and not yet done
    bool closed = false;
    std::shared_ptr<RowBand> band;  // ready: read, or failed
};

std::uint64_t row_band_bytes(std::int64_t nx, std::int64_t rows) {
    return static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(rows) * sizeof(float) +
           static_cast<std::uint64_t>(nx) * sizeof(float*);
}

namespace {

// A cell's window spans one degree of rows: at most ceil(1/dy) + 1 spacings
// (an edge just below a node adds one), so ceil(1/dy) + 2 nodes.
std::int64_t window_rows_max(const TGridImport& grid) {
    const double spacings = std::ceil(1.0 / grid.dy);
    const auto ny = static_cast<std::int64_t>(grid.ny);
    if (!(spacings < static_cast<double>(ny))) return ny;
    return std::min<std::int64_t>(ny, static_cast<std::int64_t>(spacings) + 2);
}

}  // namespace

RowBands::RowBands(const TGridImport& grid, std::uint64_t budget) : grid_(grid), budget_(budget) {
    if (grid_.in_memory || grid_.disk_nodes == nullptr || grid_.nx == 0 || grid_.ny == 0) return;
    rows_max_ = window_rows_max(grid_);
    band_bytes_ = row_band_bytes(grid_.nx, rows_max_);
    reader_bytes_ = grid_.disk_nodes->read_overhead(grid_.nx, rows_max_);
    if (budget_ > reader_bytes_) bands_held_ = (budget_ - reader_bytes_) / band_bytes_;
    if (bands_held_ == 0) return;
    grid_.disk_nodes->prepare_band_reads(rows_max_, reader_bytes_);
    thread_ = std::jthread([this] { loader(); });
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

void RowBands::add_cell(const Ticket& band) {
    std::lock_guard lock(mutex_);
    ++band->cells;
}

void RowBands::close(const Ticket& band) {
    std::lock_guard lock(mutex_);
    band->closed = true;
    release_if_done(*band);
}

std::shared_ptr<const RowBand> RowBands::wait(const Ticket& band) {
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

void RowBands::cell_done(const Ticket& band) {
    std::lock_guard lock(mutex_);
    if (band->cells > 0) --band->cells;
    release_if_done(*band);
}

void RowBands::release_if_done(Slot& slot) {
    if (slot.state != Slot::State::ready || !slot.closed || slot.cells != 0) return;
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
    const auto nx = static_cast<std::size_t>(grid_.nx);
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
        auto band = std::make_shared<RowBand>();
        band->r0 = slot->r0;
        band->r1 = slot->r1;
        const auto h = static_cast<std::size_t>(slot->r1 - slot->r0);
        band->nodes.reset(new (std::nothrow) float[nx * h]);
        if (band->nodes == nullptr) {
            band->error = grid_message::reading_named + grid_.file_name + ": no memory for a band of " +
                          std::to_string(h) + " rows";
        } else {
            band->columns.resize(nx);
            for (std::size_t c = 0; c < nx; ++c) band->columns[c] = band->nodes.get() + c * h;
            const GridStatus read = grid_.disk_nodes->read(0, static_cast<std::int64_t>(nx), slot->r0, slot->r1,
                                                           band->columns.data(), scratch);
            if (!read) {
                band->error = read.message();
                band->nodes.reset();
            }
        }
        {
            std::lock_guard lock(mutex_);
            slot->band = std::move(band);
            slot->state = Slot::State::ready;
            ++bands_read_;
            release_if_done(*slot);
        }
        ready_.notify_all();
    }
}

}  // namespace crustdens
