// Text forms of numbers that the user sees.
#pragma once

#include <string>

namespace crustdens {

// The general form of the result boxes: at most 15 significant digits,
// trailing zeros dropped, `decimal_separator` as decimal mark, fixed notation
// for values from 1e-5 up to 15 integer digits, scientific ("1.5E-7") beyond.
std::string format_general(double value, char decimal_separator = '.');

}  // namespace crustdens
