// The lines of the two output files.
//
// The data file has one line per written cell: longitude and latitude
// ("%15.8f"), the model's bottom of water and the weighted density
// ("%12.3f"), separated by single spaces.  The volume file (crust density)
// has one line per written cell: longitude, latitude ("%15.8f") and the nine
// layer volumes then the nine layer areas (" %20.1f" each), in the order of
// layer_table.  Numbers are
// fixed-point with a point as decimal mark, right-aligned in their width and
// never cut to it.
#pragma once

#include <array>
#include <string>

#include "app/layer_table.hpp"

namespace crustdens {

// Appends `value` in fixed-point notation with `decimals` digits after the
// point, right-aligned in `width` characters (the C "%*.*f" form, but always
// with a point).
void append_fixed(std::string& out, double value, int width, int decimals);

void append_data_header(std::string& out);
void append_data_line(std::string& out, double lon, double lat, double bot_water, double density);

void append_volume_header(std::string& out);
void append_volume_line(std::string& out, double lon, double lat, const std::array<double, layer_count>& volumes,
                        const std::array<double, layer_count>& areas);

}  // namespace crustdens
