// What a calculation is asked to do: its input and output files, which
// density it computes, what the top of each column is, and which layers
// count.  The window and the command line each fill one from what the user
// chose and hand it to the run (run.hpp).
#pragma once

#include <string>

#include "app/layer_table.hpp"

namespace crustdens {

// The density a run computes for each cell.  topo: the density of the
// topographic masses above sea level (the column counted reaches down to
// sea level at most), for the cells that reach above sea level.  crust: the
// density of the whole selected column, for every cell; such a run also
// writes the layers' volumes and areas.
enum class DensityType { topo = 0, crust = 1 };

// The top of each cell's column.  relief_grid: the heights of a relief grid
// (bed or ice surface, in metres; grid_path).  bottom_water: the model's own
// bottom of water from the boundary file.
enum class UpperBoundary { relief_grid = 0, bottom_water = 1 };

struct RunSettings {
    // The model's layer boundaries: per cell, its longitude and latitude,
    // the top of the water and the bottoms of the nine layers, in metres
    // positive up.
    std::string boundary_path;
    // The model's layer densities: per cell, its longitude and latitude and
    // the nine layers' densities, in the same order of cells.
    std::string density_path;
    // The data file written: one line per cell with its position, the
    // model's bottom of water and the cell's volume-weighted density.
    std::string output_path;
    // The volume file written by a crust-density run: one line per cell with
    // each layer's volume and area; not used for the topo density.
    std::string volume_path;
    // The relief grid of the upper boundary ("FILE?VAR" chooses a netCDF
    // variable); not used when the upper boundary is the bottom of water.
    std::string grid_path;
    DensityType density_type = DensityType::topo;
    UpperBoundary upper_boundary = UpperBoundary::relief_grid;
    // The layers whose volumes and masses count in the density (water down
    // to the layer below the Moho).
    LayerSelection layers;
};

}  // namespace crustdens
