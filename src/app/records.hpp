// Cell records: one line of the boundary file and one line of the density
// file, and the normalisation and parsing of those lines.
//
// A boundary line holds at least 12 numbers, a density line at least 11;
// numbers after those are ignored.  Fields are separated by spaces, tabs and
// semicolons in any mix, and also by commas when the decimal separator is not
// a comma.  Heights are metres, positive upwards from the sphere of radius
// earth_radius; densities are in the file's unit.
#pragma once

#include <string>
#include <string_view>

namespace crustdens {

struct TCellBoundaries {
    double lon = 0;            // longitude of the cell centre, degrees
    double lat = 0;            // latitude of the cell centre, degrees
    double top_water = 0;      // top of the water layer
    double bot_water = 0;      // bottom of water = top of ice
    double bot_ice = 0;        // bottom of ice = top of upper sediments
    double bot_upsed = 0;
    double bot_midsed = 0;
    double bot_lowsed = 0;
    double bot_upcrust = 0;
    double bot_midcrust = 0;
    double moho_depth = 0;     // bottom of the lower crust
    double bot_undermoho = 0;  // bottom of the layer under the Moho
};

struct TCellDensities {
    double lon = 0;
    double lat = 0;
    double dens_water = 0;
    double dens_ice = 0;
    double dens_upsed = 0;
    double dens_midsed = 0;
    double dens_lowsed = 0;
    double dens_upcrust = 0;
    double dens_midcrust = 0;
    double dens_lowcrust = 0;
    double dens_undermoho = 0;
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
