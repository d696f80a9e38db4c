// The header lines of the text grid formats (Surfer ASCII, ESRI ASCII).
// parse_keyword_line and parse_number_pair separate fields by single
// spaces; header_fields by any run of blanks.  Numbers use
// `decimal_separator` and may have an exponent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace crustdens {

// "KEYWORD NUMBER" (ESRI ASCII); a line feed at the end is dropped.
bool parse_keyword_line(std::string_view line, std::string& keyword, double& number,
                        char decimal_separator = '.');
// "NUMBER NUMBER" (Surfer ASCII); a line feed at the end, with a carriage
// return before it, is dropped.
bool parse_number_pair(std::string_view line, double& first, double& second,
                       char decimal_separator = '.');

namespace grid_detail {
// Header lines are read with a limit of 126 characters; the rest of a longer
// line is the next line.
inline constexpr std::size_t header_line_limit = 126;

// The fields of a header line, separated by runs of spaces and tabs; blanks
// before the first and after the last field, and the line end (a line feed,
// with a carriage return before it), are no part of any field.  `fields`
// is replaced; its views point into `line`.
void header_fields(std::string_view line, std::vector<std::string_view>& fields);
}  // namespace grid_detail

}  // namespace crustdens
