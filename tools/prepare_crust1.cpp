// crustdens-prepare: turns the CRUST1.0 model files into the boundary and
// density files that crustdens reads.
//
// crust1.bnds holds per line the nine boundary depths of one cell in km
// (top of water, bottom of water, bottom of ice, bottoms of the three
// sediment layers and of the three crystalline crust layers, the last one
// being the Moho); crust1.rho the nine layer densities in g/cm3.  Both have
// 64800 lines, starting at the cell centred at 89.5 N, 179.5 W, with the
// longitude as the inner loop.
//
// The boundary file gets per line: lon, lat, the nine boundaries in metres,
// and a tenth boundary under the Moho at the Moho minus a chosen thickness.
// Kilometres become metres by moving the decimal point, so the metres are
// exact decimal numbers (no binary rounding of the km values).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/same_file.hpp"
#include "common/version.hpp"

namespace {

// A decimal number held exactly as an integer count of micro-units.
struct Fixed6 {
    std::int64_t micro = 0;
};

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

// Kilometres in micro-km are millimetres: print them as metres.
std::string km_to_metres(Fixed6 km) {
    const std::int64_t mm = km.micro;
    std::string out = mm < 0 ? "-" : "";
    const std::int64_t magnitude = mm < 0 ? -mm : mm;
    out += std::to_string(magnitude / 1000);
    std::int64_t rest = magnitude % 1000;
    if (rest != 0) {
        std::string decimals = std::to_string(rest);
        decimals.insert(0, 3 - decimals.size(), '0');
        while (decimals.back() == '0') decimals.pop_back();
        out += '.' + decimals;
    }
    if (out == "-0") out = "0";
    return out;
}

std::vector<std::string> split_fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    std::string field;
    while (in >> field) fields.push_back(field);
    return fields;
}

std::string degrees(double value) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, r.ptr);
}

constexpr std::size_t cells = 360 * 180;
constexpr std::size_t values_per_line = 9;

// Plausible values: boundaries from 300 km deep to 10 km high (the model's
// run from -74.81 to 5.41 km), densities from 0 (an absent layer) to
// 5 g/cm3 (the model's highest is 3.46).
constexpr std::int64_t deepest_boundary = -300'000'000;  // micro-km
constexpr std::int64_t highest_boundary = 10'000'000;
constexpr double highest_density = 5.0;

// Why a line of crust1.bnds is not one: nine depths in km, each within the
// plausible range, none above the one before it, the last (the Moho) below
// sea level.  Empty when the line is good; `km` then holds the depths.
std::string boundary_problem(const std::vector<std::string>& fields, Fixed6 (&km)[values_per_line]) {
    if (fields.size() != values_per_line) {
        return "nine boundary depths in km expected, found " + std::to_string(fields.size()) + " fields";
    }
    for (std::size_t k = 0; k < values_per_line; ++k) {
        if (!parse_fixed6(fields[k], km[k])) {
            return "boundary " + std::to_string(k + 1) + " \"" + fields[k] + "\" is not a depth in km";
        }
        if (km[k].micro < deepest_boundary || km[k].micro > highest_boundary) {
            return "boundary " + std::to_string(k + 1) + " \"" + fields[k] + "\" km is outside -300 to 10 km";
        }
        if (k > 0 && km[k].micro > km[k - 1].micro) {
            return "boundary " + std::to_string(k + 1) + " (" + fields[k] + " km) lies above boundary " +
                   std::to_string(k) + " (" + fields[k - 1] + " km); boundaries must not rise downwards";
        }
    }
    if (km[values_per_line - 1].micro >= 0) {
        return "the Moho (boundary 9, " + fields[values_per_line - 1] + " km) is not below sea level";
    }
    return {};
}

// Why a line of crust1.rho is not one: nine densities in g/cm3, each from 0
// to 5.  Empty when the line is good.
std::string density_problem(const std::vector<std::string>& fields) {
    if (fields.size() != values_per_line) {
        return "nine densities expected, found " + std::to_string(fields.size()) + " fields";
    }
    for (std::size_t k = 0; k < values_per_line; ++k) {
        const std::string& text = fields[k];
        double value = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value)) {
            return "density " + std::to_string(k + 1) + " \"" + text + "\" is not a number";
        }
        if (value < 0 || value > highest_density) {
            return "density " + std::to_string(k + 1) + " \"" + text + "\" is outside 0 to 5 g/cm3";
        }
    }
    return {};
}

// Reads every line of a text file; false with a message when it cannot be
// read.
bool read_lines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << path << ": cannot be opened\n";
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (in.bad()) {
        std::cerr << path << ": cannot be read\n";
        return false;
    }
    return true;
}

// Both files must hold one line per cell, 64800 lines.
bool check_line_count(const std::string& path, std::size_t count) {
    if (count == cells) return true;
    if (count < cells) {
        std::cerr << path << ": " << cells << " lines expected, the file ends after line " << count << '\n';
    } else {
        std::cerr << path << ": " << cells << " lines expected, line " << cells + 1 << " is one too many\n";
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"crustdens-prepare: convert the CRUST1.0 files crust1.bnds (km) and crust1.rho into the "
                 "boundary file (metres) and density file that crustdens reads.",
                 "crustdens-prepare"};
    app.set_version_flag("--version", std::string("crustdens-prepare ") + crustdens::version);
    std::string bnds_path;
    std::string rho_path;
    std::string boundary_out;
    std::string density_out;
    std::string thickness_text = "10";
    app.add_option("--bnds", bnds_path, "CRUST1.0 boundary file crust1.bnds (9 depths per line, km)")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--rho", rho_path, "CRUST1.0 density file crust1.rho (9 densities per line)")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--boundaries-out", boundary_out,
                   "Boundary file to write: lon, lat, the nine boundaries in metres and the bottom of the layer "
                   "under the Moho")
        ->required();
    app.add_option("--densities-out", density_out, "Density file to write: lon, lat and the nine densities")
        ->required();
    app.add_option("--under-moho-thickness", thickness_text,
                   "Thickness in km of the layer under the Moho; its bottom is the Moho minus this (default 10 km)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    Fixed6 thickness;
    if (!parse_fixed6(thickness_text, thickness)) {
        std::cerr << "--under-moho-thickness: not a number of km: " << thickness_text << '\n';
        return 2;
    }
    if (thickness.micro < 0) {
        std::cerr << "--under-moho-thickness: a thickness must not be negative: " << thickness_text << '\n';
        return 2;
    }
    // Writing an output empties it: none may name an input or the other output.
    if (const auto conflict = crustdens::same_file_conflict(
            {{"boundary file", bnds_path}, {"density file", rho_path}},
            {{"boundary output file", boundary_out}, {"density output file", density_out}})) {
        std::cerr << *conflict << '\n';
        return 2;
    }

    // Both inputs are read and checked whole before any output is created.
    std::vector<std::string> bnd_lines;
    std::vector<std::string> rho_lines;
    if (!read_lines(bnds_path, bnd_lines) || !read_lines(rho_path, rho_lines)) return 1;
    {
        // Densities given as boundaries and boundaries as densities: say so
        // instead of naming the first number that does not fit.
        Fixed6 km[values_per_line];
        const auto first_bnd = bnd_lines.empty() ? std::vector<std::string>{} : split_fields(bnd_lines.front());
        const auto first_rho = rho_lines.empty() ? std::vector<std::string>{} : split_fields(rho_lines.front());
        if (!boundary_problem(first_bnd, km).empty() && density_problem(first_bnd).empty() &&
            !density_problem(first_rho).empty() && boundary_problem(first_rho, km).empty()) {
            std::cerr << "--bnds and --rho are swapped: " << bnds_path << " holds densities and " << rho_path
                      << " boundary depths\n";
            return 1;
        }
    }
    if (!check_line_count(bnds_path, bnd_lines.size()) || !check_line_count(rho_path, rho_lines.size())) return 1;

    std::string bnd_text;
    std::string rho_text;
    for (std::size_t cell = 0; cell < cells; ++cell) {
        const auto depth = split_fields(bnd_lines[cell]);
        const auto density = split_fields(rho_lines[cell]);
        Fixed6 km[values_per_line];
        if (const std::string problem = boundary_problem(depth, km); !problem.empty()) {
            std::cerr << bnds_path << ": line " << cell + 1 << ": " << problem << '\n';
            if (cell == 0 && density_problem(depth).empty()) {
                std::cerr << "(the line reads as densities: is " << bnds_path << " a density file?)\n";
            }
            return 1;
        }
        if (const std::string problem = density_problem(density); !problem.empty()) {
            std::cerr << rho_path << ": line " << cell + 1 << ": " << problem << '\n';
            return 1;
        }
        // Cell centres: 89.5 N, 179.5 W first, longitude running fastest.
        const double lon = -179.5 + static_cast<double>(cell % 360);
        const double lat = 89.5 - static_cast<double>(cell / 360);
        const std::string place = degrees(lon) + ' ' + degrees(lat);
        bnd_text += place;
        for (const Fixed6& k : km) bnd_text += ' ' + km_to_metres(k);
        bnd_text += ' ' + km_to_metres(Fixed6{km[8].micro - thickness.micro}) + '\n';
        rho_text += place;
        for (const auto& d : density) rho_text += ' ' + d;
        rho_text += '\n';
    }

    std::ofstream bnd_out(boundary_out, std::ios::binary);
    if (!bnd_out) {
        std::cerr << "Cannot create " << boundary_out << '\n';
        return 1;
    }
    std::ofstream rho_out(density_out, std::ios::binary);
    if (!rho_out) {
        std::cerr << "Cannot create " << density_out << '\n';
        return 1;
    }
    bnd_out << bnd_text;
    rho_out << rho_text;
    bnd_out.close();
    rho_out.close();
    if (!bnd_out || !rho_out) {
        std::cerr << "Cannot write the output files\n";
        return 1;
    }
    std::cout << "Wrote " << cells << " cells to " << boundary_out << " and " << density_out << '\n';
    return 0;
}
