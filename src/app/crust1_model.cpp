#include "app/crust1_model.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

namespace crustdens::crust1 {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t values_per_line = 9;

// Plausible values: boundaries from 300 km deep to 10 km high (the model's
// run from -74.81 to 5.41 km), densities from 0 (an absent layer) to
// 5 g/cm3 (the model's highest is 3.46).
constexpr std::int64_t deepest_boundary = -300'000'000;  // micro-km
constexpr std::int64_t highest_boundary = 10'000'000;
constexpr double highest_density = 5.0;

// Kilometres in micro-km are millimetres: print them as metres.
void append_metres(std::string& out, Fixed6 km) {
    const std::int64_t mm = km.micro;
    const std::int64_t magnitude = mm < 0 ? -mm : mm;
    const std::int64_t rest = magnitude % 1000;
    if (mm < 0) out += '-';
    out += std::to_string(magnitude / 1000);
    if (rest != 0) {
        std::string decimals = std::to_string(rest);
        decimals.insert(0, 3 - decimals.size(), '0');
        while (decimals.back() == '0') decimals.pop_back();
        out += '.' + decimals;
    }
}

// The fields of a line, split at blanks (space, tab, and the other
// characters the C locale counts as white space).
std::vector<std::string_view> split_fields(std::string_view line) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    std::vector<std::string_view> fields;
    std::size_t pos = line.find_first_not_of(blanks);
    while (pos != std::string_view::npos) {
        const std::size_t end = line.find_first_of(blanks, pos);
        fields.push_back(line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        pos = end == std::string_view::npos ? end : line.find_first_not_of(blanks, end);
    }
    return fields;
}

std::string in_quotes(std::string_view text) {
    // Appended piece by piece: "\"" + std::string(text) trips GCC 12's
    // -Wrestrict false positive in optimised builds.
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

std::string degrees(double value) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, r.ptr);
}

// Why a line of crust1.bnds is not one: nine depths in km, each within the
// plausible range, none above the one before it, the last (the Moho) below
// sea level.  Empty when the line is good; `km` then holds the depths.
std::string boundary_problem(const std::vector<std::string_view>& fields, std::array<Fixed6, values_per_line>& km) {
    if (fields.size() != values_per_line) {
        return "nine boundary depths in km expected, found " + std::to_string(fields.size()) + " fields";
    }
    for (std::size_t k = 0; k < values_per_line; ++k) {
        const std::string field(fields[k]);
        if (!parse_fixed6(field, km[k])) {
            return "boundary " + std::to_string(k + 1) + " " + in_quotes(field) + " is not a depth in km";
        }
        if (km[k].micro < deepest_boundary || km[k].micro > highest_boundary) {
            return "boundary " + std::to_string(k + 1) + " " + in_quotes(field) + " km is outside -300 to 10 km";
        }
        if (k > 0 && km[k].micro > km[k - 1].micro) {
            return "boundary " + std::to_string(k + 1) + " (" + field + " km) lies above boundary " +
                   std::to_string(k) + " (" + std::string(fields[k - 1]) +
                   " km); boundaries must not rise downwards";
        }
    }
    if (km[values_per_line - 1].micro >= 0) {
        return "the Moho (boundary 9, " + std::string(fields[values_per_line - 1]) + " km) is not below sea level";
    }
    return {};
}

// Why a line of crust1.rho is not one: nine densities in g/cm3, each from 0
// to 5.  Empty when the line is good.
std::string density_problem(const std::vector<std::string_view>& fields) {
    if (fields.size() != values_per_line) {
        return "nine densities expected, found " + std::to_string(fields.size()) + " fields";
    }
    for (std::size_t k = 0; k < values_per_line; ++k) {
        const std::string_view text = fields[k];
        double value = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value)) {
            return "density " + std::to_string(k + 1) + " " + in_quotes(text) + " is not a number";
        }
        if (value < 0 || value > highest_density) {
            return "density " + std::to_string(k + 1) + " " + in_quotes(text) + " is outside 0 to 5 g/cm3";
        }
    }
    return {};
}

// Reads every line of a text file (LF or CR LF line ends); the reason when
// it cannot be read.
std::optional<std::string> read_lines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path);
    if (!in) return path + ": cannot be opened";
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (in.bad()) return path + ": cannot be read";
    return std::nullopt;
}

// Both files must hold one line per cell, 64800 lines.
std::optional<std::string> line_count_problem(const std::string& path, std::size_t count) {
    if (count < cells) {
        return path + ": " + std::to_string(cells) + " lines expected, the file ends after line " +
               std::to_string(count);
    }
    if (count > cells) {
        return path + ": " + std::to_string(cells) + " lines expected, line " + std::to_string(cells + 1) +
               " is one too many";
    }
    return std::nullopt;
}

Conversion failure(std::string message, bool swapped = false) {
    Conversion result;
    result.error = ConversionError{swapped, std::move(message)};
    return result;
}

}  // namespace

bool parse_fixed6(std::string_view text, Fixed6& out) {
    bool negative = false;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::int64_t integer = 0;
    std::int64_t fraction = 0;
    int fraction_digits = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        integer = integer * 10 + (text[i++] - '0');
        digits = true;
        if (integer > 1'000'000'000) return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (fraction_digits == 6) return false;  // finer than a millimetre per km unit
            fraction = fraction * 10 + (text[i++] - '0');
            ++fraction_digits;
            digits = true;
        }
    }
    if (!digits || i != text.size()) return false;
    while (fraction_digits < 6) {
        fraction *= 10;
        ++fraction_digits;
    }
    out.micro = (integer * 1'000'000 + fraction) * (negative ? -1 : 1);
    return true;
}

namespace {

// Reads both files whole and checks them before anything is converted; then
// hands every good cell to `cell(index, km, densities)` with its nine depths
// and its nine density fields as they stand in crust1.rho.  The error when
// the files are not the model's (whatever was handed over is then of no use).
template <typename CellFn>
std::optional<ConversionError> read_checked(const std::string& bnds_path, const std::string& rho_path, CellFn cell) {
    std::vector<std::string> bnd_lines;
    std::vector<std::string> rho_lines;
    if (auto problem = read_lines(bnds_path, bnd_lines)) return failure(std::move(*problem)).error;
    if (auto problem = read_lines(rho_path, rho_lines)) return failure(std::move(*problem)).error;
    {
        // Densities given as boundaries and boundaries as densities: say so
        // instead of naming the first number that does not fit.
        std::array<Fixed6, values_per_line> km;
        const auto first_bnd = bnd_lines.empty() ? std::vector<std::string_view>{} : split_fields(bnd_lines.front());
        const auto first_rho = rho_lines.empty() ? std::vector<std::string_view>{} : split_fields(rho_lines.front());
        if (!boundary_problem(first_bnd, km).empty() && density_problem(first_bnd).empty() &&
            !density_problem(first_rho).empty() && boundary_problem(first_rho, km).empty()) {
            return failure(bnds_path + " holds densities and " + rho_path + " boundary depths", true).error;
        }
    }
    if (auto problem = line_count_problem(bnds_path, bnd_lines.size())) return failure(std::move(*problem)).error;
    if (auto problem = line_count_problem(rho_path, rho_lines.size())) return failure(std::move(*problem)).error;

    for (std::size_t index = 0; index < cells; ++index) {
        const auto depth = split_fields(bnd_lines[index]);
        const auto density = split_fields(rho_lines[index]);
        std::array<Fixed6, values_per_line> km;
        if (const std::string problem = boundary_problem(depth, km); !problem.empty()) {
            std::string message = bnds_path + ": line " + std::to_string(index + 1) + ": " + problem;
            if (index == 0 && density_problem(depth).empty()) {
                message += "\n(the line reads as densities: is " + bnds_path + " a density file?)";
            }
            return failure(std::move(message)).error;
        }
        if (const std::string problem = density_problem(density); !problem.empty()) {
            return failure(rho_path + ": line " + std::to_string(index + 1) + ": " + problem).error;
        }
        cell(index, km, density);
    }
    return std::nullopt;
}

// Cell centres: 89.5 N, 179.5 W first (the lattice's north-west cell),
// longitude running fastest.
double cell_lon(std::size_t index) {
    const auto columns = static_cast<std::size_t>(lattice.columns);
    return lattice.lon_of_column(static_cast<int>(index % columns));
}
double cell_lat(std::size_t index) {
    const auto columns = static_cast<std::size_t>(lattice.columns);
    return lattice.lat_of_row(lattice.rows - 1 - static_cast<int>(index / columns));
}

}  // namespace

Conversion convert(const std::string& bnds_path, const std::string& rho_path, Fixed6 under_moho_thickness) {
    ModelTexts texts;
    // About 75 and 55 bytes a line.
    texts.boundaries.reserve(cells * 80);
    texts.densities.reserve(cells * 60);
    auto append = [&](std::size_t index, const std::array<Fixed6, values_per_line>& km,
                      const std::vector<std::string_view>& density) {
        const std::string place = degrees(cell_lon(index)) + ' ' + degrees(cell_lat(index));
        texts.boundaries += place;
        for (const Fixed6& k : km) {
            texts.boundaries += ' ';
            append_metres(texts.boundaries, k);
        }
        texts.boundaries += ' ';
        append_metres(texts.boundaries, Fixed6{km[8].micro - under_moho_thickness.micro});
        texts.boundaries += '\n';
        texts.densities += place;
        for (const std::string_view d : density) {
            texts.densities += ' ';
            texts.densities += d;
        }
        texts.densities += '\n';
    };
    if (auto error = read_checked(bnds_path, rho_path, append)) {
        Conversion result;
        result.error = std::move(*error);
        return result;
    }
    Conversion result;
    result.texts = std::move(texts);
    return result;
}

// The numbers the text of convert() reads back as: the centres are whole
// degrees + 0.5 (exact), a depth of n millimetres is n / 1000 m (the one
// rounding of the decimal metres to the nearest double, as the text's
// parse rounds them), and a density is its field's own digits parsed as
// the run parses them.
Records read_records(const std::string& bnds_path, const std::string& rho_path, Fixed6 under_moho_thickness) {
    ModelRecords records;
    records.boundaries.resize(cells);
    records.densities.resize(cells);
    auto metres = [](Fixed6 km) { return static_cast<double>(km.micro) / 1000.0; };
    auto fill = [&](std::size_t index, const std::array<Fixed6, values_per_line>& km,
                    const std::vector<std::string_view>& density) {
        TCellBoundaries& b = records.boundaries[index];
        b.lon = cell_lon(index);
        b.lat = cell_lat(index);
        b.top_water = metres(km[0]);
        for (std::size_t k = 1; k < values_per_line; ++k) b.bottom[k - 1] = metres(km[k]);
        b.bottom[layer_count - 1] = metres(Fixed6{km[8].micro - under_moho_thickness.micro});
        TCellDensities& d = records.densities[index];
        d.lon = b.lon;
        d.lat = b.lat;
        for (std::size_t k = 0; k < layer_count; ++k) parse_decimal(density[k], '.', d.density[k]);
    };
    Records result;
    if (auto error = read_checked(bnds_path, rho_path, fill)) {
        result.error = std::move(*error);
        return result;
    }
    result.records = std::move(records);
    return result;
}

std::vector<ModelPlace> model_places(const char* data_variable, const fs::path& program, const fs::path& build_folder,
                                     const fs::path& source_data) {
    std::vector<ModelPlace> places;
    places.push_back({data_variable != nullptr ? fs::path(data_variable) : fs::path(), "CRUSTDENS_DATA"});
    if (program.empty()) return places;
    // <prefix>/bin/crustdens finds <prefix>/share/crustdens.
    places.push_back({program.parent_path().parent_path() / "share" / "crustdens", "beside the program"});
    // A program inside its build folder reads the model of its source tree.
    std::error_code error;
    const fs::path where = fs::weakly_canonical(program, error);
    const fs::path build = error ? fs::path() : fs::weakly_canonical(build_folder, error);
    if (!error && !build.empty() && !source_data.empty()) {
        const fs::path inside = where.lexically_relative(build);
        if (!inside.empty() && *inside.begin() != "..") places.push_back({source_data, "the source tree"});
    }
    return places;
}

ModelSearch find_model(const std::vector<ModelPlace>& places) {
    ModelSearch search;
    for (const ModelPlace& place : places) {
        const std::string name = place.folder.empty() ? place.origin : place.folder.string() + " (" + place.origin + ")";
        if (place.folder.empty()) {
            search.looked.push_back(name + ": not set");
            continue;
        }
        std::error_code error;
        if (!fs::exists(place.folder, error)) {
            search.looked.push_back(name + ": no such folder");
            continue;
        }
        if (!fs::is_directory(place.folder, error)) {
            search.looked.push_back(name + ": not a folder");
            continue;
        }
        const bool bnds = fs::is_regular_file(place.folder / boundary_file_name, error);
        const bool rho = fs::is_regular_file(place.folder / density_file_name, error);
        if (bnds && rho) {
            search.folder = place.folder;
            return search;
        }
        search.looked.push_back(name + ": " + (bnds  ? std::string("no ") + density_file_name
                                               : rho ? std::string("no ") + boundary_file_name
                                                     : std::string("neither ") + boundary_file_name + " nor " +
                                                           density_file_name));
    }
    return search;
}

}  // namespace crustdens::crust1
