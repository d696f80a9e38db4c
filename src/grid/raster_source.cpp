/*
 * Reads windows of stored values from a raster source and converts them to float heights, south
 * row first, with blanks marked. A window passes from read_stored through the check of 64-bit
 * values to unpack, which settles row order and transposition by signed steps and then picks a
 * conversion loop by type, byte order and number of no-data values. load_columns runs the same
 * stages over a whole grid, reading one window while it converts another. The remaining functions
 * judge the axes, units, registration and geographic extent that a driver found in its file.
 */
#include "grid/raster_source.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <limits>
#include <future>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "common/number_format.hpp"
#include "grid/cores.hpp"
#include "grid/grid_import.hpp"
#include "grid/reader_support.hpp"

namespace crustdens {

std::string_view sample_type_name(SampleType t) {
    switch (t) {
        case SampleType::int8: return "int8";
        case SampleType::uint8: return "uint8";
        case SampleType::int16: return "int16";
        case SampleType::uint16: return "uint16";
        case SampleType::int32: return "int32";
        case SampleType::uint32: return "uint32";
        case SampleType::int64: return "int64";
        case SampleType::uint64: return "uint64";
        case SampleType::float32: return "float32";
        case SampleType::float64: return "float64";
    }
    return "unknown";
}

std::string_view latitude_order_name(LatitudeOrder o) {
    return o == LatitudeOrder::north_first ? "north to south" : "south to north";
}

std::string_view longitude_convention_name(LongitudeConvention c) {
    switch (c) {
        case LongitudeConvention::signed_180: return "-180..180";
        case LongitudeConvention::positive_360: return "0..360";
        case LongitudeConvention::other: return "other";
    }
    return "other";
}

std::string refusal(std::string_view file, std::string_view reason) { return grid_message::refusal(file, reason); }

namespace {

// Bytes per stored value; the buffer sizes here rest on it, so it must agree with the types that
// unpack casts to.
std::size_t value_size(SampleType t) {
    switch (t) {
        case SampleType::int8: case SampleType::uint8: return 1;
        case SampleType::int16: case SampleType::uint16: return 2;
        case SampleType::int32: case SampleType::uint32: case SampleType::float32: return 4;
        case SampleType::int64: case SampleType::uint64: case SampleType::float64: return 8;
    }
    return 8;
}

}  // namespace

RasterSource::RasterSource(RasterDescription d, bool stored_transposed)
    : description_(std::move(d)), stored_transposed_(stored_transposed), unpacking_(NodeUnpacking::from(description_)) {}

Status RasterSource::read_failure(const std::string& why) const {
    return Status::failure(grid_message::read_failure(description_.file, why));
}

Status RasterSource::check_window(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) const {
    const RasterDescription& d = description_;
    // An empty window passes, even at the far edge (r0 == r1 == ny), and the callers return early
    // for it.
    if (r0 < 0 || r1 < r0 || r1 > d.ny || c0 < 0 || c1 < c0 || c1 > d.nx)
        return read_failure("the window lies outside the grid");
    return Status::success();
}

std::int64_t RasterSource::file_row0(std::int64_t r0, std::int64_t r1) const {
    // Grid rows count from the south. In a north-first file of 180 rows, grid rows 10 to 26 begin
    // at file row 180 - 26 = 154, and the stored block then runs from north to south.
    return description_.latitude_order == LatitudeOrder::north_first ? description_.ny - r1 : r0;
}

std::size_t RasterSource::stored_bytes(std::int64_t h, std::int64_t w) const {
    // Both factors are widened before the product, so a large window does not overflow a narrower
    // type.
    return static_cast<std::size_t>(h) * static_cast<std::size_t>(w) * value_size(description_.type);
}

std::uint64_t RasterSource::window_buffer_bytes(std::int64_t h, std::int64_t w) const {
    // This is what read_window takes for columns: the stored bytes and a tile of 16 rows of
    // floats. For 100 rows of 200 int16 values that is 40000 + 12800 = 52800 bytes.
    return stored_bytes(h, w) + static_cast<std::uint64_t>(16 * w) * sizeof(float);
}

std::uint64_t RasterSource::band_cache_bytes(std::int64_t rows) const {
    const RasterDescription& d = description_;
    const std::int64_t br = std::max<std::int64_t>(1, d.block_rows);
    const std::int64_t bc = std::max<std::int64_t>(1, d.block_columns);
    // Blocks of one full row need no cache, since no later window has to decode a block again for
    // its other rows.
    if (br == 1 && bc >= d.nx) return 0;
    const std::int64_t across = (d.nx + bc - 1) / bc;
    // A band's rows meet at most this many rows of blocks.
    const std::int64_t down = std::min((std::max<std::int64_t>(rows, 1) - 1 + br - 1) / br + 1, (d.ny + br - 1) / br);
    // For 21600 x 10800 int16 nodes in blocks of 256 x 256, a band of 64 rows meets 85 blocks
    // across and at most 2 down, as it may straddle a block edge: 170 blocks of 131072 bytes,
    // 22282240 in all.
    return static_cast<std::uint64_t>(across) * static_cast<std::uint64_t>(down) * stored_bytes(br, bc);
}

Status RasterSource::read_stored_locked(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1,
                                        void* buffer) {
    // One read at a time goes to the source. The caller brings its own buffer, so the conversion
    // can run outside the lock, unlike in read_window.
    std::lock_guard<std::mutex> lock(read_mutex_);
    if (Status s = read_stored(file_row0(r0, r1), r1 - r0, c0, c1 - c0, buffer); !s) return s;
    return check_exact_values(buffer, static_cast<std::size_t>((r1 - r0) * (c1 - c0)));
}

namespace {

// The first stored value of a 64-bit integer type beyond +-2^53 that is
// not a no-data value, as text; empty when there is none.
template <typename T>
std::string first_inexact(const T* values, std::size_t count, const NodeUnpacking& u) {
    // Up to 2^53 = 9007199254740992 a double holds each integer exactly; beyond it, neighbouring
    // stored values would fall together in the conversion.
    constexpr T limit = T{1} << 53;
    for (std::size_t i = 0; i < count; ++i) {
        T v = values[i];
        // The bytes are put in host order before the comparison, or a small foreign value would
        // look huge.
        if (u.swap_bytes) v = std::bit_cast<T>(__builtin_bswap64(std::bit_cast<std::uint64_t>(v)));
        bool exact = v <= limit;
        if constexpr (std::is_signed_v<T>) exact = exact && v >= -limit;
        // A no-data value may lie beyond the limit, as the int64 minimum often does: it becomes a
        // blank and its size does not matter.
        if (exact || std::find(u.no_data.begin(), u.no_data.end(), static_cast<double>(v)) != u.no_data.end()) continue;
        return std::to_string(v);
    }
    return {};
}

}  // namespace

Status RasterSource::check_exact_values(const void* buffer, std::size_t count) const {
    std::string value;
    // Narrower integers fit a double exactly and floating types are not integers, so only the two
    // 64-bit types are scanned.
    if (description_.type == SampleType::int64)
        value = first_inexact(static_cast<const std::int64_t*>(buffer), count, unpacking_);
    else if (description_.type == SampleType::uint64)
        value = first_inexact(static_cast<const std::uint64_t*>(buffer), count, unpacking_);
    if (value.empty()) return Status::success();
    return read_failure("it holds the stored value " + value + ", beyond +-2^53: not a plausible height");
}

void RasterSource::unpack(const void* buffer, std::int64_t h, std::int64_t w, std::int64_t j0, std::int64_t j1,
                          const NodeTarget& out) const {
    // Window row i (0 = south) and column j within the file's order.
    std::int64_t row_step = stored_transposed_ ? 1 : w;
    const std::int64_t col_step = stored_transposed_ ? h : 1;
    std::int64_t origin = j0 * col_step;
    if (description_.latitude_order == LatitudeOrder::north_first) {
        // Output row 0 is the south, which a north-first block stores last. With h = 3 and w = 4
        // the origin moves to value 8 and the row step becomes -4, so rows are read from 8, 4 and
        // 0.
        origin += (h - 1) * row_step;
        row_step = -row_step;
    }
    const std::int64_t n = j1 - j0;
    const NodeUnpacking& u = unpacking_;
    switch (description_.type) {
        case SampleType::int8:
            return unpack_window(static_cast<const std::int8_t*>(buffer) + origin, row_step, col_step, h, n, out, u);
        case SampleType::uint8:
            return unpack_window(static_cast<const std::uint8_t*>(buffer) + origin, row_step, col_step, h, n, out, u);
        case SampleType::int16:
            return unpack_window(static_cast<const std::int16_t*>(buffer) + origin, row_step, col_step, h, n, out, u);
        case SampleType::uint16:
            return unpack_window(static_cast<const std::uint16_t*>(buffer) + origin, row_step, col_step, h, n, out, u);
        case SampleType::int32:
            return unpack_window(static_cast<const std::int32_t*>(buffer) + origin, row_step, col_step, h, n, out, u);
        case SampleType::uint32:
            return unpack_window(static_cast<const std::uint32_t*>(buffer) + origin, row_step, col_step, h, n, out, u);
        case SampleType::int64:
            return unpack_window(static_cast<const std::int64_t*>(buffer) + origin, row_step, col_step, h, n, out, u);
        case SampleType::uint64:
            return unpack_window(static_cast<const std::uint64_t*>(buffer) + origin, row_step, col_step, h, n, out, u);
        case SampleType::float32:
            return unpack_window(static_cast<const float*>(buffer) + origin, row_step, col_step, h, n, out, u);
        case SampleType::float64:
            return unpack_window(static_cast<const double*>(buffer) + origin, row_step, col_step, h, n, out, u);
    }
}

Status RasterSource::read_window(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1,
                                 NodeTarget out) {
    const std::int64_t h = r1 - r0, w = c1 - c0;
    // The lock is held to the end of the conversion, because stored_ and tile_ belong to the
    // source and another thread's read would overwrite them.
    std::lock_guard<std::mutex> lock(read_mutex_);
    void* stored = stored_.get(stored_bytes(h, w));
    // The tile serves only the way into columns; rows are written straight to their place and need
    // none.
    if (out.columns != nullptr) out.tile = reinterpret_cast<float*>(tile_.get(static_cast<std::size_t>(16 * w) * sizeof(float)));
    if (stored == nullptr || (out.columns != nullptr && out.tile == nullptr))
        return read_failure("no memory for a window of " + std::to_string(h * w) + " nodes");
    if (Status s = read_stored(file_row0(r0, r1), h, c0, w, stored); !s) return s;
    // Checked before the conversion, so that nothing is written to the target from a window that
    // is refused.
    if (Status s = check_exact_values(stored, static_cast<std::size_t>(h * w)); !s) return s;
    unpack(stored, h, w, 0, w, out);
    return Status::success();
}

Status RasterSource::read_rows(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1,
                               float* out, std::int64_t row_step) {
    if (Status s = check_window(r0, r1, c0, c1); !s) return s;
    // A row step below the width would let each row overwrite the end of the one before. Row i,
    // counted from the south, goes to out + i * row_step.
    if (row_step < c1 - c0) return read_failure("the rows of the buffer are too short");
    if (r0 == r1 || c0 == c1) return Status::success();
    NodeTarget t;
    t.rows = out;
    t.row_step = row_step;
    return read_window(r0, r1, c0, c1, t);
}

Status RasterSource::read_columns(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1,
                                  float* const* columns) {
    if (Status s = check_window(r0, r1, c0, c1); !s) return s;
    if (r0 == r1 || c0 == c1) return Status::success();
    NodeTarget t;
    // Column c0 + j of the window goes to columns[j] from index 0 on, so the pointers are the
    // window's and not the grid's.
    t.columns = columns;
    return read_window(r0, r1, c0, c1, t);
}

unsigned char* RasterSource::Buffer::get(std::size_t n) {
    // The buffer only grows, and its old contents are lost when it does. The old block is freed
    // before the new one is asked for, so the two never add up. After a failure `bytes` is 0 and a
    // later call tries again.
    if (n > bytes) {
        data.reset();
        bytes = 0;
        data.reset(new (std::nothrow) unsigned char[n]);
        if (!data) return nullptr;
        bytes = n;
    }
    return data.get();
}

namespace {

struct Window {
    std::int64_t r0, r1, c0, c1;
};

// The windows of a whole-grid load: about `budget` nodes each, whole
// storage blocks, as many rows as fit across the full width (in multiples
// of 16 where the blocks allow: each column then receives whole 64-byte
// lines), else a band of whole blocks in pieces.
std::vector<Window> load_windows(const RasterDescription& d, std::int64_t budget) {
    budget = std::max<std::int64_t>(budget, 1);
    // Block sizes are brought into 1..ny and 1..nx, so a missing size or a block larger than the
    // grid cannot stall the loops below or reach past it.
    const std::int64_t block_rows = std::clamp<std::int64_t>(d.block_rows, 1, std::max<std::int64_t>(d.ny, 1));
    const std::int64_t block_cols = std::clamp<std::int64_t>(d.block_columns, 1, std::max<std::int64_t>(d.nx, 1));
    // Blocks of 1, 2, 4, 8 or 16 rows allow steps of 16 rows; for others the step is the block
    // itself, as splitting a block would have it decoded twice.
    const std::int64_t step = 16 % block_rows == 0 ? 16 : block_rows;
    std::int64_t rows = block_rows;
    // With nx = 21600, single-row blocks and a budget of 4194304, 194 rows fit, which round down
    // to 192 = 12 * 16.
    if (block_rows * d.nx < budget) rows = std::max<std::int64_t>(step, budget / d.nx / step * step);
    rows = std::clamp<std::int64_t>(rows, block_rows, std::max<std::int64_t>(d.ny, 1));
    std::int64_t cols = d.nx;
    // Even one row of blocks exceeds the budget here, so it is cut across. With nx = 21600 and
    // blocks of 256 x 256, 64 blocks fit: windows of 16384 and then 5216 columns.
    if (rows * d.nx > budget) cols = std::clamp<std::int64_t>(budget / (rows * block_cols), 1, d.nx) * block_cols;
    cols = std::min(cols, d.nx);
    // Bands of the file's rows counted in the file's order, so that they
    // start at the file's block boundaries; a file from the north has its
    // short band at the south.
    const bool north_first = d.latitude_order == LatitudeOrder::north_first;
    std::vector<Window> windows;
    for (std::int64_t f0 = 0; f0 < d.ny; f0 += rows) {
        const std::int64_t f1 = std::min(d.ny, f0 + rows);
        // For a north-first file the first window is the grid's northernmost rows: with ny = 100
        // and 48 rows a window, f0 = 0 gives grid rows 52 to 100 and the last window rows 0 to 4.
        const std::int64_t r0 = north_first ? d.ny - f1 : f0;
        const std::int64_t r1 = north_first ? d.ny - f0 : f1;
        for (std::int64_t c0 = 0; c0 < d.nx; c0 += cols) windows.push_back({r0, r1, c0, std::min(d.nx, c0 + cols)});
    }
    return windows;
}

}  // namespace

// Two buffers of stored values: one being filled, one being converted.  The
// conversion of a window is shared by the cores, each a range of columns
// with its own tile (the first touch of fresh column memory, which the
// kernel zeroes, is then shared too).
Status load_columns(RasterSource& source, float* const* columns, std::int64_t window_nodes,
                    const WindowsDone& go_on) {
    const RasterDescription& d = source.description();
    const std::vector<Window> windows = load_windows(d, window_nodes);
    if (windows.empty()) return Status::success();
    std::size_t largest = 0;
    std::int64_t widest = 0;
    for (const Window& w : windows) {
        largest = std::max(largest, source.stored_bytes(w.r1 - w.r0, w.c1 - w.c0));
        widest = std::max(widest, w.c1 - w.c0);
    }
    const std::int64_t parts = std::clamp<std::int64_t>(usable_cores(), 1, 8);
    // Rounded up so that the parts cover the widest window: 21600 columns in 8 parts make 2700
    // each, 21601 make 2701 with a shorter last part.
    const std::int64_t part_width = (widest + parts - 1) / parts;
    RasterSource::Buffer stored[2];
    std::vector<RasterSource::Buffer> tiles(static_cast<std::size_t>(parts));
    std::vector<float*> targets(static_cast<std::size_t>(widest));
    // All the memory is taken before the first read starts, so a shortage is reported with no
    // thread running.
    bool memory = stored[0].get(largest) != nullptr && stored[1].get(largest) != nullptr;
    for (auto& t : tiles) memory = memory && t.get(static_cast<std::size_t>(16 * part_width) * sizeof(float)) != nullptr;
    if (!memory) return source.read_failure("no memory for two windows of nodes");

    auto read = [&source, &windows, &stored](std::size_t k) {
        const Window& w = windows[k];
        // Windows alternate between the two buffers. The read of window k + 1 may overwrite window
        // k - 1, whose conversion has ended by then, but not window k.
        return source.read_stored_locked(w.r0, w.r1, w.c0, w.c1, stored[k % 2].data.get());
    };
    auto convert = [&](std::size_t k, std::int64_t part) {
        const Window& w = windows[k];
        // Both ends are cut at this window's width, so a window narrower than the widest leaves
        // its last parts short or empty.
        const std::int64_t j0 = std::min(w.c1 - w.c0, part * part_width);
        const std::int64_t j1 = std::min(w.c1 - w.c0, j0 + part_width);
        if (j0 == j1) return;
        NodeTarget out;
        out.columns = targets.data() + j0;
        // Each part has a tile to itself and its own range of targets, so the parts write no
        // common memory.
        out.tile = reinterpret_cast<float*>(tiles[static_cast<std::size_t>(part)].data.get());
        source.unpack(stored[k % 2].data.get(), w.r1 - w.r0, w.c1 - w.c0, j0, j1, out);
    };
    std::future<Status> next = std::async(std::launch::async, read, std::size_t{0});
    for (std::size_t k = 0; k < windows.size(); ++k) {
        Status s = next.get();
        // No read is under way at this point, as the next one starts only after this result is in;
        // returning can therefore release the buffers.
        if (!s) return s;
        if (k + 1 < windows.size()) next = std::async(std::launch::async, read, k + 1);
        const Window& w = windows[k];
        // The targets are where this window's rows begin in each grid column. The helpers read
        // them, so they change only between windows, after all helpers of the last one are done.
        for (std::int64_t c = w.c0; c < w.c1; ++c) targets[static_cast<std::size_t>(c - w.c0)] = columns[c] + w.r0;
        std::vector<std::future<void>> helpers;
        for (std::int64_t part = 1; part < parts; ++part) helpers.push_back(std::async(std::launch::async, convert, k, part));
        // This thread converts part 0 itself and then waits for the others; without the wait their
        // buffer and targets would be reused under them.
        convert(k, 0);
        for (auto& h : helpers) h.get();
        // Asked after each window, the last one included, so even a fully converted load can still
        // end as cancelled.
        if (go_on && !go_on(static_cast<std::int64_t>(k + 1), static_cast<std::int64_t>(windows.size()))) {
            // The read of the next window runs on; wait for it before its
            // buffer goes.
            if (k + 1 < windows.size()) static_cast<void>(next.get());
            return source.read_failure("the load was cancelled");
        }
    }
    return Status::success();
}

std::optional<AxisNodes> axis_from_ends(std::int64_t n, double first, double last, bool longitude) {
    // Fewer than two nodes give no spacing, and the division below would be by zero.
    if (n < 2 || !std::isfinite(first) || !std::isfinite(last)) return std::nullopt;
    const double raw = (last - first) / static_cast<double>(n - 1);
    if (!std::isfinite(raw) || raw == 0.0) return std::nullopt;
    AxisNodes a;
    // The axis is turned to ascend: 181 nodes from 90 to -90 have a raw step of -1, which gives
    // first = -90, spacing 1 and descending set.
    a.descending = raw < 0.0;
    a.first = a.descending ? last : first;
    a.spacing = std::fabs(raw);
    if (longitude) {
        const LongitudeCover cover = longitude_cover(n, a.spacing);
        a.global = cover.global;
        a.seam_repeated = cover.seam_repeated;
        // The spacing judged by longitude_cover replaces the raw one, so the axis and its global
        // flag agree.
        a.spacing = cover.spacing;
    }
    return a;
}

AxisRegularity::AxisRegularity(double first, double last, std::int64_t n)
    : spacing_(n >= 2 ? (last - first) / static_cast<double>(n - 1) : 0.0) {}

void AxisRegularity::add(double v) {
    if (seen_ > 0 && regular_) {
        const double step = v - previous_;
        // Written as a negation so that a NaN step counts as irregular, since a comparison with
        // NaN is false. The tolerance is 1% of the mean step.
        if (!(std::fabs(step - spacing_) <= 0.01 * std::fabs(spacing_))) {
            regular_ = false;
            // Only the first bad step is kept, named by the value it starts from: in 0, 1, 2, 4
            // under a spacing of 1 it is step 2.
            bad_step_ = seen_ - 1;
        }
    }
    previous_ = v;
    ++seen_;
}

namespace {

bool whole_degree(double v, double tolerance) { return std::fabs(v - std::nearbyint(v)) <= tolerance; }

}  // namespace

Registration registration_from_bounds(const AxisNodes& x, std::int64_t nx, const AxisNodes& y, std::int64_t ny) {
    // The outer edges, half a spacing beyond the outer nodes, are tested for whole degrees.
    // One-degree nodes from -179.5 and -89.5 have edges at -180 and -90, which means pixels; nodes
    // from -180 have an edge at -180.5, which means gridlines.
    const double tx = 0.01 * x.spacing;
    const double west = x.first - x.spacing / 2.0;
    bool pixel = whole_degree(west, tx);
    // A global grid closes on itself, so its western edge settles the eastern one.
    if (!x.global) pixel = pixel && whole_degree(x.first + static_cast<double>(nx - 1) * x.spacing + x.spacing / 2.0, tx);
    const double ty = 0.01 * y.spacing;
    const double south = y.first - y.spacing / 2.0;
    const double north = y.first + static_cast<double>(ny - 1) * y.spacing + y.spacing / 2.0;
    // The poles bound the edges too: a 2-degree gridline grid from pole to pole has its southern
    // edge at -91, a whole degree but no latitude.
    pixel = pixel && whole_degree(south, ty) && whole_degree(north, ty) && south >= -90.0 - ty && north <= 90.0 + ty;
    return pixel ? Registration::pixel : Registration::gridline;
}

namespace {

std::string normalised(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    // Only outer white space goes and letters are lowered; inner spaces stay, so "US survey foot"
    // does not match the table's names with underscores.
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

struct UnitName {
    const char* name;
    double metres;
};

// Units whose conversion to metres is exact by definition.
constexpr UnitName height_units[] = {
    {"", 1.0},
    {"m", 1.0},
    {"meter", 1.0},
    {"meters", 1.0},
    {"metre", 1.0},
    {"metres", 1.0},
    {"cm", 0.01},
    {"centimeter", 0.01},
    {"centimeters", 0.01},
    {"centimetre", 0.01},
    {"centimetres", 0.01},
    {"mm", 0.001},
    {"millimeter", 0.001},
    {"millimeters", 0.001},
    {"millimetre", 0.001},
    {"millimetres", 0.001},
    {"km", 1000.0},
    {"kilometer", 1000.0},
    {"kilometers", 1000.0},
    {"kilometre", 1000.0},
    {"kilometres", 1000.0},
    {"ft", 0.3048},
    {"foot", 0.3048},
    {"feet", 0.3048},
    {"international_foot", 0.3048},
    {"international_feet", 0.3048},
    {"us_survey_foot", 1200.0 / 3937.0},
    {"us_survey_feet", 1200.0 / 3937.0},
    {"ftus", 1200.0 / 3937.0},
};

}  // namespace

Result<double> height_unit_factor(std::string_view units, std::string_view positive) {
    const std::string u = normalised(units);
    double factor = 0.0;
    for (const UnitName& n : height_units)
        if (u == n.name) factor = n.metres;
    // No unit in the table has a factor of 0, so 0 can stand for a name that was not found. An
    // empty name is found and means metres.
    if (factor == 0.0)
        return Status::failure("heights in units \"" + std::string(units) +
                               "\", which cannot be converted to metres with certainty");
    const std::string p = normalised(positive);
    // Depths become negative heights through the sign of the factor: "Feet" with "down" gives
    // -0.3048.
    if (p == "down") return -factor;
    if (p.empty() || p == "up") return factor;
    return Status::failure("heights with positive = \"" + std::string(positive) + "\", neither up nor down");
}

Status earth_body_problem(double radius, std::string_view datum) {
    // Takes radii from 6300 to 6450 km, which covers both a sphere and an ellipsoid's semi-major
    // axis. The Moon's 1737400 m falls outside, and so does NaN, as both comparisons fail.
    if (radius >= 6.3e6 && radius <= 6.45e6) return Status::success();
    std::string why = "its coordinates are not on the Earth: its geographic coordinate system";
    if (!datum.empty()) why += " (datum " + std::string(datum) + ")";
    return Status::failure(why + " has a radius or semi-major axis of " + shortest_text(radius) +
                           " m, where the Earth's is about 6378137 m");
}

Status finish_geographic(RasterDescription& d) {
    // The nodes must be longitudes and latitudes; the pixels of a
    // pixel-registered grid whose outer nodes lie at the poles reach beyond
    // them, which is no reason to refuse it.
    const double west = d.x0;
    // The far nodes follow from first node, count and spacing, so x0 and y0 must already be the
    // west and south ends, with positive spacings.
    const double east = d.x0 + static_cast<double>(d.nx - 1) * d.dx;
    const double south = d.y0;
    const double north = d.y0 + static_cast<double>(d.ny - 1) * d.dy;
    // One hundredth of a cell is allowed throughout, so that positions rounded in the file, such
    // as 90.0000001, do not get it refused.
    const double tx = 0.01 * d.dx;
    const double ty = 0.01 * d.dy;
    // Needed ahead of the range tests, because comparisons with NaN are false and would let it
    // through.
    if (!std::isfinite(west) || !std::isfinite(east) || !std::isfinite(south) || !std::isfinite(north))
        return Status::failure("the node positions are not finite numbers");
    if (south < -90.0 - ty || north > 90.0 + ty)
        return Status::failure("its latitudes run beyond the poles: the grid is not in geographic coordinates");
    if (west < -360.0 - tx || east > 720.0 + tx)
        return Status::failure(
            "its longitudes lie outside -360..720 degrees: the grid is not in geographic coordinates");
    const LongitudeCover cover = longitude_cover(d.nx, d.dx);
    d.global = cover.global;
    d.seam_repeated = cover.seam_repeated;
    // A regional grid may overlap itself across the seam by up to two
    // columns (a margin around the globe: cells are matched to its
    // longitudes modulo 360); a wider span repeats a large part of the
    // globe and is taken for a wrong spacing.
    if (!cover.global && east - west > 360.0 + 2.0 * d.dx + tx)
        return Status::failure("its longitudes span more than 360 degrees (by more than two columns)");
    // The convention by the span the grid covers: its pixels' edges for
    // pixel registration.
    const double half = d.registration == Registration::pixel ? d.dx / 2.0 : 0.0;
    // Tested first, so a grid within 0..180, which fits both conventions, counts as signed.
    // One-degree pixels from -179.5 to 179.5 reach -180 to 180 and are signed; gridline nodes 0 to
    // 359 are positive.
    if (west - half >= -180.0 - tx && east + half <= 180.0 + tx)
        d.longitude_convention = LongitudeConvention::signed_180;
    else if (west - half >= -tx && east + half <= 360.0 + tx)
        d.longitude_convention = LongitudeConvention::positive_360;
    else
        d.longitude_convention = LongitudeConvention::other;
    return Status::success();
}

namespace {

// The value v as the stored type T holds it, when T can hold it exactly.
template <typename T>
std::optional<double> as_stored(double v) {
    if (std::isnan(v)) return std::nullopt;  // NaN is no data anyway
    if constexpr (std::is_floating_point_v<T>) {
        // A finite value beyond T's range cannot be converted in defined behaviour, and no stored
        // value could equal it; infinities may pass.
        if (std::fabs(v) > static_cast<double>(std::numeric_limits<T>::max()) && std::isfinite(v))
            return std::nullopt;
        // Rounded to T and widened again: a no-data value written as -99999.9 then equals the
        // float32 nodes that hold its nearest float.
        return static_cast<double>(static_cast<T>(v));
    } else {
        // An integer type cannot store a fraction or a value out of its range, so no node can
        // match: -99999 is dropped for int16.
        if (v != std::nearbyint(v)) return std::nullopt;
        if (v < static_cast<double>(std::numeric_limits<T>::min()) || v > static_cast<double>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return v;
    }
}

template <typename T>
void add_no_data(std::vector<double>& out, double v) {
    // Duplicates are dropped, so a fill value and a missing value that are both -9999 count as one
    // and the faster loop for a single value serves.
    if (const auto s = as_stored<T>(v); s && std::find(out.begin(), out.end(), *s) == out.end()) out.push_back(*s);
}

void add_no_data(std::vector<double>& out, SampleType t, double v) {
    // The type decides which values survive, since the later comparison is with stored values as
    // that type holds them.
    switch (t) {
        case SampleType::int8: return add_no_data<std::int8_t>(out, v);
        case SampleType::uint8: return add_no_data<std::uint8_t>(out, v);
        case SampleType::int16: return add_no_data<std::int16_t>(out, v);
        case SampleType::uint16: return add_no_data<std::uint16_t>(out, v);
        case SampleType::int32: return add_no_data<std::int32_t>(out, v);
        case SampleType::uint32: return add_no_data<std::uint32_t>(out, v);
        case SampleType::int64: return add_no_data<std::int64_t>(out, v);
        case SampleType::uint64: return add_no_data<std::uint64_t>(out, v);
        case SampleType::float32: return add_no_data<float>(out, v);
        case SampleType::float64: return add_no_data<double>(out, v);
    }
}

// A stored value as the host holds it: with Swap, its bytes reversed.
template <bool Swap, typename T>
inline T load(const T* p) {
    // Single bytes have no order to reverse and are returned as they are.
    if constexpr (!Swap || sizeof(T) == 1) {
        return *p;
    } else if constexpr (sizeof(T) == 2) {
        return std::bit_cast<T>(__builtin_bswap16(std::bit_cast<std::uint16_t>(*p)));
    } else if constexpr (sizeof(T) == 4) {
        return std::bit_cast<T>(__builtin_bswap32(std::bit_cast<std::uint32_t>(*p)));
    } else {
        static_assert(sizeof(T) == 8);
        return std::bit_cast<T>(__builtin_bswap64(std::bit_cast<std::uint64_t>(*p)));
    }
}

// One stored value as a node.
template <typename T, int Count>
inline float unpack_one(T stored, const NodeUnpacking& u) {
    // No data is recognised in the stored number, before scale and offset. Count must be the exact
    // size of u.no_data for 0, 1 and 2, or negative for a list of any length.
    const double v = static_cast<double>(stored);
    bool blank = std::isnan(v);
    if constexpr (Count == 1) {
        blank = blank || v == u.no_data[0];
    } else if constexpr (Count == 2) {
        blank = blank || v == u.no_data[0] || v == u.no_data[1];
    } else if constexpr (Count < 0) {
        for (double nd : u.no_data) blank = blank || v == nd;
    }
    // The arithmetic stays in double and is rounded once: a stored 1234 with scale 0.1, offset 5
    // and factor 1 becomes the float nearest 128.4.
    return blank ? blank_marker : static_cast<float>((v * u.scale + u.offset) * u.factor);
}

// One stored float as a node when the unpacking is the identity (scale 1,
// offset 0, factor 1): ((double(v) * 1 + 0) * 1) rounded to float is v + 0
// in float, bit for bit (-0 becomes +0 in both), and no-data values of a
// float grid are floats; four nodes to a vector instruction instead of two.
bool is_identity(const NodeUnpacking& u) { return u.scale == 1.0 && u.offset == 0.0 && u.factor == 1.0; }

template <int Count>
inline float identity_one(float v, const float* no_data) {
    // Only NaN differs from itself. There is no branch for a negative Count here, so the callers
    // admit just 0, 1 and 2.
    bool blank = v != v;
    if constexpr (Count == 1) {
        blank = blank || v == no_data[0];
    } else if constexpr (Count == 2) {
        blank = blank || v == no_data[0] || v == no_data[1];
    }
    // Adding zero turns -0 into +0, as the general formula does; returning v alone would make the
    // two paths differ in that bit.
    return blank ? blank_marker : v + 0.0f;
}

// One row of stored values (step apart) into consecutive nodes.
template <typename T, int Count, bool Swap>
void unpack_row(const T* src, std::int64_t step, std::int64_t cols, float* out, const NodeUnpacking& u) {
    if constexpr (std::is_same_v<T, float> && Count >= 0) {
        if (step == 1 && is_identity(u)) {
            float nd[2] = {0.0f, 0.0f};
            // The list was already rounded to float by add_no_data, so the narrowing changes
            // nothing. Unused places stay 0 and Count keeps them from being compared.
            for (std::size_t k = 0; k < u.no_data.size() && k < 2; ++k) nd[k] = static_cast<float>(u.no_data[k]);
            for (std::int64_t j = 0; j < cols; ++j) out[j] = identity_one<Count>(load<Swap>(src + j), nd);
            return;
        }
    }
    // Same result as the loop below, but a step fixed at one lets the compiler use vector
    // instructions.
    if (step == 1) {
        for (std::int64_t j = 0; j < cols; ++j) out[j] = unpack_one<T, Count>(load<Swap>(src + j), u);
    } else {
        for (std::int64_t j = 0; j < cols; ++j) out[j] = unpack_one<T, Count>(load<Swap>(src + j * step), u);
    }
}

// 16 floats fill one 64-byte line. The tiles allotted in read_window and load_columns, and the
// count in window_buffer_bytes, have the 16 written out and must change with it.
constexpr std::int64_t tile_rows = 16;

// Moves a tile of n <= 16 rows of `cols` nodes (row i at tile + i * cols)
// into the columns, each column's part starting at row i0.
void tile_to_columns(const float* tile, std::int64_t n, std::int64_t cols, float* const* columns, std::int64_t i0) {
    grid_detail::rows_into_columns(tile, static_cast<std::size_t>(cols), static_cast<std::size_t>(n), columns,
                                   static_cast<std::size_t>(i0));
}

#if defined(__SSE2__)
// A full tile of 16 rows of stored floats under the identity unpacking
// straight into columns whose part is one 64-byte line, without the tile
// buffer: four columns at a time, each 4 x 4 block converted as
// identity_one does (NaN and no data blank, v + 0 otherwise), transposed and
// written with streaming stores.  Returns the number of columns done.  With
// Swap the bytes of each stored float are reversed first: the 16-bit halves
// exchanged, then the bytes within each half.
template <int Count, bool Swap>
std::int64_t identity_to_columns(const float* src, std::int64_t row_step, std::int64_t cols, float* const* columns,
                                 std::int64_t i0, const float* no_data) {
    const __m128 marker = _mm_set1_ps(blank_marker);
    const __m128 zero = _mm_setzero_ps();
    const __m128 nd0 = _mm_set1_ps(no_data[0]);
    const __m128 nd1 = _mm_set1_ps(no_data[1]);
    // Yields four neighbouring nodes of one stored row; the loads are unaligned, since a row may
    // start at any value.
    auto node = [&](const float* at) {
        __m128 v = _mm_loadu_ps(at);
        if constexpr (Swap) {
            __m128i b = _mm_castps_si128(v);
            // Bytes 1 2 3 4 become 3 4 1 2 by the exchange of halves, and 4 3 2 1 by the shifts on
            // the next line.
            b = _mm_shufflehi_epi16(_mm_shufflelo_epi16(b, 0xB1), 0xB1);
            b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
            v = _mm_castsi128_ps(b);
        }
        __m128 blank = _mm_cmpunord_ps(v, v);
        if constexpr (Count >= 1) blank = _mm_or_ps(blank, _mm_cmpeq_ps(v, nd0));
        if constexpr (Count >= 2) blank = _mm_or_ps(blank, _mm_cmpeq_ps(v, nd1));
        // A choice without branches: the mask keeps the marker where blank is set and v + 0
        // elsewhere.
        return _mm_or_ps(_mm_and_ps(blank, marker), _mm_andnot_ps(blank, _mm_add_ps(v, zero)));
    };
    const auto done = grid_detail::stream_by_fours(
        columns, static_cast<std::size_t>(i0), tile_rows, 0, static_cast<std::size_t>(cols),
        [&](std::size_t q, std::size_t j) {
            // q counts rows within the tile and j columns. row_step is negative for a north-first
            // file, where src already points at the southern row.
            return node(src + (i0 + static_cast<std::int64_t>(q)) * row_step + static_cast<std::int64_t>(j));
        });
    return static_cast<std::int64_t>(done);
}
#endif

template <typename T, int Count, bool Swap>
void unpack_rows(const T* src, std::int64_t src_row_step, std::int64_t src_col_step, std::int64_t rows,
                 std::int64_t cols, const NodeTarget& out, const NodeUnpacking& u) {
    if (out.columns == nullptr) {
        // Rows that stay rows need no tile: each is converted straight into its place.
        for (std::int64_t i = 0; i < rows; ++i)
            unpack_row<T, Count, Swap>(src + i * src_row_step, src_col_step, cols, out.rows + i * out.row_step, u);
        return;
    }
    // Into columns: 16 rows at a time converted row by row into the tile,
    // then moved column by column, one cache line per column.  The tiles
    // start where the columns' 64-byte lines start (a short first tile when
    // the window does not).
    const auto address = reinterpret_cast<std::uintptr_t>(out.columns[0]);
    // The rows up to the first line boundary of column 0: at 48 bytes into a line, (64 - 48) / 4 =
    // 4 rows; on a boundary, none. An address that is not a multiple of 4 never meets a boundary,
    // so it gets no lead.
    const std::int64_t lead = address % sizeof(float) == 0 ? static_cast<std::int64_t>((64 - address % 64) % 64 / sizeof(float)) : 0;
    for (std::int64_t i0 = 0; i0 < rows;) {
        // 40 rows with a lead of 4 go as 4, 16, 16 and 4. The lead is capped by the rows left, so
        // a short window is not overrun.
        const std::int64_t n = std::min(i0 == 0 && lead > 0 ? lead : tile_rows, rows - i0);
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, float> && Count >= 0 && Count <= 2) {
            // Short first and last tiles, transposed storage and real conversions take the general
            // way below.
            if (n == tile_rows && src_col_step == 1 && is_identity(u)) {
                float nd[2] = {0.0f, 0.0f};
                for (std::size_t k = 0; k < u.no_data.size() && k < 2; ++k) nd[k] = static_cast<float>(u.no_data[k]);
                std::int64_t j = identity_to_columns<Count, Swap>(src, src_row_step, cols, out.columns, i0, nd);
                // The streaming routine may stop before the last columns; these are finished node
                // by node with the same conversion, so the result does not depend on where it
                // stopped.
                for (; j < cols; ++j)
                    for (std::int64_t i = 0; i < n; ++i)
                        out.columns[j][i0 + i] = identity_one<Count>(load<Swap>(src + (i0 + i) * src_row_step + j), nd);
                i0 += n;
                continue;
            }
        }
#endif
        // The tile is packed at `cols` nodes a row, whatever the stored step, which is the layout
        // tile_to_columns expects.
        for (std::int64_t i = 0; i < n; ++i)
            unpack_row<T, Count, Swap>(src + (i0 + i) * src_row_step, src_col_step, cols, out.tile + i * cols, u);
        tile_to_columns(out.tile, n, cols, out.columns, i0);
        i0 += n;
    }
}

}  // namespace

NodeUnpacking NodeUnpacking::from(const RasterDescription& d) {
    NodeUnpacking u;
    u.scale = d.scale_factor;
    u.offset = d.add_offset;
    u.factor = d.unit_factor;
    // Fill and missing values go into one list in the stored type, since both make a node blank.
    // swap_bytes is not set here and keeps its default.
    if (d.fill_value) add_no_data(u.no_data, d.type, *d.fill_value);
    for (double v : d.missing_values) add_no_data(u.no_data, d.type, v);
    return u;
}

namespace {

template <typename T, bool Swap>
void unpack_counted(const T* src, std::int64_t src_row_step, std::int64_t src_col_step, std::int64_t rows,
                    std::int64_t cols, const NodeTarget& out, const NodeUnpacking& u) {
    // The number of no-data values is settled once per window, so the inner loops compare against
    // a fixed count; three or more share the loop over the list.
    switch (u.no_data.size()) {
        case 0: return unpack_rows<T, 0, Swap>(src, src_row_step, src_col_step, rows, cols, out, u);
        case 1: return unpack_rows<T, 1, Swap>(src, src_row_step, src_col_step, rows, cols, out, u);
        case 2: return unpack_rows<T, 2, Swap>(src, src_row_step, src_col_step, rows, cols, out, u);
        default: return unpack_rows<T, -1, Swap>(src, src_row_step, src_col_step, rows, cols, out, u);
    }
}

}  // namespace

template <typename T>
void unpack_window(const T* src, std::int64_t src_row_step, std::int64_t src_col_step, std::int64_t rows,
                   std::int64_t cols, const NodeTarget& out, const NodeUnpacking& u) {
    // One-byte types skip the swapped variants, which would only repeat the plain ones.
    if constexpr (sizeof(T) > 1) {
        if (u.swap_bytes) return unpack_counted<T, true>(src, src_row_step, src_col_step, rows, cols, out, u);
    }
    unpack_counted<T, false>(src, src_row_step, src_col_step, rows, cols, out, u);
}

// The template's body lives in this source file, so each stored type is instantiated here for
// callers elsewhere; a new SampleType needs a line of its own as well as a case in unpack.
#define CRUSTDENS_UNPACK(T)                                                                                      \
    template void unpack_window<T>(const T*, std::int64_t, std::int64_t, std::int64_t, std::int64_t, \
                                   const NodeTarget&, const NodeUnpacking&);
CRUSTDENS_UNPACK(std::int8_t)
CRUSTDENS_UNPACK(std::uint8_t)
CRUSTDENS_UNPACK(std::int16_t)
CRUSTDENS_UNPACK(std::uint16_t)
CRUSTDENS_UNPACK(std::int32_t)
CRUSTDENS_UNPACK(std::uint32_t)
CRUSTDENS_UNPACK(std::int64_t)
CRUSTDENS_UNPACK(std::uint64_t)
CRUSTDENS_UNPACK(float)
CRUSTDENS_UNPACK(double)
#undef CRUSTDENS_UNPACK

}  // namespace crustdens
