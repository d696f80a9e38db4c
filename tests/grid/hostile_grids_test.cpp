// Damaged and hostile grid files: each gives a message that names the file
// and the reason, a false load and no crash (also run under the sanitizers).
#include <algorithm>
#include <cmath>
#include <iostream>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "grid/grid_import.hpp"
#include "grid_files.hpp"

namespace crustdens {
namespace {

using test_support::Bytes;
using test_support::RecordingSink;

// Any ordering comparison with NaN is false, so a check written as "refuse if d <= 0" would let it
// through. The cases below put it into spacings, limits and the multiplier for that reason.
const double nan = std::numeric_limits<double>::quiet_NaN();

// One file that must be refused. The name only labels a failed expectation, since every case is
// written to the same path.
struct Damaged {
    const char* name;
    std::vector<char> data;
    const char* reason;  // part of the message
};

// Drops the last bytes of a file image. The count is clamped to the size, so a larger drop gives
// an empty file instead of an iterator before the start. The argument is a copy, so the caller's
// bytes stay whole.
std::vector<char> cut(std::vector<char> data, std::size_t drop) {
    data.erase(data.end() - static_cast<std::ptrdiff_t>(std::min(drop, data.size())), data.end());
    return data;
}

// The counts and the cell size are passed as text, so that a case can write what no integer
// parameter would carry, such as 2^40 columns or the word nan.
std::string esri(const std::string& ncols, const std::string& nrows, const std::string& cellsize,
                 const std::string& values) {
    return "ncols " + ncols + "\nnrows " + nrows + "\nxllcorner 0\nyllcorner 0\ncellsize " + cellsize +
           "\nnodata_value -9999\n" + values;
}

std::vector<char> text(const std::string& s) { return {s.begin(), s.end()}; }

// Most cases take a well-formed file and spoil one thing, so the expected reason also shows which
// check caught it. A new case should leave the rest of its file valid, or an earlier check may
// answer first.
std::vector<Damaged> damaged_files() {
    const std::vector<double> six = {1, 2, 3, 4, 5, 6};
    std::vector<Damaged> cases;
    // Starts from the default header and applies one change to it, so each case names only the
    // field it spoils.
    auto s7 = [](auto change) {
        test_support::Surfer7Header h;
        change(h);
        return h;
    };
    // Six doubles take 48 bytes; with 47 left the last node is incomplete, and a partial node
    // counts as missing.
    cases.push_back({"surfer7 truncated data", cut(test_support::surfer7({}, six).data, 1), "fewer than nx*ny"});
    cases.push_back({"surfer7 no DATA", test_support::surfer7({}, six, false).data, "not followed by a DATA section"});
    // The file tag is right, so the format is recognised, but zeros stand where the GRID section
    // should begin.
    cases.push_back({"surfer7 no GRID", Bytes().u32(0x42525344u).i32(4).i32(2).zeros(64).data, "no GRID section"});
    // With neither values nor a DATA section the file ends with the header, so the cut falls
    // inside it.
    cases.push_back({"surfer7 header cut", cut(test_support::surfer7({}, {}, false).data, 40), "ends inside its header"});
    // The negative count must give the same reason as 0 and 1: it has to be judged as a signed
    // number, as it would look huge if read as unsigned.
    for (std::int32_t n : {0, 1, -5}) {
        cases.push_back({"surfer7 columns", test_support::surfer7(s7([n](auto& h) { h.nx = n; }), six).data, "fewer than 2"});
        cases.push_back({"surfer7 rows", test_support::surfer7(s7([n](auto& h) { h.ny = n; }), six).data, "fewer than 2"});
    }
    // The count itself is legal here, so only the comparison with the file size can refuse it.
    cases.push_back({"surfer7 2^31-1 columns",
                     test_support::surfer7(s7([](auto& h) { h.nx = std::numeric_limits<std::int32_t>::max(); }), six).data,
                     "fewer than nx*ny"});
    for (double d : {0.0, -1.0, nan, std::numeric_limits<double>::infinity()}) {
        cases.push_back({"surfer7 dx", test_support::surfer7(s7([d](auto& h) { h.dx = d; }), six).data, "spacing"});
        cases.push_back({"surfer7 dy", test_support::surfer7(s7([d](auto& h) { h.dy = d; }), six).data, "spacing"});
    }
    // Surfer 7 stores its spacing beside the origin, so a NaN origin leaves dx good and is
    // reported as a bad limit.
    cases.push_back({"surfer7 xmin NaN", test_support::surfer7(s7([](auto& h) { h.xmin = nan; }), six).data, "limits"});

    const std::vector<float> four = {1, 2, 3, 4};
    cases.push_back({"surfer6 truncated data", cut(test_support::surfer6(2, 2, 0, 1, 0, 1, 0, 1, four).data, 3), "fewer than nx*ny"});
    // Without values the file is just its 56-byte header, and the cut leaves 55.
    cases.push_back({"surfer6 header cut", cut(test_support::surfer6(2, 2, 0, 1, 0, 1, 0, 1, {}).data, 1), "ends inside its header"});
    for (std::int16_t n : {std::int16_t{0}, std::int16_t{1}, std::int16_t{-1}})
        cases.push_back({"surfer6 counts", test_support::surfer6(n, 2, 0, 1, 0, 1, 0, 1, four).data, "fewer than 2"});
    // This is the largest 16-bit count: 32767 x 2 floats need 262136 bytes, and the file holds 16.
    cases.push_back({"surfer6 32767 columns", test_support::surfer6(32767, 2, 0, 1, 0, 1, 0, 1, four).data, "fewer than nx*ny"});
    // Surfer 6 gives limits and no spacing, so dx = (1 - 1) / (2 - 1) = 0 and the reason names the
    // spacing. The NaN limit below reaches dy in the same way.
    cases.push_back({"surfer6 zero width", test_support::surfer6(2, 2, 1, 1, 0, 1, 0, 1, four).data, "spacing"});
    cases.push_back({"surfer6 NaN limit", test_support::surfer6(2, 2, 0, 1, nan, 1, 0, 1, four).data, "spacing"});

    const std::vector<std::int16_t> elements = {1, 2, 3, 4, 5, 6};
    auto gs = [](auto change) {
        test_support::GeosoftHeader h;
        change(h);
        return h;
    };
    cases.push_back({"geosoft truncated data", cut(test_support::geosoft({}, elements).data, 1), "fewer than nx*ny"});
    // The leading 2 marks the file as Geosoft, but three integers and 10 zeros make 22 bytes of a
    // 512-byte header.
    cases.push_back({"geosoft header cut", Bytes().i32(2).i32(1).i32(3).zeros(10).data, "ends inside its header"});
    cases.push_back({"geosoft ZMULT 0", test_support::geosoft(gs([](auto& h) { h.zmult = 0; }), elements).data, "ZMULT"});
    cases.push_back({"geosoft ZMULT NaN", test_support::geosoft(gs([](auto& h) { h.zmult = nan; }), elements).data, "ZMULT"});
    for (std::int32_t n : {0, 1}) {
        cases.push_back({"geosoft NE", test_support::geosoft(gs([n](auto& h) { h.ne = n; }), elements).data, "fewer than 2"});
        cases.push_back({"geosoft NV", test_support::geosoft(gs([n](auto& h) { h.nv = n; }), elements).data, "fewer than 2"});
    }
    cases.push_back({"geosoft 2^31-1 vectors",
                     test_support::geosoft(gs([](auto& h) { h.nv = std::numeric_limits<std::int32_t>::max(); }), elements).data,
                     "fewer than nx*ny"});
    cases.push_back({"geosoft DE 0", test_support::geosoft(gs([](auto& h) { h.de = 0; }), elements).data, "spacing"});
    cases.push_back({"geosoft DV NaN", test_support::geosoft(gs([](auto& h) { h.dv = nan; }), elements).data, "spacing"});

    cases.push_back({"esri too few values", text(esri("3", "2", "1", "1 2 3 4 5\n")), "fewer than nx*ny"});
    cases.push_back({"esri not a number", text(esri("3", "2", "1", "1 2 3 4 x5 6\n")), "not a number"});
    // The last word starts with a valid number, so the whole word must be consumed for it to count
    // as one.
    cases.push_back({"esri number with junk", text(esri("3", "2", "1", "1 2 3 4 5 6m\n")), "not a number"});
    cases.push_back({"esri zero columns", text(esri("0", "2", "1", "")), "fewer than 2"});
    cases.push_back({"esri one row", text(esri("3", "1", "1", "1 2 3\n")), "fewer than 2"});
    cases.push_back({"esri negative rows", text(esri("3", "-4", "1", "1 2 3\n")), "fewer than 2"});
    cases.push_back({"esri 2^31-1 columns", text(esri("2147483647", "2", "1", "1 2 3\n")), "fewer than nx*ny"});
    // Cut down to 32 bits, 2^40 would become 0 and be reported as fewer than 2. The expected
    // reason shows that the count is judged at its full width.
    cases.push_back({"esri 2^40 columns", text(esri("1099511627776", "2", "1", "1 2 3\n")), "exceed"});
    cases.push_back({"esri zero cellsize", text(esri("2", "2", "0", "1 2 3 4\n")), "spacing"});
    // Number parsers commonly accept the word nan, so the refusal is expected from the spacing
    // check and not as "not a number".
    cases.push_back({"esri NaN cellsize", text(esri("2", "2", "nan", "1 2 3 4\n")), "spacing"});
    cases.push_back({"surfer text too few", text("DSAA\n2 2\n0 1\n0 1\n0 1\n1 2 3\n"), "fewer than nx*ny"});
    cases.push_back({"surfer text junk", text("DSAA\n2 2\n0 1\n0 1\n0 1\n1 2 - 4\n"), "not a number"});
    cases.push_back({"surfer text one column", text("DSAA\n1 2\n0 1\n0 1\n0 1\n1 2\n"), "fewer than 2"});
    cases.push_back({"surfer text flat", text("DSAA\n2 2\n1 1\n0 1\n0 1\n1 2 3 4\n"), "spacing"});
    return cases;
}

TEST(HostileGrids, DamagedFilesAreRefusedWithANamedReason) {
    for (const Damaged& d : damaged_files()) {
        const std::string path = test_support::temp_path("damaged.grd");
        test_support::write_file(path, d.data);
        RecordingSink sink;
        TGridImport g;
        EXPECT_FALSE(g.load(path).show(sink)) << d.name;
        // A refused load must leave the grid as a newly constructed one: no format, no values and
        // no open file.
        EXPECT_EQ(g.format_kind, GridFormat::none) << d.name;
        EXPECT_FALSE(g.in_memory) << d.name;
        EXPECT_EQ(g.values, nullptr) << d.name;
        EXPECT_EQ(g.disk_nodes, nullptr) << d.name;
        // This must be an ASSERT, because the next lines index the first message.
        ASSERT_EQ(sink.messages.size(), 1u) << d.name;
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the message begins with this text.
        EXPECT_EQ(sink.messages[0].rfind("Grid file " + path + " cannot be used: ", 0), 0u) << sink.messages[0];
        EXPECT_NE(sink.messages[0].find(d.reason), std::string::npos) << d.name << ": " << sink.messages[0];
    }
}

TEST(HostileGrids, HugeCountsAllocateNothingEvenWithAmpleMemory) {
    // The file size check comes before the memory decision: no message about
    // memory, no attempt to allocate 2^31-1 columns.
    test_support::Surfer7Header h;
    // Both counts at their maximum give about 2^62 nodes, or 2^65 bytes of doubles. That is more
    // than 64 bits hold, so a wrapped product could seem to fit the file.
    h.nx = std::numeric_limits<std::int32_t>::max();
    h.ny = std::numeric_limits<std::int32_t>::max();
    const std::string path = test_support::temp_path("huge.grd");
    test_support::write_file(path, test_support::surfer7(h, {1, 2, 3}).data);
    RecordingSink sink;
    // The setting lasts as long as this object, so it has to be in place before the load.
    test_support::AvailableMemory plenty(std::numeric_limits<std::uint64_t>::max());
    TGridImport g;
    EXPECT_FALSE(g.load(path).show(sink));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_NE(sink.messages[0].find("fewer than nx*ny"), std::string::npos);
}

// The padded line has 8 + 200 + 1 = 209 characters. The first 126 are taken as the ncols line, and
// the other 83, all x but for the line feed, arrive as a line of their own.
TEST(HostileGrids, OverLongHeaderLineIsSplitAndRejected) {
    // The 126-character limit makes the rest of a long line the next header
    // line, which is not a keyword line: the header is refused with its
    // reason.
    const std::string padded = "ncols 2 " + std::string(200, 'x') + "\n";
    const std::string path = test_support::temp_path("long.asc");
    test_support::write_text(path, padded + "nrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9\n1 2 3 4\n");
    RecordingSink sink;
    TGridImport g;
    EXPECT_FALSE(g.load(path).show(sink));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].rfind("Grid file " + path + " cannot be used: its header", 0), 0u) << sink.messages[0];
    // The same sink serves the loop below, which expects it to stay empty.
    sink.messages.clear();

    // A Surfer ASCII header line of 126 characters, its line feed included,
    // is read whole; one character more and the feed becomes the next line.
    for (std::size_t length : {126u, 127u}) {
        // Three characters, length - 5 blanks, the x and the line feed add up to the length
        // exactly.
        const std::string line2 = "2 2" + std::string(length - 5, ' ') + "x\n";
        ASSERT_EQ(line2.size(), length);
        const std::string dsaa = test_support::temp_path("long.grd");
        test_support::write_text(dsaa, "DSAA\n" + line2 + "0 1\n0 1\n0 1\n1 2 3 4\n");
        // The longer file is refused without any message, unlike the damaged files above, so the
        // return value alone tells the two lengths apart.
        EXPECT_EQ(g.load(dsaa).show(sink), length == 126u) << length;
        EXPECT_TRUE(sink.messages.empty());
    }
}

// The seed is fixed, so a failing round comes back on the next run with the same library.
TEST(HostileGrids, RandomBytesAfterEachMagic) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    // Up to 700 bytes after the magic gives files that end inside a header as well as files that
    // reach past the 512 bytes of the Geosoft one.
    std::uniform_int_distribution<int> length(0, 700);
    // The explicit length matters for the magic with zero bytes: built from the pointer alone, the
    // string would end at the first of them.
    const std::vector<std::string> magics = {
        std::string("\x44\x53\x52\x42", 4), "DSBB", std::string("\x02\x00\x00\x00", 4), "DSAA\n",
        "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -1\n"};
    int accepted = 0;
    for (const std::string& magic : magics) {
        for (int round = 0; round < 300; ++round) {
            std::vector<char> data(magic.begin(), magic.end());
            const int n = length(random);
            for (int i = 0; i < n; ++i) data.push_back(static_cast<char>(byte(random)));
            const std::string path = test_support::temp_path("random.grd");
            test_support::write_file(path, data);
            RecordingSink sink;
            TGridImport g;
            // Either result is allowed; the branches check only that the grid's state agrees with
            // it.
            const bool loaded = g.load(path).show(sink);
            if (loaded) {
                ++accepted;
                // Whatever was accepted is a usable grid.
                EXPECT_GE(g.nx, 2u);
                EXPECT_GE(g.ny, 2u);
                // This comparison fails for NaN as well as for zero and negative spacings.
                EXPECT_GT(g.dx, 0.0);
                EXPECT_TRUE(std::isfinite(g.dy));
            } else {
                EXPECT_EQ(g.values, nullptr);
                EXPECT_EQ(g.disk_nodes, nullptr);
                // A refusal without messages passes too, but any message given has to name the
                // file.
                for (const auto& m : sink.messages) EXPECT_NE(m.find(path), std::string::npos) << m;
            }
        }
    }
    // The count is printed and not checked; it tells how many of the 5 x 300 files reached the
    // accepted branch.
    std::cout << "random files accepted: " << accepted << "\n";
}

}  // namespace
}  // namespace crustdens
