// grid-info: the figures of a loaded grid, one "key: value" line each.
#include <cstdlib>
#include <sstream>
#include <string>

#include "cli/grid_info.hpp"
#include "grid/grid_import.hpp"
#include "grid_files.hpp"

namespace crustdens {
namespace {

using test_support::RecordingSink;

TEST(GridInfo, PrintsTheFiguresOfASmallGrid) {
    const std::string path = test_support::temp_path("a.grd");
    test_support::write_text(path, "DSAA\n3 2\n-0.5 -0.25\n10 10.125\n1 6.25\n1 2 1.70141e38\n4 5 6.25\n");
    RecordingSink sink;
    std::ostringstream out;
    EXPECT_EQ(run_grid_info(path, out, sink), 0);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(out.str(),
              "format: Surfer ASCII grid\n"
              "nx: 3\n"
              "ny: 2\n"
              "xmin: -0.5\n"
              "xmax: -0.25\n"
              "ymin: 10\n"
              "ymax: 10.125\n"
              "dx: 0.125\n"
              "dy: 0.125\n"
              "zmin: 1\n"
              "zmax: 6.25\n"
              "blank_count: 1\n"
              "mean: 3.65\n"
              "std_dev: 2.147673159491453\n"
              "in_memory: yes\n");
}

// Runs the same file twice, first with memory to hold it and then with none, and requires the two
// texts to differ in the in_memory line alone.
TEST(GridInfo, GridOnDiskGivesTheSameFigures) {
    // Values exact in single precision, so that the scan of the file's nodes
    // matches the load's own statistics bit for bit.
    std::vector<float> values;
    // Gives -4, -2.5, -1 and so on up to 12.5, all multiples of a half. The blank below replaces
    // 6.5, an inner value, so the minimum and maximum stay those of the sequence.
    for (int i = 0; i < 12; ++i) values.push_back(static_cast<float>(i * 1.5 - 4));
    values[7] = blank_marker;
    const std::string path = test_support::temp_path("s6.grd");
    test_support::write_file(path, test_support::surfer6(4, 3, 0, 3, 0, 2, 0, 1, values).data);
    RecordingSink sink;
    std::ostringstream memory, disk;
    ASSERT_EQ(run_grid_info(path, memory, sink), 0);
    {
        // The inner block ends this object's life right after the disk run, so the shortage is
        // confined to that one call.
        test_support::AvailableMemory none(0);
        ASSERT_EQ(run_grid_info(path, disk, sink), 0);
    }
    std::string expected = memory.str();
    // 14 is the length of "in_memory: yes". If the line were missing, find would give npos and
    // replace would throw, which fails the test.
    expected.replace(expected.find("in_memory: yes"), 14, "in_memory: no");
    EXPECT_EQ(disk.str(), expected);
    // Equal texts could still be equally wrong, so two figures are checked against the input: -4
    // is the value for i = 0, and the single blank is values[7].
    EXPECT_NE(expected.find("zmin: -4\n"), std::string::npos);
    EXPECT_NE(expected.find("blank_count: 1\n"), std::string::npos);
}

// A netCDF-4 grid, packed, global from 0 to 360 degrees: grid-info shows
// it as stored (not as the calculation presents it), with what the file
// says of its values, the same in memory and read from disk.
TEST(GridInfo, NetcdfGridAsStoredInMemoryAndOnDisk) {
    // The shell's exit status tells whether the tool exists; without it the input cannot be made,
    // and the test counts as skipped, not failed.
    if (std::system("command -v ncgen > /dev/null 2>&1") != 0) GTEST_SKIP() << "ncgen is not installed";
    const std::string cdl = test_support::temp_path("g.cdl");
    const std::string path = test_support::temp_path("g.nc");
    // The stored shorts are halved by scale_factor: 2 becomes zmin 1 and 24 becomes zmax 12. The
    // -32768 equals _FillValue and is the one blank. Each row ends with its first value (2, 10,
    // 18), which makes 360 degrees a repeat of the 0 degree column.
    test_support::write_text(cdl,
                             "netcdf g {\ndimensions:\n  lon = 5 ;\n  lat = 3 ;\nvariables:\n"
                             "  double lon(lon) ;\n    lon:units = \"degrees_east\" ;\n"
                             "  double lat(lat) ;\n    lat:units = \"degrees_north\" ;\n"
                             "  short z(lat, lon) ;\n    z:scale_factor = 0.5 ;\n    z:_FillValue = -32768s ;\n"
                             "    z:units = \"m\" ;\n"
                             "data:\n  lon = 0, 90, 180, 270, 360 ;\n  lat = -45, 0, 45 ;\n"
                             "  z = 2, 4, 6, 8, 2, 10, -32768, 14, 16, 10, 18, 20, 22, 24, 18 ;\n}\n");
    ASSERT_EQ(std::system(("ncgen -b -k nc4 -o '" + path + "' '" + cdl + "'").c_str()), 0);
    RecordingSink sink;
    std::ostringstream memory, disk;
    ASSERT_EQ(run_grid_info(path, memory, sink), 0);
    {
        test_support::AvailableMemory none(0);
        ASSERT_EQ(run_grid_info(path, disk, sink), 0);
    }
    const std::string text = memory.str();
    // Looks for the lines one by one, so their order is not checked here. The closing newline
    // keeps "nx: 5" from matching a longer number such as 50. The CDL text has no add_offset, and
    // the output still states it as 0.
    for (const char* line : {"format: netCDF grid\n", "nx: 5\n", "xmin: 0\n", "xmax: 360\n", "dx: 90\n",
                             "zmin: 1\n", "zmax: 12\n", "blank_count: 1\n", "file_format: netCDF-4\n",
                             "variable: z\n", "data_type: int16\n", "scale_factor: 0.5\n", "add_offset: 0\n",
                             "fill_value: -32768\n", "units: m\n", "registration: gridline\n",
                             "longitudes: 0..360\n", "global: yes (seam column repeated)\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
    std::string expected = text;
    expected.replace(expected.find("in_memory: yes"), 14, "in_memory: no");
    EXPECT_EQ(disk.str(), expected);
}

// What a driver knows beyond the common figures follows them, in its order.
TEST(GridInfo, DriverFactsFollowTheCommonFigures) {
    const std::string path = test_support::temp_path("a.asc");
    test_support::write_text(path, "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2\n3 4\n");
    TGridImport grid;
    RecordingSink sink;
    ASSERT_TRUE(grid.load(path).show(sink));
    std::ostringstream plain;
    print_grid_info(grid, plain);
    // Set by hand, so the test does not depend on which facts a reader supplies. The same grid
    // object is printed before and after, which leaves the facts as the one difference.
    grid.facts = {{"variable", "z"}, {"scale_factor", "0.5"}};
    std::ostringstream with_facts;
    print_grid_info(grid, with_facts);
    EXPECT_EQ(with_facts.str(), plain.str() + "variable: z\nscale_factor: 0.5\n");
    // Shows that the plain text stops at the last common figure, so the two lines added above
    // really come directly after it.
    EXPECT_TRUE(plain.str().ends_with("in_memory: yes\n"));
}

// A file that cannot serve ends with the message a calculation run gives,
// after the reader's own message, with its reason, when a reader took the
// file for its format or the file points to one; a file that cannot be
// opened is said once, with the system's reason.
TEST(GridInfo, FailedLoadGivesNonZeroAndNoFigures) {
    const struct {
        const char* name;
        const char* content;  // nullptr: no such file
        const char* reason;   // of the reader's message; nullptr: none
    } cases[] = {
        {"bad.asc", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -1\n1 2\n",
         "fewer than nx*ny"},
        {"cells.dat", "0.5 0.5 800 800 800 600 400 200 -10000 -20000 -30000 -40000\n", nullptr},
        {"empty.nc", "", "cannot be used: it is empty"},
        {"missing.tif", nullptr, ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test_support::temp_path(c.name);
        if (c.content != nullptr) test_support::write_text(path, c.content);
        RecordingSink sink;
        std::ostringstream out;
        EXPECT_NE(run_grid_info(path, out, sink), 0);
        EXPECT_EQ(out.str(), "");
        ASSERT_EQ(sink.messages.size(), c.reason != nullptr ? 2u : 1u);
        EXPECT_EQ(sink.messages.back(), grid_message::not_loaded(path));
        if (c.reason != nullptr) {
            EXPECT_NE(sink.messages[0].find(c.reason), std::string::npos) << sink.messages[0];
        }
        for (const std::string& text : sink.messages) EXPECT_NE(text.find(path), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace crustdens
