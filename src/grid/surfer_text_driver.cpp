// Surfer ASCII grid: "DSAA", then four lines of two numbers (nx ny, xmin
// xmax, ymin ymax, zmin zmax) and nx*ny free-format values row after row
// from the south, stored as written; a value of at least blank_threshold is
// blank.
#include <string>

#include "grid/grid_driver.hpp"
#include "grid/reader_support.hpp"
#include "grid/text_header.hpp"
#include "grid/text_numbers.hpp"
#include "grid/text_source.hpp"

namespace crustdens {

namespace {

using namespace grid_detail;

// The header: the first line begins with DSAA and the next four lines each
// hold two numbers.
bool read_header(TextSource& source, char decimal_separator, double (&pairs)[4][2]) {
    std::string line;
    if (!source.read_line(line, header_line_limit) || line.compare(0, 4, "DSAA") != 0) return false;
    for (auto& pair : pairs) {
        if (!source.read_line(line, header_line_limit) ||
            !parse_number_pair(line, pair[0], pair[1], decimal_separator))
            return false;
    }
    return true;
}

class SurferTextDriver final : public GridDriver {
public:
    GridFormat format() const override { return GridFormat::surfer_text; }
    std::string_view name() const override { return "Surfer ASCII grid"; }
    std::string_view short_name() const override { return "Surfer ASCII"; }
    GridFileType file_type() const override { return {"Geosoft or Surfer Grid", "*.grd"}; }
    GridStatisticsRule statistics_rule() const override {
        return {.counts_as_blank = reaches_blank_threshold, .range = GridStatisticsRule::Range::header};
    }

    bool identify(const GridProbe& probe) const override {
        const auto head = grid_file_in_memory(probe.file.name(), {probe.head.begin(), probe.head.end()});
        TextSource source(*head, false);
        double pairs[4][2];
        return read_header(source, probe.options.header_decimal_separator, pairs);
    }

    GridLoad load(const std::shared_ptr<const GridFile>& file, TGridImport& grid,
                  const LoadOptions& options) const override {
        const std::string& name = file->name();
        TextSource source(*file, false);
        double pairs[4][2] = {};
        // The header the file was recognised by cannot be read again: a read
        // error, or the file changed since.
        if (!read_header(source, options.header_decimal_separator, pairs))
            return source.read_failed() ? refuse(grid, name, short_values_reason(source)) : GridLoad{};
        const std::int64_t columns = header_count(pairs[0][0]);
        const std::int64_t rows = header_count(pairs[0][1]);
        grid.format_kind = GridFormat::surfer_text;
        if (Status why = count_problem(columns, rows); !why) return refuse(grid, name, why.message());
        grid.nx = static_cast<std::uint32_t>(columns);
        grid.ny = static_cast<std::uint32_t>(rows);
        grid.xmin = pairs[1][0];
        grid.xmax = pairs[1][1];
        grid.ymin = pairs[2][0];
        grid.ymax = pairs[2][1];
        grid.zmin = pairs[3][0];
        grid.zmax = pairs[3][1];
        grid.derive_from_limits();
        if (Status why = geometry_problem(grid); !why) return refuse(grid, name, why.message());
        if (!holds_values(source.remaining_bytes() + 1, grid.nx, grid.ny, 2))
            return refuse(grid, name, grid_reason::short_data);
        // Text has no way to read nodes from the file later.
        GridLoad result = accept();
        if (decide_storage(grid, false, options, result) != TGridImport::Storage::in_memory) return result;

        // Values as floats, kept as written; one of at least blank_threshold
        // is blank.
        NodeStatistics stats;
        grid.blank_value = blank_threshold;
        const double blank = grid.blank_value;
        const TextValues read = read_text_values<float>(
            *file, source.position(), grid, false, options, options.node_statistics, [](float v) { return v; },
            [&](float v) {
                if (v >= blank)
                    ++stats.blanks;
                else
                    stats.add(v);
            });
        if (read.outcome == TextValues::Outcome::cancelled) return cancel(grid);
        if (read.outcome == TextValues::Outcome::refused) return refuse(grid, name, read.reason);
        if (options.node_statistics) stats.finish(grid);
        return result;
    }
};

}  // namespace

const GridDriver& surfer_text_driver() {
    static const SurferTextDriver driver;
    return driver;
}

}  // namespace crustdens
