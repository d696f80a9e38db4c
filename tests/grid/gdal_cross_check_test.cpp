// Grids written by an independent tool, GDAL's gdal_translate: our readers
// must place every node where GDAL's file says it is.
//
// The source is a gridded XYZ file whose value encodes the node's own
// position: z = 1000*i + 10*j + 0.5 for the node at x = 100 + 0.5*i,
// y = -10 + s*j (i, j counted from the west and the south), with one blank.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "grid/grid_import.hpp"
#include "grid_files.hpp"

namespace crustdens {
namespace {

using test_support::RecordingSink;

constexpr int NX = 5;
constexpr int NY = 4;
constexpr int BLANK_I = 3;
constexpr int BLANK_J = 1;

bool have_gdal() { return std::system("command -v gdal_translate > /dev/null 2>&1") == 0; }

double source_value(int i, int j) { return 1000.0 * i + 10.0 * j + 0.5; }

// Writes the XYZ source, rows from the north; `dy` is the row spacing.
std::string write_source(double dy) {
    const std::string path = test_support::temp_path("source.xyz");
    std::ofstream out(path);
    for (int j = NY - 1; j >= 0; --j)
        for (int i = 0; i < NX; ++i) {
            const double v = (i == BLANK_I && j == BLANK_J) ? -9999.0 : source_value(i, j);
            out << 100 + 0.5 * i << ' ' << -10 + dy * j << ' ' << v << '\n';
        }
    return path;
}

std::string translate(const std::string& source, const std::string& driver, const std::string& extra = "") {
    const std::string target = test_support::temp_path("gdal_" + driver + ".grd");
    const std::string command = "gdal_translate -q -of " + driver + " -ot Float32 -a_nodata -9999 " + extra + " '" +
                                source + "' '" + target + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return target;
}

// Checks every node of `g` against the source: node (c, r) lies at
// x = xmin + c*dx, y = ymin + r*dy, shifted by `shift` cells to reach the
// source's node position.
void expect_nodes_in_place(const TGridImport& g, double dy, double shift, const std::string& what) {
    ASSERT_TRUE(g.in_memory) << what;
    ASSERT_EQ(g.nx, static_cast<std::uint32_t>(NX)) << what;
    ASSERT_EQ(g.ny, static_cast<std::uint32_t>(NY)) << what;
    EXPECT_DOUBLE_EQ(g.dx, 0.5) << what;
    EXPECT_DOUBLE_EQ(g.dy, dy) << what;
    for (int c = 0; c < NX; ++c)
        for (int r = 0; r < NY; ++r) {
            const double x = g.xmin + c * g.dx + shift * g.dx;
            const double y = g.ymin + r * g.dy + shift * g.dy;
            const int i = static_cast<int>(std::lround((x - 100) / 0.5));
            const int j = static_cast<int>(std::lround((y + 10) / dy));
            ASSERT_NEAR(x, 100 + 0.5 * i, 1e-9) << what;
            ASSERT_NEAR(y, -10 + dy * j, 1e-9) << what;
            const float node = g.values[c][r];
            if (i == BLANK_I && j == BLANK_J)
                EXPECT_EQ(test_support::bits(node), 0x7EFFFFEEu) << what << " blank at " << c << ',' << r;
            else
                EXPECT_EQ(node, static_cast<float>(source_value(i, j))) << what << " node " << c << ',' << r;
        }
    EXPECT_EQ(g.blank_count, 1u) << what;
}

TEST(GdalCrossCheck, SurferGridsWrittenByGdal) {
    if (!have_gdal()) GTEST_SKIP() << "gdal_translate is not on PATH";
    const double dy = 0.25;
    const std::string source = write_source(dy);
    struct Case {
        const char* driver;
        GridFormat kind;
    };
    for (const Case& k : {Case{"GS7BG", GridFormat::surfer7}, Case{"GSBG", GridFormat::surfer6},
                          Case{"GSAG", GridFormat::surfer_text}}) {
        const std::string path = translate(source, k.driver);
        RecordingSink sink;
        TGridImport g;
        ASSERT_TRUE(g.load(path).show(sink)) << k.driver;
        EXPECT_TRUE(sink.messages.empty()) << k.driver;
        EXPECT_EQ(g.format_kind, k.kind) << k.driver;
        // Surfer grids give the node positions themselves.
        EXPECT_DOUBLE_EQ(g.xmin, 100.0) << k.driver;
        EXPECT_DOUBLE_EQ(g.ymin, -10.0) << k.driver;
        expect_nodes_in_place(g, dy, 0.0, k.driver);
    }
}

std::string collapse_header_spaces(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    int n = 0;
    while (std::getline(in, line)) {
        if (n++ < 6) {
            std::string squeezed;
            for (char ch : line)
                if (!(ch == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += ch;
            line = squeezed;
        }
        out += line + '\n';
    }
    return out;
}

TEST(GdalCrossCheck, EsriGridWrittenByGdal) {
    if (!have_gdal()) GTEST_SKIP() << "gdal_translate is not on PATH";
    const double dy = 0.5;  // square cells, so GDAL writes a cellsize line
    const std::string source = write_source(dy);
    const std::string path = translate(source, "AAIGrid");
    const auto data = test_support::read_file(path);
    const std::string text(data.begin(), data.end());
    ASSERT_NE(text.find("ncols        5"), std::string::npos) << text;

    // GDAL pads its header with runs of spaces; with them or without, the
    // grid is pixel-registered, its first node at the centre of the
    // south-west cell, where GDAL's cell centre puts it.
    const std::string squeezed = test_support::temp_path("squeezed.asc");
    test_support::write_text(squeezed, collapse_header_spaces(text));
    for (const std::string& file : {path, squeezed}) {
        RecordingSink sink;
        TGridImport g;
        ASSERT_TRUE(g.load(file).show(sink)) << file;
        EXPECT_TRUE(sink.messages.empty());
        EXPECT_EQ(g.format_kind, GridFormat::esri_text);
        EXPECT_TRUE(g.pixel_registered);
        EXPECT_DOUBLE_EQ(g.xmin, 100.0);
        EXPECT_DOUBLE_EQ(g.ymin, -10.0);
        expect_nodes_in_place(g, dy, 0.0, "AAIGrid " + file);
    }
}

}  // namespace
}  // namespace crustdens
