/*
 * Turns header lines of text grids into fields and numbers. The two line parsers cut at single
 * spaces through split_two and convert with parse_header_number, which puts the user's decimal
 * separator into the form parse_value reads. header_fields only splits, at runs of blanks, and
 * header_count makes an integer of a number already parsed.
 */
#include "grid/text_header.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "grid/text_numbers.hpp"

namespace crustdens {

namespace grid_detail {

bool parse_header_number(std::string_view field, char decimal_separator, double& out) {
    if (field.empty()) return false;
    std::string text(field);
    if (decimal_separator != '.') {
        // With ',' as separator "1,5" becomes "1.5", while "1.5" is refused rather than read as a
        // number. `out` changes only on success.
        if (text.find('.') != std::string::npos) return false;
        for (char& ch : text)
            if (ch == decimal_separator) ch = '.';
    }
    double value = 0.0;
    if (!parse_value(text, value)) return false;
    out = value;
    return true;
}

void header_fields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t at = 0;
    for (;;) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) return;
        // The last field has no blank after it; the search then gives npos, which min turns into
        // the line's length.
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
}

std::int64_t header_count(double number) {
    if (std::isnan(number)) return -1;
    // Converting a double outside the 64-bit range is undefined, so the limits sit just inside it.
    if (number >= 9.2e18) return INT64_MAX;
    if (number <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(number);  // truncates toward zero
}

}  // namespace grid_detail

namespace {

using namespace grid_detail;

// The first two fields of a line split at every single space.
int split_two(std::string_view line, std::string_view& first, std::string_view& second) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return 1;
    first = line.substr(0, space);
    const auto rest = line.substr(space + 1);
    // Two spaces in a row give an empty second field, which parse_header_number refuses. Anything
    // after a third field's space is ignored: "1 2 3" gives 1 and 2.
    second = rest.substr(0, rest.find(' '));
    return 2;
}

}  // namespace

bool parse_keyword_line(std::string_view line, std::string& keyword, double& number, char decimal_separator) {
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
    if (length > 0 && line[length - 1] == '\n') {
        line.remove_suffix(1);
        if (length > 1 && line[length - 2] == '\r') line.remove_suffix(1);
    }
    std::string_view a, b;
    if (split_two(line, a, b) < 2) return false;
    // Parsed into locals so that a half-good line such as "5 abc" leaves both results at 0.
    double x = 0.0, y = 0.0;
    if (!parse_header_number(a, decimal_separator, x) || !parse_header_number(b, decimal_separator, y))
        return false;
    first = x;
    second = y;
    return true;
}

}  // namespace crustdens
