/*
 * Writes the relief of relief_height() as two netCDF files and one GeoTIFF, for timing the raster
 * readers on the same nodes. make_raster_bench_grids() skips a file that exists, whatever its
 * content, so a change to the relief or the layout shows only after the old files are deleted.
 * Both writers work through the grid in bands of rows, which keeps memory far below the full grid,
 * and rename the finished ".part" file only after the library has closed it.
 */
#include "bench_raster_grids.hpp"

#include <netcdf.h>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_grids.hpp"

namespace crustdens::bench {

namespace {

// Equals the chunk and tile height, so each band fills whole chunks or tiles and none is
// compressed twice. 10801 rows make 21 full bands and a last one of 49.
constexpr int band_rows = 512;

// Turns a netCDF error code into an exception that names the failed step.
void check(int status, const char* what) {
    if (status != NC_NOERR) throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}

// netCDF with lon/lat coordinate variables and z(lat, lon) south first:
// float, or int16 holding twice the height (scale_factor 0.5), deflated.
void write_netcdf(const std::string& path, bool packed) {
    const std::string part = path + ".part";
    int ncid, dims[2], lon, lat, z;
    // NC_CLOBBER replaces a ".part" file left by an earlier run. Chunking and deflate need the
    // netCDF-4 format; without the flag the file is classic.
    check(nc_create(part.c_str(), NC_CLOBBER | (packed ? NC_NETCDF4 : 0), &ncid), "create");
    // Every value is written below, so filling the variables beforehand would only cost time.
    check(nc_set_fill(ncid, NC_NOFILL, nullptr), "fill");
    check(nc_def_dim(ncid, "lat", global_ny, &dims[0]), "lat");
    check(nc_def_dim(ncid, "lon", global_nx, &dims[1]), "lon");
    check(nc_def_var(ncid, "lon", NC_DOUBLE, 1, &dims[1], &lon), "lon");
    check(nc_def_var(ncid, "lat", NC_DOUBLE, 1, &dims[0], &lat), "lat");
    check(nc_put_att_text(ncid, lon, "units", 12, "degrees_east"), "units");
    check(nc_put_att_text(ncid, lat, "units", 13, "degrees_north"), "units");
    // dims holds lat before lon, so longitude varies fastest and a band of rows is contiguous in
    // the buffers.
    check(nc_def_var(ncid, "z", packed ? NC_SHORT : NC_FLOAT, 2, dims, &z), "z");
    check(nc_put_att_text(ncid, z, "units", 1, "m"), "units");
    if (packed) {
        const float half = 0.5f;
        const short fill = -32768;
        check(nc_put_att_float(ncid, z, "scale_factor", NC_FLOAT, 1, &half), "scale");
        // Doubled heights lie between -14496 and 9696, so no node can be mistaken for the fill
        // value.
        check(nc_def_var_fill(ncid, z, 0, &fill), "fill value");
        const std::size_t chunks[2] = {512, 512};
        check(nc_def_var_chunking(ncid, z, NC_CHUNKED, chunks), "chunking");
        check(nc_def_var_deflate(ncid, z, 1, 1, 4), "deflate");
    }
    // The classic format accepts data only after define mode has ended.
    check(nc_enddef(ncid), "enddef");
    std::vector<double> x(global_nx), y(global_ny);
    for (int c = 0; c < global_nx; ++c) x[c] = -180.0 + c * (360.0 / (global_nx - 1));
    // Dividing by the node count less one puts the first and last nodes exactly on the grid's
    // edges: 180 / 10800 is one arc minute.
    for (int r = 0; r < global_ny; ++r) y[r] = -90.0 + r * (180.0 / (global_ny - 1));
    check(nc_put_var_double(ncid, lon, x.data()), "lon values");
    check(nc_put_var_double(ncid, lat, y.data()), "lat values");
    std::vector<float> f;
    std::vector<short> s;
    for (int r0 = 0; r0 < global_ny; r0 += band_rows) {
        const int h = std::min(band_rows, global_ny - r0);
        const std::size_t start[2] = {static_cast<std::size_t>(r0), 0};
        const std::size_t count[2] = {static_cast<std::size_t>(h), static_cast<std::size_t>(global_nx)};
        f.resize(count[0] * count[1]);
        s.resize(count[0] * count[1]);
        for (int i = 0; i < h; ++i)
            for (int c = 0; c < global_nx; ++c) {
                const std::int32_t v = relief_height(c, r0 + i);
                f[static_cast<std::size_t>(i) * global_nx + c] = static_cast<float>(v);
                // Undone by scale_factor: -1217 is stored as -2434, and -2434 * 0.5 gives -1217
                // again.
                s[static_cast<std::size_t>(i) * global_nx + c] = static_cast<short>(2 * v);
            }
        check(packed ? nc_put_vara_short(ncid, z, start, count, s.data()) : nc_put_vara_float(ncid, z, start, count, f.data()),
              "z values");
    }
    check(nc_close(ncid), "close");
    std::filesystem::rename(part, path);
}

// GeoTIFF float32, deflate, tiled, pixel centres on the nodes.
void write_geotiff(const std::string& path) {
    // Drivers must be registered before GetDriverByName can find one.
    GDALAllRegister();
    const std::string part = path + ".part.tif";
    char** options = nullptr;
    for (const char* o : {"TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512", "COMPRESS=DEFLATE", "NUM_THREADS=ALL_CPUS"})
        options = CSLAddString(options, o);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset* ds = driver->Create(part.c_str(), global_nx, global_ny, 1, GDT_Float32, options);
    CSLDestroy(options);
    if (ds == nullptr) throw std::runtime_error("GeoTIFF cannot be created: " + part);
    const double d = 360.0 / (global_nx - 1);
    // The origin is the outer corner of the first pixel, half a step (1/120 degree) beyond the
    // node, so that pixel's centre falls on -180, 90. The last step is negative because raster
    // rows run south.
    double gt[6] = {-180.0 - d / 2, d, 0, 90.0 + d / 2, 0, -d};
    ds->SetGeoTransform(gt);
    OGRSpatialReference srs;
    srs.importFromEPSG(4326);
    ds->SetSpatialRef(&srs);
    std::vector<float> f;
    for (int i0 = 0; i0 < global_ny; i0 += band_rows) {
        const int h = std::min(band_rows, global_ny - i0);
        f.resize(static_cast<std::size_t>(h) * global_nx);
        // Raster row 0 is the north edge while relief_height() counts from the south: i0 + i = 0
        // asks for row 10800, latitude 90.
        for (int i = 0; i < h; ++i)
            for (int c = 0; c < global_nx; ++c)
                f[static_cast<std::size_t>(i) * global_nx + c] = static_cast<float>(relief_height(c, global_ny - 1 - (i0 + i)));
        if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, i0, global_nx, h, f.data(), global_nx, h, GDT_Float32, 0, 0,
                                           nullptr) != CE_None)
            throw std::runtime_error("GeoTIFF write failed");
    }
    // Closing flushes the cached tiles and completes the file, so it must come before the rename.
    GDALClose(ds);
    std::filesystem::rename(part, path);
}

// An error while looking counts as absent, so the file is then written.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

RasterBenchGrids make_raster_bench_grids(const std::string& folder) {
    std::filesystem::create_directories(folder);
    RasterBenchGrids g{folder + "/relief_1min_classic.nc", folder + "/relief_1min_int16_deflate.nc",
                       folder + "/relief_1min_deflate.tif"};
    if (!exists(g.netcdf_classic)) write_netcdf(g.netcdf_classic, false);
    if (!exists(g.netcdf4_int16)) write_netcdf(g.netcdf4_int16, true);
    if (!exists(g.geotiff)) write_geotiff(g.geotiff);
    return g;
}

}  // namespace crustdens::bench
