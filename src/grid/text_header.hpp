// The header lines of the text grid formats (Surfer ASCII, ESRI ASCII).
// Fields are separated by single spaces; numbers use `decimal_separator` and
// may have an exponent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
}  // namespace grid_detail

}  // namespace crustdens
