#include "grid/reader_support.hpp"

#include <cmath>
#include <limits>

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

RowBlock::RowBlock(TGridImport& grid, bool north_first)
    : grid_(grid), nx_(grid.nx), north_first_(north_first), buffer_(nx_ * rows_per_block) {}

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
        for (std::size_t c = 0; c < nx_; ++c) {
            float* column = values[c] + file_row_;
            for (std::uint32_t k = 0; k < rows; ++k) column[k] = block[k * nx_ + c];
        }
    }
    file_row_ += rows;
    filled_ = 0;
}

}  // namespace crustdens::grid_detail
