// Relief grids read with GDAL: GeoTIFF (tiled, compressed, BigTIFF), ESRI
// EHdr (.bil/.flt with a .hdr) and VRT mosaics of such files.
//
// A grid is a single band in geographic coordinates (a file without any
// coordinate system is taken as degrees when its extent is one of
// longitudes and latitudes); projected or rotated rasters are refused.
// The nodes are GDAL's pixel centres: a raster marked AREA_OR_POINT=Point
// (PixelIsPoint, which GDAL has already shifted to pixel corners) is
// gridline-registered, any other pixel-registered.  NoData values are blank,
// scale and offset are applied, and heights in metres (or without units)
// are taken as they are, in other units converted where the conversion is
// exact (height_unit_factor) and refused otherwise.
//
// GDAL is set up once per process.  One open grid is read by one thread at
// a time (a GDAL dataset is not safe for concurrent use: the reads of a
// source take turns); separate grids can be read concurrently.  Unless GDAL_CACHEMAX is configured, the block
// cache is limited to 64 MB: reads of whole blocks need no more, and the
// grid itself is the only large copy of the nodes.
#pragma once

#include <span>
#include <string>

#include "grid/raster_source.hpp"

namespace crustdens {

// True when the first bytes are those of a TIFF or BigTIFF file (either
// byte order) or a VRT document.
bool has_gdal_signature(std::span<const unsigned char> first_bytes);

// True when `file` has a sibling header (same name, extension .hdr or .HDR)
// that parses as an ESRI EHdr header (read_ehdr_header, ehdr_header.hpp):
// lines of a keyword and a value, among them NROWS and NCOLS with whole
// numbers of at least 2.  Whether the file is the raster it describes is
// the EHdr driver's further test (its size).
bool has_ehdr_header(const std::string& file);

RasterOpening open_gdal_grid(const std::string& file);

// Opens a grid in GDAL's in-memory file system (a name starting with
// "/vsimem/", its side-car files beside it), as open_gdal_grid opens a
// file: for tests and fuzzing, which write files there without a disk.
RasterOpening open_gdal_grid_in_vsimem(const std::string& path);

}  // namespace crustdens
