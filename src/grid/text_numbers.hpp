// Number conversion for text grids, independent of the process's locale.
#pragma once

#include <charconv>
#include <cstddef>
#include <limits>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace crustdens::grid_detail {

// Sign of the result when a number lies beyond the range of T: +1 when its
// magnitude is too large, -1 when too small (it underflows to zero).
inline int out_of_range_direction(std::string_view digits) {
    const auto e = digits.find_first_of("eE");
    if (e != std::string_view::npos) return (e + 1 < digits.size() && digits[e + 1] == '-') ? -1 : +1;
    std::size_t i = 0;
    while (i < digits.size() && digits[i] == '0') ++i;
    return (i < digits.size() && digits[i] == '.') ? -1 : +1;
}

// A free-format node value: an optional sign, digits with an optional point
// and an optional exponent.  The whole token must be the number.  Values
// beyond the type's range become infinite or zero, as the C library's
// conversions give them.
template <typename T>
bool parse_value(std::string_view token, T& out) {
    const char* b = token.data();
    const char* e = b + token.size();
    // Whole numbers of up to 15 digits, the common case in relief grids, are
    // exact in an int64_t; one conversion rounds them as from_chars would.
    {
        const char* p = b;
        const bool minus = p != e && *p == '-';
        if (p != e && (*p == '-' || *p == '+')) ++p;
        const std::ptrdiff_t digits = e - p;
        if (digits > 0 && digits <= 15) {
            std::int64_t whole = 0;
            for (; p != e; ++p) {
                const unsigned d = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
                if (d > 9) break;
                whole = whole * 10 + d;
            }
            if (p == e) {
                out = static_cast<T>(minus ? -whole : whole);
                if (minus && whole == 0) out = -out;  // "-0" keeps its sign
                return true;
            }
        }
    }
    if (b != e && *b == '+') {
        ++b;
        if (b != e && (*b == '-' || *b == '+')) return false;
    }
    const auto [p, ec] = std::from_chars(b, e, out, std::chars_format::general);
    if (p != e || b == e) return false;
    if (ec == std::errc()) return true;
    if (ec != std::errc::result_out_of_range) return false;
    const bool negative = *b == '-';
    const std::string_view digits(negative ? b + 1 : b, static_cast<std::size_t>(e - b) - (negative ? 1 : 0));
    const T magnitude = out_of_range_direction(digits) > 0 ? std::numeric_limits<T>::infinity() : T(0);
    out = negative ? -magnitude : magnitude;
    return true;
}

// A header number in the user's decimal separator; an exponent is allowed.
bool parse_header_number(std::string_view field, char decimal_separator, double& out);

// Truncation toward zero of a header count, clamped to the 64-bit range
// (not a number gives -1, which no grid accepts).
std::int64_t header_count(double number);

}  // namespace crustdens::grid_detail
