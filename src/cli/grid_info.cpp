/*
 * Loads a grid, completes its value statistics when the nodes stayed on disk, and prints the
 * figures as lines of key and value. The scan has to come before the printing, which computes
 * nothing and shows the grid's fields as they stand.
 */
#include "cli/grid_info.hpp"

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string_view>

#include "common/number_format.hpp"
#include "grid/grid_registry.hpp"
#include "grid/grid_statistics.hpp"

namespace crustdens {

namespace {

void line(std::ostream& out, std::string_view key, double value) {
    out << key << ": " << shortest_text(value) << '\n';
}

// Integers match this template exactly and so prefer it to the overload for double. The 32
// characters hold any 64-bit value, which needs at most 20, so the result's error code is not
// looked at.
void line(std::ostream& out, std::string_view key, std::integral auto value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out << key << ": " << std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)) << '\n';
}

}  // namespace

int run_grid_info(const std::string& path, std::ostream& out, MessageSink& messages) {
    TGridImport grid;
    // The grid as its file stores it: a global grid's own columns, not the
    // calculation's presentation of them.
    LoadOptions options;
    options.present_global = false;
    bool loaded = grid.load(path, options).show(messages);
    if (loaded && !grid.in_memory) {
        // A failed scan counts as a failed load: its own message comes first, then the general one
        // below.
        const Status scan = scan_disk_statistics(grid);
        if (!scan) messages.show(scan.message());
        loaded = scan.ok();
    }
    // A failed load ends with the message a calculation run gives.
    if (!loaded) {
        messages.show(grid_message::not_loaded(path));
        return 1;
    }
    print_grid_info(grid, out);
    // The stream is tested after the last line, so output that could not be written also gives 1.
    return out ? 0 : 1;
}

void print_grid_info(const TGridImport& grid, std::ostream& out) {
    out << "format: " << format_name(grid.format_kind) << '\n';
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
    for (const GridFact& fact : grid.facts) out << fact.label << ": " << fact.value << '\n';
}

}  // namespace crustdens
