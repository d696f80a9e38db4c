// The netCDF and GeoTIFF result grids, read back with independent readers:
// libnetcdf itself and GDAL.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cpl_conv.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/geotiff_result.hpp"
#include "app/netcdf_result.hpp"
#include "result_cells.hpp"
#include "scratch_files.hpp"

namespace crustdens {
namespace {

namespace fs = std::filesystem;
using namespace crustdens::test_support;

// The order is part of what is tested: position k selects netCDF variable 3 + k, GeoTIFF band k +
// 1 and field k of expected_fields. There are 3 names without layers and 2 + 3 * 9 = 29 with them.
const std::vector<std::string> expected_names(bool layers) {
    std::vector<std::string> names{"density", "bot_water"};
    if (!layers) {
        names.push_back("mass");
        return names;
    }
    // The quantity is the outer loop, so all nine volumes come before the first area: area_water
    // is at index 2 + 9 = 11.
    for (const char* prefix : {"vol_", "area_", "mass_"}) {
        for (const char* layer : {"water", "ice", "up_sed", "mid_sed", "low_sed", "up_crust", "mid_crust",
                                  "low_crust", "under_moho"}) {
            names.push_back(std::string(prefix) + layer);
        }
    }
    return names;
}

// The unit of a variable, by its name.
std::string expected_unit(const std::string& name) {
    if (name == "density") return "g cm-3";
    if (name == "bot_water") return "m";
    // rfind with position 0 can only match at the start, which makes it a prefix test. Both the
    // single mass and the mass_ variables fall through to kg.
    if (name.rfind("vol_", 0) == 0) return "m3";
    if (name.rfind("area_", 0) == 0) return "m2";
    return "kg";
}

// The smallest and largest of the values that are not NaN.
std::pair<float, float> min_max(const std::vector<float>& values) {
    // A field with nothing but NaN would come back as (INFINITY, -INFINITY), so callers need at
    // least one written cell.
    float low = INFINITY, high = -INFINITY;
    for (const float v : values) {
        if (std::isnan(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    return {low, high};
}

// Every cell must be accepted by put. EXPECT is used because ASSERT would need a void function, so
// a refused cell fails the test but the grid is still returned.
ResultGrid grid_of(const std::vector<CellValues>& cells, bool layers) {
    ResultGrid grid(layers);
    for (const CellValues& cell : cells) EXPECT_TRUE(grid.put(cell).ok());
    return grid;
}

// The files in a folder, to see that no temporary file is left.
std::vector<std::string> folder_listing(const fs::path& folder) {
    std::vector<std::string> names;
    // The iteration order is unspecified. The tests compare the listing with one name or with
    // none, so they do not depend on it; a test expecting several files would have to sort first.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// ---- netCDF through libnetcdf -------------------------------------------

std::string text_attribute(int file, int variable, const char* name) {
    std::size_t length = 0;
    // A missing attribute becomes a marker text instead of a failure, so a test can also demand
    // that an attribute is absent, as the relief_grid_file case does.
    if (nc_inq_attlen(file, variable, name, &length) != NC_NOERR) return "<missing>";
    std::string text(length, '\0');
    // nc_get_att_text writes exactly the stored characters and adds no terminator, so the string
    // is sized from the queried length beforehand.
    EXPECT_EQ(nc_get_att_text(file, variable, name, text.data()), NC_NOERR);
    return text;
}

double number_attribute(int file, int variable, const char* name) {
    // Starting from NaN makes a failed read fail the caller's comparison too, since NaN equals
    // nothing.
    double value = NAN;
    EXPECT_EQ(nc_get_att_double(file, variable, name, &value), NC_NOERR) << name;
    return value;
}

// The parameter is the density type, so each TEST_P of this fixture runs once for topo and once
// for crust.
class NetcdfResult : public ::testing::TestWithParam<DensityType> {};

TEST_P(NetcdfResult, LibnetcdfReadsEveryCellAndTheConventions) {
    // Crust results carry a volume, an area and a mass for each layer, topo results a single mass.
    // The cells, the grid and the expected names must all be built with the same choice.
    const bool layers = GetParam() == DensityType::crust;
    ScratchDir dir("netcdf_result");
    const std::string path = (dir / "result.nc").string();
    const std::vector<CellValues> cells = test_cells(layers);
    const RunDescription description = test_description(GetParam());
    // The 2.6543 of the outcome has to return unchanged as the global volume_weighted_density
    // below.
    ASSERT_TRUE(write_netcdf_result(path, grid_of(cells, layers), description, RunOutcome{true, 2.6543}).ok());
    EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"result.nc"});

    int file = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &file), NC_NOERR);
    int format = 0;
    ASSERT_EQ(nc_inq_format(file, &format), NC_NOERR);
    // The classic model on netCDF-4 storage keeps to the older data model but still allows the
    // compressed variables checked below.
    EXPECT_EQ(format, NC_FORMAT_NETCDF4_CLASSIC);

    EXPECT_EQ(text_attribute(file, NC_GLOBAL, "Conventions"), "CF-1.7");
    EXPECT_EQ(text_attribute(file, NC_GLOBAL, "title"), grid_title(description));
    EXPECT_EQ(text_attribute(file, NC_GLOBAL, "history"), description.history);
    EXPECT_EQ(text_attribute(file, NC_GLOBAL, "source"), "crustdens 9.8.7");
    int node_offset = 0;
    EXPECT_EQ(nc_get_att_int(file, NC_GLOBAL, "node_offset", &node_offset), NC_NOERR);
    // A node_offset of 1 tells mapping tools that values belong to cells and not to grid nodes, in
    // keeping with the cell-centred coordinates.
    EXPECT_EQ(node_offset, 1);
    EXPECT_EQ(number_attribute(file, NC_GLOBAL, "volume_weighted_density"), 2.6543);

    // Dimensions and their coordinate variables, ascending cell centres.
    struct Axis {
        const char* name;
        std::size_t length;
        double first;
        const char* units;
        const char* standard_name;
        const char* axis;
    };
    for (const Axis& axis : {Axis{"lat", 180, -89.5, "degrees_north", "latitude", "Y"},
                             Axis{"lon", 360, -179.5, "degrees_east", "longitude", "X"}}) {
        int dimension = -1;
        ASSERT_EQ(nc_inq_dimid(file, axis.name, &dimension), NC_NOERR) << axis.name;
        std::size_t length = 0;
        nc_inq_dimlen(file, dimension, &length);
        EXPECT_EQ(length, axis.length);
        int variable = -1;
        ASSERT_EQ(nc_inq_varid(file, axis.name, &variable), NC_NOERR);
        std::vector<double> centres(length);
        ASSERT_EQ(nc_get_var_double(file, variable, centres.data()), NC_NOERR);
        // Exact equality works because half-degree values have exact binary forms: latitude index
        // 179 gives -89.5 + 179 = 89.5.
        for (std::size_t i = 0; i < length; ++i) EXPECT_EQ(centres[i], axis.first + static_cast<double>(i));
        EXPECT_EQ(text_attribute(file, variable, "units"), axis.units);
        EXPECT_EQ(text_attribute(file, variable, "standard_name"), axis.standard_name);
        EXPECT_EQ(text_attribute(file, variable, "axis"), axis.axis);
    }

    int crs = -1;
    ASSERT_EQ(nc_inq_varid(file, "crs", &crs), NC_NOERR);
    EXPECT_EQ(text_attribute(file, crs, "grid_mapping_name"), "latitude_longitude");
    EXPECT_EQ(number_attribute(file, crs, "earth_radius"), 6371001.0);

    // The data variables follow the coordinates and crs, density first,
    // then the cells' edges.
    int variable_count = 0;
    nc_inq_nvars(file, &variable_count);
    const std::vector<std::string> names = expected_names(layers);
    // The 3 are lat, lon and crs, the 2 are the bounds of lat and lon. A crust file thus has 3 +
    // 29 + 2 = 34 variables and a topo file 3 + 3 + 2 = 8.
    ASSERT_EQ(static_cast<std::size_t>(variable_count), 3 + names.size() + 2);
    const auto expected = expected_fields(cells, layers);
    for (std::size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        // netCDF numbers variables in the order they are defined, so this offset holds only while
        // lat, lon and crs are defined before the data.
        const int variable = 3 + static_cast<int>(k);
        char name[NC_MAX_NAME + 1] = {};
        nc_type type = NC_NAT;
        int dims = 0;
        int dim_ids[NC_MAX_VAR_DIMS] = {};
        ASSERT_EQ(nc_inq_var(file, variable, name, &type, &dims, dim_ids, nullptr), NC_NOERR);
        EXPECT_EQ(name, names[k]);
        EXPECT_EQ(type, NC_FLOAT);
        // Latitude has to be the first dimension: the values then arrive one parallel after
        // another, the south row first, which is the layout of the expected field.
        ASSERT_EQ(dims, 2);
        char dim_name[NC_MAX_NAME + 1] = {};
        nc_inq_dimname(file, dim_ids[0], dim_name);
        EXPECT_STREQ(dim_name, "lat");
        nc_inq_dimname(file, dim_ids[1], dim_name);
        EXPECT_STREQ(dim_name, "lon");
        EXPECT_EQ(text_attribute(file, variable, "units"), expected_unit(names[k]));
        EXPECT_NE(text_attribute(file, variable, "long_name"), "<missing>");
        EXPECT_EQ(text_attribute(file, variable, "grid_mapping"), "crs");
        float fill = 0;
        EXPECT_EQ(nc_get_att_float(file, variable, "_FillValue", &fill), NC_NOERR);
        // NaN never compares equal to itself, so the fill value is tested with isnan.
        EXPECT_TRUE(std::isnan(fill));
        int shuffle = 0, deflate = 0, level = 0;
        nc_inq_var_deflate(file, variable, &shuffle, &deflate, &level);
        EXPECT_EQ(deflate, 1);

        std::vector<float> values(360 * 180);
        ASSERT_EQ(nc_get_var_float(file, variable, values.data()), NC_NOERR);
        // Mismatches are counted over all 64800 cells and checked once, so a wrong field gives one
        // failure and not thousands of messages. same_value is used in place of == because cells
        // that were not written are NaN on both sides.
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!same_value(values[i], expected[k][i])) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);

        // actual_range: the float min and max of the written cells.
        std::array<float, 2> range{};
        nc_type range_type = NC_NAT;
        std::size_t range_length = 0;
        ASSERT_EQ(nc_inq_att(file, variable, "actual_range", &range_type, &range_length), NC_NOERR);
        EXPECT_EQ(range_type, NC_FLOAT);
        // Stops the test before the read below if the attribute is longer than the two floats that
        // range can hold.
        ASSERT_EQ(range_length, 2u);
        ASSERT_EQ(nc_get_att_float(file, variable, "actual_range", range.data()), NC_NOERR);
        // The extremes are taken from values already rounded to float, as in the file, so both
        // ends can be compared exactly.
        const auto [low, high] = min_max(expected[k]);
        EXPECT_EQ(range[0], low);
        EXPECT_EQ(range[1], high);
    }
    nc_close(file);
}

// A plain TEST beside the parameterised ones of the same name: those are registered with the
// DensityTypes prefix, so the two suites do not clash.
TEST(NetcdfResult, RecordsTheInputsAndTheOptionsThatShapedTheNumbers) {
    struct Case {
        const char* name;
        DensityType type;
        UpperBoundary boundary;
        std::string grid_path, boundary_path, density_path;
        bool legacy, plain;
        std::vector<std::size_t> dropped;  // layers left out of the defaults
        // The expected global attributes by name. The value <missing> stands for one that must not
        // be written.
        std::vector<std::pair<const char*, std::string>> attributes;
        const char* title;
    };
    // The two cases differ in each option, so an attribute fixed to one value would fail in one of
    // them. Water and ice are absent from the default layers, which leaves seven; dropping lowsed
    // and undermoho leaves the five of the second case. The first title uses only the file name of
    // the relief grid, while relief_grid_file keeps the full path.
    const Case cases[] = {
        {"crust over a grid, files",
         DensityType::crust,
         UpperBoundary::relief_grid,
         "/data/grids/etopo1_bed.grd",
         "/data/model/crust1.bnds",
         "/data/model/crust1.rho",
         false,
         false,
         {},
         {{"density_type", "crust"},
          {"upper_boundary", "grid"},
          {"layers", "up_sed mid_sed low_sed up_crust mid_crust low_crust under_moho"},
          {"boundary_file", "/data/model/crust1.bnds"},
          {"density_file", "/data/model/crust1.rho"},
          {"relief_grid_file", "/data/grids/etopo1_bed.grd"},
          {"relief_rule", "whole cell"},
          {"evaluation", "fast"}},
         "Crust density over the relief grid etopo1_bed.grd"},
        {"topo over the bottom of water, built-in model, legacy and plain",
         DensityType::topo,
         UpperBoundary::bottom_water,
         "",
         "",
         "",
         true,
         true,
         {layer::lowsed, layer::undermoho},
         {{"density_type", "topo"},
          {"upper_boundary", "bottom-water"},
          {"layers", "up_sed mid_sed up_crust mid_crust low_crust"},
          {"boundary_file", "CRUST1.0 (built in)"},
          {"density_file", "CRUST1.0 (built in)"},
          {"relief_grid_file", "<missing>"},
          {"relief_rule", "legacy"},
          {"evaluation", "plain"}},
         "Topo density over the model's bottom of water"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh description, so layers dropped in one case do not stay
        // dropped in the next.
        RunDescription description = test_description(c.type);
        description.upper_boundary = c.boundary;
        description.grid_path = c.grid_path;
        description.boundary_path = c.boundary_path;
        description.density_path = c.density_path;
        description.legacy_window = c.legacy;
        description.plain_evaluation = c.plain;
        for (const std::size_t k : c.dropped) description.layers[k] = false;
        ScratchDir dir("netcdf_inputs");
        const std::string path = (dir / "result.nc").string();
        const bool layers = c.type == DensityType::crust;
        ASSERT_TRUE(write_netcdf_result(path, grid_of(test_cells(layers), layers), description, RunOutcome{true, 2.5})
                        .ok());
        int file = -1;
        ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &file), NC_NOERR);
        for (const auto& [name, value] : c.attributes) EXPECT_EQ(text_attribute(file, NC_GLOBAL, name), value) << name;
        EXPECT_EQ(text_attribute(file, NC_GLOBAL, "title"), c.title);
        // Only the formula inside the comment is pinned, so the wording around it may change. The
        // factor 1000.0 turns g cm-3 into kg m-3, which times m3 gives the kg of the mass
        // variables.
        EXPECT_NE(text_attribute(file, NC_GLOBAL, "comment").find("volume * (density * 1000.0)"), std::string::npos);
        nc_close(file);
    }
}

// ---- through GDAL -------------------------------------------------------

GDALDatasetUniquePtr gdal_open(const std::string& name) {
    // Drivers must be registered before anything is opened; repeating the call for each open does
    // no harm. Open gives a null pointer on failure, which is why callers assert the result before
    // using it.
    GDALAllRegister();
    return GDALDatasetUniquePtr(GDALDataset::Open(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
}

// Compares a north-up band with the expected south-first field.
std::size_t band_mismatches(GDALRasterBand* band, const std::vector<float>& expected) {
    std::vector<float> image(360 * 180);
    // Source window and buffer have the same size, so GDAL copies the cells one to one without
    // resampling.
    EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, 360, 180, image.data(), 360, 180, GDT_Float32, 0, 0, nullptr), CE_None);
    std::size_t mismatches = 0;
    for (std::size_t line = 0; line < 180; ++line) {
        for (std::size_t column = 0; column < 360; ++column) {
            if (!same_value(image[line * 360 + column], expected[(179 - line) * 360 + column])) ++mismatches;
        }
    }
    return mismatches;
}

// Returns void because ASSERT_EQ needs it. A fatal failure leaves only this helper, and the
// calling test goes on.
void expect_north_up_geotransform(GDALDataset& dataset) {
    double transform[6] = {};
    ASSERT_EQ(dataset.GetGeoTransform(transform), CE_None);
    // GDAL's order is west edge, column step, rotation, north edge, rotation, line step. The
    // origin is the outer corner of the first pixel, so the first centre is -180 + 0.5 = -179.5;
    // the negative line step means north up.
    const double expected[6] = {-180.0, 1.0, 0.0, 90.0, 0.0, -1.0};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(transform[i], expected[i]) << i;
}

TEST_P(NetcdfResult, GdalReadsEveryVariableOnTheRunsSphere) {
    const bool layers = GetParam() == DensityType::crust;
    ScratchDir dir("netcdf_gdal");
    const std::string path = (dir / "result.nc").string();
    const std::vector<CellValues> cells = test_cells(layers);
    ASSERT_TRUE(write_netcdf_result(path, grid_of(cells, layers), test_description(GetParam()),
                                    RunOutcome{true, 2.6543})
                    .ok());
    const auto expected = expected_fields(cells, layers);
    const std::vector<std::string> names = expected_names(layers);
    for (std::size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        // GDAL addresses a single netCDF variable through this subdataset name; the quotes keep
        // the path together as one part. Each variable opens as a dataset of its own, hence the
        // fixed band 1 below.
        GDALDatasetUniquePtr dataset = gdal_open("NETCDF:\"" + path + "\":" + names[k]);
        ASSERT_TRUE(dataset);
        EXPECT_EQ(dataset->GetRasterXSize(), 360);
        EXPECT_EQ(dataset->GetRasterYSize(), 180);
        expect_north_up_geotransform(*dataset);
        const OGRSpatialReference* srs = dataset->GetSpatialRef();
        ASSERT_NE(srs, nullptr);
        EXPECT_TRUE(srs->IsGeographic());
        EXPECT_DOUBLE_EQ(srs->GetSemiMajor(), 6371001.0);
        // An inverse flattening of 0 is the convention for a sphere.
        EXPECT_DOUBLE_EQ(srs->GetInvFlattening(), 0.0);
        GDALRasterBand* band = dataset->GetRasterBand(1);
        int has_nodata = 0;
        // The flag is needed as well as the value, since it tells whether the band has a no-data
        // value at all.
        EXPECT_TRUE(std::isnan(band->GetNoDataValue(&has_nodata)));
        EXPECT_TRUE(has_nodata);
        EXPECT_EQ(band_mismatches(band, expected[k]), 0u);
    }
}

// Covers both parameterised tests of the fixture, the libnetcdf one and the GDAL one. The lambda
// names the instances topo and crust in place of a running index.
INSTANTIATE_TEST_SUITE_P(DensityTypes, NetcdfResult, ::testing::Values(DensityType::topo, DensityType::crust),
                         [](const auto& info) { return info.param == DensityType::topo ? "topo" : "crust"; });

// ---- GeoTIFF through GDAL -----------------------------------------------

class GeotiffResult : public ::testing::TestWithParam<DensityType> {};

TEST_P(GeotiffResult, GdalReadsEveryBandAndTheGeoreference) {
    const bool layers = GetParam() == DensityType::crust;
    ScratchDir dir("geotiff_result");
    const std::string path = (dir / "result.tif").string();
    const std::vector<CellValues> cells = test_cells(layers);
    const RunDescription description = test_description(GetParam());
    ASSERT_TRUE(write_geotiff_result(path, grid_of(cells, layers), description, RunOutcome{true, 2.6543}).ok());
    // Has to come before the netCDF file is written further down, which puts a second file in this
    // folder for a while.
    EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"result.tif"});

    GDALDatasetUniquePtr dataset = gdal_open(path);
    ASSERT_TRUE(dataset);
    // Makes sure GDAL recognised the file as a TIFF, whatever its extension suggests.
    EXPECT_STREQ(dataset->GetDriver()->GetDescription(), "GTiff");
    EXPECT_EQ(dataset->GetRasterXSize(), 360);
    EXPECT_EQ(dataset->GetRasterYSize(), 180);
    expect_north_up_geotransform(*dataset);
    const OGRSpatialReference* srs = dataset->GetSpatialRef();
    ASSERT_NE(srs, nullptr);
    // The sphere of the run's radius, as the netCDF result's crs, not WGS84.
    EXPECT_TRUE(srs->IsGeographic());
    EXPECT_EQ(srs->GetSemiMajor(), 6371001.0);
    EXPECT_EQ(srs->GetSemiMinor(), 6371001.0);
    EXPECT_EQ(srs->GetInvFlattening(), 0.0);
    // No authority code may be attached, as one would make readers take the sphere for a
    // catalogued system.
    EXPECT_EQ(srs->GetAuthorityCode(nullptr), nullptr);
    OGRSpatialReference wgs84;
    ASSERT_EQ(wgs84.importFromEPSG(4326), OGRERR_NONE);
    // WGS84 is an ellipsoid, so a system that compares equal to it would have lost the run's
    // sphere.
    EXPECT_FALSE(srs->IsSameGeogCS(&wgs84));
    // GDAL reads the netCDF result of the same run on the same sphere.
    const std::string netcdf_path = (dir / "result.nc").string();
    // Same cells, description and outcome as the TIFF, so any difference between the two reference
    // systems comes from the file formats.
    ASSERT_TRUE(write_netcdf_result(netcdf_path, grid_of(cells, layers), description, RunOutcome{true, 2.6543}).ok());
    GDALDatasetUniquePtr netcdf = gdal_open("NETCDF:\"" + netcdf_path + "\":density");
    ASSERT_TRUE(netcdf);
    ASSERT_NE(netcdf->GetSpatialRef(), nullptr);
    EXPECT_EQ(netcdf->GetSpatialRef()->GetSemiMajor(), srs->GetSemiMajor());
    EXPECT_EQ(netcdf->GetSpatialRef()->GetSemiMinor(), srs->GetSemiMinor());
    EXPECT_EQ(netcdf->GetSpatialRef()->GetInvFlattening(), srs->GetInvFlattening());
    EXPECT_EQ(netcdf->GetSpatialRef()->GetPrimeMeridian(), srs->GetPrimeMeridian());
    EXPECT_EQ(netcdf->GetSpatialRef()->GetAngularUnits(), srs->GetAngularUnits());
    // Closes the dataset before its file is removed.
    netcdf.reset();
    fs::remove(netcdf_path);
    // Area says that a pixel value covers the whole cell, the GeoTIFF counterpart of node_offset 1
    // in the netCDF file.
    EXPECT_STREQ(dataset->GetMetadataItem("AREA_OR_POINT"), "Area");
    EXPECT_STREQ(dataset->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
    EXPECT_EQ(dataset->GetMetadataItem("TIFFTAG_IMAGEDESCRIPTION"), result_title(description));

    const std::vector<std::string> names = expected_names(layers);
    ASSERT_EQ(dataset->GetRasterCount(), static_cast<int>(names.size()));
    const auto expected = expected_fields(cells, layers);
    for (std::size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        // GDAL counts bands from 1, so name 0, density, is band 1.
        GDALRasterBand* band = dataset->GetRasterBand(static_cast<int>(k) + 1);
        EXPECT_EQ(band->GetRasterDataType(), GDT_Float32);
        EXPECT_EQ(band->GetDescription(), names[k]);
        EXPECT_EQ(band->GetUnitType(), expected_unit(names[k]));
        int has_nodata = 0;
        EXPECT_TRUE(std::isnan(band->GetNoDataValue(&has_nodata)));
        EXPECT_TRUE(has_nodata);
        EXPECT_EQ(band_mismatches(band, expected[k]), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(DensityTypes, GeotiffResult, ::testing::Values(DensityType::topo, DensityType::crust),
                         [](const auto& info) { return info.param == DensityType::topo ? "topo" : "crust"; });

// ---- result grids on other lattices ------------------------------------

// A lattice with its centres and its GeoTIFF geotransform written out.
struct LatticeCase {
    const char* name;
    CellLattice lattice;
    std::vector<double> lons, lats;  // the centres, west to east and south to north
    // In GDAL's order and measured at the outer edges, so it differs from the first centres by
    // half a step.
    std::array<double, 6> transform;
};

// The steps and the row and column counts are chosen unequal so that swapped axes show up. For the
// first case the west edge is 11 - 1 = 10 and the north edge 45 + 1 = 46. For the second, the west
// edge is -10.25 - 0.25 = -10.5 and the north edge -4.625 + 0.125 = -4.5.
const LatticeCase lattice_cases[] = {
    {"two_degree_region", CellLattice{11.0, 41.0, 2.0, 2.0, 5, 3}, {11, 13, 15, 17, 19}, {41, 43, 45},
     {10.0, 2.0, 0.0, 46.0, 0.0, -2.0}},
    {"half_by_quarter_degree", CellLattice{-10.25, -5.875, 0.5, 0.25, 4, 6}, {-10.25, -9.75, -9.25, -8.75},
     {-5.875, -5.625, -5.375, -5.125, -4.875, -4.625}, {-10.5, 0.5, 0.0, -4.5, 0.0, -0.25}},
};

// Every cell of the lattice but the south-west one, with a density that
// tells its column and row; the expected field south row first.
std::vector<float> fill_lattice(const LatticeCase& c, ResultGrid& grid) {
    // Starts as NaN throughout, so the skipped cell keeps the value an unwritten cell has in the
    // files.
    std::vector<float> expected(c.lons.size() * c.lats.size(), NAN);
    for (std::size_t row = 0; row < c.lats.size(); ++row) {
        for (std::size_t column = 0; column < c.lons.size(); ++column) {
            // One corner stays empty on purpose: a field flipped in either direction would move
            // the gap to another corner.
            if (row == 0 && column == 0) continue;
            CellValues cell;
            cell.lon = c.lons[column];
            cell.lat = c.lats[row];
            // Quarters and sixteenths are exact in float, so nothing is lost on the way to the
            // file. Column 2 in row 1 gives 1 + 0.5 + 0.0625 = 1.5625.
            cell.density = 1.0 + 0.25 * static_cast<double>(column) + 0.0625 * static_cast<double>(row);
            cell.bot_water = -100.0;
            EXPECT_TRUE(grid.put(cell).ok());
            expected[row * c.lons.size() + column] = static_cast<float>(cell.density);
        }
    }
    return expected;
}

// Lets GoogleTest print a case by its name in messages; without it, the raw bytes of the struct
// would be shown.
std::ostream& operator<<(std::ostream& out, const LatticeCase& c) { return out << c.name; }

class LatticeResult : public ::testing::TestWithParam<LatticeCase> {};

TEST_P(LatticeResult, NetcdfHasTheLatticesCentresAndCells) {
    const LatticeCase& c = GetParam();
    // The lattice is passed explicitly; the grids made by grid_of leave it out and get 360 by 180
    // cells of one degree.
    ResultGrid grid(false, c.lattice);
    const std::vector<float> expected = fill_lattice(c, grid);
    ScratchDir dir("netcdf_lattice");
    const std::string path = (dir / "result.nc").string();
    ASSERT_TRUE(write_netcdf_result(path, grid, test_description(DensityType::topo), RunOutcome{true, 2.0}).ok());

    int file = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &file), NC_NOERR);
    for (const auto& [name, centres] : {std::pair{"lat", c.lats}, std::pair{"lon", c.lons}}) {
        int dimension = -1;
        ASSERT_EQ(nc_inq_dimid(file, name, &dimension), NC_NOERR) << name;
        std::size_t length = 0;
        nc_inq_dimlen(file, dimension, &length);
        ASSERT_EQ(length, centres.size()) << name;
        int variable = -1;
        ASSERT_EQ(nc_inq_varid(file, name, &variable), NC_NOERR) << name;
        std::vector<double> values(length);
        ASSERT_EQ(nc_get_var_double(file, variable, values.data()), NC_NOERR);
        // Vectors are compared as a whole and exactly, which works because the listed centres are
        // all exact binary fractions.
        EXPECT_EQ(values, centres) << name;
    }
    // The coordinates' actual_range is the lattice's outer edges, the
    // grid's extent as the mapping tools read it.
    for (const auto& [name, low, high] :
         {std::tuple{"lat", c.transform[3] + c.lats.size() * c.transform[5], c.transform[3]},
          std::tuple{"lon", c.transform[0], c.transform[0] + c.lons.size() * c.transform[1]}}) {
        int variable = -1;
        ASSERT_EQ(nc_inq_varid(file, name, &variable), NC_NOERR);
        std::array<double, 2> range{};
        ASSERT_EQ(nc_get_att_double(file, variable, "actual_range", range.data()), NC_NOERR) << name;
        // The range must not stop at the outermost centres. For the two-degree region latitude
        // runs from 46 - 3 * 2 = 40 to 46, although its centres run from 41 to 45.
        EXPECT_EQ(range[0], low) << name;
        EXPECT_EQ(range[1], high) << name;
    }
    // The cells' edges, from the lattice, south and north, west and east.
    for (const auto& [name, bounds_name, centres, step] :
         {std::tuple{"lat", "lat_bnds", c.lats, c.lattice.step_lat}, std::tuple{"lon", "lon_bnds", c.lons, c.lattice.step_lon}}) {
        int variable = -1;
        ASSERT_EQ(nc_inq_varid(file, name, &variable), NC_NOERR);
        // The bounds attribute is how a reader gets from the coordinate to its edges, so the link
        // is checked before the edges are read by name.
        EXPECT_EQ(text_attribute(file, variable, "bounds"), bounds_name);
        int bounds = -1;
        ASSERT_EQ(nc_inq_varid(file, bounds_name, &bounds), NC_NOERR);
        int dims = 0;
        int dim_ids[NC_MAX_VAR_DIMS] = {};
        ASSERT_EQ(nc_inq_var(file, bounds, nullptr, nullptr, &dims, dim_ids, nullptr), NC_NOERR);
        ASSERT_EQ(dims, 2);
        std::size_t pair = 0;
        nc_inq_dimlen(file, dim_ids[1], &pair);
        // The second dimension holds the two edges of a cell, so the flat array has the lower edge
        // of cell i at 2 * i and the upper one at 2 * i + 1.
        EXPECT_EQ(pair, 2u);
        std::vector<double> edges(2 * centres.size());
        ASSERT_EQ(nc_get_var_double(file, bounds, edges.data()), NC_NOERR);
        for (std::size_t i = 0; i < centres.size(); ++i) {
            EXPECT_EQ(edges[2 * i], centres[i] - step / 2) << bounds_name << " " << i;
            EXPECT_EQ(edges[2 * i + 1], centres[i] + step / 2) << bounds_name << " " << i;
            if (i > 0) {
                // Neighbours must share their edge to the last bit, or the cells would leave a gap
                // or overlap. With centres 11 and 13 and a step of 2, both give 12.
                EXPECT_EQ(edges[2 * i], edges[2 * i - 1]) << bounds_name << " " << i;
            }
        }
    }
    int density = -1;
    ASSERT_EQ(nc_inq_varid(file, "density", &density), NC_NOERR);
    std::vector<float> values(expected.size());
    ASSERT_EQ(nc_get_var_float(file, density, values.data()), NC_NOERR);
    // libnetcdf is finished with the file here, before GDAL opens the same path below.
    nc_close(file);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(same_value(values[i], expected[i])) << i;

    // GDAL finds the same georeference from the coordinates.
    GDALDatasetUniquePtr dataset = gdal_open("NETCDF:\"" + path + "\":density");
    ASSERT_TRUE(dataset);
    double transform[6] = {};
    ASSERT_EQ(dataset->GetGeoTransform(transform), CE_None);
    // GDAL works this transform out from the coordinates, so a rounding difference of a few units
    // in the last place is allowed.
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(transform[i], c.transform[static_cast<std::size_t>(i)]) << i;
}

TEST_P(LatticeResult, GeotiffHasTheLatticesTransformAndCellsNorthUp) {
    const LatticeCase& c = GetParam();
    ResultGrid grid(false, c.lattice);
    const std::vector<float> expected = fill_lattice(c, grid);
    ScratchDir dir("geotiff_lattice");
    const std::string path = (dir / "result.tif").string();
    ASSERT_TRUE(write_geotiff_result(path, grid, test_description(DensityType::topo), RunOutcome{true, 2.0}).ok());

    GDALDatasetUniquePtr dataset = gdal_open(path);
    ASSERT_TRUE(dataset);
    const int columns = static_cast<int>(c.lons.size());
    const int rows = static_cast<int>(c.lats.size());
    ASSERT_EQ(dataset->GetRasterXSize(), columns);
    ASSERT_EQ(dataset->GetRasterYSize(), rows);
    double transform[6] = {};
    ASSERT_EQ(dataset->GetGeoTransform(transform), CE_None);
    // A GeoTIFF stores its georeference directly, so exact equality is asked for, unlike in the
    // netCDF test.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(transform[i], c.transform[static_cast<std::size_t>(i)]) << i;
    std::vector<float> image(expected.size());
    ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, columns, rows, image.data(), columns, rows,
                                                  GDT_Float32, 0, 0, nullptr),
              CE_None);
    for (std::size_t line = 0; line < c.lats.size(); ++line) {
        for (std::size_t column = 0; column < c.lons.size(); ++column) {
            const std::size_t row = c.lats.size() - 1 - line;
            EXPECT_TRUE(same_value(image[line * c.lons.size() + column], expected[row * c.lons.size() + column]))
                << "line " << line << ", column " << column;
        }
    }
}

// The case name becomes part of the test name, which may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Lattices, LatticeResult, ::testing::ValuesIn(lattice_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what both grid files do when they cannot be written ----------------

struct GridWriter {
    const char* name;
    const char* what;  // as the messages name the file
    // Writes a finished grid in one call. The sink beside it reaches the same kind of file the way
    // a run does, through begin, cell and end.
    std::function<SinkStatus(const std::string&, const ResultGrid&)> write;
    std::function<std::unique_ptr<CellSink>(const std::string&)> sink;
};

std::ostream& operator<<(std::ostream& out, const GridWriter& writer) { return out << writer.name; }

// Both writers use a crust description, so the grids passed to them have to be built with layers,
// as the tests below do with test_cells(true). A further format only needs an entry here to go
// through the same failure tests.
const GridWriter grid_writers[] = {
    {"netcdf", "netCDF result grid",
     [](const std::string& path, const ResultGrid& grid) {
         return write_netcdf_result(path, grid, test_description(DensityType::crust), RunOutcome{true, 2.5});
     },
     [](const std::string& path) { return std::make_unique<NetcdfResultSink>(path); }},
    {"geotiff", "GeoTIFF result grid",
     [](const std::string& path, const ResultGrid& grid) {
         return write_geotiff_result(path, grid, test_description(DensityType::crust), RunOutcome{true, 2.5});
     },
     [](const std::string& path) { return std::make_unique<GeotiffResultSink>(path); }},
};

// Parameterised by writer, so both formats must fail in the same way and with the same wording.
class GridFileFailures : public ::testing::TestWithParam<GridWriter> {};

TEST_P(GridFileFailures, UnwritablePathIsNamed) {
    const GridWriter& writer = GetParam();
    ScratchDir dir("grid_unwritable");
    const ResultGrid grid = grid_of(test_cells(true), true);
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {(dir / "missing" / "out.grid").string(), "No such file or directory"},
        {dir.path().string() + "/", "not a file name"},
    };
    for (const Case& c : cases) {
        const SinkStatus status = writer.write(c.path, grid);
        // The whole message is compared: the kind of file, the path exactly as given, and the
        // reason. The first path lies in a folder that does not exist, the second ends in a slash
        // and so names no file.
        EXPECT_EQ(status.message(), std::string("Cannot write ") + writer.what + " " + c.path + ": " + c.reason);
    }
    // A folder where the file should go: the rename fails and the
    // temporary file goes again.
    fs::create_directory(dir / "taken");
    const SinkStatus status = writer.write((dir / "taken").string(), grid);
    // Only the start of the message is fixed here; the reason that follows is left open.
    EXPECT_EQ(status.message().rfind(std::string("Cannot write ") + writer.what + " " + (dir / "taken").string() + ": ", 0),
              0u)
        << status.message();
    // The folder in the way must survive, and nothing else may remain beside it.
    EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"taken"});
}

TEST_P(GridFileFailures, FailedWriteIsDetectedAndLeavesNothing) {
    const GridWriter& writer = GetParam();
    ScratchDir dir("grid_full");
    const std::string path = (dir / "out.grid").string();
    const ResultGrid grid = grid_of(test_cells(true), true);
    // A first write without any limit gives the full size, from which the second limit is derived.
    // The file is then removed so that whatever the folder holds later comes from the failed
    // write.
    ASSERT_TRUE(writer.write(path, grid).ok());
    const auto full_size = static_cast<rlim_t>(fs::file_size(path));
    fs::remove(path);
    // In a child process whose files cannot grow beyond a limit, as on a
    // full disk: one that stops the header, one that stops the data.
    for (const rlim_t limit : {rlim_t{1024}, full_size / 2}) {
        SCOPED_TRACE(limit);
        // The size limit applies to a whole process and, with the hard limit lowered too, an
        // ordinary process cannot raise it again. A child takes it on so that the test process
        // keeps its own limits.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default this signal would kill the child at the limit. Once it is ignored, the
            // write call itself fails, and that error is what the writer has to notice.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit size_limit{limit, limit};
            setrlimit(RLIMIT_FSIZE, &size_limit);
            const SinkStatus status = writer.write(path, grid);
            const std::string prefix = std::string("Cannot write ") + writer.what + " " + path + ": ";
            // _exit ends the child without exit handlers or flushing output buffers copied from
            // the parent, so it neither repeats output nor goes on with the tests. The code
            // carries the verdict: 0 for a failure with the right prefix, 10 for a write that
            // claimed success, 11 for another message.
            _exit(status.ok() ? 10 : status.message().rfind(prefix, 0) == 0 ? 0 : 11);
        }
        int wait_status = 0;
        ASSERT_EQ(waitpid(child, &wait_status, 0), child);
        // The exit code read below only has a meaning if the child ended by itself and not through
        // a signal.
        ASSERT_TRUE(WIFEXITED(wait_status)) << "signal " << WTERMSIG(wait_status);
        EXPECT_EQ(WEXITSTATUS(wait_status), 0) << "10: the failure was not detected, 11: the message is wrong";
        // The listing is taken after the child has ended, so it was the failing writer that had to
        // clear its partial file away.
        EXPECT_TRUE(folder_listing(dir.path()).empty());
    }
}

TEST_P(GridFileFailures, SinkKeepsAnOldFileUnlessItsRunCompletesWithEveryCellPlaced) {
    const GridWriter& writer = GetParam();
    ScratchDir dir("grid_sink");
    const fs::path path = dir / "out.grid";
    struct Case {
        const char* name;
        bool completed;
        bool repeat_a_cell;
        // Whether the new result takes the place of the old file. An incomplete run is no error:
        // its status is ok, yet the old file stays.
        bool replaced;
        const char* error;
    };
    const Case cases[] = {
        {"repeated cell", true, true, false, "repeats an earlier cell"},
        {"run not completed", false, false, false, ""},
        {"completed", true, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, since the completed case replaces it.
        write_file(path, "old");
        std::unique_ptr<CellSink> sink = writer.sink(path.string());
        sink->begin(test_description(DensityType::crust));
        std::vector<CellValues> cells = test_cells(true);
        // Repeats a cell that is already in the list, so its place in the grid is taken when it
        // arrives a second time.
        if (c.repeat_a_cell) cells.push_back(cells[3]);
        for (const CellValues& cell : cells) sink->cell(cell);
        // The outcome of placing the cells is read here, after the last one was passed: a cell
        // that could not be placed has to turn up in this status even though the run itself
        // completed.
        const SinkStatus status = sink->end(RunOutcome{c.completed, 2.5});
        if (*c.error != '\0') {
            // The message goes on to name the cell by its longitude, and the reason is searched
            // for separately below, so the coordinates' format is not pinned.
            EXPECT_EQ(status.message().rfind(std::string("Cannot write ") + writer.what + " " + path.string() + ": cell lon ", 0),
                      0u)
                << status.message();
            EXPECT_NE(status.message().find(c.error), std::string::npos) << status.message();
        } else {
            EXPECT_TRUE(status.ok()) << status.message();
        }
        // Any content other than the old text counts as replaced; what a completed file holds is
        // left to the format tests above.
        EXPECT_EQ(read_file(path) != "old", c.replaced);
        // Whether the run fails, is given up or completes, the sink may leave only the target
        // file, with no temporary file beside it.
        EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"out.grid"});
    }
}

// Runs each failure test once for netCDF and once for GeoTIFF, named after the writer.
INSTANTIATE_TEST_SUITE_P(Formats, GridFileFailures, ::testing::ValuesIn(grid_writers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace crustdens
