#include "app/output_format.hpp"

#include <algorithm>
#include <array>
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

// "00" to "99", the two digits of each number below 100.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The fixed-point text of a finite `value` below 1e15 in magnitude with
// `decimals` (0 .. 9) digits after the point, written backwards so as to end
// just before `end`: the exact binary value rounded to that many decimals,
// half to even, as to_chars (and printf) round it.  With value = m * 2^e (m
// an integer below 2^53; e < 0 in this range), the scaled value
// m * 10^decimals * 2^e is an integer below 2^83 shifted right by -e bits:
// the bits shifted out decide the rounding exactly.  Returns the text's
// first character, or nullptr when the rounded scaled value does not fit in
// 64 bits (nothing written; to_chars then forms the text).
char* fixed_text_before(char* end, double value, int decimals) {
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
    if (q >> 64 != 0) return nullptr;
    auto n = static_cast<std::uint64_t>(q);
    char* p = end;
    // The decimals (zeros where n runs out), the point, the whole part; two
    // digits at a time where there are two.
    const auto two_digits = [&p](std::uint64_t pair) {
        p -= 2;
        std::memcpy(p, digit_pairs + 2 * pair, 2);
    };
    int k = decimals;
    if (k % 2 != 0) {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
        --k;
    }
    for (; k > 0; k -= 2) {
        two_digits(n % 100);
        n /= 100;
    }
    if (decimals > 0) *--p = '.';
    while (n >= 100) {
        two_digits(n % 100);
        n /= 100;
    }
    if (n >= 10) {
        two_digits(n);
    } else {
        *--p = static_cast<char>('0' + n);
    }
    if (bits >> 63) *--p = '-';
    return p;
}

}  // namespace

void append_fixed(std::string& out, double value, int width, int decimals) {
    // 309 integer digits, a sign, a point and the decimals fit.
    char text[400];
    // The short form, right-aligned in the buffer's end: at most 26
    // characters, and the padding in front.
    if (std::abs(value) < 1e15 && decimals >= 0 && decimals <= most_fast_decimals && width <= 64) {
        char* const end = text + sizeof text;
        if (char* p = fixed_text_before(end, value, decimals); p != nullptr) {
            // 64 spaces before the text (the buffer has room), of which the
            // width takes what it needs.
            std::memset(p - 64, ' ', 64);
            if (end - p < width) p = end - width;
            out.append(p, end);
            return;
        }
    }
    char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    const int length = static_cast<int>(end - text);
    if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
    out.append(text, end);
}

namespace {

struct Field {
    double value;
    int width, decimals;
};

// Whether the short form of `field` fits its width however it rounds: at
// most width - 3 - decimals whole digits before rounding leaves room for a
// carry into one more, the point and a sign; and the scaled value stays
// below 10^19, within 64 bits.
bool fits_width(const Field& field) {
    constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
    const int whole = field.width - 3 - field.decimals;
    return field.decimals >= 0 && field.decimals <= most_fast_decimals && whole >= 0 && field.width <= 22 &&
           std::abs(field.value) < std::min(1e15, powers[whole]);
}

// The fields separated by single spaces and the line end, as append_fixed
// forms each field.  When every field fits its width, the line is made in a
// buffer of spaces, each field written backwards from its right edge, and
// appended at once; otherwise field by field.
template <std::size_t N>
void append_fields(std::string& out, const std::array<Field, N>& fields) {
    bool all_fit = true;
    for (const Field& f : fields) all_fit = all_fit && fits_width(f);
    if (!all_fit) {
        for (std::size_t k = 0; k < N; ++k) {
            if (k > 0) out += ' ';
            append_fixed(out, fields[k].value, fields[k].width, fields[k].decimals);
        }
        out += '\n';
        return;
    }
    char line[N * 23 + 1];  // widths of at most 22 and a space or the line end each
    std::memset(line, ' ', sizeof line);
    char* at = line;
    for (std::size_t k = 0; k < N; ++k) {
        if (k > 0) ++at;  // the space between fields
        at += fields[k].width;
        fixed_text_before(at, fields[k].value, fields[k].decimals);
    }
    *at++ = '\n';
    out.append(line, at);
}

}  // namespace

void append_data_header(std::string& out) {
    out += "       Lon[deg]        Lat[deg]    bot_water         Dens\n";
}

void append_data_line(std::string& out, double lon, double lat, double bot_water, double density) {
    append_fields(out, std::array<Field, 4>{{{lon, 15, 8}, {lat, 15, 8}, {bot_water, 12, 3}, {density, 12, 3}}});
}

void append_volume_header(std::string& out) {
    out += "    \t LON[deg]       LAT[deg]";
    for (const LayerInfo& info : layer_table) out += info.volume_header;
    for (const LayerInfo& info : layer_table) out += info.area_header;
    out += '\n';
}

void append_volume_line(std::string& out, double lon, double lat, const std::array<double, layer_count>& volumes,
                        const std::array<double, layer_count>& areas) {
    std::array<Field, 2 + 2 * layer_count> fields;
    fields[0] = {lon, 15, 8};
    fields[1] = {lat, 15, 8};
    for (std::size_t k = 0; k < layer_count; ++k) {
        fields[2 + k] = {volumes[k], 20, 1};
        fields[2 + layer_count + k] = {areas[k], 20, 1};
    }
    append_fields(out, fields);
}

}  // namespace crustdens
