#include "app/records.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "app/number_format.hpp"

namespace crustdens {

namespace {

using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Masks16 = signed char __attribute__((vector_size(16)));

// Whether normalise_line would leave `line` as it is: no separator to turn
// into a space, no character up to the space other than single spaces
// between others, none such at either end.  Sixteen characters at a time,
// each beside the one after it; the last few one by one.
bool already_normal(const std::string& line, char decimal_separator) {
    const std::size_t n = line.size();
    if (n == 0) return true;
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    if (p[0] <= ' ' || p[n - 1] <= ' ') return false;
    const bool comma_separates = decimal_separator != ',';
    const unsigned char comma = comma_separates ? ',' : ';';  // ';' again: nothing more to find
    const Bytes16 space = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const Bytes16 semicolon = {';', ';', ';', ';', ';', ';', ';', ';', ';', ';', ';', ';', ';', ';', ';', ';'};
    const Bytes16 commas = {comma, comma, comma, comma, comma, comma, comma, comma,
                            comma, comma, comma, comma, comma, comma, comma, comma};
    Masks16 bad = {};
    std::size_t i = 0;
    for (; i + 17 <= n; i += 16) {
        Bytes16 here, next;
        std::memcpy(&here, p + i, sizeof here);
        std::memcpy(&next, p + i + 1, sizeof next);
        const Masks16 is_space = here == space;
        bad |= ((here <= space) & ~is_space) | (here == semicolon) | (here == commas) | (is_space & (next == space));
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &bad, sizeof halves);
    if ((halves[0] | halves[1]) != 0) return false;
    for (; i < n; ++i) {
        const unsigned char ch = p[i];
        if ((ch <= ' ' && ch != ' ') || ch == ';' || (ch == ',' && comma_separates)) return false;
        if (ch == ' ' && i + 1 < n && p[i + 1] == ' ') return false;
    }
    return true;
}

}  // namespace

void normalise_line(std::string& line, char decimal_separator) {
    // Most lines of a model's files are normal already.
    if (already_normal(line, decimal_separator)) return;
    // One pass: separators become spaces (with a decimal comma the commas
    // are the numbers' decimal marks and stay); characters up to the space
    // (blanks and control characters) are dropped before the first other
    // character; a space after a space is dropped.  Then the characters up
    // to the space at the end go: they are the end of the line's own
    // trailing run of such characters (the character before that run is
    // above the space and stays), so the line comes out trimmed at both ends
    // with its inner runs of spaces collapsed into one.
    const bool comma_separates = decimal_separator != ',';
    std::size_t out = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char ch = line[i];
        if ((ch == ',' && comma_separates) || ch == ';' || ch == '\t') ch = ' ';
        if (out == 0) {
            if (static_cast<unsigned char>(ch) <= ' ') continue;
        } else if (ch == ' ' && line[out - 1] == ' ') {
            continue;
        }
        line[out++] = ch;
    }
    while (out > 0 && static_cast<unsigned char>(line[out - 1]) <= ' ') --out;
    line.resize(out);
}

std::string normalise_line(std::string_view line, char decimal_separator) {
    std::string text(line);
    normalise_line(text, decimal_separator);
    return text;
}

namespace {

// Exact powers of ten as doubles: 10^k for k <= 22 is representable.
constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common short field without an exponent (sign, at most 15 digits, one
// decimal mark anywhere among them): its digits as an integer m below 10^15,
// which is exact as a double, and k digits after the mark, so that the value
// is m / 10^k, both operands exact: the one rounding of the division gives
// the double nearest the decimal, which from_chars gives too.  False, with
// nothing stored, for a field of any other form (the general path decides).
bool parse_short_decimal(std::string_view field, char decimal_separator, double& value) {
    const char* p = field.data();
    const char* const end = p + field.size();
    if (p == end) return false;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // The digits before the mark, then those after it.
    std::uint64_t m = 0;
    const char* const integer = p;
    for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) m = m * 10 + d;
    const auto integer_digits = static_cast<std::size_t>(p - integer);
    std::size_t after_mark = 0;
    if (p != end && *p == decimal_separator) {
        const char* const fraction = ++p;
        // At most 15 digits in all, so that m stays exact; more go to the
        // general path.
        if (static_cast<std::size_t>(end - fraction) > 15) return false;
        for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) m = m * 10 + d;
        after_mark = static_cast<std::size_t>(p - fraction);
    }
    if (p != end) return false;
    const std::size_t digits = integer_digits + after_mark;
    if (digits == 0 || digits > 15) return false;
    const double q = static_cast<double>(m) / powers_of_ten[after_mark];
    value = negative ? -q : q;
    return true;
}

// Any other field: validated, then converted by from_chars.  Kept out of
// line, so that the short fields do not pay for its string.
__attribute__((noinline)) bool parse_general_decimal(std::string_view field, char decimal_separator, double& value) {
    // Validate the notation first: sign, digits, one decimal mark, exponent.
    if (field.empty()) return false;
    std::string buffer;  // short numbers stay in the string's own storage
    buffer.reserve(field.size());
    std::size_t i = 0;
    if (field[i] == '+' || field[i] == '-') {
        if (field[i] == '-') buffer.push_back('-');
        ++i;
    }
    bool digits = false;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') {
        buffer.push_back(field[i++]);
        digits = true;
    }
    if (i < field.size() && field[i] == decimal_separator) {
        buffer.push_back('.');
        ++i;
        while (i < field.size() && field[i] >= '0' && field[i] <= '9') {
            buffer.push_back(field[i++]);
            digits = true;
        }
    }
    if (!digits) return false;
    if (i < field.size() && (field[i] == 'e' || field[i] == 'E')) {
        buffer.push_back('e');
        ++i;
        if (i < field.size() && (field[i] == '+' || field[i] == '-')) buffer.push_back(field[i++]);
        bool exponent_digits = false;
        while (i < field.size() && field[i] >= '0' && field[i] <= '9') {
            buffer.push_back(field[i++]);
            exponent_digits = true;
        }
        if (!exponent_digits) return false;
    }
    if (i != field.size()) return false;
    double parsed = 0;
    const char* last = buffer.data() + buffer.size();
    const auto [ptr, ec] = std::from_chars(buffer.data(), last, parsed);
    if (ec != std::errc() || ptr != last) return false;
    value = parsed;
    return true;
}

}  // namespace

bool parse_decimal(std::string_view field, char decimal_separator, double& value) {
    return parse_short_decimal(field, decimal_separator, value) ||
           parse_general_decimal(field, decimal_separator, value);
}

namespace {

// Splits at every single space and converts fields 1..N into the record's
// fields in order, each stored right after its conversion.
template <std::size_t N>
bool parse_fields(std::string_view line, const std::array<double*, N>& fields, char decimal_separator,
                  bool* more_fields) {
    std::array<std::string_view, N> parts;
    std::size_t count = 0;
    std::size_t pos = 0;
    std::size_t space = std::string_view::npos;
    if (line.empty()) return false;
    while (count < N) {
        // Fields are short: a plain loop finds the next space sooner than a
        // call to the library's search.
        space = pos;
        while (space < line.size() && line[space] != ' ') ++space;
        if (space == line.size()) space = std::string_view::npos;
        parts[count++] = line.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos);
        if (space == std::string_view::npos) break;
        pos = space + 1;
    }
    if (count < N) return false;
    // A space after the N-th field starts one more.
    if (more_fields != nullptr) *more_fields = space != std::string_view::npos;
    *fields[0] = 0;
    *fields[1] = 0;
    for (std::size_t k = 0; k < N; ++k) {
        if (!parse_decimal(parts[k], decimal_separator, *fields[k])) return false;
    }
    return true;
}

}  // namespace

bool parse_boundary_line(std::string_view line, TCellBoundaries& r, char decimal_separator, bool* more_fields) {
    std::array<double*, 3 + layer_count> fields{&r.lon, &r.lat, &r.top_water};
    for (std::size_t k = 0; k < layer_count; ++k) fields[3 + k] = &r.bottom[k];
    return parse_fields(line, fields, decimal_separator, more_fields);
}

bool parse_density_line(std::string_view line, TCellDensities& r, char decimal_separator, bool* more_fields) {
    std::array<double*, 2 + layer_count> fields{&r.lon, &r.lat};
    for (std::size_t k = 0; k < layer_count; ++k) fields[2 + k] = &r.density[k];
    return parse_fields(line, fields, decimal_separator, more_fields);
}

bool plausible_density(double density) {
    return density == 0 || (density >= lowest_density && density <= highest_density);
}

bool ordered_downwards(const TCellBoundaries& record) {
    for (std::size_t k = 1; k < layer_count; ++k) {
        if (record.bottom[k] > record.bottom[k - 1]) return false;
    }
    return true;
}

namespace {

// The whole field around `at` in `line` (up to the blanks and separators
// on either side).
std::string_view field_at(std::string_view line, std::size_t at) {
    auto is_break = [](char c) { return c == ' ' || c == '\t' || c == ';'; };
    std::size_t begin = at;
    while (begin > 0 && !is_break(line[begin - 1])) --begin;
    std::size_t end = at;
    while (end < line.size() && !is_break(line[end])) ++end;
    return line.substr(begin, end - begin);
}

// The first field of `line` with a digit, `mark` and a digit, as in "2,5";
// empty when there is none.
std::string_view field_with_mark(std::string_view line, char mark) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t at = line.find(mark); at != std::string_view::npos; at = line.find(mark, at + 1)) {
        if (at > 0 && at + 1 < line.size() && digit(line[at - 1]) && digit(line[at + 1])) {
            const std::string_view field = field_at(line, at);
            // A comma between two numbers with points ("0.5,0.5") separates
            // them; only a field without the separator's own mark counts.
            if (mark == ',' && field.find('.') != std::string_view::npos) continue;
            return field;
        }
    }
    return {};
}

bool plausible_densities(const TCellDensities& record) {
    for (const double d : record.density) {
        if (!plausible_density(d)) return false;
    }
    return true;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

InputCheck::InputCheck(std::string boundary_path, std::string density_path, char decimal_separator)
    : boundary_path_(std::move(boundary_path)), density_path_(std::move(density_path)), separator_(decimal_separator) {}

void InputCheck::look_at_marks(std::uint64_t line, std::string_view boundary_line, std::string_view density_line) {
    ++pairs_;
    if (other_mark_line_ != 0) return;
    const char other = separator_ == ',' ? '.' : ',';
    for (const bool density : {false, true}) {
        const std::string_view field = field_with_mark(density ? density_line : boundary_line, other);
        if (field.empty()) continue;
        other_mark_field_ = std::string(field.substr(0, 24));
        other_mark_line_ = line;
        other_mark_in_density_file_ = density;
        return;
    }
}

void InputCheck::parsed(std::uint64_t line, const TCellBoundaries& boundaries, const TCellDensities& densities) {
    ++parsed_;
    if (!ordered_downwards(boundaries) && unordered_++ == 0) first_unordered_line_ = line;
    if (bad_density_line_ != 0) return;
    for (std::size_t k = 0; k < layer_count; ++k) {
        if (plausible_density(densities.density[k])) continue;
        bad_density_line_ = line;
        bad_density_layer_ = k;
        bad_density_ = densities.density[k];
        return;
    }
}

void InputCheck::skipped(std::string_view boundary_line, std::string_view density_line) {
    TCellDensities as_densities;
    TCellBoundaries as_boundaries;
    if (parse_density_line(boundary_line, as_densities, separator_) && plausible_densities(as_densities) &&
        parse_boundary_line(density_line, as_boundaries, separator_) && ordered_downwards(as_boundaries)) {
        ++swapped_;
    }
}

std::optional<std::string> InputCheck::separator_problem() const {
    if (other_mark_line_ == 0) return std::nullopt;
    const char* marks = separator_ == ',' ? "decimal points" : "decimal commas";
    std::string text(1, separator_);
    return "The " + std::string(other_mark_in_density_file_ ? "density file " + quoted(density_path_)
                                                              : "boundary file " + quoted(boundary_path_)) +
           " seems to have " + marks + " (\"" + other_mark_field_ + "\" on line " +
           std::to_string(other_mark_line_) + "), but its numbers were read with the decimal separator \"" + text +
           "\"; nothing was written";
}

std::optional<std::string> InputCheck::problem() const {
    if (pairs_ == 0) return std::nullopt;
    // Most pairs read the other way round: the files were given swapped.
    if (2 * swapped_ > pairs_) {
        return "The boundary file " + quoted(boundary_path_) + " holds densities and the density file " +
               quoted(density_path_) + " boundaries: are the two files swapped? Nothing was written";
    }
    const bool bad_density = bad_density_line_ != 0;
    const bool unordered = parsed_ > 0 && 2 * unordered_ > parsed_;
    const bool nothing_parsed = parsed_ == 0 && pairs_ >= 1;
    if (bad_density || unordered || nothing_parsed) {
        if (auto separator = separator_problem()) return separator;
    }
    if (bad_density) {
        return "The density file " + quoted(density_path_) + ", line " + std::to_string(bad_density_line_) +
               ": the density " + format_general(bad_density_, '.') + " of the " +
               std::string(layer_table[bad_density_layer_].description) + " is not between " +
               format_general(lowest_density, '.') + " and " + format_general(highest_density, '.') +
               " g cm-3 (or 0 for an absent layer): is it a density file in g cm-3? Nothing was written";
    }
    if (unordered) {
        return "The boundary file " + quoted(boundary_path_) + " is not ordered downwards: in " +
               std::to_string(unordered_) + " of " + std::to_string(parsed_) +
               " cells a layer's bottom lies above its top (the first on line " +
               std::to_string(first_unordered_line_) +
               "): is it a boundary file of heights in metres, positive up? Nothing was written";
    }
    return std::nullopt;
}

}  // namespace crustdens
