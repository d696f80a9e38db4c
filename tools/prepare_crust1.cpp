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
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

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
    CLI11_PARSE(app, argc, argv);

    Fixed6 thickness;
    if (!parse_fixed6(thickness_text, thickness)) {
        std::cerr << "--under-moho-thickness: not a number of km: " << thickness_text << '\n';
        return 2;
    }
    std::ifstream bnds(bnds_path);
    std::ifstream rho(rho_path);
    std::ofstream bnd_out(boundary_out);
    std::ofstream rho_out(density_out);
    if (!bnd_out) {
        std::cerr << "Cannot create " << boundary_out << '\n';
        return 1;
    }
    if (!rho_out) {
        std::cerr << "Cannot create " << density_out << '\n';
        return 1;
    }

    std::string bnd_line;
    std::string rho_line;
    long cell = 0;
    constexpr long cells = 360L * 180L;
    while (std::getline(bnds, bnd_line)) {
        if (!std::getline(rho, rho_line)) {
            std::cerr << rho_path << " has fewer lines than " << bnds_path << '\n';
            return 1;
        }
        if (cell >= cells) {
            std::cerr << bnds_path << " has more than " << cells << " lines\n";
            return 1;
        }
        const auto depth = split_fields(bnd_line);
        const auto density = split_fields(rho_line);
        Fixed6 km[9];
        bool ok = depth.size() == 9 && density.size() == 9;
        for (std::size_t k = 0; ok && k < 9; ++k) ok = parse_fixed6(depth[k], km[k]);
        if (!ok) {
            std::cerr << "Line " << cell + 1 << ": nine numbers expected in both files\n";
            return 1;
        }
        // Cell centres: 89.5 N, 179.5 W first, longitude running fastest.
        const double lon = -179.5 + static_cast<double>(cell % 360);
        const double lat = 89.5 - static_cast<double>(cell / 360);
        bnd_out << degrees(lon) << ' ' << degrees(lat);
        for (const Fixed6& k : km) bnd_out << ' ' << km_to_metres(k);
        bnd_out << ' ' << km_to_metres(Fixed6{km[8].micro - thickness.micro}) << '\n';
        rho_out << degrees(lon) << ' ' << degrees(lat);
        for (const auto& d : density) rho_out << ' ' << d;
        rho_out << '\n';
        ++cell;
    }
    if (std::getline(rho, rho_line)) {
        std::cerr << rho_path << " has more lines than " << bnds_path << '\n';
        return 1;
    }
    if (cell != cells) {
        std::cerr << bnds_path << ": " << cell << " cells, " << cells << " expected\n";
        return 1;
    }
    bnd_out.close();
    rho_out.close();
    if (!bnd_out || !rho_out) {
        std::cerr << "Cannot write the output files\n";
        return 1;
    }
    std::cout << "Wrote " << cell << " cells to " << boundary_out << " and " << density_out << '\n';
    return 0;
}
