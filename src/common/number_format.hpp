// Text forms of numbers, the same in every locale.
#pragma once

#include <charconv>
#include <string>

namespace crustdens {

// The shortest text that reads back as the same double ("0.1", "1e+300",
// "-0", "inf", "nan"): what a file or a message records of a number that
// has to be taken back exactly.
inline std::string shortest_text(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The general form of the result boxes: at most 15 significant digits,
// trailing zeros dropped, `decimal_separator` as decimal mark, fixed notation
// for values from 1e-5 up to 15 integer digits, scientific ("1.5E-7") beyond.
std::string format_general(double value, char decimal_separator = '.');

// A height in the messages about a grid's range: six significant digits,
// the shortest general notation ("-7.47322", "9.96921e+36").
inline std::string height_text(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

}  // namespace crustdens
