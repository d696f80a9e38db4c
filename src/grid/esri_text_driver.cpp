// ESRI ASCII grid: keyword lines, then free-format values row after row from
// the north.  A value within 1e-6 of nodata_value is blank and stored as
// blank_marker.
//
// The header as the mapping tools write it (GDAL's AAIGrid, GMT's =ef) and
// as GDAL reads it: lines of a keyword and a number separated by any run of
// blanks, keywords in any case and any order, each at most once: ncols,
// nrows, xllcorner or xllcenter, yllcorner or yllcenter, cellsize or dx and
// dy (cells that are not square), and an optional nodata_value.  Other
// lines of a word and a number are passed over; the header ends at the
// first line that is neither (the first row of values).  Each value belongs
// to a cell of dx x dy: the grid is pixel-registered, its first node the
// centre of the south-west cell, which xllcenter/yllcenter give and whose
// corner xllcorner/yllcorner give, half a cell west and south of it.  NaN
// and infinite values, and values beyond the single-precision range, carry
// no height: they are blank too.
//
// The earlier reading (LoadOptions::legacy_esri_header): exactly the six
// lines ncols, nrows, xllcorner, yllcorner, cellsize, nodata_value in this
// order, fields split at single spaces, and xllcorner/yllcorner taken as
// the first node of a gridline-registered grid; values are stored as read
// unless they lie within 1e-6 of nodata_value.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "grid/grid_driver.hpp"
#include "grid/reader_support.hpp"
#include "grid/text_header.hpp"
#include "grid/text_numbers.hpp"
#include "grid/text_source.hpp"

namespace crustdens {

namespace {

using namespace grid_detail;

// ------------------------------------------------------------ earlier rule

// The six keyword lines, each with a number.
bool read_legacy_header(TextSource& source, char decimal_separator, double (&numbers)[6]) {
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

// ------------------------------------------------------- the tools' header

// The header's keywords.  The origin and the spacing each have two
// spellings, of which a header gives one.
enum Key { ncols, nrows, x_corner, x_centre, y_corner, y_centre, cellsize, dx, dy, nodata, key_count };
constexpr std::string_view key_names[key_count] = {"ncols",     "nrows",     "xllcorner", "xllcenter", "yllcorner",
                                                   "yllcenter", "cellsize",  "dx",        "dy",        "nodata_value"};

// Letters and digits of ASCII, whatever the process's locale.
constexpr bool is_letter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
constexpr bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
constexpr char lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool same_letters(std::string_view field, std::string_view lower_case) {
    if (field.size() != lower_case.size()) return false;
    for (std::size_t i = 0; i < field.size(); ++i)
        if (lower(field[i]) != lower_case[i]) return false;
    return true;
}

int find_key(std::string_view field) {
    for (int k = 0; k < key_count; ++k)
        if (same_letters(field, key_names[k])) return k;
    return -1;
}

// A keyword that this reader does not know, as the tools may add ("word
// number"): a letter, then letters, digits and underscores, and no number
// itself ("nan" and "inf" begin a row of values).
bool is_other_keyword(std::string_view field) {
    if (field.empty() || !is_letter(field[0])) return false;
    for (char ch : field)
        if (!is_letter(ch) && !is_digit(ch) && ch != '_') return false;
    double number = 0;
    return !parse_value(field, number);
}

struct EsriHeader {
    double numbers[key_count] = {};
    bool given[key_count] = {};
    std::int64_t data_begin = 0;  // file position of the first row of values
};

enum class HeaderRead {
    header,    // a complete header; data_begin is set
    not_esri,  // the file does not begin with an ESRI keyword line
    damaged,   // an ESRI header that cannot be read: `why`
    failed,    // reading the file failed
};

std::string no_number(Key key) {
    return "the " + std::string(key_names[key]) + " line of its header does not hold a number";
}

// The header lines up to the first row of values.  The first line that is
// not blank has to be one of this reader's keyword lines for the file to be
// an ESRI grid at all; after that, a keyword without a number, a keyword
// given twice or a required one missing damages the header.
HeaderRead read_header(TextSource& source, char decimal_separator, EsriHeader& header, std::string& why) {
    std::string line;
    std::vector<std::string_view> fields;
    bool keyword_seen = false;
    for (;;) {
        const std::int64_t line_start = source.position();
        if (!source.read_line(line, header_line_limit)) {
            if (source.read_failed()) return HeaderRead::failed;
            if (!keyword_seen) return HeaderRead::not_esri;  // empty or blank
            header.data_begin = line_start;  // the file ends after the header
            break;
        }
        header_fields(line, fields);
        if (fields.empty()) continue;  // a blank line
        const int key = find_key(fields[0]);
        if (key < 0) {
            if (!keyword_seen) return HeaderRead::not_esri;
            if (fields.size() == 2 && is_other_keyword(fields[0])) {
                double number = 0;
                if (parse_header_number(fields[1], decimal_separator, number)) continue;
            }
            header.data_begin = line_start;  // the first row of values
            break;
        }
        keyword_seen = true;
        // Fields after the number are passed over, as the earlier rule did.
        double number = 0;
        if (fields.size() < 2 || !parse_header_number(fields[1], decimal_separator, number)) {
            why = no_number(static_cast<Key>(key));
            return HeaderRead::damaged;
        }
        // The two spellings of an origin are one keyword given twice.
        const bool twice = header.given[key] || (key == x_corner && header.given[x_centre]) ||
                           (key == x_centre && header.given[x_corner]) ||
                           (key == y_corner && header.given[y_centre]) || (key == y_centre && header.given[y_corner]);
        if (twice) {
            why = key >= x_corner && key <= y_centre
                      ? std::string(key <= x_centre ? "its header gives xllcorner or xllcenter more than once"
                                                    : "its header gives yllcorner or yllcenter more than once")
                      : "its header gives " + std::string(key_names[key]) + " more than once";
            return HeaderRead::damaged;
        }
        header.given[key] = true;
        header.numbers[key] = number;
    }
    const bool* given = header.given;
    const char* missing = nullptr;
    if (!given[ncols])
        missing = "ncols";
    else if (!given[nrows])
        missing = "nrows";
    else if (!given[x_corner] && !given[x_centre])
        missing = "xllcorner or xllcenter";
    else if (!given[y_corner] && !given[y_centre])
        missing = "yllcorner or yllcenter";
    else if (!given[cellsize] && !(given[dx] && given[dy]))
        missing = "cellsize, or dx and dy";
    if (missing != nullptr) {
        why = std::string("its header has no ") + missing;
        return HeaderRead::damaged;
    }
    if (given[cellsize] && (given[dx] || given[dy])) {
        why = "its header gives both cellsize and dx or dy";
        return HeaderRead::damaged;
    }
    return HeaderRead::header;
}

// ------------------------------------------------------------------ driver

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
        if (probe.options.legacy_esri_header) {
            double numbers[6];
            return read_legacy_header(source, probe.options.header_decimal_separator, numbers);
        }
        // A damaged header is still this format's: the load names what is
        // wrong with it.  The probe's bytes may end inside a long header,
        // which the load then reads whole.
        EsriHeader header;
        std::string why;
        return read_header(source, probe.options.header_decimal_separator, header, why) != HeaderRead::not_esri;
    }

    GridLoad load(const std::shared_ptr<const GridFile>& file, TGridImport& grid,
                  const LoadOptions& options) const override {
        return options.legacy_esri_header ? load_legacy(file, grid, options) : load_header(file, grid, options);
    }

private:
    GridLoad load_legacy(const std::shared_ptr<const GridFile>& file, TGridImport& grid,
                         const LoadOptions& options) const {
        const std::string& name = file->name();
        grid.zmin = esri_range_seed;
        grid.zmax = -esri_range_seed;
        TextSource source(*file, true);
        double numbers[6] = {};
        // The header the file was recognised by cannot be read again: a read
        // error, or the file changed since.
        if (!read_legacy_header(source, options.header_decimal_separator, numbers))
            return source.read_failed() ? refuse(grid, name, short_values_reason(source)) : GridLoad{};
        const std::int64_t columns = header_count(numbers[0]);
        const std::int64_t rows = header_count(numbers[1]);
        grid.format_kind = GridFormat::esri_text;
        if (Status why = count_problem(columns, rows); !why) return refuse(grid, name, why.message());
        grid.nx = static_cast<std::uint32_t>(columns);
        grid.ny = static_cast<std::uint32_t>(rows);
        grid.xmin = numbers[2];
        grid.ymin = numbers[3];
        grid.dx = numbers[4];
        grid.dy = numbers[4];
        grid.pixel_registered = false;  // the nodes are the extent
        const double nodata = numbers[5];
        complete_geometry(grid);
        if (Status why = geometry_problem(grid); !why) return refuse(grid, name, why.message());
        // Every value takes at least one character and one separator.
        if (!holds_values(source.remaining_bytes() + 1, grid.nx, grid.ny, 2))
            return refuse(grid, name, grid_reason::short_data);
        const double low = nodata - 1e-6;
        const double high = nodata + 1e-6;
        return read_values(file, source.position(), grid, options,
                           [low, high](double v) { return low <= v && v <= high; });
    }

    GridLoad load_header(const std::shared_ptr<const GridFile>& file, TGridImport& grid,
                         const LoadOptions& options) const {
        const std::string& name = file->name();
        grid.zmin = esri_range_seed;
        grid.zmax = -esri_range_seed;
        TextSource source(*file, true);
        EsriHeader header;
        std::string why;
        switch (read_header(source, options.header_decimal_separator, header, why)) {
            case HeaderRead::header: break;
            // The header the file was recognised by is gone: the file
            // changed since.
            case HeaderRead::not_esri: return GridLoad{};
            case HeaderRead::damaged: return refuse(grid, name, why);
            case HeaderRead::failed: return refuse(grid, name, short_values_reason(source));
        }
        const double* n = header.numbers;
        const bool* given = header.given;
        const std::int64_t columns = header_count(n[ncols]);
        const std::int64_t rows = header_count(n[nrows]);
        grid.format_kind = GridFormat::esri_text;
        if (Status problem = count_problem(columns, rows); !problem) return refuse(grid, name, problem.message());
        grid.nx = static_cast<std::uint32_t>(columns);
        grid.ny = static_cast<std::uint32_t>(rows);
        grid.dx = given[cellsize] ? n[cellsize] : n[dx];
        grid.dy = given[cellsize] ? n[cellsize] : n[dy];
        // The nodes are the cells' centres.
        grid.pixel_registered = true;
        grid.xmin = given[x_centre] ? n[x_centre] : n[x_corner] + 0.5 * grid.dx;
        grid.ymin = given[y_centre] ? n[y_centre] : n[y_corner] + 0.5 * grid.dy;
        complete_geometry(grid);
        if (Status problem = geometry_problem(grid); !problem) return refuse(grid, name, problem.message());
        // The bytes from the first row of values on; every value takes at
        // least one character and one separator.
        const std::int64_t values_bytes = source.remaining_bytes() + (source.position() - header.data_begin);
        if (!holds_values(values_bytes + 1, grid.nx, grid.ny, 2)) return refuse(grid, name, grid_reason::short_data);
        // Without nodata_value only the values that carry no height are
        // blank (NaN compares false with the limits).
        const double blank_value = given[nodata] ? n[nodata] : std::numeric_limits<double>::quiet_NaN();
        const double low = blank_value - 1e-6;
        const double high = blank_value + 1e-6;
        return read_values(file, header.data_begin, grid, options, [low, high](double v) {
            // Not finite in single precision: NaN, infinite or beyond the
            // float range (one comparison, false for NaN).
            const bool height = std::fabs(static_cast<float>(v)) <= std::numeric_limits<float>::max();
            return !height || (low <= v && v <= high);
        });
    }

    // x_extent, xmax, y_extent and ymax from nx, ny, xmin, ymin, dx and dy.
    static void complete_geometry(TGridImport& grid) {
        grid.x_extent = static_cast<double>(grid.nx - 1u) * grid.dx;
        grid.xmax = grid.xmin + grid.x_extent;
        grid.y_extent = static_cast<double>(grid.ny - 1u) * grid.dy;
        grid.ymax = grid.ymin + grid.y_extent;
    }

    // The values from `data_begin` on, as doubles: one for which
    // `blank(value)` holds is blank, stored as blank_marker and counted
    // among the blanks; the others are kept in single precision and give
    // the range and the statistics.
    template <typename Blank>
    static GridLoad read_values(const std::shared_ptr<const GridFile>& file, std::int64_t data_begin,
                                TGridImport& grid, const LoadOptions& options, Blank blank) {
        const std::string& name = file->name();
        // Text has no way to read nodes from the file later.
        GridLoad result = accept();
        if (decide_storage(grid, false, options, result) != TGridImport::Storage::in_memory) return result;

        NodeStatistics stats;
        double zmin = grid.zmin;
        double zmax = grid.zmax;
        const TextValues read = read_text_values<double>(
            *file, data_begin, grid, true, options, options.node_statistics,
            [blank](double v) { return blank(v) ? blank_marker : static_cast<float>(v); },
            [&](double v) {
                if (blank(v)) {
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
