// What the window holds between runs: the five paths, the two option groups
// and the nine layer check boxes.  The window fills it from its controls when
// Calc is pressed; the command line fills it from its options.
#pragma once

#include <string>

#include "app/layer_table.hpp"

namespace crustdens {

// rg1: item 0 "Topo density", item 1 "Crust density".
enum class DensityType { topo = 0, crust = 1 };

// rg2: item 0 "Etopo1 grid (bed or ice)", item 1 "Bottom water (CRUST1)".
enum class UpperBoundary { relief_grid = 0, bottom_water = 1 };

struct RunSettings {
    std::string boundary_path;  // txt_bnd
    std::string density_path;   // txt_dens
    std::string output_path;    // txt_out
    std::string volume_path;    // txt_volume
    std::string grid_path;      // txt_etopo
    DensityType density_type = DensityType::topo;
    UpperBoundary upper_boundary = UpperBoundary::relief_grid;
    LayerSelection layers;  // chb_water ... chb_undermoho
};

}  // namespace crustdens
