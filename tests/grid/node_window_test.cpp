// A binary grid held on disk gives through NodeWindow exactly the bits that
// the in-memory load gives.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "grid/grid_import.hpp"
#include "grid/node_window.hpp"
#include "grid_files.hpp"

namespace crustdens {
namespace {

using test_support::RecordingSink;

// The two sizes differ, so swapped columns and rows cannot pass unnoticed. The grid has 37 * 23 =
// 851 nodes, which is 3404 bytes at the 4 bytes a node that the memory tests count with.
constexpr std::int32_t NX = 37;
constexpr std::int32_t NY = 23;

// Values with blanks, negatives and doubles that do not fit a float.
std::vector<double> node_doubles() {
    // The fixed seed makes repeated calls give the same values, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-5000.0, 9000.0);
    std::vector<double> v(NX * NY);
    for (auto& x : v) x = value(random);
    v[5] = 1.70141e38;
    v[NX * 3 + 1] = 1.70141e38;
    return v;
}

struct Fixture {
    const char* name;
    std::vector<char> data;
};

std::vector<Fixture> fixtures() {
    const auto d = node_doubles();
    std::vector<float> f(d.begin(), d.end());
    test_support::Surfer7Header h7;
    h7.nx = NX;
    h7.ny = NY;
    std::vector<std::int16_t> s(d.size());
    // The remainder keeps every value within -32000 to 32000, so the cast to 16 bits stays in
    // range even for 1.70141e38.
    for (std::size_t i = 0; i < d.size(); ++i) s[i] = static_cast<std::int16_t>(std::fmod(d[i], 32000.0));
    // The remainder never gets down to the two lowest 16-bit values, so they are put in by hand.
    s[3] = -32768;
    s[40] = -32767;
    test_support::GeosoftHeader rows;
    rows.ne = NX;
    rows.nv = NY;
    // With a base and a multiplier set, the stored integers are not the node values, and both ways
    // of reading must scale them alike to agree in every bit.
    rows.zbase = 12.5;
    rows.zmult = 3;
    // The same 851 integers serve both layouts: swapping ne and nv along with kx keeps the grid NX
    // by NY while its values run along columns.
    test_support::GeosoftHeader columns = rows;
    columns.kx = -1;
    columns.ne = NY;
    columns.nv = NX;
    // The order matters: ReadFailureNamesTheFile takes the Surfer 6 file by its index 1.
    return {
        {"surfer7", test_support::surfer7(h7, d).data},
        {"surfer6", test_support::surfer6(NX, NY, 0, 36, 0, 22, -1, 1, f).data},
        {"geosoft rows", test_support::geosoft(rows, s).data},
        {"geosoft columns", test_support::geosoft(columns, s).data},
    };
}

// Half-open ranges of columns and rows: c1 and r1 are one past the last node, so equal bounds mean
// an empty window.
struct Window {
    std::int32_t c0, c1, r0, r1;
};

const Window windows[] = {
    {0, NX, 0, NY},  // all
    {5, 9, 2, 20},   // inner
    {NX - 3, NX, NY - 1, NY},
    {10, 10, 0, NY},  // empty
    {0, 1, 0, 1},
};

TEST(NodeWindow, DiskGivesTheInMemoryBits) {
    for (const Fixture& fx : fixtures()) {
        const std::string path = test_support::temp_path("grid.grd");
        test_support::write_file(path, fx.data);
        RecordingSink sink;
        TGridImport memory;
        ASSERT_TRUE(memory.load(path).show(sink)) << fx.name;
        ASSERT_TRUE(memory.in_memory);

        TGridImport disk;
        {
            test_support::AvailableMemory none(NX * NY * 4 - 1);
            ASSERT_TRUE(disk.load(path).show(sink)) << fx.name;
        }
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(sink.messages[0], "Grid is too big to fit in memory - data will be read from HDD");
        EXPECT_FALSE(disk.in_memory);
        EXPECT_EQ(disk.values, nullptr);
        EXPECT_NE(disk.disk_nodes, nullptr);
        EXPECT_EQ(disk.format_kind, memory.format_kind);
        EXPECT_EQ(disk.nx, memory.nx);
        EXPECT_EQ(disk.ny, memory.ny);
        EXPECT_EQ(disk.dx, memory.dx);
        EXPECT_EQ(disk.ymax, memory.ymax);

        NodeWindow from_memory(memory);
        NodeWindow from_disk(disk);
        for (const Window& w : windows) {
            ASSERT_TRUE(from_memory.load(w.c0, w.c1, w.r0, w.r1));
            const Status status = from_disk.load(w.c0, w.c1, w.r0, w.r1);
            ASSERT_TRUE(status) << status.message();
            for (std::int32_t c = w.c0; c < w.c1; ++c)
                for (std::int32_t r = w.r0; r < w.r1; ++r) {
                    ASSERT_EQ(test_support::bits(from_disk.at(c, r)), test_support::bits(memory.values[c][r]))
                        << fx.name << " node " << c << ',' << r;
                    ASSERT_EQ(test_support::bits(from_memory.at(c, r)), test_support::bits(memory.values[c][r]));
                }
        }
    }
}

// The memory limit of a load decides as the available memory does: nodes
// that need one byte more than the limit stay on disk, whatever memory there
// is, and give the same bits there.
TEST(NodeWindow, MemoryLimitDecidesBetweenMemoryAndDisk) {
    for (const Fixture& fx : fixtures()) {
        const std::string path = test_support::temp_path("grid.grd");
        test_support::write_file(path, fx.data);
        RecordingSink sink;
        LoadOptions fits;
        // Exactly the size of the nodes, 3404 bytes: the limit is inclusive, so this grid still
        // fits.
        fits.memory_limit = NX * NY * 4;
        TGridImport memory;
        ASSERT_TRUE(memory.load(path, fits).show(sink)) << fx.name;
        EXPECT_TRUE(memory.in_memory) << fx.name;
        // This must come before the capped load, which adds its message to the same sink.
        EXPECT_TRUE(sink.messages.empty()) << fx.name;

        LoadOptions capped;
        capped.memory_limit = NX * NY * 4 - 1;
        TGridImport disk;
        ASSERT_TRUE(disk.load(path, capped).show(sink)) << fx.name;
        EXPECT_EQ(sink.messages, std::vector<std::string>{"Grid is too big to fit in memory - data will be read from HDD"});
        EXPECT_FALSE(disk.in_memory);
        ASSERT_NE(disk.disk_nodes, nullptr) << fx.name;

        NodeWindow from_disk(disk);
        ASSERT_TRUE(from_disk.load(0, NX, 0, NY)) << fx.name;
        for (std::int32_t c = 0; c < NX; ++c)
            for (std::int32_t r = 0; r < NY; ++r)
                ASSERT_EQ(test_support::bits(from_disk.at(c, r)), test_support::bits(memory.values[c][r]))
                    << fx.name << " node " << c << ',' << r;
    }
}

// Text grids cannot stay on disk: over the limit the load ends the program
// with the message of a text grid too big for memory.
TEST(NodeWindow, TextGridOverTheMemoryLimitEndsTheProgram) {
    const struct {
        const char* name;
        const char* text;
    } grids[] = {{"surfer", "DSAA\n3 2\n0 2\n0 1\n0 5\n0 1 2\n3 4 5\n"},
                 {"esri", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n0 1 2\n3 4 5\n"}};
    for (const auto& g : grids) {
        const std::string path = test_support::temp_path(std::string(g.name) + ".txt");
        test_support::write_text(path, g.text);
        LoadOptions options;
        // Six nodes of 4 bytes make 24, which fits; the second load gets 23.
        options.memory_limit = 3 * 2 * 4;
        TGridImport fits;
        EXPECT_TRUE(fits.load(path, options).ok()) << g.name;
        options.memory_limit = 3 * 2 * 4 - 1;
        TGridImport over;
        // The result is kept instead of shown, because the request to end the program comes back
        // as an outcome that the test can inspect.
        const GridLoad load = over.load(path, options);
        EXPECT_EQ(load.outcome, GridLoad::Outcome::end_program) << g.name;
        EXPECT_EQ(load.notices,
                  std::vector<std::string>{"ASCII Grid is too big to fit in memory - program will be terminated"});
        EXPECT_FALSE(over.in_memory);
    }
}

TEST(NodeWindow, WindowsOfOneGridLoadConcurrently) {
    for (const Fixture& fx : fixtures()) {
        const std::string path = test_support::temp_path("grid.grd");
        test_support::write_file(path, fx.data);
        RecordingSink sink;
        TGridImport memory;
        ASSERT_TRUE(memory.load(path).show(sink));
        TGridImport disk;
        {
            test_support::AvailableMemory none(0);
            ASSERT_TRUE(disk.load(path).show(sink));
        }
        // Each thread counts in its own element and the vector never grows, so no lock is needed.
        std::vector<int> mismatches(4, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop goes on changing it; what is captured by
            // reference outlives the threads, which are joined in this scope.
            threads.emplace_back([&, t] {
                // The threads share the grid, but each has a window of its own.
                NodeWindow w(disk);
                for (int round = 0; round < 50; ++round) {
                    // The remainders keep the 4 by 4 window inside the grid: c0 is at most 32 and
                    // r0 at most 18. Thread 3 in round 49 gets c0 = 70 % 33 = 4 and r0 = 254 % 19
                    // = 7.
                    const std::int32_t c0 = (t * 7 + round) % (NX - 4);
                    const std::int32_t r0 = (t * 3 + round * 5) % (NY - 4);
                    if (!w.load(c0, c0 + 4, r0, r0 + 4)) {
                        ++mismatches[t];
                        continue;
                    }
                    for (std::int32_t c = c0; c < c0 + 4; ++c)
                        for (std::int32_t r = r0; r < r0 + 4; ++r)
                            if (test_support::bits(w.at(c, r)) != test_support::bits(memory.values[c][r])) ++mismatches[t];
                }
            });
        }
        // The counts may be read only after all threads have ended.
        for (auto& th : threads) th.join();
        for (int m : mismatches) EXPECT_EQ(m, 0) << fx.name;
    }
}

TEST(NodeWindow, ReadFailureNamesTheFile) {
    const auto fx = fixtures();
    const std::string path = test_support::temp_path("shrinking.grd");
    test_support::write_file(path, fx[1].data);  // Surfer 6
    RecordingSink sink;
    TGridImport disk;
    {
        test_support::AvailableMemory none(0);
        ASSERT_TRUE(disk.load(path).show(sink));
    }
    // The file loses its last rows after the load.
    std::filesystem::resize_file(path, 56 + 4 * NX * 10);
    NodeWindow w(disk);
    EXPECT_TRUE(w.load(0, NX, 0, 10));
    const Status status = w.load(0, NX, 5, 12);
    EXPECT_FALSE(status);
    EXPECT_NE(status.message().find(path), std::string::npos) << status.message();
    EXPECT_NE(status.message().find("ends before"), std::string::npos) << status.message();
}

}  // namespace
}  // namespace crustdens
