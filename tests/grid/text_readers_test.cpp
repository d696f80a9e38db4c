// Surfer ASCII and ESRI ASCII readers and their header line parsers.
#include <cmath>
#include <cstdint>
#include <string>

#include "grid/grid_import.hpp"
#include "grid/text_header.hpp"
#include "grid_files.hpp"

namespace crustdens {
namespace {

using test_support::RecordingSink;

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
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(g.format_kind, GridFormat::esri_text);
    EXPECT_EQ(g.nx, 3u);
    EXPECT_EQ(g.ny, 2u);
    EXPECT_EQ(g.xmin, -1.5);  // the corner as it stands
    EXPECT_EQ(g.ymin, 40.0);
    EXPECT_EQ(g.dx, 0.5);
    EXPECT_EQ(g.dy, 0.5);
    EXPECT_EQ(g.xmax, -0.5);
    EXPECT_EQ(g.ymax, 40.5);
    EXPECT_EQ(g.values[0][1], 1.0f);  // first value of the file
    EXPECT_EQ(g.values[2][1], 3.0f);
    EXPECT_EQ(g.values[0][0], 4.0f);
    EXPECT_EQ(g.values[2][0], 6.0f);  // last value of the file
    EXPECT_EQ(g.zmin, 1.0);
    EXPECT_EQ(g.zmax, 6.0);
    EXPECT_EQ(g.z_extent, 5.0);
    EXPECT_DOUBLE_EQ(g.mean, 3.5);
}

TEST(EsriReader, HeaderLineVariants) {
    struct Case {
        const char* name;
        std::string header;
        bool accepted;
    };
    const std::string rest = "xllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
    const Case cases[] = {
        {"capital keywords", "NCOLS 2\nNROWS 2\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\nNODATA_VALUE -9999\n", true},
        {"CRLF line ends", "ncols 2\r\nnrows 2\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1\r\nnodata_value -9999\r\n",
         true},
        {"third field ignored", "ncols 2 columns\nnrows 2\n" + rest, true},
        {"exponent", "ncols 2e0\nnrows 2\n" + rest, true},
        {"two spaces", "ncols  2\nnrows 2\n" + rest, false},
        {"tab", "ncols\t2\nnrows 2\n" + rest, false},
        {"leading space", " ncols 2\nnrows 2\n" + rest, false},
        {"centre keywords", "ncols 2\nnrows 2\nxllcenter 0\nyllcenter 0\ncellsize 1\nnodata_value -9999\n", false},
        {"no nodata line", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n", false},
        {"lines swapped", "nrows 2\nncols 2\n" + rest, false},
        {"decimal comma", "ncols 2\nnrows 2\nxllcorner 0,5\nyllcorner 0\ncellsize 1\nnodata_value -9999\n", false},
    };
    for (const Case& c : cases) {
        const std::string path = test_support::temp_path("variant.asc");
        test_support::write_text(path, c.header + "1 2\n3 4\n");
        RecordingSink sink;
        TGridImport g;
        EXPECT_EQ(g.load(path).show(sink), c.accepted) << c.name;
        EXPECT_TRUE(sink.messages.empty()) << c.name;
        if (c.accepted) {
            EXPECT_EQ(g.values[1][0], 4.0f) << c.name;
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
    EXPECT_EQ(g.xmin, 0.5);
    EXPECT_EQ(g.dx, 0.25);
    EXPECT_EQ(g.values[0][1], 1.5f);  // node values always use a point

    const std::string dotted = test_support::temp_path("dotted.asc");
    test_support::write_text(dotted, "ncols 2\nnrows 2\nxllcorner 0.5\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2\n3 4\n");
    TGridImport h;
    EXPECT_FALSE(h.load(dotted, comma).show(sink));
}

TEST(EsriReader, NodataToleranceIsOneMillionthBothEndsIncluded) {
    const std::string path = test_support::temp_path("nodata.asc");
    test_support::write_text(path,
                     "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n"
                     "-9999 -9999.0000009 -9998.9999991\n"
                     "-9999.000002 -9998.999998 7\n");
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_EQ(test_support::bits(g.values[0][1]), 0x7EFFFFEEu);
    EXPECT_EQ(test_support::bits(g.values[1][1]), 0x7EFFFFEEu);
    EXPECT_EQ(test_support::bits(g.values[2][1]), 0x7EFFFFEEu);
    EXPECT_EQ(g.values[0][0], static_cast<float>(-9999.000002));
    EXPECT_EQ(g.values[1][0], static_cast<float>(-9998.999998));
    EXPECT_EQ(g.blank_count, 3u);
    EXPECT_EQ(g.zmin, -9999.000002);
    EXPECT_EQ(g.zmax, 7.0);
}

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

TEST(SurferTextReader, FirstFileRowIsTheSouthernRow) {
    for (const char* eol : {"\n", "\r\n"}) {
        const std::string e = eol;
        const std::string path = test_support::temp_path("a.grd");
        test_support::write_text(path, "DSAA" + e + "3 2" + e + "10 11" + e + "20 22" + e + "-5 60" + e +
                                   "1 2 3" + e + "4 1.70141e38 60" + e);
        RecordingSink sink;
        TGridImport g;
        ASSERT_TRUE(g.load(path).show(sink));
        EXPECT_TRUE(sink.messages.empty());
        EXPECT_EQ(g.format_kind, GridFormat::surfer_text);
        EXPECT_EQ(g.dx, 0.5);
        EXPECT_EQ(g.dy, 2.0);
        EXPECT_EQ(g.values[0][0], 1.0f);
        EXPECT_EQ(g.values[2][0], 3.0f);
        EXPECT_EQ(g.values[0][1], 4.0f);
        EXPECT_EQ(test_support::bits(g.values[1][1]), 0x7EFFFFEEu);  // as written
        EXPECT_EQ(g.blank_count, 1u);
        EXPECT_EQ(g.zmin, -5.0);  // header numbers kept
        EXPECT_EQ(g.zmax, 60.0);
        EXPECT_EQ(g.z_extent, 65.0);
        EXPECT_DOUBLE_EQ(g.mean, 70.0 / 5);
    }
}

TEST(SurferTextReader, ValuesAreReadInSinglePrecision) {
    // 0.1 read as a float directly, not through a double first.
    const std::string path = test_support::temp_path("single.grd");
    test_support::write_text(path, "DSAA\n2 2\n0 1\n0 1\n0 1\n0.1 16777217 1e-50 3.4028236e38\n");
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_EQ(g.values[0][0], 0.1f);
    EXPECT_EQ(g.values[1][0], 16777216.0f);
    EXPECT_EQ(g.values[0][1], 0.0f);
    EXPECT_TRUE(std::isinf(g.values[1][1]));
}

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
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_EQ(g.values[nx - 1][0], 39999.0f);
    EXPECT_EQ(g.values[nx - 1][1], 40000.0f);
    EXPECT_EQ(g.values[32768][1], 32769.0f);
}

TEST(HeaderParsers, KeywordLine) {
    std::string keyword = "old";
    double number = 9;
    EXPECT_TRUE(parse_keyword_line("cellsize 0.25\n", keyword, number));
    EXPECT_EQ(keyword, "cellsize");
    EXPECT_EQ(number, 0.25);
    EXPECT_FALSE(parse_keyword_line("cellsize\n", keyword, number));
    EXPECT_EQ(keyword, "");
    EXPECT_EQ(number, 0.0);
    EXPECT_FALSE(parse_keyword_line("cellsize x\n", keyword, number));
    EXPECT_FALSE(parse_keyword_line("cellsize 1\r", keyword, number));  // no text mode here
    EXPECT_TRUE(parse_keyword_line("a 1.5e-3 b c", keyword, number));
    EXPECT_EQ(number, 1.5e-3);
}

TEST(HeaderParsers, NumberPair) {
    double a = 7, b = 7;
    EXPECT_TRUE(parse_number_pair("-180 180\r\n", a, b));
    EXPECT_EQ(a, -180.0);
    EXPECT_EQ(b, 180.0);
    EXPECT_FALSE(parse_number_pair("5\n", a, b));
    EXPECT_EQ(a, 0.0);
    EXPECT_FALSE(parse_number_pair("5 x\n", a, b));
    EXPECT_FALSE(parse_number_pair("5 6\r", a, b));  // a carriage return alone stays
    EXPECT_TRUE(parse_number_pair("1,5 2", a, b, ','));
    EXPECT_EQ(a, 1.5);
}

}  // namespace
}  // namespace crustdens

namespace crustdens {
namespace {

TEST(TextGridMemory, TooBigTextGridEndsTheProgramAfterItsHeader) {
    const std::string esri = test_support::temp_path("big.asc");
    test_support::write_text(esri, esri_3x2);
    const std::string dsaa = test_support::temp_path("big.grd");
    test_support::write_text(dsaa, "DSAA\n2 2\n0 1\n0 1\n0 1\n1 2 3 4\n");
    for (const std::string& path : {esri, dsaa}) {
        test_support::RecordingSink sink;
        TGridImport g;
        test_support::AvailableMemory small(15);
        EXPECT_THROW(g.load(path).show(sink), ProgramTerminated) << path;
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(sink.messages[0], "ASCII Grid is too big to fit in memory - program will be terminated");
        EXPECT_FALSE(g.in_memory);
    }
}

}  // namespace
}  // namespace crustdens
