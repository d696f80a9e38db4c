// The benchmark grids of the netCDF and GDAL readers: the one-arc-minute
// global relief of bench_grids.hpp (21601 x 10801 nodes, -180..180 x
// -90..90, gridline) as netCDF classic float, netCDF-4 int16 (scale_factor
// 0.5, deflate, chunks of 512 x 512) and GeoTIFF float32 (deflate, tiles of
// 512 x 512), written at run time into the benchmark folder.
#pragma once

#include <string>

namespace crustdens::bench {

struct RasterBenchGrids {
    std::string netcdf_classic;
    std::string netcdf4_int16;
    std::string geotiff;
};

// Writes the three files into `folder` unless they are there already.
RasterBenchGrids make_raster_bench_grids(const std::string& folder);

}  // namespace crustdens::bench
