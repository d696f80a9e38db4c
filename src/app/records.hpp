// Cell records: one line of the boundary file and one line of the density
// file, and the normalisation and parsing of those lines.
//
// A boundary line holds at least 12 numbers (lon, lat, the top of the water
// and the nine layers' bottoms), a density line at least 11 (lon, lat and the
// nine layers' densities); numbers after those are ignored.  Fields are separated by spaces, tabs and
// semicolons in any mix, and also by commas when the decimal separator is not
// a comma.  Heights are metres, positive upwards from the sphere of radius
// earth_radius; densities are in the file's unit.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "app/layer_table.hpp"

namespace crustdens {

struct TCellBoundaries {
    double lon = 0;        // longitude of the cell centre, degrees
    double lat = 0;        // latitude of the cell centre, degrees
    double top_water = 0;  // top of the water layer
    // The bottom of each layer, indexed by layer::: bottom[layer::water] is
    // the bottom of water (the top of ice), bottom[layer::lowcrust] the
    // Moho, bottom[layer::undermoho] the bottom of the layer under it.
    std::array<double, layer_count> bottom{};

    // The top of a layer: the top of the water, or the bottom of the layer
    // above.
    double top(std::size_t which) const { return which == 0 ? top_water : bottom[which - 1]; }
};

struct TCellDensities {
    double lon = 0;
    double lat = 0;
    std::array<double, layer_count> density{};  // indexed by layer::
};

// Normalises a line in place: commas (unless the decimal separator is a
// comma), semicolons and tabs become spaces, characters up to the space are
// trimmed from both ends and runs of spaces collapse to one.
void normalise_line(std::string& line, char decimal_separator);
std::string normalise_line(std::string_view line, char decimal_separator);

// Converts one field in the decimal notation of `decimal_separator`:
// optional sign, digits with at most one decimal mark, optional exponent.
// Returns false for anything else (including a decimal mark other than the
// separator, and values out of the double range).
bool parse_decimal(std::string_view field, char decimal_separator, double& value);

// Parse a normalised line into a record.  False when the line holds too few
// fields or a field that is not a number; the fields converted before the
// failing one keep their new values, the rest their old ones.  When
// `more_fields` is given and the line has enough fields, it tells whether
// fields follow those the record takes (they are ignored).
bool parse_boundary_line(std::string_view line, TCellBoundaries& record, char decimal_separator,
                         bool* more_fields = nullptr);
bool parse_density_line(std::string_view line, TCellDensities& record, char decimal_separator,
                        bool* more_fields = nullptr);

}  // namespace crustdens
