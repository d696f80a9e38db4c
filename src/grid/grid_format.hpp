// The formats of relief grids.
#pragma once

#include <cstdint>

namespace crustdens {

// The format of a grid: the driver that read it (grid_registry.hpp names
// them).  The codes of the first five are those grid-info prints; a new
// format takes the next free code.
enum class GridFormat : std::int32_t {
    surfer7 = 0,
    surfer6 = 1,
    geosoft = 2,
    surfer_text = 3,
    esri_text = 4,
    netcdf = 5,
    geotiff = 6,
    ehdr = 7,
    vrt = 8,
    // Nodes handed over in memory (node_array.hpp): no file, no driver.
    arrays = 64,
    none = -1,  // no driver read the file
};

}  // namespace crustdens
