#include "app/output_format.hpp"

#include <charconv>

namespace crustdens {

void append_fixed(std::string& out, double value, int width, int decimals) {
    // 309 integer digits, a sign, a point and the decimals fit.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    const int length = static_cast<int>(result.ptr - text);
    if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
    out.append(text, result.ptr);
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
    out += "    \t LON[deg]       LAT[deg]            Water_Vol              Ice_Vol           Up_sed_Vol"
           "          Mid_sed_Vol";
    out += "          Low_sed_Vol         Up_crust_Vol        Mid_crust_Vol        Low_crust_Vol       Under_Moho_Vol";
    out += "           Water_Area             Ice_Area          Up_sed_Area         Mid_sed_Area";
    out += "          Low_sed_Area       Up_crust_Area       Mid_crust_Area       Low_crust_Area      Under_Moho_Area\n";
}

void append_volume_line(std::string& out, double lon, double lat, const std::array<double, 9>& volumes,
                        const std::array<double, 9>& areas) {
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
