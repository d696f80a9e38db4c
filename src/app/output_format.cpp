/*
 * Builds the lines of both output files by appending to the caller's string, which is never
 * cleared here, so one buffer can gather many lines. The number columns go through append_fixed.
 */
#include "app/output_format.hpp"

#include <charconv>

namespace crustdens {

void append_fixed(std::string& out, double value, int width, int decimals) {
    // 309 integer digits, a sign, a point and the decimals fit.
    char text[400];
    // Unlike printf, std::to_chars ignores the locale.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    const int length = static_cast<int>(result.ptr - text);
    // 2.5 at width 12 with 3 decimals is "2.500" after seven spaces; a number wider than its
    // column shifts the rest of the line.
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
    out += "    \t LON[deg]       LAT[deg]";
    // All volumes come before all areas, the same order as the two loops in append_volume_line.
    for (const LayerInfo& info : layer_table) out += info.volume_header;
    for (const LayerInfo& info : layer_table) out += info.area_header;
    out += '\n';
}

void append_volume_line(std::string& out, double lon, double lat, const std::array<double, layer_count>& volumes,
                        const std::array<double, layer_count>& areas) {
    append_fixed(out, lon, 15, 8);
    out += ' ';
    append_fixed(out, lat, 15, 8);
    // The separate space keeps neighbours apart even when a number fills all 20 characters.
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
