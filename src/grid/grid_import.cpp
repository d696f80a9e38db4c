#include "grid/grid_import.hpp"

#include <cmath>
#include <new>

#include "grid/file_io.hpp"
#include "grid/memory_status.hpp"

namespace crustdens {

TGridImport::~TGridImport() {
    release_values();
    close_file();
}

void TGridImport::release_values() {
    if (values != nullptr) {
        for (std::uint32_t c = 0; c < nx; ++c) delete[] values[c];
        delete[] values;
        values = nullptr;
    }
    in_memory = false;
}

void TGridImport::close_file() {
    if (file_handle >= 0) {
        grid_io::close_file(file_handle);
        file_handle = -1;
    }
}

void TGridImport::derive_from_limits() {
    x_extent = xmax - xmin;
    dx = x_extent / static_cast<double>(nx - 1u);
    y_extent = ymax - ymin;
    dy = y_extent / static_cast<double>(ny - 1u);
    z_extent = zmax - zmin;
}

void TGridImport::derive_from_spacing() {
    x_extent = static_cast<double>(nx - 1u) * dx;
    xmax = xmin + x_extent;
    y_extent = static_cast<double>(ny - 1u) * dy;
    ymax = ymin + y_extent;
    z_extent = zmax - zmin;
}

bool TGridImport::complete_from_limits(MessageSink& messages) {
    derive_from_limits();
    return prepare_storage(messages);
}

bool TGridImport::complete_from_spacing(MessageSink& messages) {
    derive_from_spacing();
    return prepare_storage(messages);
}

bool TGridImport::prepare_storage(MessageSink& messages) {
    release_values();
    const bool text_kind = format_kind == grid_format::surfer_text || format_kind == grid_format::esri_text;
    const double needed = static_cast<double>(nx) * 4.0 * static_cast<double>(ny);
    const double available = static_cast<double>(available_physical_memory());
    if (available < needed) {
        in_memory = false;
        if (text_kind) {
            messages.show(grid_message::too_big_text);
            messages.terminate_program();
        }
        messages.show(grid_message::too_big_binary);
        return false;
    }
    float** columns = new (std::nothrow) float*[nx];
    if (columns != nullptr) {
        std::uint32_t made = 0;
        for (; made < nx; ++made) {
            columns[made] = new (std::nothrow) float[ny];
            if (columns[made] == nullptr) break;
        }
        if (made == nx) {
            values = columns;
            in_memory = true;
            return true;
        }
        for (std::uint32_t c = 0; c < made; ++c) delete[] columns[c];
        delete[] columns;
    }
    in_memory = false;
    // A text grid is never left without its values: it ends the program as
    // one that is too big from the start.
    if (text_kind) {
        messages.show(grid_message::too_big_text);
        messages.terminate_program();
    }
    messages.show(grid_message::too_big_binary);
    return false;
}

namespace {

bool read_run(int handle, void* buffer, std::int64_t size, std::int64_t base, std::int32_t count,
              std::int32_t column, std::int32_t row, std::int32_t row_length, MessageSink& messages) {
    const std::int64_t position =
        base + size * (static_cast<std::int64_t>(row_length) * row + column);
    if (position < 0 || count < 0) return false;
    const auto bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
    const std::int64_t got = grid_io::read_at(handle, buffer, bytes, position);
    if (got < 0 || static_cast<std::size_t>(got) < bytes) {
        messages.show(grid_message::reading);
        return false;
    }
    return true;
}

}  // namespace

bool TGridImport::read_float_run(int handle, float* buffer, std::int32_t count, std::int32_t column,
                                 std::int32_t row, std::int32_t row_length, MessageSink& messages) const {
    if (!read_run(handle, buffer, 4, surfer6_data_offset, count, column, row, row_length, messages))
        return false;
    grid_io::le_to_host_f32(buffer, static_cast<std::size_t>(count));
    return true;
}

bool TGridImport::read_double_run(int handle, double* buffer, std::int32_t count, std::int32_t column,
                                  std::int32_t row, std::int32_t row_length, MessageSink& messages) const {
    if (!read_run(handle, buffer, 8, data_offset, count, column, row, row_length, messages)) return false;
    grid_io::le_to_host_f64(buffer, static_cast<std::size_t>(count));
    return true;
}

void NodeStatistics::finish(TGridImport& grid) const {
    grid.blank_count = blanks;
    if (n > 1.0) {
        const double variance = (n * sum_sq - sum * sum) / ((n - 1.0) * n);
        // All values equal can round the variance slightly below zero.
        grid.std_dev = variance > 0.0 ? std::sqrt(variance) : 0.0;
        grid.mean = sum / n;
    }
}

}  // namespace crustdens
