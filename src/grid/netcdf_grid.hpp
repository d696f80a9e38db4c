// Relief grids in netCDF, read with libnetcdf: netCDF classic, 64-bit offset,
// CDF-5 and netCDF-4/HDF5 (compressed and chunked).
//
// Two layouts:
//  - COARDS/CF: a 2-D variable whose two dimensions have 1-D coordinate
//    variables, one of longitudes and one of latitudes (told apart by
//    `units` degrees_east/degrees_north, `axis` X/Y, `standard_name`, or the
//    names lon/longitude/x and lat/latitude/y).  Every such variable is a
//    candidate; the first is read unless the name says "FILE?VAR".
//  - the older one-dimensional layout of the common mapping tools:
//    `x_range`, `y_range`, `spacing`, `dimension` and `z(xysize)`, rows from
//    the north, `node_offset` = 1 on `z` for pixel registration.
//
// Axes: a coordinate axis is regular when every step agrees with
// (last - first)/(n - 1) within 1 % of it; its spacing is that, except for a
// longitude axis that covers the globe (see global_wrap.hpp), whose spacing
// is exactly 360/n or 360/(n - 1).  Registration: the global attribute (or
// the variable's attribute) `node_offset`, else pixel when the nodes sit
// half a spacing inside whole-degree bounds.
//
// Heights: `scale_factor` and `add_offset` are applied, `_FillValue` and
// `missing_value` (packed units) and NaN are blank, `units` metres (or none)
// are taken as they are, millimetres to kilometres and feet converted,
// `positive = "down"` depths negated; other units are refused
// (height_unit_factor).
//
// libnetcdf and HDF5 are not thread-safe: every libnetcdf call of this
// module holds one process-wide lock.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "grid/raster_source.hpp"

namespace crustdens {

// "FILE?VAR" names variable VAR of FILE (the mapping tools' convention).  A
// name that is itself an existing file is taken whole.
struct NetcdfName {
    std::string file;
    std::string variable;  // empty: the first candidate
};
NetcdfName split_netcdf_name(const std::string& name);

// True when the first bytes of a file are those of a netCDF classic file
// ("CDF" and 1, 2 or 5) or of an HDF5 file (netCDF-4) at offset 0.
bool has_netcdf_signature(std::span<const unsigned char> first_bytes);

// The lock that every libnetcdf call of the program holds, here and in any
// other reader that may run while a grid is read from its file.
std::mutex& netcdf_lock();

// Opens a grid file, NAME or "FILE?VAR".
RasterOpening open_netcdf_grid(const std::string& name);
// Opens variable `variable` (empty: the first candidate) of `file`, a name
// taken as it is.
RasterOpening open_netcdf_grid(const std::string& file, const std::string& variable);

// Opens a netCDF file held in memory; `name` is used in messages, `variable`
// chooses a variable as "?VAR" does.
RasterOpening open_netcdf_grid_in_memory(const std::string& name, std::vector<unsigned char> bytes,
                                         const std::string& variable = {});

}  // namespace crustdens
