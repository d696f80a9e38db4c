// Surfer ASCII and ESRI ASCII readers and their header line parsers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grid/grid_driver.hpp"
#include "grid/grid_import.hpp"
#include "grid/grid_registry.hpp"
#include "grid/text_header.hpp"
#include "grid/text_source.hpp"
#include "grid_files.hpp"

namespace crustdens {
namespace {

using test_support::RecordingSink;

// The file's line order is north row first, and the values count up from 1 to 6 in reading order,
// so the number found at a node tells which place in the text it came from. The tests load text
// like this through TGridImport: load() reads the file, show() reports the result to a
// RecordingSink, and the grid's public fields are then compared. The memory test at the end reuses
// this text.
const char* const esri_3x2 =
    "ncols 3\n"
    "nrows 2\n"
    "xllcorner -1.5\n"
    "yllcorner 40\n"
    "cellsize 0.5\n"
    "nodata_value -9999\n"
    "1 2 3\n"
    "4 5 6\n";

TEST(EsriReader, FirstFileRowIsTheNorthernRow) {
    const std::string path = test_support::temp_path("a.asc");
    test_support::write_text(path, esri_3x2);
    // xllcorner/yllcorner: the corner of the south-west cell, whose centre
    // is the first node; the earlier rule took the corner itself as the
    // first node of a gridline grid.
    struct Reading {
        bool legacy;
        double xmin, ymin;
        bool pixel_registered;
    };
    for (const Reading& r : {Reading{false, -1.25, 40.25, true}, Reading{true, -1.5, 40.0, false}}) {
        SCOPED_TRACE(r.legacy ? "earlier rule" : "cell centres");
        LoadOptions options;
        options.legacy_esri_header = r.legacy;
        RecordingSink sink;
        TGridImport g;
        ASSERT_TRUE(g.load(path, options).show(sink));
        EXPECT_TRUE(sink.messages.empty());
        EXPECT_EQ(g.format_kind, GridFormat::esri_text);
        EXPECT_EQ(g.nx, 3u);
        EXPECT_EQ(g.ny, 2u);
        EXPECT_EQ(g.xmin, r.xmin);
        EXPECT_EQ(g.ymin, r.ymin);
        EXPECT_EQ(g.pixel_registered, r.pixel_registered);
        EXPECT_EQ(g.dx, 0.5);
        EXPECT_EQ(g.dy, 0.5);
        EXPECT_EQ(g.xmax, r.xmin + 1.0);
        EXPECT_EQ(g.ymax, r.ymin + 0.5);
        EXPECT_EQ(g.values[0][1], 1.0f);  // first value of the file
        EXPECT_EQ(g.values[2][1], 3.0f);
        EXPECT_EQ(g.values[0][0], 4.0f);
        EXPECT_EQ(g.values[2][0], 6.0f);  // last value of the file
        EXPECT_EQ(g.zmin, 1.0);
        EXPECT_EQ(g.zmax, 6.0);
        EXPECT_EQ(g.z_extent, 5.0);
        EXPECT_DOUBLE_EQ(g.mean, 3.5);
    }
}

TEST(EsriReader, HeaderLineVariants) {
    // Whether the earlier rule and the tools' header take each spelling; a
    // header that the tools' reading recognises but cannot use is refused
    // with its reason (`refusal`), the earlier rule passes over every file
    // it does not take.
    struct Case {
        const char* name;
        std::string header;
        bool legacy_accepted;
        bool accepted;
        const char* refusal = "";
    };
    const std::string rest = "xllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
    const Case cases[] = {
        {"capital keywords", "NCOLS 2\nNROWS 2\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\nNODATA_VALUE -9999\n", true, true},
        {"CRLF line ends", "ncols 2\r\nnrows 2\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1\r\nnodata_value -9999\r\n",
         true, true},
        {"third field ignored", "ncols 2 columns\nnrows 2\n" + rest, true, true},
        {"exponent", "ncols 2e0\nnrows 2\n" + rest, true, true},
        {"two spaces", "ncols  2\nnrows 2\n" + rest, false, true},
        {"tab", "ncols\t2\nnrows 2\n" + rest, false, true},
        {"leading space", " ncols 2\nnrows 2\n" + rest, false, true},
        {"centre keywords", "ncols 2\nnrows 2\nxllcenter 0\nyllcenter 0\ncellsize 1\nnodata_value -9999\n", false, true},
        {"no nodata line", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n", false, true},
        {"lines swapped", "nrows 2\nncols 2\n" + rest, false, true},
        {"decimal comma", "ncols 2\nnrows 2\nxllcorner 0,5\nyllcorner 0\ncellsize 1\nnodata_value -9999\n", false, false,
         "the xllcorner line of its header does not hold a number"},
    };
    for (const Case& c : cases) {
        for (const bool legacy : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (legacy ? ", earlier rule" : ", tools' header"));
            const std::string path = test_support::temp_path("variant.asc");
            test_support::write_text(path, c.header + "1 2\n3 4\n");
            LoadOptions options;
            options.legacy_esri_header = legacy;
            RecordingSink sink;
            TGridImport g;
            const bool accepted = legacy ? c.legacy_accepted : c.accepted;
            EXPECT_EQ(g.load(path, options).show(sink), accepted);
            std::vector<std::string> messages;
            if (!legacy && *c.refusal != '\0') messages.push_back("Grid file " + path + " cannot be used: " + c.refusal);
            EXPECT_EQ(sink.messages, messages);
            if (accepted) {
                EXPECT_EQ(g.values[1][0], 4.0f);
            }
        }
    }
}

TEST(EsriReader, HeaderNumbersFollowTheUsersDecimalSeparator) {
    const std::string path = test_support::temp_path("comma.asc");
    test_support::write_text(path, "ncols 2\nnrows 2\nxllcorner 0,5\nyllcorner 0\ncellsize 0,25\nnodata_value -9999\n1.5 2\n3 4\n");
    RecordingSink sink;
    LoadOptions comma;
    comma.header_decimal_separator = ',';
    TGridImport g;
    ASSERT_TRUE(g.load(path, comma).show(sink));
    EXPECT_EQ(g.xmin, 0.5 + 0.125);  // the centre of the first cell
    EXPECT_EQ(g.dx, 0.25);
    EXPECT_EQ(g.values[0][1], 1.5f);  // node values always use a point

    const std::string dotted = test_support::temp_path("dotted.asc");
    test_support::write_text(dotted, "ncols 2\nnrows 2\nxllcorner 0.5\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2\n3 4\n");
    TGridImport h;
    EXPECT_FALSE(h.load(dotted, comma).show(sink));
}

// The distances from -9999 decide. The second and third values are 9e-7 away and become blank; the
// two in the next line are 2e-6 away, past the limit of 1e-6, and stay ordinary values.
TEST(EsriReader, NodataToleranceIsOneMillionthBothEndsIncluded) {
    const std::string path = test_support::temp_path("nodata.asc");
    test_support::write_text(path,
                     "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n"
                     "-9999 -9999.0000009 -9998.9999991\n"
                     "-9999.000002 -9998.999998 7\n");
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    // Three different spellings end as one and the same bit pattern, the blank marker, so the
    // comparison is made on bits rather than on numbers.
    EXPECT_EQ(test_support::bits(g.values[0][1]), 0x7EFFFFEEu);
    EXPECT_EQ(test_support::bits(g.values[1][1]), 0x7EFFFFEEu);
    EXPECT_EQ(test_support::bits(g.values[2][1]), 0x7EFFFFEEu);
    // Floats near -9999 lie about 0.001 apart, so both casts round to -9999. What these two lines
    // show is that the nodes were not replaced by the blank marker.
    EXPECT_EQ(g.values[0][0], static_cast<float>(-9999.000002));
    EXPECT_EQ(g.values[1][0], static_cast<float>(-9998.999998));
    EXPECT_EQ(g.blank_count, 3u);
    // The minimum keeps the digits that the float node has lost, so the statistics must be taken
    // from the double value before it is narrowed. Blanks are left out of the range.
    EXPECT_EQ(g.zmin, -9999.000002);
    EXPECT_EQ(g.zmax, 7.0);
}

// Line ends carry no meaning among the node values: tabs, repeated spaces, an empty line and CR LF
// all just separate numbers, and the last one needs no newline. Rows come from counting nx values,
// so the 3 on its own line still closes the northern row.
TEST(EsriReader, ValuesAreFreeFormat) {
    const std::string path = test_support::temp_path("free.asc");
    test_support::write_text(path,
                     "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n"
                     "  +1.5e2\t-2.25E-1\r\n\n 3\n4 5\n6");
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_EQ(g.values[0][1], 150.0f);
    EXPECT_EQ(g.values[1][1], -0.225f);
    EXPECT_EQ(g.values[2][1], 3.0f);
    EXPECT_EQ(g.values[2][0], 6.0f);
}

// ESRI ASCII grids exactly as the mapping tools write them.  Each grid was
// made with GMT 6.4 as z = x + 10 y at its nodes (grdmath) and written by
// one tool; every node is checked against that formula, and the node the
// writer was given as blank, or as -9999 without a nodata value, against
// its value.
struct ToolGrid {
    const char* name;
    const char* text;
    // The first node (the south-west cell's centre) and the spacings, as the
    // writer was given them.
    double xmin, ymin, dx, dy;
    // The node whose value is not x + 10 y: blank_marker for a blank.
    std::uint32_t odd_column, odd_row;
    float odd_value;
};

const ToolGrid tool_grids[] = {
    // gmt grdmath -R100/101.5/-10/-9 -I0.5 X Y 10 MUL ADD 6 NAN = g.nc
    // gdal_translate -of AAIGrid g.nc out.asc  (GDAL 3.6.2)
    // A gridline netCDF grid, which GDAL sees as cells around the nodes:
    // corners half a spacing beyond them, NaN as its nodata value.
    {"gdal_from_gridline_netcdf",
     "ncols        4\n"
     "nrows        3\n"
     "xllcorner    99.750000000000\n"
     "yllcorner    -10.250000000000\n"
     "cellsize     0.500000000000\n"
     "NODATA_value  nan\n"
     " 10.0 10.5 11 11.5\n"
     " 5 5.5 nan 6.5\n"
     " 0 0.5 1 1.5\n",
     100.0, -10.0, 0.5, 0.5, 2, 1, blank_marker},
    // gmt grdmath -R100/102/-10/-9.25 -I0.5/0.25 -r X Y 10 MUL ADD 5 NAN -9999 DENAN = p.nc
    // gdal_translate -of GTiff -a_nodata -9999 p.nc p.tif
    //   (geotransform: origin 100, -9.25; pixel size 0.5, -0.25)
    // gdal_translate -of AAIGrid p.tif out.asc
    // Cells that are not square: dx and dy instead of cellsize.
    {"gdal_from_geotiff_dx_dy",
     "ncols        4\n"
     "nrows        3\n"
     "xllcorner    100.000000000000\n"
     "yllcorner    -10.000000000000\n"
     "dx           0.500000000000\n"
     "dy           0.250000000000\n"
     "NODATA_value  -9999\n"
     " 6.5 7 7.5 8\n"
     " 4 4.5 -9999 5.5\n"
     " 1.5 2 2.5 3\n",
     100.25, -9.875, 0.5, 0.25, 2, 1, blank_marker},
    // gdal_translate -of AAIGrid -a_nodata none p.tif out.asc
    // No nodata line: -9999 is a height like any other.
    {"gdal_without_nodata",
     "ncols        4\n"
     "nrows        3\n"
     "xllcorner    100.000000000000\n"
     "yllcorner    -10.000000000000\n"
     "dx           0.500000000000\n"
     "dy           0.250000000000\n"
     " 6.5 7 7.5 8\n"
     " 4 4.5 -9999 5.5\n"
     " 1.5 2 2.5 3\n",
     100.25, -9.875, 0.5, 0.25, 2, 1, -9999.0f},
    // gmt grdconvert g.nc out.asc=ef, and gmt grdmath -R100/101.5/-10/-9
    // -I0.5 X Y 10 MUL ADD 6 NAN = out.asc=ef, write the same bytes: a
    // gridline grid gives its first node as xllcenter/yllcenter, NaN as
    // -9999, values separated by tabs.
    {"gmt_gridline",
     "ncols 4\n"
     "nrows 3\n"
     "xllcenter 100\n"
     "yllcenter -10\n"
     "cellsize 0.5\n"
     "nodata_value -9999\n"
     "10\t10.5\t11\t11.5\n"
     "5\t5.5\t-9999\t6.5\n"
     "0\t0.5\t1\t1.5\n",
     100.0, -10.0, 0.5, 0.5, 2, 1, blank_marker},
    // gmt grdmath -R100/102/-10/-8.5 -I0.5 -r X Y 10 MUL ADD 8.25 NAN = out.asc=ef
    // A pixel grid gives the corner of its area as xllcorner/yllcorner.
    {"gmt_pixel",
     "ncols 4\n"
     "nrows 3\n"
     "xllcorner 100\n"
     "yllcorner -10\n"
     "cellsize 0.5\n"
     "nodata_value -9999\n"
     "12.75\t13.25\t13.75\t14.25\n"
     "7.75\t-9999\t8.75\t9.25\n"
     "2.75\t3.25\t3.75\t4.25\n",
     100.25, -9.75, 0.5, 0.5, 1, 1, blank_marker},
};

TEST(EsriReader, GridsAsTheMappingToolsWriteThem) {
    for (const ToolGrid& t : tool_grids) {
        SCOPED_TRACE(t.name);
        const std::string path = test_support::temp_path("tool.asc");
        test_support::write_text(path, t.text);
        RecordingSink sink;
        TGridImport g;
        ASSERT_TRUE(g.load(path).show(sink));
        EXPECT_TRUE(sink.messages.empty());
        EXPECT_EQ(g.format_kind, GridFormat::esri_text);
        EXPECT_TRUE(g.pixel_registered);
        ASSERT_EQ(g.nx, 4u);
        ASSERT_EQ(g.ny, 3u);
        EXPECT_EQ(g.xmin, t.xmin);
        EXPECT_EQ(g.ymin, t.ymin);
        EXPECT_EQ(g.dx, t.dx);
        EXPECT_EQ(g.dy, t.dy);
        EXPECT_EQ(g.xmax, t.xmin + 3 * t.dx);
        EXPECT_EQ(g.ymax, t.ymin + 2 * t.dy);
        double zmin = 1e300, zmax = -1e300;
        for (std::uint32_t c = 0; c < 4; ++c) {
            for (std::uint32_t r = 0; r < 3; ++r) {
                const bool odd = c == t.odd_column && r == t.odd_row;
                const double z = odd ? t.odd_value : (t.xmin + c * t.dx) + 10 * (t.ymin + r * t.dy);
                EXPECT_EQ(test_support::bits(g.values[c][r]), test_support::bits(static_cast<float>(z)))
                    << "node " << c << ',' << r << ": " << g.values[c][r] << " for " << z;
                if (!is_blank_marker(static_cast<float>(z))) {
                    zmin = std::min(zmin, z);
                    zmax = std::max(zmax, z);
                }
            }
        }
        EXPECT_EQ(g.blank_count, is_blank_marker(t.odd_value) ? 1u : 0u);
        EXPECT_EQ(g.zmin, zmin);
        EXPECT_EQ(g.zmax, zmax);
    }
}

TEST(EsriReader, HeaderLayoutsOfTheTools) {
    // Each header with the values 1 2 / 3 4 of a 2 x 2 grid.
    struct Case {
        const char* name;
        std::string header;
        double xmin, ymin, dx, dy;
    };
    const Case cases[] = {
        {"runs of blanks around every field", "  ncols \t 2 \nnrows\t\t2\t\n xllcorner   10\nyllcorner 20 \n\tcellsize  2\n",
         11, 21, 2, 2},
        {"CR LF and capitals", "NCOLS 2\r\nNROWS 2\r\nXLLCENTER 10\r\nYLLCENTER 20\r\nCELLSIZE 2\r\nNODATA_VALUE -9\r\n", 10,
         20, 2, 2},
        {"any order", "cellsize 2\nnodata_value -9\nyllcenter 20\nnrows 2\nxllcenter 10\nncols 2\n", 10, 20, 2, 2},
        {"corner for x, centre for y", "ncols 2\nnrows 2\nxllcorner 10\nyllcenter 20\ncellsize 2\n", 11, 20, 2, 2},
        {"dx and dy", "ncols 2\nnrows 2\nxllcorner 10\nyllcorner 20\ndy 0.5\ndx 2\n", 11, 20.25, 2, 0.5},
        {"lines of a word and a number passed over",
         "ncols 2\nnrows 2\nnbands 1\nxllcorner 10\nyllcorner 20\ncellsize 2\nz_scale_1 1e-3\nnodata_value -9\n", 11, 21, 2,
         2},
        {"blank lines in the header", "ncols 2\n\nnrows 2\n \t\nxllcenter 10\nyllcenter 20\ncellsize 2\n\n", 10, 20, 2, 2},
        {"fields after a keyword's number", "ncols 2 columns\nnrows 2 rows\nxllcenter 10 m\nyllcenter 20\ncellsize 2\n", 10,
         20, 2, 2},
        // The longest header line read whole: 126 characters, the line feed
        // included.
        {"header line of 126 characters", "ncols" + std::string(119, ' ') + "2\nnrows 2\nxllcenter 10\nyllcenter 20\ncellsize 2\n",
         10, 20, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test_support::temp_path("layout.asc");
        test_support::write_text(path, c.header + "1 2\n3 4\n");
        RecordingSink sink;
        TGridImport g;
        ASSERT_TRUE(g.load(path).show(sink)) << (sink.messages.empty() ? "" : sink.messages[0]);
        EXPECT_EQ(g.xmin, c.xmin);
        EXPECT_EQ(g.ymin, c.ymin);
        EXPECT_EQ(g.dx, c.dx);
        EXPECT_EQ(g.dy, c.dy);
        EXPECT_EQ(g.values[0][1], 1.0f);
        EXPECT_EQ(g.values[1][0], 4.0f);
        EXPECT_EQ(g.blank_count, 0u);
    }
}

TEST(EsriReader, ValueSpellingsAndValuesWithoutAHeight) {
    // After a 2 x 2 header: the nodata line, if any, and the values.  NaN
    // and infinite values, and values beyond single precision, carry no
    // height and are blank, with or without a nodata value.
    const float b = blank_marker;
    struct Case {
        const char* name;
        std::string text;
        float nodes[4];  // in file order: north-west, north-east, south-west, south-east
    };
    const Case cases[] = {
        {"exponents without a leading digit", "NODATA_value -9999\n.500E+02 -.5e-1\n1E2 2.\n", {50, -0.05f, 100, 2}},
        {"one value a line, blank lines between", "nodata_value -9999\n1\n\n2\n\n\n3\n\n4\n", {1, 2, 3, 4}},
        {"values after blank lines", "nodata_value -9999\n\n\n1 2\n3 4\n", {1, 2, 3, 4}},
        {"nan spellings", "nodata_value -9999\nnan -nan\nNaN 4\n", {b, b, b, 4}},
        {"nodata_value nan", "NODATA_value nan\nnan 2\n3 4\n", {b, 2, 3, 4}},
        {"infinite values", "nodata_value -9999\ninf -inf\nInfinity 4\n", {b, b, b, 4}},
        {"beyond single precision", "1e39 -1e39\n3.4e38 -9999\n", {b, b, 3.4e38f, -9999}},
        {"no nodata line: -9999 is a height", "-9999 2\n3 4\n", {-9999, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test_support::temp_path("spelling.asc");
        test_support::write_text(path, "ncols 2\nnrows 2\nxllcenter 0\nyllcenter 0\ncellsize 1\n" + c.text);
        RecordingSink sink;
        TGridImport g;
        ASSERT_TRUE(g.load(path).show(sink)) << (sink.messages.empty() ? "" : sink.messages[0]);
        const float got[4] = {g.values[0][1], g.values[1][1], g.values[0][0], g.values[1][0]};
        std::uint64_t blanks = 0;
        double zmin = 1e300;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(test_support::bits(got[k]), test_support::bits(c.nodes[k])) << "node " << k << ": " << got[k];
            if (is_blank_marker(c.nodes[k])) {
                ++blanks;
            } else {
                zmin = std::min<double>(zmin, c.nodes[k]);
            }
        }
        EXPECT_EQ(g.blank_count, blanks);
        EXPECT_EQ(static_cast<float>(g.zmin), static_cast<float>(zmin));
        EXPECT_TRUE(std::isfinite(g.mean));
    }
}

TEST(EsriReader, DamagedHeadersAreRefusedWithTheirReason) {
    // The values of a 2 x 2 grid follow each header but one.
    struct Case {
        const char* name;
        std::string header;
        std::string reason;
        const char* values = "1 2\n3 4\n";
    };
    const std::string origin = "xllcorner 0\nyllcorner 0\n";
    const Case cases[] = {
        {"no ncols", "nrows 2\n" + origin + "cellsize 1\n", "its header has no ncols"},
        {"no nrows", "ncols 2\n" + origin + "cellsize 1\n", "its header has no nrows"},
        {"no x origin", "ncols 2\nnrows 2\nyllcorner 0\ncellsize 1\n", "its header has no xllcorner or xllcenter"},
        {"no y origin", "ncols 2\nnrows 2\nxllcenter 0\ncellsize 1\n", "its header has no yllcorner or yllcenter"},
        {"no spacing", "ncols 2\nnrows 2\n" + origin + "nodata_value -9\n", "its header has no cellsize, or dx and dy"},
        {"dx without dy", "ncols 2\nnrows 2\n" + origin + "dx 1\n", "its header has no cellsize, or dx and dy"},
        {"cellsize and dx", "ncols 2\nnrows 2\n" + origin + "cellsize 1\ndx 1\ndy 1\n",
         "its header gives both cellsize and dx or dy"},
        {"nrows twice", "ncols 2\nnrows 2\nNROWS 2\n" + origin + "cellsize 1\n", "its header gives nrows more than once"},
        {"corner and centre", "ncols 2\nnrows 2\n" + origin + "xllcenter 0.5\ncellsize 1\n",
         "its header gives xllcorner or xllcenter more than once"},
        {"a word for a number", "ncols 2\nnrows 2\n" + origin + "cellsize one\n",
         "the cellsize line of its header does not hold a number"},
        {"a keyword alone", "ncols 2\nnrows 2\n" + origin + "cellsize 1\nnodata_value\n",
         "the nodata_value line of its header does not hold a number"},
        {"a number cut short", "ncols 2\nnrows 2\n" + origin + "cellsize 1e\n",
         "the cellsize line of its header does not hold a number"},
        // A line that is neither a keyword line nor a word and a number is
        // the first row of values.
        {"header broken by another line", "ncols 2\nnrows 2\nprojection GEOGRAPHIC\n" + origin + "cellsize 1\n",
         "its header has no xllcorner or xllcenter"},
        {"another line after the header", "ncols 2\nnrows 2\n" + origin + "cellsize 1\nprojection GEOGRAPHIC\n",
         "a node value is not a number"},
        {"header without values", "ncols 2\nnrows 2\n" + origin + "cellsize 1", "the file holds fewer than nx*ny node values",
         ""},
        {"spacing of 0", "ncols 2\nnrows 2\n" + origin + "cellsize 0\n",
         "its node spacing is not a positive finite number"},
        {"infinite origin", "ncols 2\nnrows 2\nxllcorner -inf\nyllcorner 0\ncellsize 1\n",
         "its coordinate limits are not finite numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test_support::temp_path("damaged.asc");
        test_support::write_text(path, c.header + c.values);
        TGridImport g;
        const GridLoad load = g.load(path);
        EXPECT_EQ(load.outcome, GridLoad::Outcome::refused);
        EXPECT_EQ(load.format, GridFormat::esri_text);
        EXPECT_EQ(load.reason, "Grid file " + path + " cannot be used: " + c.reason);
        EXPECT_EQ(g.format_kind, GridFormat::none);
        EXPECT_EQ(g.values, nullptr);
    }
}

TEST(EsriReader, IdentifiesItsHeadersAndNoOtherFormat) {
    const GridDriver* esri = find_grid_driver(GridFormat::esri_text);
    ASSERT_NE(esri, nullptr);
    auto identified = [&](const std::vector<unsigned char>& bytes, bool legacy) {
        const auto file = grid_file_in_memory("probe.txt", bytes);
        LoadOptions options;
        options.legacy_esri_header = legacy;
        return esri->identify(GridProbe{*file, bytes, options});
    };
    auto text = [](std::string_view s) { return std::vector<unsigned char>(s.begin(), s.end()); };
    // The earlier rule takes only its six lines; the tools' headers are
    // recognised, damaged ones too (their load names what is wrong).
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool legacy, tools;
    };
    const auto s7 = test_support::surfer7({}, {1, 2, 3, 4, 5, 6}).data;
    const std::vector<Case> cases = {
        {"earlier header", text(esri_3x2), true, true},
        {"GDAL's header", text(tool_grids[0].text), false, true},
        {"GMT's header", text(tool_grids[3].text), false, true},
        {"header missing a line", text("ncols 3\nnrows 2\nxllcorner 0\n1 2 3\n4 5 6\n"), false, true},
        {"keyword without a number", text("ncols\n"), false, true},
        {"Surfer ASCII", text("DSAA\n2 2\n0 1\n0 1\n0 4\n1 2 3 4\n"), false, false},
        {"Surfer 7", {s7.begin(), s7.end()}, false, false},
        {"EHdr header", text("BYTEORDER I\nLAYOUT BIL\nNROWS 2\nNCOLS 3\nNBITS 16\n"), false, false},
        {"x y z rows", text("100 -9 10\n100.5 -9 10.5\n"), false, false},
        {"another word and number first", text("width 3\nncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n"), false,
         false},
        {"keyword as part of a word", text("ncolsx 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n"), false, false},
        {"VRT", text("<VRTDataset rasterXSize=\"3\" rasterYSize=\"2\">\n</VRTDataset>\n"), false, false},
        {"netCDF classic", text(std::string("CDF\x01\0\0\0\0", 8)), false, false},
        {"blank lines only", text("\n \n\t\n"), false, false},
        {"empty", {}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(identified(c.bytes, true), c.legacy) << c.name << ", earlier rule";
        EXPECT_EQ(identified(c.bytes, false), c.tools) << c.name << ", tools' header";
    }
}

TEST(EsriReader, EarlierRuleReadsPaddedHeadersAsNoGrid) {
    // The padded header of a tool, and the grid the earlier rule made of the
    // same grid with single spaces: the corner as the first node, gridline.
    const std::string padded = test_support::temp_path("padded.asc");
    test_support::write_text(padded, tool_grids[0].text);
    LoadOptions legacy;
    legacy.legacy_esri_header = true;
    RecordingSink sink;
    TGridImport g;
    const GridLoad load = g.load(padded, legacy);
    EXPECT_EQ(load.outcome, GridLoad::Outcome::not_recognised);
    EXPECT_FALSE(load.show(sink));
    EXPECT_TRUE(sink.messages.empty());

    const std::string single = test_support::temp_path("single.asc");
    test_support::write_text(single,
                             "ncols 4\nnrows 3\nxllcorner 99.75\nyllcorner -10.25\ncellsize 0.5\nnodata_value nan\n"
                             "10.0 10.5 11 11.5\n5 5.5 nan 6.5\n0 0.5 1 1.5\n");
    TGridImport h;
    ASSERT_TRUE(h.load(single, legacy).show(sink));
    EXPECT_FALSE(h.pixel_registered);
    EXPECT_EQ(h.xmin, 99.75);
    EXPECT_EQ(h.ymin, -10.25);
    EXPECT_EQ(h.xmax, 101.25);
    EXPECT_EQ(h.ymax, -9.25);
    EXPECT_EQ(h.values[0][2], 10.0f);
    // NaN is stored as read, not as a blank, and counted among the values.
    EXPECT_TRUE(std::isnan(h.values[2][1]));
    EXPECT_EQ(h.blank_count, 0u);
}

// The whole check runs once with LF and once with CR LF line ends, and both must give the same
// grid.
TEST(SurferTextReader, FirstFileRowIsTheSouthernRow) {
    for (const char* eol : {"\n", "\r\n"}) {
        const std::string e = eol;
        const std::string path = test_support::temp_path("a.grd");
        // After the mark come the node counts, the x range, the y range and the z range, in that
        // order, and then the nodes.
        test_support::write_text(path, "DSAA" + e + "3 2" + e + "10 11" + e + "20 22" + e + "-5 60" + e +
                                   "1 2 3" + e + "4 1.70141e38 60" + e);
        RecordingSink sink;
        TGridImport g;
        ASSERT_TRUE(g.load(path).show(sink));
        EXPECT_TRUE(sink.messages.empty());
        EXPECT_EQ(g.format_kind, GridFormat::surfer_text);
        // Spacing is derived from the ranges: (11 - 10) / (3 - 1) = 0.5 and (22 - 20) / (2 - 1) =
        // 2. The ESRI header gives it directly instead.
        EXPECT_EQ(g.dx, 0.5);
        EXPECT_EQ(g.dy, 2.0);
        // The rows are stored in file order here, with no flip: 1 2 3 is row 0, and 4 opens row 1.
        EXPECT_EQ(g.values[0][0], 1.0f);
        EXPECT_EQ(g.values[2][0], 3.0f);
        EXPECT_EQ(g.values[0][1], 4.0f);
        EXPECT_EQ(test_support::bits(g.values[1][1]), 0x7EFFFFEEu);  // as written
        EXPECT_EQ(g.blank_count, 1u);
        // The smallest node is 1, yet zmin stays at the -5 of the header. The extent follows from
        // the header too: 60 - -5 = 65.
        EXPECT_EQ(g.zmin, -5.0);  // header numbers kept
        EXPECT_EQ(g.zmax, 60.0);
        EXPECT_EQ(g.z_extent, 65.0);
        // The blank node counts neither in the sum nor in the divisor: 1 + 2 + 3 + 4 + 60 = 70
        // over five nodes.
        EXPECT_DOUBLE_EQ(g.mean, 70.0 / 5);
    }
}

TEST(SurferTextReader, ValuesAreReadInSinglePrecision) {
    // 0.1 read as a float directly, not through a double first.
    const std::string path = test_support::temp_path("single.grd");
    test_support::write_text(path, "DSAA\n2 2\n0 1\n0 1\n0 1\n0.1 16777217 1e-50 3.4028236e38\n");
    RecordingSink sink;
    TGridImport g;
    LoadOptions parse_only;
    parse_only.check_heights = false;
    ASSERT_TRUE(g.load(path, parse_only).show(sink));
    EXPECT_EQ(g.values[0][0], 0.1f);
    EXPECT_EQ(g.values[1][0], 16777216.0f);
    EXPECT_EQ(g.values[0][1], 0.0f);
    EXPECT_TRUE(std::isinf(g.values[1][1]));
}

// Apart from the lower-case mark the file is a complete 2 by 2 grid, so the mark alone causes the
// refusal, which brings no message.
TEST(SurferTextReader, MarkIsCaseSensitive) {
    const std::string path = test_support::temp_path("lower.grd");
    test_support::write_text(path, "dsaa\n2 2\n0 1\n0 1\n0 1\n1 2 3 4\n");
    RecordingSink sink;
    TGridImport g;
    EXPECT_FALSE(g.load(path).show(sink));
    EXPECT_TRUE(sink.messages.empty());
}

TEST(SurferTextReader, ReadsEveryColumnOfAWideGrid) {
    // More columns than a 16-bit counter holds.
    const std::uint32_t nx = 40000;
    std::string text = "DSAA\n40000 2\n0 39999\n0 1\n0 1\n";
    text.reserve(text.size() + 2 * nx * 7);
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t c = 0; c < nx; ++c) text += std::to_string(c + r) + (c + 1 == nx ? "\n" : " ");
    const std::string path = test_support::temp_path("wide.grd");
    test_support::write_text(path, text);
    RecordingSink sink;
    TGridImport g;
    LoadOptions parse_only;
    parse_only.check_heights = false;
    ASSERT_TRUE(g.load(path, parse_only).show(sink));
    EXPECT_EQ(g.values[nx - 1][0], 39999.0f);
    EXPECT_EQ(g.values[nx - 1][1], 40000.0f);
    EXPECT_EQ(g.values[32768][1], 32769.0f);
}

TEST(HeaderParsers, KeywordLine) {
    // Both outputs start with stale contents, so the checks below can tell whether the parser
    // really wrote them.
    std::string keyword = "old";
    double number = 9;
    EXPECT_TRUE(parse_keyword_line("cellsize 0.25\n", keyword, number));
    EXPECT_EQ(keyword, "cellsize");
    EXPECT_EQ(number, 0.25);
    // A failed parse clears both outputs instead of leaving the cellsize and 0.25 of the call
    // before.
    EXPECT_FALSE(parse_keyword_line("cellsize\n", keyword, number));
    EXPECT_EQ(keyword, "");
    EXPECT_EQ(number, 0.0);
    EXPECT_FALSE(parse_keyword_line("cellsize x\n", keyword, number));
    EXPECT_FALSE(parse_keyword_line("cellsize 1\r", keyword, number));  // no text mode here
    // Fields after the second are ignored, and the line needs no newline at its end.
    EXPECT_TRUE(parse_keyword_line("a 1.5e-3 b c", keyword, number));
    EXPECT_EQ(number, 1.5e-3);
}

TEST(HeaderParsers, FieldsAtRunsOfBlanks) {
    struct Case {
        std::string_view line;
        std::vector<std::string_view> fields;
    };
    const Case cases[] = {
        {"ncols        4\n", {"ncols", "4"}},
        {" \tNODATA_value  nan \r\n", {"NODATA_value", "nan"}},
        {"xllcenter\t100\t m", {"xllcenter", "100", "m"}},
        {"a\rb c\n", {"a\rb", "c"}},  // a carriage return inside the line stays
        {" \t \n", {}},
        {"", {}},
    };
    std::vector<std::string_view> fields = {"old"};
    for (const Case& c : cases) {
        grid_detail::header_fields(c.line, fields);
        EXPECT_EQ(fields, c.fields) << c.line;
    }
}

TEST(HeaderParsers, NumberPair) {
    double a = 7, b = 7;
    EXPECT_TRUE(parse_number_pair("-180 180\r\n", a, b));
    EXPECT_EQ(a, -180.0);
    EXPECT_EQ(b, 180.0);
    // One number is not a pair. The call fails and resets a, which held -180 from the line before.
    EXPECT_FALSE(parse_number_pair("5\n", a, b));
    EXPECT_EQ(a, 0.0);
    EXPECT_FALSE(parse_number_pair("5 x\n", a, b));
    EXPECT_FALSE(parse_number_pair("5 6\r", a, b));  // a carriage return alone stays
    // The separator is an argument of the parser, with the point as default; given a comma, 1,5
    // reads as 1.5.
    EXPECT_TRUE(parse_number_pair("1,5 2", a, b, ','));
    EXPECT_EQ(a, 1.5);
}

}  // namespace
}  // namespace crustdens

namespace crustdens {
namespace {

// The size check comes once the header has been read, and it ends in ProgramTerminated, not in a
// false result. Both formats must give the same message.
TEST(TextGridMemory, TooBigTextGridEndsTheProgramAfterItsHeader) {
    const std::string esri = test_support::temp_path("big.asc");
    test_support::write_text(esri, esri_3x2);
    const std::string dsaa = test_support::temp_path("big.grd");
    test_support::write_text(dsaa, "DSAA\n2 2\n0 1\n0 1\n0 1\n1 2 3 4\n");
    for (const std::string& path : {esri, dsaa}) {
        test_support::RecordingSink sink;
        TGridImport g;
        // The limit must be in place before load() and is set anew for each of the two files.
        test_support::AvailableMemory small(15);
        EXPECT_THROW(g.load(path).show(sink), ProgramTerminated) << path;
        // ASSERT stops here if the message is missing, because the next line indexes the list.
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(sink.messages[0], "ASCII Grid is too big to fit in memory - program will be terminated");
        EXPECT_FALSE(g.in_memory);
    }
}

}  // namespace
}  // namespace crustdens

namespace crustdens {
namespace {

// The values of a text grid are parsed in pieces on several threads; the
// grid, its statistics and its refusals do not depend on where the pieces
// are cut or on how many threads parse them.

// The pieces' size for the life of the object.
class PieceSize {
public:
    // The size is a setting outside this object, so it reaches loads made anywhere while the
    // object lives.
    explicit PieceSize(std::optional<std::int64_t> bytes) { grid_detail::set_text_piece_bytes_for_testing(bytes); }
    // This puts back the default, not the size set before, so two of these objects must not be
    // nested. Being a destructor, it also runs when a failed ASSERT leaves the test early.
    ~PieceSize() { grid_detail::set_text_piece_bytes_for_testing(std::nullopt); }
};

// Sizes that cut the text everywhere: in tokens, in CR LF pairs, just before
// and after white space; and the default, which takes the whole file.
const std::optional<std::int64_t> piece_sizes[] = {1, 2, 3, 4, 5, 7, 11, 16, 64, std::nullopt};

struct TextGridCase {
    const char* name;
    bool esri;  // else Surfer ASCII
    // These must agree with the counts in the header text: expected_nodes() works from them and
    // does not read the header.
    int nx, ny;
    std::string header;
    std::string values;  // the text after the header
};

// Found by GoogleTest through overload lookup, so that a failing case is printed by its name.
void PrintTo(const TextGridCase& c, std::ostream* out) { *out << c.name; }

std::vector<TextGridCase> text_grid_cases() {
    const std::string esri4x3 = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
    const std::string esri4x3_crlf =
        "ncols 4\r\nnrows 3\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1\r\nnodata_value -9999\r\n";
    const std::string dsaa5x3 = "DSAA\n5 3\n0 4\n0 2\n-3 1e4\n";
    // As GDAL pads it, with a line the reader passes over; the values begin
    // on the line after the header, which the header's read has taken.
    const std::string esri4x3_padded = "ncols        4\r\nnrows        3\r\nxllcorner    0.000000000000\r\n"
                                       "yllcorner    0.000000000000\r\ncellsize     1.000000000000\r\nnbands 1\r\n"
                                       "NODATA_value  -9999\r\n";
    return {
        {"esri_crlf", true, 4, 3, esri4x3_crlf,
         "1 -2.5 +7 3e2\r\n-0 -9999 -9999.0000005 0.125\r\n123456789012 1.5e-3 -4E+1 65504.25\r\n"},
        {"esri_no_final_newline", true, 4, 3, esri4x3, "10 20 30 40\n50 60 70 80\n90 100 110 120"},
        {"esri_rows_across_lines", true, 4, 3, esri4x3, "  1\t2\n\n3   4 5\n6 7 8 9 10\n\n 11 12  \n"},
        {"esri_values_after_the_last_node_ignored", true, 4, 3, esri4x3, "1 2 3 4\n5 6 7 8\n9 10 11 12\nnot a grid\n"},
        {"esri_padded_header", true, 4, 3, esri4x3_padded,
         " 1 -2.5 7 3e2\r\n -9999 0.125 4 5\r\n 6 7 8 123456789012\r\n"},
        {"surfer_crlf_and_blanks", false, 5, 3, dsaa5x3,
         "1 2 1.70141e38 4 5\r\n6.1 7.25 -8 9 10\r\n11 12 13 1e39 0.1\r\n"},
        {"surfer_one_line", false, 5, 3, dsaa5x3, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
        // Whole numbers of up to 15 digits and longer ones, signs, zeros.
        {"esri_digits", true, 4, 3, esri4x3,
         "123456789012345 1234567890123456 -000000000000007 007\n+0 -0 -0.0 9007199254740993\n"
         "99999999999999999999 -1 +15 1.\n"},
    };
}

// The node values as each format defines them, from the test's own split of
// the text.
std::vector<float> expected_nodes(const TextGridCase& c) {
    // The tokens are views into c.values, so no text is copied; the case outlives them.
    std::vector<std::string_view> tokens;
    std::string_view rest = c.values;
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        // The last token may have no white space after it. find_first_of() then returns npos, and
        // the minimum turns that into the rest of the text.
        const auto end = std::min(rest.find_first_of(" \t\r\n"), rest.size());
        tokens.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    std::vector<float> nodes(static_cast<std::size_t>(c.nx * c.ny));
    for (int k = 0; k < c.nx * c.ny; ++k) {
        // Only the first nx * ny tokens are used, so trailing words such as "not a grid" are not
        // parsed. With too few tokens at() throws.
        std::string_view t = tokens.at(static_cast<std::size_t>(k));
        // std::from_chars does not take a leading plus sign, while the readers under test do.
        if (t.front() == '+') t.remove_prefix(1);
        const int file_row = k / c.nx;
        const int column = k % c.nx;
        // Grid rows from the south: ESRI files start in the north.
        const int row = c.esri ? c.ny - 1 - file_row : file_row;
        // Nodes lie column by column, from south to north. In a 4 by 3 ESRI case token k = 2 is in
        // file row 0 and column 2, so it goes to grid row 2 and index 2 * 3 + 2 = 8; in a Surfer
        // file it would be in grid row 0.
        float& node = nodes[static_cast<std::size_t>(column * c.ny + row)];
        if (c.esri) {
            double v = 0;
            std::from_chars(t.data(), t.data() + t.size(), v);
            // ESRI values pass through a double so that the nodata distance is measured before
            // narrowing: -9999.0000005 is 5e-7 away and becomes blank.
            node = std::abs(v - -9999.0) <= 1e-6 ? blank_marker : static_cast<float>(v);
        } else {
            // Beyond the float range: infinite (1e39 here).
            if (std::from_chars(t.data(), t.data() + t.size(), node).ec == std::errc::result_out_of_range)
                node = std::numeric_limits<float>::infinity();
        }
    }
    return nodes;
}

class TextGridPieces : public ::testing::TestWithParam<TextGridCase> {};

TEST_P(TextGridPieces, GiveTheSameGridWhereverTheTextIsCut) {
    const TextGridCase& c = GetParam();
    const std::string path = test_support::temp_path("pieces.txt");
    test_support::write_text(path, c.header + c.values);
    const std::vector<float> expected = expected_nodes(c);
    // The cases hold numbers of every size: what is read is the point, not
    // whether it could be relief.
    LoadOptions parse_only;
    parse_only.check_heights = false;
    TGridImport reference;
    ASSERT_TRUE(reference.load(path, parse_only).ok());
    for (const auto& size : piece_sizes) {
        for (const unsigned threads : {1u, 2u}) {
            for (const bool statistics : {true, false}) {
                PieceSize pieces(size);
                LoadOptions options = parse_only;
                options.load_threads = threads;
                options.node_statistics = statistics;
                TGridImport g;
                const GridLoad load = g.load(path, options);
                const std::string label = "piece " + std::to_string(size.value_or(0)) + ", threads " +
                                          std::to_string(threads) + (statistics ? ", statistics" : "");
                ASSERT_TRUE(load.ok()) << label << ": " << load.reason;
                ASSERT_EQ(g.nx, static_cast<std::uint32_t>(c.nx));
                ASSERT_EQ(g.ny, static_cast<std::uint32_t>(c.ny));
                for (int col = 0; col < c.nx; ++col)
                    for (int row = 0; row < c.ny; ++row)
                        ASSERT_EQ(test_support::bits(g.values[col][row]),
                                  test_support::bits(expected[static_cast<std::size_t>(col * c.ny + row)]))
                            << label << " node " << col << ',' << row;
                if (statistics) {
                    EXPECT_EQ(g.blank_count, reference.blank_count) << label;
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(g.mean), std::bit_cast<std::uint64_t>(reference.mean))
                        << label;
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(g.std_dev),
                              std::bit_cast<std::uint64_t>(reference.std_dev))
                        << label;
                    EXPECT_EQ(g.zmin, reference.zmin) << label;
                    EXPECT_EQ(g.zmax, reference.zmax) << label;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, TextGridPieces, ::testing::ValuesIn(text_grid_cases()),
                         [](const ::testing::TestParamInfo<TextGridCase>& info) { return std::string(info.param.name); });

// The first damaged value before the last node refuses the grid wherever it
// lies among the pieces, as one pass through the file does; text that ends
// before the last node is short.
TEST(TextGridPieces, RefusalsDoNotDependOnTheCuts) {
    // Four by three nodes need twelve values; the case that is one node short supplies eleven.
    const std::string header = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
    const std::string not_a_number = "a node value is not a number";
    const std::string short_data = "the file holds fewer than nx*ny node values";
    const struct {
        const char* name;
        std::string values;
        std::string reason;
    } cases[] = {
        {"damaged_in_the_second_half", "1 2 3 4\n5 6 7 8\n9 1x0 11 12\n", not_a_number},
        {"damaged_last_node", "1 2 3 4\n5 6 7 8\n9 10 11 --12\n", not_a_number},
        {"two_damaged_values", "1 2 3 4\n5 6 7 8\n9 y 11 z\n", not_a_number},
        {"two_signs", "1 2 3 4\n5 6 7 8\n9 +-10 11 12\n", not_a_number},
        {"sign_after_digits", "1 2 3 4\n5 6 7 8-\n9 10 11 12\n", not_a_number},
        {"a_sign_alone", "1 2 3 4\n5 - 7 8\n9 10 11 12\n", not_a_number},
        {"one_node_short", "1 2 3 4\n5 6 7 8\n9 10 11\n", short_data},
        {"no_values", "", short_data},
    };
    for (const auto& c : cases) {
        const std::string path = test_support::temp_path("damaged.asc");
        test_support::write_text(path, header + c.values);
        // With the smallest sizes the cuts fall inside the damaged words themselves, such as 1x0
        // or --12, and the refusal must still be the same.
        for (const auto& size : piece_sizes) {
            for (const unsigned threads : {1u, 2u}) {
                PieceSize pieces(size);
                LoadOptions options;
                options.load_threads = threads;
                TGridImport g;
                const GridLoad load = g.load(path, options);
                // Unlike a header that does not fit, damaged or missing nodes give the outcome
                // refused together with a reason that names the file.
                EXPECT_EQ(load.outcome, GridLoad::Outcome::refused) << c.name;
                EXPECT_EQ(load.reason, "Grid file " + path + " cannot be used: " + c.reason)
                    << c.name << ", piece " << size.value_or(0) << ", threads " << threads;
                EXPECT_FALSE(g.in_memory);
            }
        }
    }
}

}  // namespace
}  // namespace crustdens
