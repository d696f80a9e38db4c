#include "app/output_format.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace crustdens {

namespace {

constexpr std::uint64_t powers_of_ten[] = {1,         10,         100,         1000,         10000,
                                           100000,    1000000,    10000000,    100000000,    1000000000};
constexpr int most_fast_decimals = 9;

// The fixed-point text of a finite `value` below 1e15 in magnitude with
// `decimals` (0 .. 9) digits after the point: the exact binary value rounded
// to that many decimals, half to even, as to_chars (and printf) round it.
// With value = m * 2^e (m an integer below 2^53; e < 0 in this range), the
// scaled value m * 10^decimals * 2^e is an integer below 2^83 shifted right
// by -e bits: the bits shifted out decide the rounding exactly.
char* fixed_text(char* out, double value, int decimals) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto exponent_field = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int shift = 1074;  // subnormal: m * 2^-1074
    if (exponent_field != 0) {
        m |= std::uint64_t{1} << 52;
        shift = 1075 - exponent_field;
    }
    using Wide = unsigned __int128;
    const Wide scaled = static_cast<Wide>(m) * powers_of_ten[decimals];
    Wide q = 0;
    if (shift < 128) {
        q = scaled >> shift;
        const Wide rest = scaled - (q << shift);
        const Wide half = Wide{1} << (shift - 1);
        if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    }  // else below 2^-44 after scaling: rounds to 0
    if (bits >> 63) *out++ = '-';
    if (q >> 64 == 0) {
        // The digits of the scaled integer, the point before the last
        // `decimals` of them, zeros before them when there are fewer.
        char digits[20];
        const char* digits_end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(q)).ptr;
        const auto count = static_cast<int>(digits_end - digits);
        const int whole_digits = count - decimals;
        if (whole_digits > 0) {
            std::memcpy(out, digits, static_cast<std::size_t>(whole_digits));
            out += whole_digits;
        } else {
            *out++ = '0';
        }
        if (decimals > 0) {
            *out++ = '.';
            for (int k = whole_digits; k < 0; ++k) *out++ = '0';
            const int first = whole_digits > 0 ? whole_digits : 0;
            std::memcpy(out, digits + first, static_cast<std::size_t>(count - first));
            out += count - first;
        }
        return out;
    }
    const std::uint64_t unit = powers_of_ten[decimals];
    const auto whole = static_cast<std::uint64_t>(q / unit);
    auto fraction = static_cast<std::uint64_t>(q % unit);
    out = std::to_chars(out, out + 20, whole).ptr;
    if (decimals > 0) {
        *out++ = '.';
        for (int k = decimals - 1; k >= 0; --k) {
            out[k] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        out += decimals;
    }
    return out;
}

}  // namespace

void append_fixed(std::string& out, double value, int width, int decimals) {
    // 309 integer digits, a sign, a point and the decimals fit.
    char text[400];
    char* end;
    if (std::abs(value) < 1e15 && decimals >= 0 && decimals <= most_fast_decimals) {
        end = fixed_text(text, value, decimals);
    } else {
        end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    }
    const int length = static_cast<int>(end - text);
    if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
    out.append(text, end);
}

void append_data_header(std::string& out) {
    out += "       Lon[deg]        Lat[deg]    bot_water         Dens\n";
}

void append_data_line(std::string& out, double lon, double lat, double bot_water, double density) {
    append_fixed(out, lon, 15, 8);
    out += ' ';
    append_fixed(out, lat, 15, 8);
    out += ' ';
    append_fixed(out, bot_water, 12, 3);
    out += ' ';
    append_fixed(out, density, 12, 3);
    out += '\n';
}

void append_volume_header(std::string& out) {
    out += "    \t LON[deg]       LAT[deg]";
    for (const LayerInfo& info : layer_table) out += info.volume_header;
    for (const LayerInfo& info : layer_table) out += info.area_header;
    out += '\n';
}

void append_volume_line(std::string& out, double lon, double lat, const std::array<double, layer_count>& volumes,
                        const std::array<double, layer_count>& areas) {
    append_fixed(out, lon, 15, 8);
    out += ' ';
    append_fixed(out, lat, 15, 8);
    for (double v : volumes) {
        out += ' ';
        append_fixed(out, v, 20, 1);
    }
    for (double a : areas) {
        out += ' ';
        append_fixed(out, a, 20, 1);
    }
    out += '\n';
}

}  // namespace crustdens
