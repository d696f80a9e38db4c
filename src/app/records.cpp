#include "app/records.hpp"

#include <array>
#include <charconv>
#include <system_error>

namespace crustdens {

void normalise_line(std::string& line, char decimal_separator) {
    // Separators become spaces.  With a decimal comma the commas are the
    // numbers' decimal marks and stay.
    for (char& ch : line) {
        if ((ch == ',' && decimal_separator != ',') || ch == ';' || ch == '\t') ch = ' ';
    }
    // Trim every character up to the space (blanks and control characters).
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && static_cast<unsigned char>(line[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(line[end - 1]) <= ' ') --end;
    // Collapse runs of spaces into one, in the same pass as the trim.
    std::size_t out = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (line[i] == ' ' && out > 0 && line[out - 1] == ' ') continue;
        line[out++] = line[i];
    }
    line.resize(out);
}

std::string normalise_line(std::string_view line, char decimal_separator) {
    std::string text(line);
    normalise_line(text, decimal_separator);
    return text;
}

bool parse_decimal(std::string_view field, char decimal_separator, double& value) {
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
        space = line.find(' ', pos);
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

}  // namespace crustdens
