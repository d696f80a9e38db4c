// The two text grid formats: Surfer ASCII (DSAA) and ESRI ASCII.
#include <cctype>
#include <cmath>
#include <string>

#include "grid/reader_support.hpp"
#include "grid/readers.hpp"
#include "grid/text_numbers.hpp"
#include "grid/text_source.hpp"

namespace crustdens {

namespace grid_detail {

// With a separator other than a point, a point in the field is refused, and the separator is then
// turned into a point for parse_value. With a comma, "1,5" gives 1.5 and "1.5" fails. out changes
// only on success.
bool parse_header_number(std::string_view field, char decimal_separator, double& out) {
    if (field.empty()) return false;
    std::string text(field);
    if (decimal_separator != '.') {
        if (text.find('.') != std::string::npos) return false;
        for (char& ch : text)
            if (ch == decimal_separator) ch = '.';
    }
    double value = 0.0;
    if (!parse_value(text, value)) return false;
    out = value;
    return true;
}

// Counts arrive as doubles, and converting one outside the 64-bit range is undefined in C++, so
// large values are clamped first; the bound 9.2e18 lies just below 2^63. NaN becomes -1, which
// cannot pass for a node count. 10.9 gives 10.
std::int64_t header_count(double number) {
    if (std::isnan(number)) return -1;
    if (number >= 9.2e18) return INT64_MAX;
    if (number <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(number);  // truncates toward zero
}

}  // namespace grid_detail

namespace {

using namespace grid_detail;

// Header lines are read with a limit of 126 characters.
constexpr std::size_t header_line_limit = 126;

// The first two fields of a line split at every single space.
int split_two(std::string_view line, std::string_view& first, std::string_view& second) {
    // Two spaces in a row enclose an empty field: "ncols  100" gives "ncols" and "", which
    // parse_header_number then refuses. Anything after the second field is ignored. Without a
    // space the result is 1 and both outputs stay as they were.
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return 1;
    first = line.substr(0, space);
    const auto rest = line.substr(space + 1);
    second = rest.substr(0, rest.find(' '));
    return 2;
}

}  // namespace

bool parse_keyword_line(std::string_view line, std::string& keyword, double& number, char decimal_separator) {
    // Both outputs are cleared first, and the keyword is assigned only once the number has parsed,
    // so a failed line leaves an empty keyword and 0.
    number = 0.0;
    keyword.clear();
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string_view first, second;
    if (split_two(line, first, second) < 2) return false;
    if (!parse_header_number(second, decimal_separator, number)) return false;
    keyword.assign(first);
    return true;
}

bool parse_number_pair(std::string_view line, double& first, double& second, char decimal_separator) {
    first = 0.0;
    second = 0.0;
    const std::size_t length = line.size();
    // A carriage return is dropped only in front of a newline. length keeps the original size: in
    // "1 2\\r\\n" it is 5, so the newline is at index 4 and the carriage return at index 3.
    if (length > 0 && line[length - 1] == '\n') {
        line.remove_suffix(1);
        if (length > 1 && line[length - 2] == '\r') line.remove_suffix(1);
    }
    std::string_view a, b;
    if (split_two(line, a, b) < 2) return false;
    // Both fields are parsed into locals before either output is set, so a bad second number
    // leaves the pair at 0, 0 and not half filled.
    double x = 0.0, y = 0.0;
    if (!parse_header_number(a, decimal_separator, x) || !parse_header_number(b, decimal_separator, y))
        return false;
    first = x;
    second = y;
    return true;
}

int read_esri_text(TGridImport& grid, const std::string& file_name, MessageSink& messages) {
    // The range starts inside out so that ordinary values replace both ends. It is set before the
    // file is opened, so these two fields change even when the file is then declined.
    grid.zmin = esri_range_seed;
    grid.zmax = -esri_range_seed;
    FileGuard file(open_grid_file(file_name, messages));
    if (file.get() < 0) return reader_not_accepted;
    TextSource source(file.get(), true);

    // The six header lines must come in exactly this order, since the index of the keyword is also
    // the index of its number: numbers[4] is the cell size and numbers[5] the no-data value.
    static constexpr const char* keywords[6] = {"ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value"};
    std::string line, keyword;
    double numbers[6] = {};
    for (int i = 0; i < 6; ++i) {
        // A missing line, an unreadable number or another keyword means that this is not an ESRI
        // text grid, so the file is declined without a reason.
        if (!source.read_line(line, header_line_limit) ||
            !parse_keyword_line(line, keyword, numbers[i], grid.header_decimal_separator))
            return reader_not_accepted;
        // std::tolower is undefined for negative values other than EOF, so each char goes through
        // unsigned char first.
        for (char& ch : keyword) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (keyword != keywords[i]) return reader_not_accepted;
    }
    const std::int64_t columns = header_count(numbers[0]);
    const std::int64_t rows = header_count(numbers[1]);
    grid.format_kind = grid_format::esri_text;
    if (const char* why = count_problem(columns, rows)) return unusable(grid, file_name, why, messages);
    grid.nx = static_cast<std::uint32_t>(columns);
    grid.ny = static_cast<std::uint32_t>(rows);
    grid.xmin = numbers[2];
    grid.ymin = numbers[3];
    grid.dx = numbers[4];
    grid.dy = numbers[4];
    const double nodata = numbers[5];
    // n nodes span n - 1 cells: 11 columns at 0.5 from xmin = 20 give an extent of 5 and xmax =
    // 25. The counts are unsigned here, so they must have passed count_problem, or 0 - 1 would
    // wrap round.
    grid.x_extent = static_cast<double>(grid.nx - 1u) * grid.dx;
    grid.xmax = grid.xmin + grid.x_extent;
    grid.y_extent = static_cast<double>(grid.ny - 1u) * grid.dy;
    grid.ymax = grid.ymin + grid.y_extent;
    if (const char* why = geometry_problem(grid)) return unusable(grid, file_name, why, messages);
    // Every value takes at least one character and one separator.
    if (!holds_values(source.remaining_bytes() + 1, grid.nx, grid.ny, 2))
        return unusable(grid, file_name, reason::short_data, messages);
    // Unlike the binary readers, this one has no header-only result: text values have no fixed
    // length, so a node's place in the file cannot be computed. Without storage the grid is
    // refused.
    if (!grid.prepare_storage(messages)) return unusable(grid, file_name, reason::short_data, messages);

    NodeStatistics stats;
    // The no-data value is matched within a millionth, ends included: with -9999, a value of
    // -9999.0000005 is blank and -9998.99 is not. For a very large no-data value such as 1e30 the
    // margin vanishes in rounding, and the test becomes one of equality.
    const double low = nodata - 1e-6;
    const double high = nodata + 1e-6;
    double zmin = grid.zmin;
    double zmax = grid.zmax;
    // ESRI text grids list their northernmost row first, hence true here where the other readers,
    // whose rows start in the south, pass false.
    RowBlock block(grid, true);
    const std::uint32_t nx = grid.nx;
    for (std::uint32_t k = 0; k < grid.ny; ++k) {
        float* row = block.next_row();
        for (std::uint32_t c = 0; c < nx; ++c) {
            // Nodes are counted by tokens, not by lines, so the layout of the text does not decide
            // where a grid row ends. An empty token means that the text ran out before nx * ny
            // values.
            const std::string_view token = source.next_token();
            if (token.empty()) return unusable(grid, file_name, reason::short_data, messages);
            double v;
            if (!parse_value(token, v)) return unusable(grid, file_name, reason::not_a_number, messages);
            if (low <= v && v <= high) {
                row[c] = blank_marker;
                ++stats.blanks;
            } else {
                // Range and statistics use the parsed double; only the stored node is rounded to
                // float.
                if (v < zmin) zmin = v;
                if (v > zmax) zmax = v;
                row[c] = static_cast<float>(v);
                stats.add(v);
            }
        }
        block.commit();
    }
    block.flush();
    // The header has no height range, so it comes from the nodes alone, blanks excluded.
    grid.zmin = zmin;
    grid.zmax = zmax;
    grid.z_extent = zmax - zmin;
    stats.finish(grid);
    return reader_accepted;
}

int read_surfer_text(TGridImport& grid, const std::string& file_name, MessageSink& messages) {
    FileGuard file(open_grid_file(file_name, messages));
    if (file.get() < 0) return reader_not_accepted;
    TextSource source(file.get(), false);
    std::string line;
    // Only the first four characters are compared, so anything after the mark is ignored; a
    // shorter line compares unequal and the file is declined.
    if (!source.read_line(line, header_line_limit) || line.compare(0, 4, "DSAA") != 0)
        return reader_not_accepted;
    double pairs[4][2] = {};
    // The four lines are, in order, the counts, the x limits, the y limits and the height limits.
    // A line that does not parse as a pair declines the file.
    for (auto& pair : pairs) {
        if (!source.read_line(line, header_line_limit) ||
            !parse_number_pair(line, pair[0], pair[1], grid.header_decimal_separator))
            return reader_not_accepted;
    }
    const std::int64_t columns = header_count(pairs[0][0]);
    const std::int64_t rows = header_count(pairs[0][1]);
    grid.format_kind = grid_format::surfer_text;
    if (const char* why = count_problem(columns, rows)) return unusable(grid, file_name, why, messages);
    grid.nx = static_cast<std::uint32_t>(columns);
    grid.ny = static_cast<std::uint32_t>(rows);
    grid.xmin = pairs[1][0];
    grid.xmax = pairs[1][1];
    grid.ymin = pairs[2][0];
    grid.ymax = pairs[2][1];
    grid.zmin = pairs[3][0];
    grid.zmax = pairs[3][1];
    // As in the binary Surfer 6 format, only limits are given, so the spacing can be derived only
    // after the counts and limits are set.
    grid.derive_from_limits();
    if (const char* why = geometry_problem(grid)) return unusable(grid, file_name, why, messages);
    // The 1 is added because the last value needs no separator after it: "1 2 3 4" is 7 bytes, yet
    // holds the four values of a 2 x 2 grid at 2 bytes each.
    if (!holds_values(source.remaining_bytes() + 1, grid.nx, grid.ny, 2))
        return unusable(grid, file_name, reason::short_data, messages);
    if (!grid.prepare_storage(messages)) return unusable(grid, file_name, reason::short_data, messages);

    NodeStatistics stats;
    grid.blank_value = blank_threshold;
    const double blank = grid.blank_value;
    RowBlock block(grid, false);
    const std::uint32_t nx = grid.nx;
    for (std::uint32_t r = 0; r < grid.ny; ++r) {
        float* row = block.next_row();
        for (std::uint32_t c = 0; c < nx; ++c) {
            const std::string_view token = source.next_token();
            if (token.empty()) return unusable(grid, file_name, reason::short_data, messages);
            // Values are parsed directly as floats, so the statistics see the same
            // single-precision number that is stored in the node.
            float v;
            if (!parse_value(token, v)) return unusable(grid, file_name, reason::not_a_number, messages);
            row[c] = v;
            // A blank is counted but stays in the row as written. No range is kept in this loop;
            // the header's zmin and zmax stand.
            if (v >= blank)
                ++stats.blanks;
            else
                stats.add(v);
        }
        block.commit();
    }
    block.flush();
    stats.finish(grid);
    return reader_accepted;
}

}  // namespace crustdens
