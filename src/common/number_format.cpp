/*
 * Lets std::to_chars round the number once, then only rearranges the digits it wrote, so neither
 * the digits nor the decimal mark depend on the locale. The exponent after rounding picks fixed or
 * scientific layout; NaN, infinities and zero leave through returns of their own.
 */
#include "common/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace crustdens {

std::string format_general(double value, char decimal_separator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // Round to 15 significant digits first; the notation depends on the
    // rounded value's decimal exponent.
    char digits[64];
    // Precision 14 means one digit before the point and 14 after it. Rounding can raise the
    // exponent: 999999999999999.9 becomes 1.00000000000000e+15 and so prints as "1E15", not in
    // fixed notation.
    const auto sci = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, 14);
    const std::string_view text(digits, static_cast<std::size_t>(sci.ptr - digits));
    const std::size_t e = text.find('e');
    // atoi takes the sign and the padding of texts such as "+15" or "-07".
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    std::string mantissa(text.substr(0, e));  // "-d.dddddddddddddd"
    const bool negative = mantissa.front() == '-';
    if (negative) mantissa.erase(0, 1);
    std::string significant = mantissa.substr(0, 1) + mantissa.substr(2);  // 15 digits
    while (significant.size() > 1 && significant.back() == '0') significant.pop_back();

    std::string out = negative ? "-" : "";
    // Negative zero also ends here, so its "-" is dropped.
    if (value == 0) return "0";
    if (exponent >= -5 && exponent < 15) {
        // Fixed notation.
        if (exponent < 0) {
            out += '0';
            out += decimal_separator;
            // For 0.00123 the exponent is -3, which puts two zeros before "123".
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += significant;
        } else {
            const std::size_t integer_digits = static_cast<std::size_t>(exponent) + 1;
            if (significant.size() <= integer_digits) {
                out += significant;
                // Restores trailing zeros stripped above: 1200 has "12" left and four integer
                // digits, so two are appended.
                out.append(integer_digits - significant.size(), '0');
            } else {
                out += significant.substr(0, integer_digits);
                out += decimal_separator;
                out += significant.substr(integer_digits);
            }
        }
        return out;
    }
    out += significant.substr(0, 1);
    if (significant.size() > 1) {
        out += decimal_separator;
        out += significant.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
    return out;
}

}  // namespace crustdens
