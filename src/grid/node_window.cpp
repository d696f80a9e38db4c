/*
 * Serves windows of grid nodes from an in-memory grid's own columns, from a band's columns or rows
 * in place, from a copy gathered out of such rows, or from the file. load() picks the place and
 * sets either rows_ with row_stride_ or columns_, together with the base indices that the address
 * methods subtract. Addresses into the window's own buffer hold only until the next load(), which
 * may move it. expect() and prefetch_ahead() only warm the cache for a later window and change no
 * result.
 */
#include "grid/node_window.hpp"

#include <string>
#include <utility>

#include "grid/row_bands.hpp"

namespace crustdens {

NodeWindow::NodeWindow(const TGridImport& grid) : grid_(grid) {
    // The bases start at 0, so an in-memory grid can be read through at() before any load().
    if (grid_.in_memory) columns_ = grid_.values;
}

namespace {

// Asks for every cache line of the `count` nodes from `first` on.
void prefetch_lines(const float* first, std::int64_t count) {
    const auto begin = reinterpret_cast<std::uintptr_t>(first);
    const auto end = reinterpret_cast<std::uintptr_t>(first + count);
    // The start is rounded down to its 64-byte line: 10 nodes from byte 100 end at byte 140, so
    // the lines at 64 and 128 are asked for.
    for (std::uintptr_t line = begin & ~std::uintptr_t{63}; line < end; line += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(line));
}

}  // namespace

Status NodeWindow::fail(std::string_view reason) const {
    return Status::failure(grid_message::read_failure(grid_.file_name, reason));
}

void NodeWindow::use_band(std::shared_ptr<const RowBand> band) {
    band_ = std::move(band);
    // The expected rows point into the band just given up, so they are dropped before
    // prefetch_ahead can follow them.
    ahead_rows_ = 0;
}

Status NodeWindow::load(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1) {
    // at() prefers rows_ when it is set, so a pointer left from an earlier band would override the
    // columns chosen below.
    rows_ = nullptr;
    if (grid_.in_memory) {
        columns_ = grid_.values;
        c_base_ = 0;
        r_base_ = 0;
        if (r1 > r0)
            for (std::int64_t c = c0; c < c1; ++c) prefetch_lines(columns_[c] + r0, r1 - r0);
        return Status::success();
    }
    if (c1 < c0) c1 = c0;
    if (r1 < r0) r1 = r0;
    c_base_ = c0;
    r_base_ = r0;
    if (c1 == c0 || r1 == r0) {
        column_starts_.clear();
        columns_ = column_starts_.data();
        return Status::success();
    }
    if (c0 < 0 || r0 < 0 || c1 > static_cast<std::int64_t>(grid_.nx) || r1 > static_cast<std::int64_t>(grid_.ny))
        return fail("the node window lies outside the grid");
    // A band's rows in place in the file hold a global grid's last columns
    // only as its western ones: a window that reaches them gathers its own
    // nodes from the band, or reads them from the file.
    const bool in_band = band_ != nullptr && r0 >= band_->r0 && r1 <= band_->r1;
    if (in_band && band_->rows != nullptr && c1 > band_->row_columns && band_->error.empty() && band_->row_wrap > 0 &&
        c1 - band_->row_wrap <= band_->row_columns)
        return gather_from_band(c0, c1, r0, r1);
    if (in_band && (band_->rows == nullptr || c1 <= band_->row_columns)) {
        if (!band_->error.empty()) return Status::failure(band_->error);
        // A band is addressed from column 0 and from its own first row, so the bases are the
        // band's and not the window's corner.
        c_base_ = 0;
        r_base_ = band_->r0;
        if (band_->rows != nullptr) {
            rows_ = band_->rows;
            row_stride_ = static_cast<std::int64_t>(band_->row_stride);
            columns_ = nullptr;
            return Status::success();
        }
        columns_ = band_->columns.data();
        return Status::success();
    }
    if (grid_.disk_nodes == nullptr) return fail("the grid holds no values and no open file");

    own_window(c1 - c0, r1 - r0);
    return grid_.disk_nodes->read(c0, c1, r0, r1, columns_, raw_);
}

void NodeWindow::expect(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1) {
    ahead_rows_ = 0;
    if (band_ == nullptr || band_->rows == nullptr || c1 <= c0 || r0 < band_->r0 || r1 > band_->r1 || c0 < 0 ||
        c1 > band_->row_columns)
        return;
    ahead_ = band_->rows + static_cast<std::size_t>(r0 - band_->r0) * band_->row_stride + c0;
    ahead_columns_ = c1 - c0;
    ahead_rows_ = r1 - r0;
}

void NodeWindow::prefetch_ahead(std::int64_t rows) {
    for (; rows > 0 && ahead_rows_ > 0; --rows, --ahead_rows_, ahead_ += band_->row_stride)
        prefetch_lines(ahead_, ahead_columns_);
}

void NodeWindow::own_window(std::int64_t columns, std::int64_t rows) {
    const auto w = static_cast<std::size_t>(columns);
    const auto h = static_cast<std::size_t>(rows);
    // Grown to exactly the window (not to twice the buffer), so that a
    // window stays within what a run counts for it (window_read_bytes).
    nodes_.reserve(w * h);
    nodes_.resize(w * h);
    column_starts_.reserve(w);
    column_starts_.resize(w);
    // The pointers are set anew each time, since growing nodes_ can move it; column k starts k * h
    // nodes in.
    for (std::size_t k = 0; k < w; ++k) column_starts_[k] = nodes_.data() + k * h;
    columns_ = column_starts_.data();
}

Status NodeWindow::gather_from_band(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1) {
    own_window(c1 - c0, r1 - r0);
    const RowBand& band = *band_;
    const auto h = static_cast<std::size_t>(r1 - r0);
    for (std::int64_t c = c0; c < c1; ++c) {
        // With row_columns and row_wrap both 360, column 360 is taken from stored column 0.
        const std::int64_t stored = c < band.row_columns ? c : c - band.row_wrap;
        const float* from = band.rows + static_cast<std::size_t>(r0 - band.r0) * band.row_stride + stored;
        float* to = columns_[c - c0];
        for (std::size_t m = 0; m < h; ++m) to[m] = from[m * band.row_stride];
    }
    return Status::success();
}

}  // namespace crustdens
