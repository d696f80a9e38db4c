// The grid object: defaults, geometry completion, the memory decision, run
// reads, node statistics and release.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <charconv>
#include <cstdio>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "grid/cores.hpp"
#include "grid/grid_file.hpp"
#include "grid/grid_import.hpp"
#include "grid/memory_status.hpp"
#include "grid/node_window.hpp"
#include "grid/reader_support.hpp"
#include "grid_files.hpp"

namespace crustdens {
namespace {

using test_support::AvailableMemory;
using test_support::RecordingSink;
using Storage = TGridImport::Storage;

TEST(GridStore, ConstructionSetsDefaults) {
    TGridImport g;
    EXPECT_FALSE(g.in_memory);
    EXPECT_EQ(g.z_base, 0.0);
    EXPECT_EQ(g.z_mult, 1.0);
    EXPECT_EQ(g.mean, 0.0);
    EXPECT_EQ(g.std_dev, 1.0);
    EXPECT_EQ(g.disk_nodes, nullptr);
    EXPECT_EQ(g.format_kind, GridFormat::none);
    EXPECT_EQ(g.values, nullptr);
    EXPECT_EQ(test_support::bits(blank_marker), 0x7EFFFFEEu);
    EXPECT_EQ(static_cast<double>(blank_marker), 1.701410009187828e38);
}

TEST(GridStore, LimitsGiveSpacingAndExtents) {
    TGridImport g;
    g.nx = 5;
    g.ny = 3;
    g.xmin = -2;
    g.xmax = 6;
    g.ymin = 1;
    g.ymax = 2;
    g.zmin = -10;
    g.zmax = 30;
    g.derive_from_limits();
    EXPECT_EQ(g.x_extent, 8.0);
    EXPECT_EQ(g.dx, 2.0);
    EXPECT_EQ(g.y_extent, 1.0);
    EXPECT_EQ(g.dy, 0.5);
    EXPECT_EQ(g.z_extent, 40.0);
    EXPECT_EQ(g.prepare_storage(true), Storage::in_memory);
    EXPECT_TRUE(g.in_memory);
}

TEST(GridStore, SpacingGivesLimitsAndExtents) {
    TGridImport g;
    g.nx = 21601;
    g.ny = 3;
    g.xmin = -180;
    g.dx = 360.0 / 21600.0;
    g.ymin = -1;
    g.dy = 0.25;
    g.zmin = 0;
    g.zmax = 5;
    g.derive_from_spacing();
    EXPECT_EQ(g.x_extent, 21600.0 * (360.0 / 21600.0));
    EXPECT_EQ(g.xmax, -180 + g.x_extent);
    EXPECT_EQ(g.y_extent, 0.5);
    EXPECT_EQ(g.ymax, -0.5);
    EXPECT_EQ(g.z_extent, 5.0);
}

TEST(GridStore, MemoryExactlyEqualToTheNodesFits) {
    TGridImport g;
    g.nx = 7;
    g.ny = 5;
    GridLoad load;
    {
        AvailableMemory limit(7 * 4 * 5);
        ASSERT_EQ(grid_detail::decide_storage(g, true, {}, load), Storage::in_memory);
    }
    EXPECT_TRUE(g.in_memory);
    ASSERT_NE(g.values, nullptr);
    g.values[6][4] = 3.5f;  // every column holds ny nodes
    EXPECT_TRUE(load.notices.empty());
}

TEST(GridStore, GridReadableFromItsFileOneByteTooBigStaysOnDisk) {
    TGridImport g;
    g.nx = 7;
    g.ny = 5;
    GridLoad load;
    AvailableMemory limit(7 * 4 * 5 - 1);
    EXPECT_EQ(grid_detail::decide_storage(g, true, {}, load), Storage::on_disk);
    EXPECT_FALSE(g.in_memory);
    EXPECT_EQ(g.values, nullptr);
    EXPECT_EQ(load.notices, std::vector<std::string>{"Grid is too big to fit in memory - data will be read from HDD"});
    EXPECT_EQ(load.outcome, GridLoad::Outcome::not_recognised);  // the driver decides what follows
}

TEST(GridStore, TextGridTooBigEndsTheProgramAfterItsMessage) {
    TGridImport g;
    g.nx = 1000;
    g.ny = 1000;
    GridLoad load;
    AvailableMemory limit(1000);
    EXPECT_EQ(grid_detail::decide_storage(g, false, {}, load), Storage::end_program);
    EXPECT_FALSE(g.in_memory);
    EXPECT_EQ(load.outcome, GridLoad::Outcome::end_program);
    const std::string message = "ASCII Grid is too big to fit in memory - program will be terminated";
    EXPECT_EQ(load.notices, std::vector<std::string>{message});
    // Shown, the message comes first and then the end.
    RecordingSink sink;
    EXPECT_THROW((void)load.show(sink), ProgramTerminated);
    EXPECT_EQ(sink.messages, std::vector<std::string>{message});
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

// Caps the address space of the process while it lives.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(rlim_t extra_bytes) {
        getrlimit(RLIMIT_AS, &old_);
        rlimit cap = old_;
        cap.rlim_cur = used_address_space() + extra_bytes;
        setrlimit(RLIMIT_AS, &cap);
    }
    ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &old_); }

private:
    static rlim_t used_address_space() {
        char text[128] = {};
        std::size_t got = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            got = std::fread(text, 1, sizeof text - 1, f);
            std::fclose(f);
        }
        unsigned long pages = 0;
        std::from_chars(text, text + got, pages);
        return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    }
    rlimit old_{};
};

TEST(GridStore, FailedAllocationLeavesNoValues) {
    if (address_sanitizer) GTEST_SKIP() << "the sanitizer's allocator does not return null on exhaustion";
    TGridImport g;
    g.nx = 4000;
    g.ny = 1u << 20;  // 16 GB of nodes in columns of 4 MB, against a 256 MB address space cap
    GridLoad load;
    AvailableMemory plenty(std::numeric_limits<std::uint64_t>::max());
    {
        AddressSpaceCap cap(256u << 20);
        EXPECT_EQ(grid_detail::decide_storage(g, true, {}, load), Storage::on_disk);
    }
    EXPECT_FALSE(g.in_memory);
    EXPECT_EQ(g.values, nullptr);
    EXPECT_EQ(load.notices, std::vector<std::string>{"Grid is too big to fit in memory - data will be read from HDD"});
}

TEST(GridStore, AvailableMemoryComesFromTheSystemUnlessSet) {
    EXPECT_GT(available_physical_memory(), 0u);
    {
        AvailableMemory limit(12345);
        EXPECT_EQ(available_physical_memory(), 12345u);
    }
    EXPECT_NE(available_physical_memory(), 12345u);
}

// Huge pages are asked for only where the free lists hold enough free
// blocks of a huge page: the bytes in blocks of at least 2 MB of 4 KB pages
// (order 9 and up) of every zone.
TEST(GridStore, FreeHugeBlocksComeFromTheBlocksOfAHugePageAndMore) {
    constexpr std::uint64_t page = 4096, huge = std::uint64_t{2} << 20;
    const std::string buddyinfo =
        "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
        "Node 0, zone    DMA32      6      4      7      6     10      6      6      9      6      4    749 \n"
        "Node 0, zone   Normal   3794   3465   3201   5753   2794    339     81      9    741    410   3821 \n";
    const std::uint64_t order9 = huge, order10 = 2 * huge;
    struct Case {
        std::string text;
        std::uint64_t huge_page;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {buddyinfo, huge, (1 + 4 + 410) * order9 + (3 + 749 + 3821) * order10},
        // A huge page of 4 MB counts only the last column.
        {buddyinfo, 2 * huge, (3 + 749 + 3821) * order10},
        // A kernel with fewer orders (the tenth column is order 9), and no
        // zone line at all.
        {"Node 0, zone   Normal   1 2 3 4 5 6 7 8 9 2\n", huge, 2 * order9},
        {"", huge, 0},
        {"nothing of the kind\n", huge, 0},
        // A table that does not parse is no table.
        {"Node 0, zone   Normal   12 x 7\n", huge, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(free_huge_block_bytes(c.text, page, c.huge_page), c.bytes) << c.text;
}

// The feature bits of a virtio device as sysfs writes them: bit 0 first.
TEST(GridStore, VirtioFeatureBitsCountFromTheFirstCharacter) {
    const std::string balloon = "0110010100000000000000000000000010000000\n";
    EXPECT_TRUE(virtio_feature_set(balloon, 5));  // free page reporting
    EXPECT_FALSE(virtio_feature_set(balloon, 4));
    EXPECT_FALSE(virtio_feature_set(balloon, 0));
    EXPECT_TRUE(virtio_feature_set(balloon, 32));
    EXPECT_FALSE(virtio_feature_set(balloon, 40));  // the line end
    EXPECT_FALSE(virtio_feature_set(balloon, 400));
}

// "All cores" are those the process may run on: a thread held to one or two
// of the processors counts those.
TEST(GridStore, UsableCoresFollowTheAffinityMask) {
    cpu_set_t process;
    CPU_ZERO(&process);
    ASSERT_EQ(sched_getaffinity(0, sizeof process, &process), 0);
    const unsigned all = static_cast<unsigned>(CPU_COUNT(&process));
    EXPECT_EQ(usable_cores(), all);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &process)) cpus.push_back(cpu);
    for (std::size_t held = 1; held <= cpus.size(); ++held) {
        unsigned seen = 0;
        std::thread([&] {
            cpu_set_t mask;
            CPU_ZERO(&mask);
            for (std::size_t k = 0; k < held; ++k) CPU_SET(cpus[k], &mask);
            if (sched_setaffinity(0, sizeof mask, &mask) == 0) seen = usable_cores();
        }).join();
        EXPECT_EQ(seen, held);
    }
}

TEST(GridStore, StatisticsNeedMoreThanOneValue) {
    struct Case {
        std::vector<double> values;
        double mean, std_dev;
    };
    const Case cases[] = {
        {{}, 0.0, 1.0},
        {{42.0}, 0.0, 1.0},
        {{1.0, 3.0}, 2.0, std::sqrt(2.0)},
        {{0.1, 0.1, 0.1}, 0.1, 0.0},  // rounding must not give a NaN
    };
    for (const Case& c : cases) {
        TGridImport g;
        NodeStatistics s;
        for (double v : c.values) s.add(v);
        // More blanks than 32 bits count: a global 15" grid has 3.7e9 nodes.
        s.blanks = (std::uint64_t{1} << 32) + 3;
        s.finish(g);
        EXPECT_EQ(g.blank_count, (std::uint64_t{1} << 32) + 3);
        EXPECT_DOUBLE_EQ(g.mean, c.mean);
        EXPECT_DOUBLE_EQ(g.std_dev, c.std_dev);
    }
}

TEST(GridStore, RunReadsAddressNodesFromTheDataStart) {
    // A Surfer 6 file of 3 x 2 nodes and a Surfer 7 data section at 100.
    const std::string s6 = test_support::temp_path("s6.grd");
    test_support::write_file(s6, test_support::surfer6(3, 2, 0, 2, 0, 1, 0, 5, {0, 1, 2, 3, 4, 5}).data);
    const std::string s7 = test_support::temp_path("s7.grd");
    test_support::write_file(s7, test_support::surfer7({}, {10, 11, 12, 13, 14, 15}).data);

    using grid_detail::read_run;
    const auto f6 = open_grid_file(s6);
    ASSERT_NE(f6, nullptr);
    float floats[2] = {};
    ASSERT_TRUE(read_run(*f6, floats, 4, 56, 2, 1, 1, 3));
    EXPECT_EQ(floats[0], 4.0f);
    EXPECT_EQ(floats[1], 5.0f);
    // Past the end: a short read, with the message for the user.
    EXPECT_EQ(read_run(*f6, floats, 4, 56, 2, 0, 2, 3).message(), "Error by reading grid");
    // Before the start: refused without reading, and not for the user.
    const Status before = read_run(*f6, floats, 4, 56, 1, 0, -100, 3);
    EXPECT_FALSE(before);
    EXPECT_NE(before.message(), "Error by reading grid");

    const auto f7 = open_grid_file(s7);
    ASSERT_NE(f7, nullptr);
    double doubles[3] = {};
    ASSERT_TRUE(read_run(*f7, doubles, 8, 100, 3, 0, 1, 3));
    EXPECT_EQ(doubles[0], 13.0);
    EXPECT_EQ(doubles[2], 15.0);
}

// A block of rows into columns: every node in its column and row, nothing
// else touched, whichever way the columns are written (sixteen or four
// columns at a time for a whole block into aligned columns, one by one
// otherwise, and the hand-over between them).
TEST(GridStore, RowsIntoColumnsPutsEveryNodeInItsPlace) {
    constexpr std::size_t height = 64;  // floats a column: a multiple of 16
    const struct {
        std::size_t nx, rows, first_row;
        std::size_t misaligned;  // a column that starts off a 64-byte boundary; nx for none
    } cases[] = {
        {53, 16, 32, 53},  // 3 x 16 + 4 + 1 columns
        {16, 16, 0, 16},   {7, 16, 16, 7},  {40, 5, 16, 40},  {40, 16, 8, 40},
        {40, 16, 16, 20},  // the wide groups stop at 16, the narrow ones at 20
        {40, 16, 16, 0},
    };
    for (const auto& t : cases) {
        std::vector<float> block(t.nx * t.rows);
        for (std::size_t k = 0; k < t.rows; ++k)
            for (std::size_t c = 0; c < t.nx; ++c) block[k * t.nx + c] = static_cast<float>(c * 1000 + k) + 0.5f;
        std::vector<float> storage((t.nx + 1) * height + 16, -1.0f);
        float* base = storage.data();
        while (reinterpret_cast<std::uintptr_t>(base) % 64 != 0) ++base;
        std::vector<float*> columns(t.nx);
        for (std::size_t c = 0; c < t.nx; ++c) columns[c] = base + c * height + (c >= t.misaligned ? 1 : 0);
        grid_detail::rows_into_columns(block.data(), t.nx, t.rows, columns.data(), t.first_row);
        for (std::size_t c = 0; c < t.nx; ++c)
            for (std::size_t r = 0; r < height - 1; ++r) {
                const bool written = r >= t.first_row && r < t.first_row + t.rows;
                const float expected = written ? static_cast<float>(c * 1000 + (r - t.first_row)) + 0.5f : -1.0f;
                ASSERT_EQ(columns[c][r], expected) << "nx " << t.nx << " rows " << t.rows << " from " << t.first_row
                                                   << ", column " << c << " row " << r;
            }
    }
}

TEST(GridStore, DestroyingAnEmptyGridDoesNothing) {
    { TGridImport g; }
    TGridImport g;
    g.release_values();
    g.close_file();
    EXPECT_EQ(g.disk_nodes, nullptr);
}

TEST(GridStore, NodeWindowInMemoryReadsTheValuesInPlace) {
    TGridImport g;
    g.nx = 4;
    g.ny = 3;
    g.xmin = 0;
    g.dx = 1;
    g.ymin = 0;
    g.dy = 1;
    ASSERT_EQ(g.prepare_storage(true), Storage::in_memory);
    for (std::uint32_t c = 0; c < g.nx; ++c)
        for (std::uint32_t r = 0; r < g.ny; ++r) g.values[c][r] = static_cast<float>(10 * c + r);
    NodeWindow w(g);
    EXPECT_EQ(&w.grid(), &g);
    ASSERT_TRUE(w.load(1, 3, 0, 2));
    // Nothing is copied: every node of the grid reads as stored, and a later
    // change of the grid shows through.
    for (std::int32_t c = 0; c < 4; ++c)
        for (std::int32_t r = 0; r < 3; ++r) EXPECT_EQ(w.at(c, r), g.values[c][r]) << c << ' ' << r;
    g.values[2][1] = -7.0f;
    EXPECT_EQ(w.at(2, 1), -7.0f);
    EXPECT_TRUE(w.load(0, 0, 0, 0));
}

}  // namespace
}  // namespace crustdens
