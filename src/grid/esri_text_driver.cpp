// ESRI ASCII grid: six keyword lines (ncols, nrows, xllcorner, yllcorner,
// cellsize, nodata_value, in this order, keywords in any case), then
// free-format values row after row from the north.  A value within 1e-6 of
// nodata_value is blank and stored as blank_marker.
#include <cctype>
#include <string>

#include "grid/grid_driver.hpp"
#include "grid/reader_support.hpp"
#include "grid/text_header.hpp"
#include "grid/text_numbers.hpp"
#include "grid/text_source.hpp"

namespace crustdens {

namespace {

using namespace grid_detail;

// The six keyword lines, each with a number.
bool read_header(TextSource& source, char decimal_separator, double (&numbers)[6]) {
    static constexpr const char* keywords[6] = {"ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value"};
    std::string line, keyword;
    for (int i = 0; i < 6; ++i) {
        if (!source.read_line(line, header_line_limit) ||
            !parse_keyword_line(line, keyword, numbers[i], decimal_separator))
            return false;
        for (char& ch : keyword) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (keyword != keywords[i]) return false;
    }
    return true;
}

class EsriTextDriver final : public GridDriver {
public:
    GridFormat format() const override { return GridFormat::esri_text; }
    std::string_view name() const override { return "ESRI ASCII grid"; }
    std::string_view short_name() const override { return "ESRI ASCII"; }
    GridFileType file_type() const override { return {"ESRI ASCII Grid", "*.asc"}; }
    GridStatisticsRule statistics_rule() const override {
        return {.counts_as_blank = is_blank_marker, .range = GridStatisticsRule::Range::values,
                .seed = esri_range_seed};
    }

    bool identify(const GridProbe& probe) const override {
        const auto head = grid_file_in_memory(probe.file.name(), {probe.head.begin(), probe.head.end()});
        TextSource source(*head, true);
        double numbers[6];
        return read_header(source, probe.options.header_decimal_separator, numbers);
    }

    GridLoad load(const std::shared_ptr<const GridFile>& file, TGridImport& grid,
                  const LoadOptions& options) const override {
        const std::string& name = file->name();
        grid.zmin = esri_range_seed;
        grid.zmax = -esri_range_seed;
        TextSource source(*file, true);
        double numbers[6] = {};
        // The header the file was recognised by cannot be read again: a read
        // error, or the file changed since.
        if (!read_header(source, options.header_decimal_separator, numbers))
            return source.read_failed() ? refuse(grid, name, short_values_reason(source)) : GridLoad{};
        const std::int64_t columns = header_count(numbers[0]);
        const std::int64_t rows = header_count(numbers[1]);
        grid.format_kind = GridFormat::esri_text;
        if (const char* why = count_problem(columns, rows)) return refuse(grid, name, why);
        grid.nx = static_cast<std::uint32_t>(columns);
        grid.ny = static_cast<std::uint32_t>(rows);
        grid.xmin = numbers[2];
        grid.ymin = numbers[3];
        grid.dx = numbers[4];
        grid.dy = numbers[4];
        const double nodata = numbers[5];
        grid.x_extent = static_cast<double>(grid.nx - 1u) * grid.dx;
        grid.xmax = grid.xmin + grid.x_extent;
        grid.y_extent = static_cast<double>(grid.ny - 1u) * grid.dy;
        grid.ymax = grid.ymin + grid.y_extent;
        if (const char* why = geometry_problem(grid)) return refuse(grid, name, why);
        // Every value takes at least one character and one separator.
        if (!holds_values(source.remaining_bytes() + 1, grid.nx, grid.ny, 2))
            return refuse(grid, name, reason::short_data);
        // Text has no way to read nodes from the file later.
        GridLoad result = accept();
        if (decide_storage(grid, false, options, result) != TGridImport::Storage::in_memory) return result;

        // Values as doubles; one within 1e-6 of nodata_value is blank.
        NodeStatistics stats;
        const double low = nodata - 1e-6;
        const double high = nodata + 1e-6;
        double zmin = grid.zmin;
        double zmax = grid.zmax;
        const TextValues read = read_text_values<double>(
            *file, source.position(), grid, true, options, options.node_statistics,
            [low, high](double v) { return low <= v && v <= high ? blank_marker : static_cast<float>(v); },
            [&](double v) {
                if (low <= v && v <= high) {
                    ++stats.blanks;
                } else {
                    if (v < zmin) zmin = v;
                    if (v > zmax) zmax = v;
                    stats.add(v);
                }
            });
        if (read.outcome == TextValues::Outcome::cancelled) return cancel(grid);
        if (read.outcome == TextValues::Outcome::refused) return refuse(grid, name, read.reason);
        if (!options.node_statistics) return result;
        grid.zmin = zmin;
        grid.zmax = zmax;
        grid.z_extent = zmax - zmin;
        stats.finish(grid);
        return result;
    }
};

}  // namespace

const GridDriver& esri_text_driver() {
    static const EsriTextDriver driver;
    return driver;
}

}  // namespace crustdens
