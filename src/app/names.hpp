// Output paths derived from the chosen input files, as the window derives
// them when a file is chosen or the density type changes.
#pragma once

#include <string>

#include "app/settings.hpp"

namespace crustdens {

// The boundary path with its extension replaced by "_topo_out.dat" or
// "_crust_out.dat".  The extension is the last component's part from its last
// '.'; a name without one gets the suffix appended.  `separators` are the
// characters that end a folder name (and a drive colon on systems that have
// drives).
std::string output_data_name(const std::string& boundary_path, DensityType type,
                             const std::string& separators = "/");

// The folder of the density path including its trailing separator, then the
// separator again and "crust1_volume_area.dat".
std::string volume_data_name(const std::string& density_path, char separator = '/',
                             const std::string& separators = "/");

}  // namespace crustdens
