// Arbitrary bytes as one line of a boundary or density file, normalised and
// parsed with a decimal point and with a decimal comma.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/records.hpp"
#include "fuzz_support.hpp"

namespace crustdens::fuzz {
namespace {

void check_normalised(std::string_view line, char separator) {
    if (line.empty()) return;
    FUZZ_CHECK(static_cast<unsigned char>(line.front()) > ' ');
    FUZZ_CHECK(static_cast<unsigned char>(line.back()) > ' ');
    FUZZ_CHECK(line.find("  ") == std::string_view::npos);
    FUZZ_CHECK(line.find(';') == std::string_view::npos);
    FUZZ_CHECK(line.find('\t') == std::string_view::npos);
    if (separator != ',') FUZZ_CHECK(line.find(',') == std::string_view::npos);
}

template <typename Record>
bool all_finite(const Record& r) {
    const double* first = &r.lon;
    for (std::size_t k = 0; k < sizeof(Record) / sizeof(double); ++k)
        if (!std::isfinite(first[k])) return false;
    return true;
}

void parse_with(std::string_view raw, char separator) {
    std::string line(raw);
    normalise_line(line, separator);
    check_normalised(line, separator);
    FUZZ_CHECK(normalise_line(raw, separator) == line);
    FUZZ_CHECK(normalise_line(std::string_view(line), separator) == line);  // a fixed point

    TCellBoundaries b;
    const bool is_boundary = parse_boundary_line(line, b, separator);
    if (is_boundary) FUZZ_CHECK(all_finite(b));
    TCellDensities d;
    const bool is_density = parse_density_line(line, d, separator);
    if (is_density) FUZZ_CHECK(all_finite(d));
    // Twelve numbers are also eleven.
    if (is_boundary) {
        FUZZ_CHECK(is_density);
        FUZZ_CHECK(b.lon == d.lon && b.lat == d.lat && b.top_water == d.density[layer::water]);
    }

    // Each field on its own: a number converts to a finite double.
    std::size_t pos = 0;
    while (pos <= line.size()) {
        const std::size_t space = line.find(' ', pos);
        const std::string_view field =
            std::string_view(line).substr(pos, space == std::string::npos ? std::string::npos : space - pos);
        double v = 12345;
        if (parse_decimal(field, separator, v)) {
            FUZZ_CHECK(std::isfinite(v));
            FUZZ_CHECK(!field.empty());
        } else {
            FUZZ_CHECK(v == 12345);  // a failed conversion leaves the target alone
        }
        if (space == std::string::npos) break;
        pos = space + 1;
    }
}

}  // namespace
}  // namespace crustdens::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    crustdens::fuzz::parse_with(raw, '.');
    crustdens::fuzz::parse_with(raw, ',');
    return 0;
}
