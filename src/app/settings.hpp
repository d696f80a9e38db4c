// What the window holds between runs: the five paths, the two option groups
// and the nine layer check boxes.  The window fills it from its controls when
// Calc is pressed; the command line fills it from its options.
#pragma once

#include <string>

namespace crustdens {

// rg1: item 0 "Topo density", item 1 "Crust density".
enum class DensityType { topo = 0, crust = 1 };

// rg2: item 0 "Etopo1 grid (bed or ice)", item 1 "Bottom water (CRUST1)".
enum class UpperBoundary { relief_grid = 0, bottom_water = 1 };

// The nine layer check boxes, from the top of the column down.
struct LayerSelection {
    bool water = false;      // chb_water
    bool ice = false;        // chb_ice
    bool upsed = true;       // chb_upsed
    bool midsed = true;      // chb_midsed
    bool lowsed = true;      // chb_lowsed
    bool upcrust = true;     // chb_upcrust
    bool midcrust = true;    // chb_midcrust
    bool lowcrust = true;    // chb_lowcrust
    bool undermoho = true;   // chb_undermoho
};

struct RunSettings {
    std::string boundary_path;  // txt_bnd
    std::string density_path;   // txt_dens
    std::string output_path;    // txt_out
    std::string volume_path;    // txt_volume
    std::string grid_path;      // txt_etopo
    DensityType density_type = DensityType::topo;
    UpperBoundary upper_boundary = UpperBoundary::relief_grid;
    LayerSelection layers;
};

}  // namespace crustdens
