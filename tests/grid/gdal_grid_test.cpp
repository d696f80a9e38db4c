// The GDAL grid reader: GeoTIFF, ESRI EHdr and VRT files written in the
// tests with GDAL's own API.
#include <gdal_utils.h>

#include <filesystem>

#include "grid/gdal_grid.hpp"
#include "raster_fixtures.hpp"

namespace crustdens {
namespace {

using test_support::GdalOptions;
using test_support::NodeSet;

// Seven columns from 10 to 13 and five rows from -20 to -18, both by 0.5. The two counts differ,
// so a reader that swaps rows and columns cannot pass.
NodeSet regional() { return test_support::sample_nodes(7, 5, 10.0, 0.5, -20.0, 0.5); }

// Uses EXPECT, not ASSERT, because GoogleTest's ASSERT macros need a function that returns void. A
// failed opening therefore doesn't stop the test here; each caller has to ASSERT the returned
// pointer before it reads the description.
std::unique_ptr<RasterSource> open_ok(const std::string& file) {
    RasterOpening o = open_gdal_grid(file);
    EXPECT_TRUE(o.ok()) << o.error();
    return o.take();
}

// The origin expected is the first node itself, 10 and -20, not the outer pixel corner half a cell
// away at 9.75 and -20.25. y0 stays the southernmost row and dy stays positive even though the
// file stores its northern row first; latitude_order alone reports the storage order.
TEST(GdalGrid, GeoTiffAreaIsPixelRegisteredWithNodesAtPixelCentres) {
    const NodeSet s = regional();
    const auto src = open_ok(test_support::write_gdal(s, "GTiff", "area.tif"));
    ASSERT_TRUE(src);
    const RasterDescription& d = src->description();
    EXPECT_EQ(d.format, "GeoTIFF");
    EXPECT_EQ(d.variable, "band 1");
    EXPECT_EQ(d.nx, 7);
    EXPECT_EQ(d.ny, 5);
    EXPECT_EQ(d.x0, 10.0);
    EXPECT_EQ(d.dx, 0.5);
    EXPECT_EQ(d.y0, -20.0);
    EXPECT_EQ(d.dy, 0.5);
    EXPECT_EQ(d.registration, Registration::pixel);
    EXPECT_EQ(d.latitude_order, LatitudeOrder::north_first);
    EXPECT_EQ(d.type, SampleType::float32);
    EXPECT_EQ(d.fill_value, -99999.0);
    EXPECT_FALSE(d.global);
    test_support::expect_nodes(s, test_support::read_all(*src), "GeoTIFF area");
}

// One way of storing the regional nodes. The options shape the file, while registration and type
// are what the reader must report for it; the node positions and values expected are the same for
// each variant.
struct GdalVariant {
    const char* name;
    const char* driver;
    const char* file;
    GdalOptions options;
    Registration registration;
    SampleType type;
};

class GdalVariants : public ::testing::TestWithParam<GdalVariant> {};

TEST_P(GdalVariants, GiveTheSameNodesAtTheSamePositions) {
    const GdalVariant& v = GetParam();
    const NodeSet s = regional();
    const auto src = open_ok(test_support::write_gdal(s, v.driver, v.file, v.options));
    ASSERT_TRUE(src);
    const RasterDescription& d = src->description();
    EXPECT_EQ(d.registration, v.registration);
    EXPECT_EQ(d.type, v.type);
    EXPECT_EQ(d.x0, 10.0);
    EXPECT_EQ(d.y0, -20.0);
    EXPECT_EQ(d.dx, 0.5);
    EXPECT_EQ(d.dy, 0.5);
    test_support::expect_nodes(s, test_support::read_all(*src), v.name);
    // A window of rows 2 to 3 and columns 1 to 3, the end indices being exclusive, packed three
    // values to a row. Element 3 + 2 is the second row's third value, so column 3, row 3. Rows
    // count from the south whatever the file's order: counted from the north, row 3 of five would
    // be the node row 1.
    std::vector<float> w(2 * 3);
    ASSERT_TRUE(src->read_rows(2, 4, 1, 4, w.data(), 3).ok());
    EXPECT_EQ(w[3 + 2], static_cast<float>(s.at(3, 3))) << v.name;
}

// Starts from the fixture's defaults and replaces just the creation options and the sample type,
// so callers add scale, offset or nodata afterwards.
GdalOptions with(std::initializer_list<std::string> creation, GDALDataType type = GDT_Float32) {
    GdalOptions o;
    o.creation = creation;
    o.type = type;
    return o;
}

// TIFF tile sides must be multiples of 16, so a single 16 by 16 tile holds the 7 by 5 grid and
// reaches past its edges; the reader must drop that padding. With a scale of 0.5, a stored 3 means
// 1.5.
GdalOptions packed_int16() {
    GdalOptions o = with({"COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"}, GDT_Int16);
    o.scale = 0.5;
    o.write_packing = true;
    o.nodata = -32768;
    return o;
}

// Registration changes how the file states its origin, not where the nodes lie: the shared test
// still expects x0 = 10 and y0 = -20.
GdalOptions point() {
    GdalOptions o;
    o.registration = Registration::gridline;
    return o;
}

// The offset lets an unsigned type hold negative heights: value = -2000 + 0.5 * stored, so 0 gives
// -2000 and 4000 gives 0. The top code, 65535, is kept for blanks, which leaves 65534, or 30767,
// as the highest value.
GdalOptions uint16_offset() {
    GdalOptions o = with({}, GDT_UInt16);
    o.offset = -2000.0;
    o.scale = 0.5;
    o.write_packing = true;
    o.nodata = 65535;
    return o;
}

GdalOptions south_up() {
    GdalOptions o;
    o.south_up = true;
    return o;
}

// The last argument turns each variant's name into the test's name, so names must be unique and
// hold only letters, digits and underscores. The variants with an integer type also write a scale,
// so they check unpacking as well as the sample type.
INSTANTIATE_TEST_SUITE_P(
    Files, GdalVariants,
    ::testing::Values(
        GdalVariant{"point", "GTiff", "point.tif", point(), Registration::gridline, SampleType::float32},
        GdalVariant{"int16_deflate_tiled", "GTiff", "packed.tif", packed_int16(), Registration::pixel, SampleType::int16},
        GdalVariant{"bigtiff_float64", "GTiff", "big.tif", with({"BIGTIFF=YES"}, GDT_Float64), Registration::pixel,
                    SampleType::float64},
        GdalVariant{"uint16_offset", "GTiff", "uint16.tif", uint16_offset(), Registration::pixel, SampleType::uint16},
        GdalVariant{"south_up", "GTiff", "south_up.tif", south_up(), Registration::pixel, SampleType::float32},
        GdalVariant{"int32", "GTiff", "int32.tif", [] { GdalOptions o = with({}, GDT_Int32); o.scale = 0.5; o.write_packing = true; return o; }(),
                    Registration::pixel, SampleType::int32},
        GdalVariant{"ehdr_float32", "EHdr", "grid.flt", {}, Registration::pixel, SampleType::float32},
        GdalVariant{"ehdr_int16", "EHdr", "grid.bil", [] { GdalOptions o = with({}, GDT_Int16); o.scale = 0.5; o.write_packing = true; o.nodata = -32768; return o; }(),
                    Registration::pixel, SampleType::int16}),
    [](const auto& info) { return std::string(info.param.name); });

// Cuts a 9 by 6 grid after column 5 and row 3 into four tiles of unequal width, then expects the
// mosaic to give back the uncut nodes, the joins included.
TEST(GdalGrid, VrtMosaicOfTilesReadsLikeTheWhole) {
    GDALAllRegister();
    const NodeSet s = test_support::sample_nodes(9, 6, -10.0, 0.25, 40.0, 0.25);
    // Column and row ends are exclusive, and rows count from the south. The tile's origin moves
    // with its first node: the one starting at column 5, row 3 begins at x = -10 + 5 * 0.25 =
    // -8.75 and y = 40 + 3 * 0.25 = 40.75.
    auto tile = [&](std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1) {
        NodeSet t{c1 - c0, r1 - r0, s.x0 + static_cast<double>(c0) * s.dx, s.dx, s.y0 + static_cast<double>(r0) * s.dy, s.dy, {}};
        for (std::int64_t r = r0; r < r1; ++r)
            for (std::int64_t c = c0; c < c1; ++c) t.z.push_back(s.at(c, r));
        return t;
    };
    const std::vector<std::string> tiles = {
        test_support::write_gdal(tile(0, 5, 0, 3), "GTiff", "sw.tif"), test_support::write_gdal(tile(5, 9, 0, 3), "GTiff", "se.tif"),
        test_support::write_gdal(tile(0, 5, 3, 6), "GTiff", "nw.tif"), test_support::write_gdal(tile(5, 9, 3, 6), "GTiff", "ne.tif")};
    // These pointers borrow the strings in `tiles`, which must stay alive and unchanged until
    // GDALBuildVRT returns.
    std::vector<const char*> names;
    for (const auto& t : tiles) names.push_back(t.c_str());
    const std::string vrt = test_support::temp_path("mosaic.vrt");
    GDALDatasetH made = GDALBuildVRT(vrt.c_str(), static_cast<int>(names.size()), nullptr, names.data(), nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    // Closing the dataset writes the VRT file to disk, so this must come before the reader opens
    // it.
    GDALClose(made);
    const auto src = open_ok(vrt);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->description().format, "VRT mosaic");
    EXPECT_EQ(src->description().nx, 9);
    EXPECT_EQ(src->description().ny, 6);
    EXPECT_EQ(src->description().x0, -10.0);
    EXPECT_EQ(src->description().y0, 40.0);
    test_support::expect_nodes(s, test_support::read_all(*src), "VRT mosaic");
}

// Here 360 columns by 1 degree go once round the globe, though the rows span just -1.5 to 1.5:
// global is about longitude. The last column, 359.5, is one step short of the first one's repeat
// at 360.5, hence no repeated seam. The spacing is compared exactly, since a small error would add
// up over 360 columns.
TEST(GdalGrid, GlobalRasterGetsTheExactSpacing) {
    // 0.5 .. 359.5 by 1 degree as a GeoTIFF whose pixel size is a float's 1.
    const NodeSet s = test_support::sample_nodes(360, 4, 0.5, 1.0, -1.5, 1.0);
    const auto src = open_ok(test_support::write_gdal(s, "GTiff", "global.tif"));
    ASSERT_TRUE(src);
    EXPECT_TRUE(src->description().global);
    EXPECT_FALSE(src->description().seam_repeated);
    EXPECT_EQ(src->description().dx, 1.0);
    EXPECT_EQ(src->description().longitude_convention, LongitudeConvention::positive_360);
}

// Rasters that are no grid of geographic heights.
TEST(GdalGrid, RefusalsNameTheFileAndTheReason) {
    GDALAllRegister();
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    struct Case {
        const char* name;
        int bands;
        GDALDataType type;
        // GDAL's order: west edge, pixel width, row rotation, north edge, column rotation, pixel
        // height, which is negative for north-up. It must be empty or hold six values, because it
        // is copied into an array of six.
        std::vector<double> gt;  // empty: none
        int epsg;                // 0: no coordinate system
        const char* reason;
    };
    // The case metres_without_crs has no coordinate system to judge by, so its coordinates alone,
    // with an origin of 500000, must lead to the same refusal as the projected one.
    const std::vector<Case> cases = {
        {"projected", 1, GDT_Float32, {500000, 1000, 0, 5000000, 0, -1000}, 32632, "not in geographic coordinates"},
        {"rotated", 1, GDT_Float32, {10, 0.5, 0.1, 20, 0.1, -0.5}, 4326, "rotated"},
        {"three_bands", 3, GDT_Byte, {10, 0.5, 0, 20, 0, -0.5}, 4326, "3 bands"},
        {"complex", 1, GDT_CInt16, {10, 0.5, 0, 20, 0, -0.5}, 4326, "CInt16"},
        {"no_georeferencing", 1, GDT_Float32, {}, 0, "no georeferencing"},
        {"metres_without_crs", 1, GDT_Float32, {500000, 1000, 0, 5000000, 0, -1000}, 0, "not in geographic coordinates"},
    };
    for (const Case& c : cases) {
        // Each raster is built in memory and then copied to GeoTIFF, which lets a case leave out
        // its geotransform or its coordinate system.
        GDALDataset* ds = mem->Create("", 4, 3, c.bands, c.type, nullptr);
        if (!c.gt.empty()) {
            double gt[6];
            std::copy(c.gt.begin(), c.gt.end(), gt);
            ds->SetGeoTransform(gt);
        }
        if (c.epsg != 0) {
            OGRSpatialReference srs;
            srs.importFromEPSG(c.epsg);
            ds->SetSpatialRef(&srs);
        }
        const std::string path = test_support::temp_path(std::string(c.name) + ".tif");
        GDALDataset* copy = gtiff->CreateCopy(path.c_str(), ds, FALSE, nullptr, nullptr, nullptr);
        ASSERT_NE(copy, nullptr) << c.name;
        // The copy must be closed before the reader opens the path, as closing is what completes
        // the file on disk.
        GDALClose(copy);
        GDALClose(ds);
        RasterOpening o = open_gdal_grid(path);
        ASSERT_FALSE(o.ok()) << c.name;
        // rfind with position 0 matches only at the start, so the message must begin with this
        // prefix and the path, not merely contain them.
        EXPECT_EQ(o.error().rfind("Grid file " + path + " cannot be used: ", 0), 0u) << o.error();
        EXPECT_NE(o.error().find(c.reason), std::string::npos) << c.name << ": " << o.error();
    }
    const std::string missing = test_support::temp_path("missing.tif");
    EXPECT_EQ(open_gdal_grid(missing).error(), std::string(grid_message::opening) + missing + ": No such file or directory");
    const std::string text = test_support::temp_path("text.tif");
    test_support::write_text(text, "not a raster\n");
    EXPECT_NE(open_gdal_grid(text).error().find("GDAL cannot read it"), std::string::npos);
}

// The byte order mark II or MM decides on which side the zero byte of the version stands: 42 for
// classic TIFF, 43 for BigTIFF. A VRT may have white space before its tag, but the tag must be
// whole, and three bytes are too few for a TIFF.
TEST(GdalGrid, Signatures) {
    struct Case {
        std::vector<unsigned char> bytes;
        bool gdal;
    };
    const std::vector<Case> cases = {
        {{'I', 'I', 42, 0}, true}, {{'M', 'M', 0, 42}, true}, {{'I', 'I', 43, 0, 8, 0}, true},
        {{'M', 'M', 0, 43}, true}, {{' ', '\n', '<', 'V', 'R', 'T', 'D', 'a', 't', 'a', 's', 'e', 't', '>'}, true},
        {{'I', 'I', 42}, false},   {{'D', 'S', 'B', 'B'}, false}, {{'<', 'V', 'R', 'T'}, false}};
    for (const Case& c : cases) EXPECT_EQ(has_gdal_signature(c.bytes), c.gdal) << c.bytes.size();
}

// A .bil whose first int32 is 2 (the Geosoft grid's magic): its .hdr says
// what it is.
TEST(GdalGrid, SiblingEsriHeaderMarksAnEhdrFile) {
    struct Case {
        const char* name;
        const char* header;  // nullptr: no header file
        bool ehdr;
    };
    // Keywords count in either case and with either line ending. An ENVI header, one without NROWS
    // and one with a negative row count are all refused, so the mere presence of a .hdr file is
    // not enough.
    const std::vector<Case> cases = {
        {"gdal_style", "BYTEORDER      I\nLAYOUT         BIL\nNROWS          2\nNCOLS          3\nNBANDS         1\n"
                       "NBITS          16\nULXMAP         10\nULYMAP         20\nXDIM           0.5\nYDIM           0.5\n",
         true},
        {"arcgis_flt", "ncols 3\r\nnrows 2\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1\r\nNODATA_value -9999\r\n"
                       "byteorder LSBFIRST\r\n",
         true},
        {"envi", "ENVI\nsamples = 3\nlines = 2\nbands = 1\n", false},
        {"no_rows", "NCOLS 3\nNBITS 16\n", false},
        {"negative", "NROWS -2\nNCOLS 3\n", false},
        {"missing", nullptr, false},
    };
    for (const Case& c : cases) {
        const std::string data = test_support::temp_path(std::string(c.name) + ".bil");
        // Six int16 values fill the 2 rows of 3 columns that the headers describe. The leading 2
        // and 0 together read as the little-endian int32 2.
        test_support::write_file(data, test_support::Bytes().i16(2).i16(0).i16(5).i16(6).i16(7).i16(8).data);
        if (c.header != nullptr) test_support::write_text(test_support::temp_path(std::string(c.name) + ".hdr"), c.header);
        EXPECT_EQ(has_ehdr_header(data), c.ehdr) << c.name;
    }
    // The header found also when the data file is opened: GDAL reads it as EHdr.
    const std::string data = test_support::temp_path("gdal_style.bil");
    RasterOpening o = open_gdal_grid(data);
    ASSERT_TRUE(o.ok()) << o.error();
    EXPECT_EQ(o.value()->description().format, "ESRI EHdr");
    // Nodes come back from the south, so the stored rows 2 0 5 and 6 7 8 are read as 6 7 8 2 0 5,
    // and index 3 starts the northern row.
    EXPECT_EQ(test_support::read_all(*o.value())[3], 2.0f) << "the first stored value is the north-west node";

    // Through the registry the EHdr driver is asked before the Geosoft
    // grid's; without its header the same bytes go to the Geosoft reader.
    TGridImport g;
    const GridLoad ehdr = g.load(data);
    EXPECT_TRUE(ehdr.ok()) << ehdr.reason;
    EXPECT_EQ(ehdr.format, GridFormat::ehdr);
    EXPECT_EQ(g.format_kind, GridFormat::ehdr);
    EXPECT_EQ(g.nx, 3u);
    EXPECT_EQ(g.ny, 2u);
    // Only the format chosen is checked, not whether the load succeeds: these twelve bytes merely
    // start like a Geosoft grid.
    EXPECT_EQ(g.load(test_support::temp_path("missing.bil")).format, GridFormat::geosoft);
}

}  // namespace
}  // namespace crustdens
