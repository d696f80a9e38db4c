/*
 * Prints a grid's geometry and value figures as "key: value" lines. A grid that fits into memory
 * comes out of the load with its figures, while one left on disk first goes through a scan that
 * reads the nodes band by band through a NodeWindow. The scan stores its results in the same
 * TGridImport the printing reads, so both cases share one output path. Nothing is written to the
 * output until load and scan have succeeded.
 */
#include "grid/grid_info.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "grid/grid_import.hpp"
#include "grid/node_window.hpp"
#include "grid/reader_support.hpp"

namespace crustdens {

namespace {

std::string_view format_name(std::int32_t kind) {
    switch (kind) {
    case grid_format::surfer7: return "Surfer 7 binary grid";
    case grid_format::surfer6: return "Surfer 6 binary grid";
    case grid_format::geosoft: return "Geosoft binary grid (2-byte elements)";
    case grid_format::surfer_text: return "Surfer ASCII grid";
    case grid_format::esri_text: return "ESRI ASCII grid";
    default: return "none";
    }
}

// std::to_chars without a precision gives the shortest digits that read back to the same value,
// whatever the locale or the stream's flags: 0.1 prints as 0.1. A double needs at most 24
// characters this way, so 64 bytes suffice.
template <typename T>
void line(std::ostream& out, std::string_view key, T value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out << key << ": " << std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)) << '\n';
}

// The value figures of a grid held on disk, scanned in the file's order.
bool scan_on_disk(TGridImport& grid, MessageSink& messages) {
    NodeWindow window(grid);
    NodeStatistics stats;
    // Surfer 6 starts from the header's range and only widens it: a header of 0 to 100 with nodes
    // from 10 to 120 ends as 0 to 120.
    const bool widen = grid.format_kind == grid_format::surfer6;
    const bool from_values = grid.format_kind == grid_format::geosoft;
    // For Geosoft the range comes from the nodes, starting at the seed and its negative; both stay
    // if each node is blank. Other formats without widening keep the header's range.
    double zmin = from_values ? grid_detail::geosoft_range_seed : grid.zmin;
    double zmax = from_values ? -grid_detail::geosoft_range_seed : grid.zmax;
    auto take = [&](float node) {
        const double v = node;
        const bool blank = grid.format_kind == grid_format::surfer6 ? v >= blank_threshold : is_blank_marker(node);
        if (blank) {
            ++stats.blanks;
            return;
        }
        if (widen || from_values) {
            if (v < zmin) zmin = v;
            if (v > zmax) zmax = v;
        }
        stats.add(v);
    };
    const auto nx = static_cast<std::int32_t>(grid.nx);
    const auto ny = static_cast<std::int32_t>(grid.ny);
    // Limits how much one window load asks for: 150 rows are read as 0 to 64, 64 to 128 and 128 to
    // 150.
    constexpr std::int32_t band = 64;
    if (grid.format_kind == grid_format::geosoft && grid.vectors_are_columns) {
        for (std::int32_t c0 = 0; c0 < nx; c0 += band) {
            const std::int32_t c1 = std::min(nx, c0 + band);
            if (!window.load(c0, c1, 0, ny)) {
                messages.show(window.error());
                // The grid's figures are assigned only after the last band, so a failed read
                // leaves them as the load set them.
                return false;
            }
            for (std::int32_t c = c0; c < c1; ++c)
                for (std::int32_t r = 0; r < ny; ++r) take(window.at(c, r));
        }
    } else {
        for (std::int32_t r0 = 0; r0 < ny; r0 += band) {
            const std::int32_t r1 = std::min(ny, r0 + band);
            if (!window.load(0, nx, r0, r1)) {
                messages.show(window.error());
                return false;
            }
            for (std::int32_t r = r0; r < r1; ++r)
                for (std::int32_t c = 0; c < nx; ++c) take(window.at(c, r));
        }
    }
    grid.zmin = zmin;
    grid.zmax = zmax;
    grid.z_extent = zmax - zmin;
    stats.finish(grid);
    return true;
}

}  // namespace

int run_grid_info(const std::string& path, std::ostream& out, MessageSink& messages) {
    // The order of the tests matters: in_memory says something only after a successful load, and
    // the scan runs only for a grid on disk.
    TGridImport grid;
    // A failed load ends with the message a calculation run gives.
    if (!grid.load(path, messages) || (!grid.in_memory && !scan_on_disk(grid, messages))) {
        messages.show(grid_message::not_loaded(path));
        return 1;
    }
    out << "format: " << format_name(grid.format_kind) << '\n';
    line(out, "format_kind", grid.format_kind);
    line(out, "nx", grid.nx);
    line(out, "ny", grid.ny);
    line(out, "xmin", grid.xmin);
    line(out, "xmax", grid.xmax);
    line(out, "ymin", grid.ymin);
    line(out, "ymax", grid.ymax);
    line(out, "dx", grid.dx);
    line(out, "dy", grid.dy);
    line(out, "zmin", grid.zmin);
    line(out, "zmax", grid.zmax);
    line(out, "blank_count", grid.blank_count);
    line(out, "mean", grid.mean);
    line(out, "std_dev", grid.std_dev);
    out << "in_memory: " << (grid.in_memory ? "yes" : "no") << '\n';
    // A write error the stream has noticed also gives 1; nothing is flushed here.
    return out ? 0 : 1;
}

}  // namespace crustdens
