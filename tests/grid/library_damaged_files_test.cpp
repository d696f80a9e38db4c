// Damaged and hostile grid files of the formats read through a library:
// netCDF-4 (HDF5), GeoTIFF, ESRI EHdr with its side-car header, and VRT.
// Each case writes its files (made by libnetcdf's ncgen and GDAL's own
// writers from a small relief, then cut, corrupted or given a side-car) and
// loads them as a calculation does and as grid-info does.  Each loads (and
// then holds what its file holds) or is refused with one message that names
// the file and gives the expected reason; nothing of a library's own
// diagnostics reaches standard error.
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <netcdf.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "grid/grid_import.hpp"
#include "grid/grid_registry.hpp"
#include "grid_files.hpp"
#include "raster_fixtures.hpp"

namespace crustdens {
namespace {

using test_support::NodeSet;
using test_support::RecordingSink;
namespace fs = std::filesystem;

// A relief of ordinary heights (-2000 .. 2000 m, whole half metres), one
// blank node: 40 x 30 nodes of one degree.
NodeSet relief() { return test_support::sample_nodes(40, 30, 0.5, 1.0, 0.5, 1.0); }

std::vector<char> bytes_of(const std::string& path) { return test_support::read_file(path); }

void write_bytes(const std::string& path, const std::vector<char>& data) { test_support::write_file(path, data); }

// The file cut to its first n bytes, under a new name.
std::string cut(const std::string& path, std::size_t n, const std::string& name) {
    std::vector<char> data = bytes_of(path);
    data.resize(std::min(n, data.size()));
    const std::string out = test_support::temp_path(name);
    write_bytes(out, data);
    return out;
}

// A netCDF-4 grid of the relief deflated in 10 x 10 chunks: short or int64
// integers packed with scale_factor 0.5, or floats.
std::string netcdf4(const NodeSet& s, const std::string& name, const std::string& var_attributes = {},
                    const std::string& type = "short") {
    test_support::Packing p;
    p.type = type;
    p.fill = -32000;
    const bool packed = type != "float";
    p.scale = packed ? 0.5 : 1.0;
    p.write_packing = packed;
    test_support::CdlOptions o;
    const std::string fill = type == "short" ? "-32000s" : type == "int64" ? "-32000LL" : "-32000.f";
    o.var_attributes = "_FillValue = " + fill + " ; _Storage = \"chunked\" ; _ChunkSizes = 10, 10 ; _DeflateLevel = 6";
    if (!var_attributes.empty()) o.var_attributes += " ; " + var_attributes;
    return test_support::ncgen(test_support::cdl_2d(s, p, o), "nc4", name);
}

// The file with the header of its last zlib stream (a deflated chunk or
// tile: 0x78 and a check byte) and the bytes after it turned to their
// complement: that block no longer inflates.
std::string corrupt(const std::string& path, const std::string& name) {
    std::vector<char> data = bytes_of(path);
    std::size_t at = data.size();
    for (std::size_t i = data.size() - 2; i > 0 && at == data.size(); --i)
        if (static_cast<unsigned char>(data[i]) == 0x78 &&
            ((static_cast<unsigned char>(data[i]) << 8) | static_cast<unsigned char>(data[i + 1])) % 31 == 0)
            at = i;
    EXPECT_LT(at, data.size()) << "no zlib stream in " << path;
    for (std::size_t i = at; i < at + 16 && i < data.size(); ++i) data[i] = static_cast<char>(~data[i]);
    const std::string out = test_support::temp_path(name);
    write_bytes(out, data);
    return out;
}

// A GeoTIFF of the relief, deflated in 16 x 16 tiles, in `crs` (WKT, empty:
// EPSG:4326).
std::string geotiff(const NodeSet& s, const std::string& name, const std::string& crs = {},
                    GDALDataType type = GDT_Float32, double scale = 1.0) {
    test_support::GdalOptions o;
    o.type = type;
    o.scale = scale;
    o.write_packing = scale != 1.0;
    o.creation = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE"};
    const std::string path = test_support::write_gdal(s, "GTiff", name, o);
    if (!crs.empty()) {
        GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE);
        EXPECT_NE(ds, nullptr);
        OGRSpatialReference srs;
        EXPECT_EQ(srs.importFromWkt(crs.c_str()), OGRERR_NONE);
        ds->SetSpatialRef(&srs);
        GDALClose(ds);
    }
    return path;
}

// An EHdr raster of the relief: int16 .bil and its .hdr, written by GDAL.
std::string ehdr(const NodeSet& s, const std::string& name) {
    test_support::GdalOptions o;
    o.type = GDT_Int16;
    o.nodata = -32000;
    return test_support::write_gdal(s, "EHdr", name, o);
}

std::string header_of(const std::string& data_file) {
    return fs::path(data_file).replace_extension(".hdr").string();
}

// The header's lines, with the line of `key` replaced (or removed when
// `line` is empty, added when there was none).
void edit_header(const std::string& data_file, const std::string& key, const std::string& line) {
    const std::string path = header_of(data_file);
    std::ifstream in(path);
    std::string text, l;
    bool found = false;
    while (std::getline(in, l)) {
        if (l.rfind(key, 0) == 0) {
            found = true;
            if (!line.empty()) text += line + "\n";
        } else {
            text += l + "\n";
        }
    }
    if (!found) text += line + "\n";
    test_support::write_text(path, text);
}

const char* const mars_wkt =
    "GEOGCS[\"Mars 2000\",DATUM[\"D_Mars_2000\",SPHEROID[\"Mars_2000_IAU_IAG\",3396190,169.894447223612]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.0174532925199433]]";

struct Case {
    std::string name;
    // Writes the case's files; the path to load.
    std::function<std::string()> make;
    // The expected message (part of it); empty: the file loads.
    std::string reason;
    // For a loaded file: its format, and a node (column, row) and its value.
    GridFormat format = GridFormat::none;
    std::function<void(const TGridImport&)> check = {};
};

// The relief in whole metres, for the formats stored as integers without
// a scale (EHdr int16).
NodeSet whole_metres() {
    NodeSet s = relief();
    for (double& z : s.z)
        if (!std::isnan(z)) z = std::floor(z);
    return s;
}

// Every node of the grid is that of the node set.
std::function<void(const TGridImport&)> holds(const NodeSet& s) {
    return [s](const TGridImport& g) {
        ASSERT_EQ(g.nx, static_cast<std::uint32_t>(s.nx));
        ASSERT_EQ(g.ny, static_cast<std::uint32_t>(s.ny));
        for (std::int64_t r = 0; r < s.ny; ++r)
            for (std::int64_t c = 0; c < s.nx; ++c) {
                const double z = s.at(c, r);
                const float want = std::isnan(z) ? blank_marker : static_cast<float>(z);
                ASSERT_EQ(g.values[c][r], want) << "node (" << c << ", " << r << ")";
            }
    };
}

const auto expect_relief = holds(relief());

void expect_case(const Case& c) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    for (const bool calculation : {true, false}) {
        SCOPED_TRACE(calculation ? "a calculation's load" : "grid-info's load");
        LoadOptions options;
        options.node_statistics = !calculation;
        options.load_threads = calculation ? 3 : 1;
        options.present_global = calculation;
        RecordingSink sink;
        TGridImport g;
        ::testing::internal::CaptureStderr();
        const bool loaded = g.load(path, options).show(sink);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, "") << "a library wrote to standard error";
        if (c.reason.empty()) {
            ASSERT_TRUE(loaded) << (sink.messages.empty() ? std::string() : sink.messages.back());
            EXPECT_TRUE(sink.messages.empty());
            EXPECT_EQ(g.format_kind, c.format);
            if (c.check) c.check(g);
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_EQ(g.format_kind, GridFormat::none);
        EXPECT_EQ(g.values, nullptr);
        ASSERT_EQ(sink.messages.size(), 1u) << (sink.messages.empty() ? "no message" : sink.messages.back());
        EXPECT_NE(sink.messages[0].find(path), std::string::npos) << sink.messages[0];
        EXPECT_NE(sink.messages[0].find(c.reason), std::string::npos) << sink.messages[0];
    }
}

class LibraryDamagedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::have_ncgen()) GTEST_SKIP() << "ncgen is not installed";
        GDALAllRegister();
    }
};

TEST_F(LibraryDamagedFiles, NetcdfFour) {
    const NodeSet s = relief();
    const std::string damaged = "the netCDF-4 (HDF5) file is damaged or truncated";
    std::vector<Case> cases = {
        {"whole", [&] { return netcdf4(s, "whole.nc"); }, "", GridFormat::netcdf, expect_relief},
        {"empty", [&] { return cut(netcdf4(s, "whole.nc"), 0, "empty.nc"); }, "cannot be used: it is empty"},
        {"signature only", [&] { return cut(netcdf4(s, "whole.nc"), 8, "signature.nc"); }, damaged},
    };
    // Cut inside the superblock, the object headers and the chunks.
    for (const std::size_t n : {40u, 600u, 2000u, 6000u})
        cases.push_back({"cut to " + std::to_string(n) + " bytes",
                         [&, n] { return cut(netcdf4(s, "whole.nc"), n, "cut.nc"); },
                         "HDF5: "});
    // A chunk's deflate stream spoiled: the read fails with HDF5's reason,
    // and none of its error stack is printed.
    cases.push_back({"corrupt chunk",
                     [&] {
                         const std::string whole = netcdf4(s, "whole.nc");
                         return corrupt(whole, "corrupt.nc");
                     },
                     "HDF5: "});
    cases.push_back({"on Mars",
                     [&] {
                         test_support::CdlOptions o;
                         o.var_attributes = "_FillValue = -99999.f ; grid_mapping = \"crs\"";
                         o.extra_variables = "  int crs ;\n    crs:grid_mapping_name = \"latitude_longitude\" ;\n"
                                             "    crs:semi_major_axis = 3396190. ;\n";
                         return test_support::ncgen(test_support::cdl_2d(s, {}, o), "nc4", "mars.nc");
                     },
                     "its coordinates are not on the Earth"});
    cases.push_back({"Earth's grid mapping",
                     [&] {
                         test_support::CdlOptions o;
                         o.var_attributes = "_FillValue = -99999.f ; grid_mapping = \"crs\"";
                         o.extra_variables = "  int crs ;\n    crs:grid_mapping_name = \"latitude_longitude\" ;\n"
                                             "    crs:semi_major_axis = 6378137. ;\n";
                         return test_support::ncgen(test_support::cdl_2d(s, {}, o), "nc4", "earth.nc");
                     },
                     "", GridFormat::netcdf, expect_relief});
    // Metres labelled as kilometres: a thousand times the Earth's relief.
    cases.push_back({"metres labelled km", [&] { return netcdf4(s, "km.nc", "units = \"km\""); },
                     "its heights reach from -1e+06 m to 997500 m"});
    cases.push_back({"scale factor 1000", [&] { return netcdf4(s, "scaled.nc", "scale_factor = 1000.", "float"); },
                     "its scale factor 1000 and offset 0 apply"});
    cases.push_back({"int64", [&] { return netcdf4(s, "int64.nc", "", "int64"); }, "", GridFormat::netcdf,
                     expect_relief});
    // Beside a .hdr of the same name (as gdal_translate -of EHdr leaves
    // them), a netCDF file is still what its bytes say.
    cases.push_back({"beside an EHdr header",
                     [&] {
                         const std::string bil = ehdr(s, "pair.bil");
                         const std::string nc = netcdf4(s, "pair.nc");
                         fs::remove(bil);
                         EXPECT_TRUE(fs::exists(header_of(nc)));
                         return nc;
                     },
                     "", GridFormat::netcdf, expect_relief});
    for (const Case& c : cases) expect_case(c);
}

// A field of a single time, band or depth (time = 1) is the 2-D grid; a
// longer extra dimension is named in the refusal; int64 heights beyond
// +-2^53 are refused.
TEST_F(LibraryDamagedFiles, NetcdfExtraDimensionsAndWideIntegers) {
    const auto grid = [](const std::string& dims, const std::string& type, const std::string& values,
                         const std::string& time_length) {
        return "netcdf g {\ndimensions: time = " + time_length + " ; lon = 3 ; lat = 2 ; band = 1 ;\nvariables:\n"
               " double time(time) ; double lon(lon) ; lon:units = \"degrees_east\" ;\n"
               " double lat(lat) ; lat:units = \"degrees_north\" ;\n " + type + " z(" + dims + ") ;\n"
               "data:\n time = 0" + (time_length == "2" ? ", 1" : "") + " ; lon = 0, 1, 2 ; lat = 0, 1 ;\n z = " +
               values + " ;\n}\n";
    };
    const std::string six = "1, 2, 3, 4, 5, 6";
    const auto nodes = [](const TGridImport& g) {
        ASSERT_EQ(g.nx, 3u);
        ASSERT_EQ(g.ny, 2u);
        EXPECT_EQ(g.values[0][0], 1.0f);
        EXPECT_EQ(g.values[2][0], 3.0f);
        EXPECT_EQ(g.values[0][1], 4.0f);
        EXPECT_EQ(g.values[2][1], 6.0f);
    };
    const struct {
        const char* name;
        const char* kind;
        std::string cdl;
        std::string reason;
    } rows[] = {
        {"time first", "nc4", grid("time, lat, lon", "float", six, "1"), ""},
        {"time and band", "nc4", grid("time, lat, band, lon", "short", six, "1"), ""},
        {"time record", "classic", grid("time, lat, lon", "float", six, "UNLIMITED"), ""},
        {"classic time", "classic", grid("time, lat, lon", "double", six, "1"), ""},
        {"int64", "nc4", grid("lat, lon", "int64", six, "1"), ""},

        {"two times", "nc4", grid("time, lat, lon", "float", six + ", " + six, "2"),
         "variable z has the dimension time of 2 values besides its latitudes and longitudes"},
        {"beyond 2^53", "nc4", grid("lat, lon", "int64", "9007199254740993, 2, 3, 4, 5, 6", "1"),
         "it holds the stored value 9007199254740993, beyond +-2^53"},
        {"beyond -2^53", "nc4", grid("lat, lon", "int64", "1, 2, 3, -9007199254740993, 5, 6", "1"),
         "it holds the stored value -9007199254740993, beyond +-2^53"},
    };
    for (const auto& row : rows) {
        Case c{row.name, [&] { return test_support::ncgen(row.cdl, row.kind, "extra.nc"); }, row.reason};
        if (row.reason.empty()) {
            c.format = GridFormat::netcdf;
            c.check = nodes;
        }
        expect_case(c);
    }
    // CDF-5 int64 z(time, lat, lon), written with libnetcdf itself (ncgen
    // writes CDF-5 int64 data as 32-bit values): its big-endian values are
    // read from the file directly, turned round, and checked the same way.
    const auto cdf5 = [](const std::vector<long long>& z) {
        const std::string path = test_support::temp_path("wide.nc");
        int ncid = 0, time = 0, lat = 0, lon = 0, vlat = 0, vlon = 0, vz = 0;
        EXPECT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_64BIT_DATA, &ncid), NC_NOERR);
        nc_def_dim(ncid, "time", 1, &time);
        nc_def_dim(ncid, "lat", 2, &lat);
        nc_def_dim(ncid, "lon", 3, &lon);
        nc_def_var(ncid, "lat", NC_DOUBLE, 1, &lat, &vlat);
        nc_def_var(ncid, "lon", NC_DOUBLE, 1, &lon, &vlon);
        nc_put_att_text(ncid, vlat, "units", 13, "degrees_north");
        nc_put_att_text(ncid, vlon, "units", 12, "degrees_east");
        const int dims[3] = {time, lat, lon};
        nc_def_var(ncid, "z", NC_INT64, 3, dims, &vz);
        EXPECT_EQ(nc_enddef(ncid), NC_NOERR);
        const double lats[2] = {0, 1}, lons[3] = {0, 1, 2};
        nc_put_var_double(ncid, vlat, lats);
        nc_put_var_double(ncid, vlon, lons);
        EXPECT_EQ(nc_put_var_longlong(ncid, vz, z.data()), NC_NOERR);
        EXPECT_EQ(nc_close(ncid), NC_NOERR);
        return path;
    };
    expect_case({"CDF-5 int64 of a time", [&] { return cdf5({1, 2, 3, 4, 5, 6}); }, "", GridFormat::netcdf, nodes});
    expect_case({"CDF-5 int64 beyond -2^53", [&] { return cdf5({1, 2, 3, -9007199254740993LL, 5, 6}); },
                 "it holds the stored value -9007199254740993, beyond +-2^53"});
}

TEST_F(LibraryDamagedFiles, GeoTiff) {
    const NodeSet s = relief();
    std::vector<Case> cases = {
        {"whole", [&] { return geotiff(s, "whole.tif"); }, "", GridFormat::geotiff, expect_relief},
        {"int64", [&] { return geotiff(s, "int64.tif", {}, GDT_Int64, 0.5); }, "", GridFormat::geotiff,
         expect_relief},
        {"empty", [&] { return cut(geotiff(s, "whole.tif"), 0, "empty.tif"); }, "cannot be used: it is empty"},
        {"no signature", [&] { return cut(geotiff(s, "whole.tif"), 3, "short.tif"); },
         "its name is that of a GeoTIFF file, but its 3 bytes do not begin with a TIFF or BigTIFF signature"},
        {"header only", [&] { return cut(geotiff(s, "whole.tif"), 8, "header.tif"); },
         "GDAL cannot read it as GeoTIFF"},
        {"tiles cut off", [&] { return cut(geotiff(s, "whole.tif"), 1500, "cut.tif"); }, "Error by reading grid"},
        {"on Mars", [&] { return geotiff(s, "mars.tif", mars_wkt); },
         "its coordinates are not on the Earth: its geographic coordinate system (datum D_Mars_2000) has a radius "
         "or semi-major axis of 3396190 m"},
        {"every node 1e30",
         [&] {
             NodeSet high = s;
             for (double& z : high.z) z = 1e30;
             return geotiff(high, "high.tif");
         },
         "its heights reach from 1e+30 m to 1e+30 m"},
    };
    // A tile's deflate stream spoiled: GDAL's reason, from its decoding
    // threads too, folded into the read's message.
    cases.push_back({"corrupt tile",
                     [&] {
                         const std::string whole = geotiff(s, "whole.tif");
                         return corrupt(whole, "corrupt.tif");
                     },
                     "(GDAL: "});
    for (const Case& c : cases) expect_case(c);
}

// A grid left on disk has its heights sampled through its node window.
// A netCDF-4 grid of 2^20 x 2^20 nodes whose chunks were never written (a
// file of 16 MB, its coordinates only): without a _FillValue every node
// reads as the format's default fill, which is refused as no relief; with
// a NaN _FillValue the nodes are blanks, and the grid is left on disk
// without a pass over its 2^40 nodes (a run over it reports progress and
// stops on cancel like any grid read from its file).
TEST_F(LibraryDamagedFiles, NetcdfFourOfUnwrittenChunks) {
    const auto unwritten = [](bool nan_fill) {
        constexpr std::size_t n = std::size_t{1} << 20;
        const std::string path = test_support::temp_path(nan_fill ? "unwritten_nan.nc" : "unwritten.nc");
        int ncid = 0, lat = 0, lon = 0, vlat = 0, vlon = 0, vz = 0;
        EXPECT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &ncid), NC_NOERR);
        nc_def_dim(ncid, "lat", n, &lat);
        nc_def_dim(ncid, "lon", n, &lon);
        nc_def_var(ncid, "lat", NC_DOUBLE, 1, &lat, &vlat);
        nc_def_var(ncid, "lon", NC_DOUBLE, 1, &lon, &vlon);
        nc_put_att_text(ncid, vlat, "units", 13, "degrees_north");
        nc_put_att_text(ncid, vlon, "units", 12, "degrees_east");
        const int dims[2] = {lat, lon};
        nc_def_var(ncid, "z", NC_FLOAT, 2, dims, &vz);
        const std::size_t chunks[2] = {1024, 1024};
        EXPECT_EQ(nc_def_var_chunking(ncid, vz, NC_CHUNKED, chunks), NC_NOERR);
        if (nan_fill) {
            const float fill = std::nanf("");
            EXPECT_EQ(nc_put_att_float(ncid, vz, "_FillValue", NC_FLOAT, 1, &fill), NC_NOERR);
        }
        EXPECT_EQ(nc_enddef(ncid), NC_NOERR);
        std::vector<double> axis(n);
        for (std::size_t k = 0; k < n; ++k) axis[k] = -90.0 + 180.0 / static_cast<double>(n) * static_cast<double>(k);
        EXPECT_EQ(nc_put_var_double(ncid, vlat, axis.data()), NC_NOERR);
        for (std::size_t k = 0; k < n; ++k) axis[k] = -180.0 + 360.0 / static_cast<double>(n) * static_cast<double>(k);
        EXPECT_EQ(nc_put_var_double(ncid, vlon, axis.data()), NC_NOERR);
        EXPECT_EQ(nc_close(ncid), NC_NOERR);
        return path;
    };
    RecordingSink sink;
    TGridImport g;
    const std::string fill = unwritten(false);
    EXPECT_FALSE(g.load(fill).show(sink));
    ASSERT_FALSE(sink.messages.empty());
    EXPECT_NE(sink.messages.back().find("Grid file " + fill + " cannot be used: its heights reach from 9.96921e+36 m"),
              std::string::npos)
        << sink.messages.back();
    EXPECT_EQ(g.disk_nodes, nullptr);

    sink.messages.clear();
    const GridLoad blanks = g.load(unwritten(true));
    ASSERT_TRUE(blanks.ok()) << blanks.reason;
    EXPECT_FALSE(g.in_memory);
    EXPECT_NE(g.disk_nodes, nullptr);
    EXPECT_EQ(blanks.sampled_nodes, 0u);
    EXPECT_EQ(g.ny, 1u << 20);
}

TEST_F(LibraryDamagedFiles, HeightsOfAGridOnDisk) {
    const NodeSet s = relief();
    NodeSet high = s;
    for (double& z : high.z) z *= 1000.0;  // metres read as kilometres
    const std::string ordinary = geotiff(s, "ordinary.tif");
    const std::string thousandfold = geotiff(high, "high.tif");
    test_support::AvailableMemory none(0);
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(ordinary).show(sink)) << sink.messages.back();
    EXPECT_FALSE(g.in_memory);
    EXPECT_NE(g.disk_nodes, nullptr);
    sink.messages.clear();
    EXPECT_FALSE(g.load(thousandfold).show(sink));
    // One message: the refusal, not the notice of a grid read from disk.
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_NE(sink.messages[0].find("Grid file " + thousandfold + " cannot be used: its heights reach from -1e+06 m"),
              std::string::npos)
        << sink.messages[0];
    EXPECT_EQ(g.disk_nodes, nullptr);
}

TEST_F(LibraryDamagedFiles, EhdrAndItsHeader) {
    const NodeSet s = whole_metres();
    std::vector<Case> cases = {
        {"whole", [&] { return ehdr(s, "whole.bil"); }, "", GridFormat::ehdr, holds(s)},
    };
    const struct {
        const char* name;
        const char* key;
        const char* line;
        const char* reason;
    } edits[] = {
        {"NROWS 0", "NROWS", "NROWS 0", "gives NROWS 0: a grid has at least 2 rows and columns"},
        {"NROWS -30", "NROWS", "NROWS -30", "gives NROWS -30"},
        {"NROWS 2^32 + 1", "NROWS", "NROWS 4294967297", "gives NROWS 4294967297, more than 2147483647"},
        {"NROWS not a number", "NROWS", "NROWS 30.5", "gives NROWS 30.5, not a whole number"},
        {"no NCOLS", "NCOLS", "", "has no NCOLS"},
        // GDAL's header states the rows' lengths too.
        {"NBITS 8 on 16-bit data", "NBITS", "NBITS 8",
         "gives BANDROWBYTES 80, where NCOLS 40 values of NBITS 8 take 40 bytes a row"},
        {"SKIPBYTES beyond the data", "SKIPBYTES", "SKIPBYTES 100", "after 100 bytes skipped"},
        {"LAYOUT unknown", "LAYOUT", "LAYOUT XYZ", "gives LAYOUT XYZ"},
        // Big-endian said of little-endian heights: swapped, they leave the
        // Earth's relief.
        {"wrong byte order", "BYTEORDER", "BYTEORDER M", "its heights reach from"},
    };
    for (const auto& e : edits)
        cases.push_back({e.name,
                         [&s, e] {
                             const std::string bil = ehdr(s, "edited.bil");
                             edit_header(bil, e.key, e.line);
                             return bil;
                         },
                         e.reason});
    cases.push_back({"NBITS 8 on 16-bit data, rows' lengths not stated",
                     [&] {
                         const std::string bil = ehdr(s, "counts.bil");
                         edit_header(bil, "BANDROWBYTES", "");
                         edit_header(bil, "TOTALROWBYTES", "");
                         edit_header(bil, "NBITS", "NBITS 8");
                         return bil;
                     },
                     "describes 1200 bytes (30 rows x 40 columns of 8 bits), but the file has 2400 bytes"});
    cases.push_back({"header of binary junk",
                     [&] {
                         const std::string bil = ehdr(s, "junk.bil");
                         std::vector<char> junk;
                         for (int i = 0; i < 300; ++i) junk.push_back(static_cast<char>((i * 73 + 11) % 256));
                         write_bytes(header_of(bil), junk);
                         return bil;
                     },
                     "is not a keyword and a value: the header is not an ESRI-style header"});
    // An ESRI ASCII grid beside a .hdr is read as the text it is.
    cases.push_back({"ESRI ASCII beside a header",
                     [&] {
                         ehdr(s, "text.bil");
                         const std::string asc = test_support::temp_path("text.asc");
                         test_support::write_text(asc, "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                                       "nodata_value -9999\n1 2 3\n4 5 6\n");
                         return asc;
                     },
                     "", GridFormat::esri_text,
                     [](const TGridImport& g) {
                         EXPECT_EQ(g.nx, 3u);
                         EXPECT_EQ(g.ny, 2u);
                     }});
    for (const Case& c : cases) expect_case(c);
}

TEST_F(LibraryDamagedFiles, Vrt) {
    const NodeSet s = relief();
    const auto mosaic = [&](const std::string& name) {
        const std::string tile = geotiff(s, "tile.tif");
        const std::string vrt = test_support::temp_path(name);
        GDALDataset* src = GDALDataset::Open(tile.c_str(), GDAL_OF_RASTER);
        GDALDataset* out = GetGDALDriverManager()->GetDriverByName("VRT")->CreateCopy(vrt.c_str(), src, FALSE, nullptr,
                                                                                      nullptr, nullptr);
        EXPECT_NE(out, nullptr);
        GDALClose(out);
        GDALClose(src);
        const std::vector<char> b = bytes_of(vrt);
        return std::string(b.begin(), b.end());
    };
    const auto document = [&](const std::string& name, const std::string& before, const std::string& replace_from = {},
                              const std::string& replace_to = {}) {
        std::string text = mosaic(name);
        if (!replace_from.empty()) text.replace(text.find(replace_from), replace_from.size(), replace_to);
        const std::string path = test_support::temp_path(name);
        test_support::write_text(path, before + text);
        return path;
    };
    const std::vector<Case> cases = {
        {"whole", [&] { return document("whole.vrt", ""); }, "", GridFormat::vrt, expect_relief},
        {"XML declaration and comment", [&] { return document("prolog.vrt", "<?xml version=\"1.0\"?>\n<!-- a mosaic -->\n"); },
         "", GridFormat::vrt, expect_relief},
        {"DOCTYPE",
         [&] { return document("doctype.vrt", "<!DOCTYPE VRTDataset [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]>\n"); },
         "it declares a document type (<!DOCTYPE ...>)"},
        {"empty", [&] { return cut(document("whole.vrt", ""), 0, "empty.vrt"); }, "cannot be used: it is empty"},
        {"not XML", [&] {
             const std::string path = test_support::temp_path("text.vrt");
             test_support::write_text(path, "a list of tiles\n");
             return path;
         },
         "its name is that of a VRT file, but its 16 bytes do not begin with an XML document whose root element is "
         "VRTDataset"},
        {"cut short", [&] { return cut(document("whole.vrt", ""), 120, "cut.vrt"); }, "(GDAL: "},
        {"missing tile", [&] { return document("missing.vrt", "", "tile.tif", "gone.tif"); }, "gone.tif"},
        // GDAL would set up a million bands of the tile first.
        {"source band of millions",
         [&] { return document("bands.vrt", "", "<SourceBand>1</SourceBand>", "<SourceBand>1000000</SourceBand>"); },
         "a source of the mosaic takes band 1000000 of its file (at most 256)"},
    };
    for (const Case& c : cases) expect_case(c);
}

}  // namespace
}  // namespace crustdens
