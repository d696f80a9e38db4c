// Surfer 7, Surfer 6 and Geosoft readers, and the choice of reader by content.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "grid/grid_import.hpp"
#include "grid_files.hpp"

namespace crustdens {
namespace {

using test_support::RecordingSink;

// Nodes are addressed as values[column][row], while the file stores whole rows from the south, so
// the fourth value, 4, is column 0 of row 1. The last value is 6.5, not the 6 of the note below,
// and lies outside the header's range of -1 to 1; that is what lets the test tell a header range
// that was kept from one taken from the nodes.
TEST(Surfer7Reader, PlacesRowsFromTheSouthAndKeepsHeaderRange) {
    const std::string path = test_support::temp_path("a.grd");
    // Row 0 (south): 1 2 3; row 1: 4 5 6.
    test_support::write_file(path, test_support::surfer7({}, {1, 2, 3, 4, 5, 6.5}).data);
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(g.format_kind, GridFormat::surfer7);
    EXPECT_TRUE(g.in_memory);
    EXPECT_EQ(g.disk_nodes, nullptr);
    EXPECT_EQ(g.nx, 3u);
    EXPECT_EQ(g.ny, 2u);
    // The node values start after the 12-byte file header, the GRID section (8 bytes of tag and
    // size, 72 of fields) and the 8-byte DATA tag and size: 12 + 80 + 8 = 100.
    EXPECT_EQ(g.data_offset, 100);
    EXPECT_EQ(g.values[0][0], 1.0f);
    EXPECT_EQ(g.values[2][0], 3.0f);
    EXPECT_EQ(g.values[0][1], 4.0f);
    EXPECT_EQ(g.values[2][1], 6.5f);
    EXPECT_EQ(g.xmax, 11.0);
    EXPECT_EQ(g.ymax, 20.25);
    EXPECT_EQ(g.zmin, -1.0);  // the header's, not the values'
    EXPECT_EQ(g.zmax, 1.0);
    EXPECT_EQ(g.z_extent, 2.0);
    // The six values add up to 21.5. The comparison allows a few units in the last place, since
    // the result depends on the order of the additions and the division.
    EXPECT_DOUBLE_EQ(g.mean, 21.5 / 6);
    EXPECT_EQ(g.blank_count, 0u);
}

// The blank value is compared in double precision, before a node is narrowed to float. The
// neighbouring double differs only in its last bit and rounds to the same float as the blank, so
// the two stored nodes look alike and only the blank count of 1 shows that the second was not
// taken for a blank.
TEST(Surfer7Reader, OnlyTheExactBlankValueIsBlank) {
    const double blank = 1.70141e38;
    const double next = std::nextafter(blank, 2e38);
    test_support::Surfer7Header h;
    h.nx = 2;
    // The blank value comes from the file's header, so it is set here rather than left to the
    // fixture's default. With two columns and the default two rows the grid has four nodes.
    h.blank = blank;
    const std::string path = test_support::temp_path("blank.grd");
    test_support::write_file(path, test_support::surfer7(h, {blank, next, 0.25, -3}).data);
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_EQ(test_support::bits(g.values[0][0]), 0x7EFFFFEEu);
    EXPECT_EQ(g.values[1][0], static_cast<float>(next));
    EXPECT_EQ(g.blank_count, 1u);
}

TEST(Surfer7Reader, FindsTheGridSectionAfterOtherSections) {
    // An extra tagged section between the header and the grid.
    test_support::Bytes b;
    b.u32(0x42525344u).i32(4).i32(2);
    // The size of 8 covers the two integers that follow, not the tag or the size field. The reader
    // needs it to step over a section it does not know.
    b.raw("XTRA").i32(8).i32(7).i32(9);
    test_support::Bytes grid = test_support::surfer7({}, {1, 2, 3, 4, 5, 6});
    // The first 12 bytes of the second file are its own file header, which is already in b; only
    // its GRID and DATA sections are appended.
    b.data.insert(b.data.end(), grid.data.begin() + 12, grid.data.end());
    const std::string path = test_support::temp_path("sections.grd");
    test_support::write_file(path, b.data);
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    // The extra section takes 4 + 4 + 8 = 16 bytes, which moves the data from 100 to 116.
    EXPECT_EQ(g.data_offset, 116);
    EXPECT_EQ(g.values[1][1], 5.0f);
}

// Surfer 6 gives limits instead of spacings, so dx is (4 - 0) / (3 - 1) = 2 and dy is (1 - -1) /
// (2 - 1) = 2. Unlike the Surfer 7 case above, the height range grows to take in nodes outside the
// header's.
TEST(Surfer6Reader, KeepsBlanksAsWrittenAndWidensTheRange) {
    const std::string path = test_support::temp_path("s6.grd");
    // Header range 0..10; one value below, one above, one blank.
    test_support::write_file(path, test_support::surfer6(3, 2, 0, 4, -1, 1, 0, 10, {-2, 1, 2, blank_marker, 12, 3}).data);
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_EQ(g.format_kind, GridFormat::surfer6);
    EXPECT_EQ(g.dx, 2.0);
    EXPECT_EQ(g.dy, 2.0);
    EXPECT_EQ(test_support::bits(g.values[0][1]), 0x7EFFFFEEu);
    EXPECT_EQ(g.values[0][0], -2.0f);
    EXPECT_EQ(g.values[1][1], 12.0f);
    EXPECT_EQ(g.blank_count, 1u);
    // The header says 0 to 10; the nodes -2 and 12 push both ends out. The blank, a huge number,
    // must stay out of this, or zmax would become 1.70141e38.
    EXPECT_EQ(g.zmin, -2.0);
    EXPECT_EQ(g.zmax, 12.0);
    // z_extent is 10 - 0 and does not follow the widened range, so it differs from zmax - zmin,
    // which is 14 here.
    EXPECT_EQ(g.z_extent, 10.0);  // from the header's numbers
    // The blank is left out of the sum and of the divisor: (-2 + 1 + 2 + 12 + 3) / 5.
    EXPECT_DOUBLE_EQ(g.mean, 16.0 / 5);
}

// A Geosoft file holds NV vectors of NE elements, and KX says whether a vector is a row or a
// column of the grid. With KX = -1 the counts and the spacings change places along with the nodes:
// 3 x 2 at 0.5 x 0.25 becomes 2 x 3 at 0.25 x 0.5.
TEST(GeosoftReader, VectorOrientationDecidesRowsOrColumns) {
    const std::vector<std::int16_t> elements = {1, 2, 3, 4, 5, 6};
    struct Case {
        std::int32_t kx;
        std::uint32_t nx, ny;
        double dx, dy;
        // node -> element index
        int at00, at10, at01;
    };
    const Case cases[] = {
        {1, 3, 2, 0.5, 0.25, 0, 1, 3},   // vectors are rows: first vector is row 0
        {0, 3, 2, 0.5, 0.25, 0, 1, 3},
        {-1, 2, 3, 0.25, 0.5, 0, 3, 1},  // vectors are columns: first vector is column 0
    };
    for (const Case& c : cases) {
        test_support::GeosoftHeader h;
        h.kx = c.kx;
        const std::string path = test_support::temp_path("kx" + std::to_string(c.kx) + ".grd");
        test_support::write_file(path, test_support::geosoft(h, elements).data);
        RecordingSink sink;
        TGridImport g;
        ASSERT_TRUE(g.load(path).show(sink)) << c.kx;
        EXPECT_EQ(g.format_kind, GridFormat::geosoft);
        EXPECT_EQ(g.nx, c.nx);
        EXPECT_EQ(g.ny, c.ny);
        EXPECT_EQ(g.dx, c.dx);
        EXPECT_EQ(g.dy, c.dy);
        // The limit is that of the last node: 10 + 2 * 0.5 = 11 for rows and 10 + 1 * 0.25 = 10.25
        // for columns.
        EXPECT_EQ(g.xmax, 10 + (c.nx - 1) * c.dx);
        EXPECT_EQ(g.values[0][0], elements[c.at00]);
        EXPECT_EQ(g.values[1][0], elements[c.at10]);
        EXPECT_EQ(g.values[0][1], elements[c.at01]);
        // The range comes from the nodes, and z_extent follows it, unlike in the Surfer formats,
        // where it comes from the header.
        EXPECT_EQ(g.zmin, 1.0);
        EXPECT_EQ(g.zmax, 6.0);
        EXPECT_EQ(g.z_extent, 5.0);
    }
}

// A height is element / ZMULT + ZBASE, so 2 becomes 2 / 4 + 100 = 100.5. Elements -32768 and
// -32767 are blanks before any scaling; -32766 is the lowest real height and gives -8091.5. The
// divisor also keeps that height inside the range of -12000 m to 10000 m beyond which a load is
// refused.
TEST(GeosoftReader, ScalesElementsAndBlanksTheTwoLowest) {
    test_support::GeosoftHeader h;
    h.zbase = 100;
    h.zmult = 4;
    const std::string path = test_support::temp_path("scaled.grd");
    test_support::write_file(path, test_support::geosoft(h, {-32768, -32767, -32766, 2, 1, 0}).data);
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_EQ(test_support::bits(g.values[0][0]), 0x7EFFFFEEu);
    EXPECT_EQ(test_support::bits(g.values[1][0]), 0x7EFFFFEEu);
    EXPECT_EQ(g.values[2][0], static_cast<float>(-32766.0 / 4 + 100));
    EXPECT_EQ(g.values[0][1], 100.5f);
    EXPECT_EQ(g.blank_count, 2u);
    EXPECT_EQ(g.zmin, -32766.0 / 4 + 100);
    EXPECT_EQ(g.zmax, 100.5);
}

// The twelve 2-byte numbers make 24 bytes, as much as six 4-byte elements need, so the file is not
// short for its 3 x 2 grid and the element size alone decides. The outcome is the silent one: no
// reader takes the file, so no message names it.
TEST(GridLoad, FourByteElementGeosoftIsNotAccepted) {
    test_support::GeosoftHeader h;
    h.es = 4;
    const std::string path = test_support::temp_path("es4.grd");
    test_support::write_file(path, test_support::geosoft(h, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).data);
    RecordingSink sink;
    TGridImport g;
    EXPECT_FALSE(g.load(path).show(sink));
    EXPECT_EQ(g.format_kind, GridFormat::none);
    EXPECT_TRUE(sink.messages.empty());
}

// The same bytes are written under three names, among them one that suggests a text grid and one
// without an extension.
TEST(GridLoad, ContentNotExtensionChoosesTheReader) {
    const auto data = test_support::surfer7({}, {1, 2, 3, 4, 5, 6}).data;
    for (const char* name : {"relief.grd", "relief.asc", "relief"}) {
        const std::string path = test_support::temp_path(name);
        test_support::write_file(path, data);
        RecordingSink sink;
        TGridImport g;
        ASSERT_TRUE(g.load(path).show(sink)) << name;
        EXPECT_EQ(g.format_kind, GridFormat::surfer7);
        EXPECT_EQ(g.values[2][1], 6.0f);
    }
}

// A file that cannot be opened is said once, with the system's reason.
TEST(GridLoad, UnopenableFileIsReportedOnceWithTheSystemsReason) {
    const std::string missing = test_support::temp_path("missing.grd");
    const std::string folder = test_support::temp_path("folder.grd");
    // A directory that is left from an earlier run is no error for this call.
    std::filesystem::create_directories(folder);
    const struct {
        std::string path, reason;
    } cases[] = {{missing, "No such file or directory"}, {folder, "it is a directory"}};
    for (const auto& c : cases) {
        RecordingSink sink;
        TGridImport g;
        // The load's outcome is kept in a variable because it is looked at twice: show passes its
        // messages to the sink and returns whether the grid loaded, and the reason must still be
        // readable afterwards.
        const GridLoad load = g.load(c.path);
        EXPECT_FALSE(load.show(sink));
        EXPECT_EQ(g.format_kind, GridFormat::none);
        const std::vector<std::string> expected{"Error by opening file " + c.path + ": " + c.reason};
        EXPECT_EQ(sink.messages, expected);
        EXPECT_EQ(load.reason, expected[0]);
    }
}

// Content that matches no format fails without a message, so a caller that needs the grid has to
// act on the returned false.
TEST(GridLoad, UnknownContentGivesNoMessage) {
    const std::string path = test_support::temp_path("notes.txt");
    test_support::write_text(path, "just some text\nand more\n");
    RecordingSink sink;
    TGridImport g;
    EXPECT_FALSE(g.load(path).show(sink));
    EXPECT_EQ(g.format_kind, GridFormat::none);
    EXPECT_TRUE(sink.messages.empty());
}

// The second file has another format and fewer nodes than the first, so a count, node or name left
// over from the first load would show. Its fourth value, 10, is node (1, 1) of a 2 x 2 grid,
// whereas in the first grid that node was 5.
TEST(GridLoad, SecondLoadReplacesTheFirstGrid) {
    const std::string first = test_support::temp_path("first.grd");
    test_support::write_file(first, test_support::surfer7({}, {1, 2, 3, 4, 5, 6}).data);
    const std::string second = test_support::temp_path("second.grd");
    test_support::write_file(second, test_support::surfer6(2, 2, 0, 1, 0, 1, 0, 1, {7, 8, 9, 10}).data);
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(first).show(sink));
    ASSERT_TRUE(g.load(second).show(sink));
    EXPECT_EQ(g.format_kind, GridFormat::surfer6);
    EXPECT_EQ(g.nx, 2u);
    EXPECT_EQ(g.values[1][1], 10.0f);
    EXPECT_EQ(g.file_name, second);
}

// The ordinary load and the calculation's load (no statistics, rows or
// Geosoft vectors converted by several threads) must both store the file's
// values, for
// grids with fewer blocks of rows than threads and with many, with column
// counts that are and are not multiples of four; the calculation's load
// leaves the statistics fields as the header or construction gave them.
enum class QuickFormat { surfer6, surfer7, geosoft_rows, geosoft_columns };

// The counts are the grid's columns and rows whatever the format, and 16 bits wide because the
// Surfer 6 header holds them so. The name goes into both the scratch file's name and the test's
// name, so it must be unique and use only letters, digits and underscores.
struct QuickLoadCase {
    const char* name;
    QuickFormat format;
    std::int16_t nx, ny;
    unsigned threads;
};

class QuickLoad : public ::testing::TestWithParam<QuickLoadCase> {};

// One file is written in the case's format and loaded twice, with default options and with those
// of the calculation. Both grids are then compared with the numbers the file was made from.
TEST_P(QuickLoad, SameNodesWithoutStatistics) {
    const QuickLoadCase& k = GetParam();
    const std::size_t n = static_cast<std::size_t>(k.nx) * static_cast<std::size_t>(k.ny);
    // Values that single precision rounds, negative ones and blanks.
    std::vector<double> v(n);
    // Heights start at -37.3 / 3, about -12.43, and rise by a thirtieth of a unit per node. Every
    // eleventh node from index 5 is a blank, so even the smallest grid, with 15 nodes, has one.
    for (std::size_t i = 0; i < n; ++i) v[i] = (i % 11 == 5) ? 1.70141e38 : (static_cast<double>(i) * 0.1 - 37.3) / 3.0;
    const std::string path = test_support::temp_path(std::string("quick_") + k.name + ".grd");
    const bool surfer7 = k.format == QuickFormat::surfer7;
    const bool geosoft = k.format == QuickFormat::geosoft_rows || k.format == QuickFormat::geosoft_columns;
    const bool by_columns = k.format == QuickFormat::geosoft_columns;
    // Geosoft: 2-byte elements (both blanks among them), scaled by ZMULT
    // and ZBASE.
    test_support::GeosoftHeader gh;
    // NE is the length of a vector and NV the number of vectors. For 3 columns and 70 rows stored
    // by columns, NE is 70 and NV is 3.
    gh.ne = by_columns ? k.ny : k.nx;
    gh.nv = by_columns ? k.nx : k.ny;
    gh.kx = by_columns ? -1 : 1;
    // Dividing by 3 keeps the lowest element, -30000, at -9987.5, inside the range of heights that
    // a load accepts. With a ZMULT of 1 the grid would be refused.
    gh.zmult = 3;
    gh.zbase = 12.5;
    std::vector<std::int16_t> elements(n);
    // Every thirteenth element from index 4 is a blank: -32768 at even indices such as 4, -32767
    // at odd ones such as 17. The other elements start at -30000 and rise by 7, so they never meet
    // a blank value.
    for (std::size_t i = 0; i < n; ++i)
        elements[i] = static_cast<std::int16_t>(i % 13 == 4 ? (i % 2 == 0 ? -32768 : -32767)
                                                            : static_cast<int>(i * 7 % 60000) - 30000);
    if (surfer7) {
        test_support::Surfer7Header h;
        h.nx = k.nx;
        h.ny = k.ny;
        test_support::write_file(path, test_support::surfer7(h, v).data);
    } else if (geosoft) {
        test_support::write_file(path, test_support::geosoft(gh, elements).data);
    } else {
        std::vector<float> f(v.begin(), v.end());
        test_support::write_file(path, test_support::surfer6(k.nx, k.ny, 0, 1, 0, 1, -2, 2, f).data);
    }
    RecordingSink sink;
    TGridImport full;
    ASSERT_TRUE(full.load(path).show(sink));
    TGridImport quick;
    LoadOptions calculation;
    calculation.node_statistics = false;
    calculation.load_threads = k.threads;
    ASSERT_TRUE(quick.load(path, calculation).show(sink));
    EXPECT_TRUE(sink.messages.empty());
    ASSERT_TRUE(quick.in_memory);
    EXPECT_EQ(quick.format_kind, full.format_kind);
    // Both loads against the file's own values (row r, column c at r*nx + c),
    // so that a transposition fault common to both shows too.
    for (std::int16_t c = 0; c < k.nx; ++c) {
        for (std::int16_t r = 0; r < k.ny; ++r) {
            const double stored = v[static_cast<std::size_t>(r) * static_cast<std::size_t>(k.nx) + static_cast<std::size_t>(c)];
            // A Surfer 7 blank is replaced by the marker, while a Surfer 6 one is expected as the
            // float that was written. Other values are rounded once from double to float.
            float expected = surfer7 && stored == 1.70141e38 ? blank_marker : static_cast<float>(stored);
            if (geosoft) {
                // With vectors as columns, node (c, r) is element c * ny + r: in the 32 x 49 case
                // node (2, 5) is element 103, where storage by rows would make it 162.
                const std::size_t at = by_columns ? static_cast<std::size_t>(c) * static_cast<std::size_t>(k.ny) + static_cast<std::size_t>(r)
                                                  : static_cast<std::size_t>(r) * static_cast<std::size_t>(k.nx) + static_cast<std::size_t>(c);
                const std::int16_t e = elements[at];
                expected = e <= -32767 ? blank_marker : static_cast<float>(static_cast<double>(e) / 3.0 + 12.5);
            }
            // The bit patterns are compared, so a blank must be the exact marker and a value
            // scaled in another precision or order would fail.
            ASSERT_EQ(test_support::bits(full.values[c][r]), test_support::bits(expected)) << c << " " << r;
            ASSERT_EQ(test_support::bits(quick.values[c][r]), test_support::bits(expected)) << c << " " << r;
        }
    }
    // The ordinary load's count proves that the file holds blanks; the quick load stored the same
    // blanks above but leaves its count at zero.
    EXPECT_GT(full.blank_count, 0u);
    EXPECT_EQ(quick.blank_count, 0u);
    EXPECT_EQ(quick.mean, 0.0);
    EXPECT_EQ(quick.std_dev, 1.0);
    // The expected zmax is this number negated, because the Surfer headers written here have
    // symmetric ranges. For Geosoft that gives -0.0, which compares equal to 0.0.
    const double header_zmin = surfer7 ? -1.0 : geosoft ? 0.0 : -2.0;  // the header's range (Geosoft: none)
    EXPECT_EQ(quick.zmin, header_zmin);
    EXPECT_EQ(quick.zmax, -header_zmin);
}

// The 5 x 3 grids are given 8 threads, more than they have rows, and the 3-column grid stored by
// columns is given 8 threads for 3 vectors, so some threads can be left without work.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuickLoad,
    ::testing::Values(QuickLoadCase{"surfer6_one_block_many_threads", QuickFormat::surfer6, 5, 3, 8},
                    QuickLoadCase{"surfer6_two_threads", QuickFormat::surfer6, 37, 53, 2},
                    QuickLoadCase{"surfer6_three_threads_uneven", QuickFormat::surfer6, 19, 70, 3},
                    QuickLoadCase{"surfer6_all_cores", QuickFormat::surfer6, 23, 41, 0},
                    QuickLoadCase{"surfer7_one_thread", QuickFormat::surfer7, 4, 33, 1},
                    QuickLoadCase{"surfer7_two_threads", QuickFormat::surfer7, 32, 49, 2},
                    QuickLoadCase{"surfer7_three_threads_uneven", QuickFormat::surfer7, 9, 100, 3},
                    QuickLoadCase{"geosoft_rows_one_block_many_threads", QuickFormat::geosoft_rows, 5, 3, 8},
                    QuickLoadCase{"geosoft_rows_two_threads", QuickFormat::geosoft_rows, 37, 53, 2},
                    QuickLoadCase{"geosoft_rows_all_cores", QuickFormat::geosoft_rows, 19, 70, 0},
                    QuickLoadCase{"geosoft_columns_one_thread", QuickFormat::geosoft_columns, 23, 41, 1},
                    QuickLoadCase{"geosoft_columns_two_threads", QuickFormat::geosoft_columns, 32, 49, 2},
                    QuickLoadCase{"geosoft_columns_more_threads_than_columns", QuickFormat::geosoft_columns, 3, 70, 8}),
    [](const ::testing::TestParamInfo<QuickLoadCase>& info) { return std::string(info.param.name); });

// GoogleTest runs the parameterized cases as Cases/QuickLoad, so this plain test forms a suite of
// its own and needs no case parameter.
TEST(QuickLoad, FileWithMissingRowsIsRefused) {
    // A file with fewer rows than its header promises is refused before any
    // row is read, in the quick load as in the ordinary one.
    const std::string path = test_support::temp_path("quick_short.grd");
    // The header promises 3 x 40 = 120 nodes and 117 follow, exactly one row too few.
    auto b = test_support::surfer6(3, 40, 0, 1, 0, 1, 0, 1, std::vector<float>(3 * 39, 1.0f));
    test_support::write_file(path, b.data);
    RecordingSink sink;
    TGridImport g;
    LoadOptions calculation;
    calculation.node_statistics = false;
    calculation.load_threads = 2;
    EXPECT_FALSE(g.load(path, calculation).show(sink));
    EXPECT_FALSE(g.in_memory);
    // One message is expected even with two threads: the refusal belongs to the load as a whole,
    // not to a thread that runs out of data.
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_NE(sink.messages[0].find("cannot be used"), std::string::npos);
}

}  // namespace
}  // namespace crustdens
