// What the drivers of grids read through a library (netCDF, GeoTIFF, ESRI
// EHdr, VRT) share: a source opened by the driver becomes a TGridImport,
// its nodes in memory or, for a grid that does not fit, read from the
// source in windows.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "grid/grid_driver.hpp"
#include "grid/raster_source.hpp"

namespace crustdens::grid_detail {

// Takes an opened source (or its refusal) into `grid`: geometry,
// registration, the facts grid-info prints, and the nodes (in memory, filled
// by load_columns; on disk, a DiskNodes that reads windows through the
// source).  With options.node_statistics the statistics follow
// raster_statistics_rule().
GridLoad load_raster(RasterOpening opening, TGridImport& grid, const LoadOptions& options);

// Blank nodes are blank_marker; the range is that of the non-blank nodes.
GridStatisticsRule raster_statistics_rule();

// The near miss of a format with a signature: a file named with one of the
// format's own `extensions` (".nc", compared without case) that no driver
// took is "empty", or its bytes "do not begin with SIGNATURE" (a failure
// with that reason); success for any other name.
Status missing_signature(const GridProbe& probe, std::initializer_list<std::string_view> extensions,
                         std::string_view format, std::string_view signature);

}  // namespace crustdens::grid_detail
