#include "grid/node_window.hpp"

#include <cstring>

#include "grid/file_io.hpp"

namespace crustdens {

NodeWindow::NodeWindow(const TGridImport& grid) : grid_(grid) {
    if (grid_.in_memory) columns_ = grid_.values;
}

bool NodeWindow::fail(std::string reason) {
    error_ = "Error by reading grid " + grid_.file_name + ": " + std::move(reason);
    return false;
}

bool NodeWindow::load(std::int32_t c0, std::int32_t c1, std::int32_t r0, std::int32_t r1) {
    error_.clear();
    if (grid_.in_memory) {
        columns_ = grid_.values;
        c_base_ = 0;
        r_base_ = 0;
        return true;
    }
    if (c1 < c0) c1 = c0;
    if (r1 < r0) r1 = r0;
    const std::int64_t width = static_cast<std::int64_t>(c1) - c0;
    const std::int64_t height = static_cast<std::int64_t>(r1) - r0;
    c_base_ = c0;
    r_base_ = r0;
    if (width == 0 || height == 0) {
        column_starts_.clear();
        columns_ = column_starts_.data();
        return true;
    }
    if (c0 < 0 || r0 < 0 || static_cast<std::uint64_t>(c1) > grid_.nx ||
        static_cast<std::uint64_t>(r1) > grid_.ny)
        return fail("the node window lies outside the grid");
    if (grid_.file_handle < 0) return fail("the grid holds no values and no open file");

    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    nodes_.resize(w * h);
    column_starts_.resize(w);
    for (std::size_t k = 0; k < w; ++k) column_starts_[k] = nodes_.data() + k * h;
    columns_ = column_starts_.data();

    const int fd = grid_.file_handle;
    const auto nx = static_cast<std::int64_t>(grid_.nx);
    const auto ny = static_cast<std::int64_t>(grid_.ny);
    auto read_exact = [&](std::size_t bytes, std::int64_t position) {
        raw_.resize(bytes);
        int err = 0;
        const std::int64_t got = grid_io::read_at(fd, raw_.data(), bytes, position, &err);
        if (got < 0) return fail(std::strerror(err));
        if (static_cast<std::size_t>(got) < bytes) return fail("the file ends before the node values");
        return true;
    };

    switch (grid_.format_kind) {
    case grid_format::surfer6:
        for (std::int64_t r = r0; r < r1; ++r) {
            if (!read_exact(w * 4, surfer6_data_offset + 4 * (nx * r + c0))) return false;
            const std::size_t k = static_cast<std::size_t>(r - r0);
            for (std::size_t c = 0; c < w; ++c) nodes_[c * h + k] = grid_io::le_f32(&raw_[4 * c]);
        }
        return true;
    case grid_format::surfer7: {
        const double blank = grid_.blank_value;
        for (std::int64_t r = r0; r < r1; ++r) {
            if (!read_exact(w * 8, grid_.data_offset + 8 * (nx * r + c0))) return false;
            const std::size_t k = static_cast<std::size_t>(r - r0);
            for (std::size_t c = 0; c < w; ++c) {
                const double v = grid_io::le_f64(&raw_[8 * c]);
                nodes_[c * h + k] = surfer7_node(v, blank);
            }
        }
        return true;
    }
    case grid_format::geosoft: {
        const double z_mult = grid_.z_mult;
        const double z_base = grid_.z_base;
        if (grid_.vectors_are_columns) {
            // Vector c holds column c, ny elements from the south.
            for (std::int64_t c = c0; c < c1; ++c) {
                if (!read_exact(h * 2, geosoft_data_offset + 2 * (ny * c + r0))) return false;
                float* column = column_starts_[static_cast<std::size_t>(c - c0)];
                for (std::size_t k = 0; k < h; ++k) column[k] = geosoft_node(grid_io::le_i16(&raw_[2 * k]), z_mult, z_base);
            }
        } else {
            for (std::int64_t r = r0; r < r1; ++r) {
                if (!read_exact(w * 2, geosoft_data_offset + 2 * (nx * r + c0))) return false;
                const std::size_t k = static_cast<std::size_t>(r - r0);
                for (std::size_t c = 0; c < w; ++c)
                    nodes_[c * h + k] = geosoft_node(grid_io::le_i16(&raw_[2 * c]), z_mult, z_base);
            }
        }
        return true;
    }
    default:
        return fail("no node values can be read from a grid of this format");
    }
}

}  // namespace crustdens
