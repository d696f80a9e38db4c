// Layer names of the command line and the output paths it derives.
#pragma once

#include <string>
#include <vector>

#include "app/settings.hpp"

namespace crustdens {

// The layers' keys of layer_table: water, ice, up_sed, mid_sed, low_sed,
// up_crust, mid_crust, low_crust, under_moho.
const std::vector<std::string>& layer_names();
// The same names as one text, separated by ", ".
std::string layer_name_list();

// Starts from `layers` (the window's defaults), switches on the layers named
// in `include`, then off those named in `exclude`.
void apply_layers(LayerSelection& layers, const std::vector<std::string>& include,
                  const std::vector<std::string>& exclude);

// The window's volume name, except that a density path without a folder
// gives a name in the current folder instead of the file system's root.
std::string command_line_volume_name(const std::string& density_path);

}  // namespace crustdens
