#include "grid/node_window.hpp"

#include <string>
#include <utility>

#include "grid/row_bands.hpp"

namespace crustdens {

NodeWindow::NodeWindow(const TGridImport& grid) : grid_(grid) {
    if (grid_.in_memory) columns_ = grid_.values;
}

Status NodeWindow::fail(std::string_view reason) const {
    return Status::failure(grid_message::read_failure(grid_.file_name, reason));
}

void NodeWindow::use_band(std::shared_ptr<const RowBand> band) { band_ = std::move(band); }

Status NodeWindow::load(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1) {
    rows_ = nullptr;
    if (grid_.in_memory) {
        columns_ = grid_.values;
        c_base_ = 0;
        r_base_ = 0;
        if (c1 > c0 && r1 > r0) {
            const auto height_bytes = static_cast<std::uintptr_t>(r1 - r0 - 1) * sizeof(float);
            for (std::int64_t c = c0; c < c1; ++c) {
                const auto first = reinterpret_cast<std::uintptr_t>(columns_[c] + r0);
                for (std::uintptr_t line = first & ~std::uintptr_t{63}; line <= first + height_bytes; line += 64)
                    __builtin_prefetch(reinterpret_cast<const void*>(line));
            }
        }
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
    // A band's rows in place in the file may lack a global grid's last
    // columns: a window that reaches them reads its own nodes.
    if (band_ != nullptr && r0 >= band_->r0 && r1 <= band_->r1 && (band_->rows == nullptr || c1 <= band_->row_columns)) {
        if (!band_->error.empty()) return Status::failure(band_->error);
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

    const auto w = static_cast<std::size_t>(c1 - c0);
    const auto h = static_cast<std::size_t>(r1 - r0);
    // Grown to exactly the window (not to twice the buffer), so that a
    // window stays within what a run counts for it (window_read_bytes).
    nodes_.reserve(w * h);
    nodes_.resize(w * h);
    column_starts_.reserve(w);
    column_starts_.resize(w);
    for (std::size_t k = 0; k < w; ++k) column_starts_[k] = nodes_.data() + k * h;
    columns_ = column_starts_.data();
    return grid_.disk_nodes->read(c0, c1, r0, r1, columns_, raw_);
}

}  // namespace crustdens
