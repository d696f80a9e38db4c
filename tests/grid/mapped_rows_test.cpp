// Bands of a grid file whose stored rows are its nodes (Surfer 6 floats),
// read in place from a read-only mapping of the file: the same nodes and
// the same output files as the bands that copy the rows; a file shortened
// before a band is read fails the band with the usual message, and one
// shortened under a band that was read in ends the process with a message.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/run.hpp"
#include "geometry/cell_lattice.hpp"
#include "grid/mapped_rows.hpp"
#include "grid/memory_status.hpp"
#include "grid/node_window.hpp"
#include "grid/row_bands.hpp"
#include "cell_runs.hpp"
#include "raster_fixtures.hpp"

namespace crustdens {
namespace {

namespace fs = std::filesystem;
using test_support::Cell;
using test_support::NodeSet;
using test_support::GridOnDisk;
using test_support::RunFiles;

// Mapped reads allowed (or not) for the life of the object.
class MappedReads {
public:
    explicit MappedReads(bool allowed) : before_(grid_io::mapped_reads_allowed()) { grid_io::set_mapped_reads(allowed); }
    ~MappedReads() { grid_io::set_mapped_reads(before_); }
    MappedReads(const MappedReads&) = delete;
    MappedReads& operator=(const MappedReads&) = delete;

private:
    bool before_;
};

// 0 .. 6 E, 6 S .. 6 N at 0.05 degrees: 121 floats a row, so no row after
// the first starts on a cache line or a page of its own.
NodeSet regional_nodes() { return test_support::sample_nodes(121, 241, 0.0, 0.05, -6.0, 0.05); }

// A global grid from -180 to 180 degrees at 0.25 degrees, 6 S .. 6 N,
// whose repeated seam column holds other heights than its western copy
// (as a 1' relief does): the calculation sees column 0 at both ends.  The
// seam column holds the grid's highest stored node, which the calculation
// and the height sample never see.
NodeSet global_nodes() {
    NodeSet s = test_support::sample_nodes(1441, 49, -180.0, 0.25, -6.0, 0.25);
    s.z[7 * 1441 + 1440] = 8000.0;
    return s;
}

std::string write_surfer6(const NodeSet& s, const std::string& name = "grid.grd") {
    std::vector<float> values;
    for (double z : s.z) values.push_back(static_cast<float>(z));
    const double xmax = s.x0 + static_cast<double>(s.nx - 1) * s.dx;
    const double ymax = s.y0 + static_cast<double>(s.ny - 1) * s.dy;
    const std::string path = test_support::temp_path(name);
    test_support::write_file(path, test_support::surfer6(static_cast<std::int16_t>(s.nx), static_cast<std::int16_t>(s.ny),
                                                         s.x0, xmax, s.y0, ymax, -1000, 1000, values)
                                       .data);
    return path;
}

// The grid left on disk (a cap of one byte).
void load_on_disk(TGridImport& grid, const std::string& path) {
    test_support::RecordingSink sink;
    LoadOptions options;
    options.memory_limit = 1;
    ASSERT_TRUE(grid.load(path, options).show(sink));
    ASSERT_NE(grid.disk_nodes, nullptr);
}

// Row r as the copying read gives it.
std::vector<float> copied_row(const TGridImport& grid, std::int64_t r) {
    std::vector<float> row(grid.nx);
    std::vector<unsigned char> scratch;
    EXPECT_TRUE(grid.disk_nodes->read_row(r, 0, grid.nx, row.data(), scratch));
    return row;
}

bool same_bits(const float* a, const float* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

// Rows in place are the rows the copying read gives, bit for bit (blanks
// and NaNs included), from wherever the file puts them; without mapped
// reads there are none, and the reads copy.
TEST(RowsInPlace, AreTheRowsTheCopyingReadGives) {
    const std::string path = write_surfer6(regional_nodes());
    struct Range {
        std::int64_t r0, r1;
    };
    for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "copied");
        MappedReads allow(mapped);
        TGridImport grid;
        load_on_disk(grid, path);
        for (const Range range : {Range{0, 241}, Range{0, 1}, Range{117, 139}, Range{240, 241}}) {
            DiskNodes::RowsInPlace place;
            ASSERT_TRUE(grid.disk_nodes->rows_in_place(range.r0, range.r1, place));
            if (!mapped) {
                EXPECT_EQ(place.rows, nullptr);
                continue;
            }
            ASSERT_NE(place.rows, nullptr);
            EXPECT_EQ(place.stride, 121u);
            for (std::int64_t r = range.r0; r < range.r1; ++r)
                EXPECT_TRUE(same_bits(place.rows + (r - range.r0) * 121, copied_row(grid, r).data(), 121)) << r;
            grid.disk_nodes->release_rows(range.r0, range.r1);
        }
    }
}

// A band of such a file points into the mapping (no memory of its own,
// no columns), and a node window in it reads the file's nodes; with
// mapped reads off the band holds a copy of the same nodes.
TEST(RowsInPlace, BandsPointIntoTheFile) {
    const std::string path = write_surfer6(regional_nodes());
    for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "copied");
        MappedReads allow(mapped);
        TGridImport grid;
        load_on_disk(grid, path);
        RowBands bands(grid, CellLattice::crust1().step_lat, std::uint64_t{1} << 26, 2);
        ASSERT_TRUE(bands.streaming());
        const RowBands::Ticket ticket = bands.announce(101, 123);
        bands.add_cell(ticket);
        bands.close(ticket);
        const std::shared_ptr<const RowBand> band = bands.wait(ticket);
        ASSERT_TRUE(band->error.empty()) << band->error;
        EXPECT_TRUE(band->columns.empty());
        EXPECT_EQ(band->in_place, mapped ? grid.disk_nodes.get() : nullptr);
        EXPECT_EQ(band->mapped == nullptr, mapped);
        NodeWindow window(grid);
        window.use_band(band);
        ASSERT_TRUE(window.load(3, 120, 101, 123));
        ASSERT_TRUE(window.by_rows());
        for (std::int64_t r = 101; r < 123; ++r)
            EXPECT_TRUE(same_bits(window.row_address(3, r), copied_row(grid, r).data() + 3, 117)) << r;
        window.use_band(nullptr);
        bands.cell_done(ticket);
    }
}

// A global grid's rows are in place up to its seam column: a window short
// of it reads the band, one that reaches it reads its own nodes, the seam's
// from the western copy.
TEST(RowsInPlace, AGlobalGridsSeamComesFromItsWesternColumn) {
    const NodeSet s = global_nodes();
    ASSERT_NE(s.at(0, 20), s.at(1440, 20));
    const std::string path = write_surfer6(s);
    MappedReads allow(true);
    TGridImport grid;
    load_on_disk(grid, path);
    ASSERT_EQ(grid.nx, 1441u);
    RowBands bands(grid, CellLattice::crust1().step_lat, std::uint64_t{1} << 26, 2);
    ASSERT_TRUE(bands.streaming());
    const RowBands::Ticket ticket = bands.announce(10, 30);
    bands.add_cell(ticket);
    bands.close(ticket);
    const std::shared_ptr<const RowBand> band = bands.wait(ticket);
    ASSERT_TRUE(band->error.empty()) << band->error;
    EXPECT_EQ(band->in_place, grid.disk_nodes.get());
    EXPECT_EQ(band->row_columns, 1440);
    NodeWindow window(grid);
    window.use_band(band);
    ASSERT_TRUE(window.load(1400, 1440, 10, 30));
    EXPECT_TRUE(window.by_rows());
    for (std::int64_t r = 10; r < 30; ++r)
        for (std::int64_t c = 1400; c < 1440; ++c) EXPECT_EQ(window.at(c, r), static_cast<float>(s.at(c, r)));
    ASSERT_TRUE(window.load(1400, 1441, 10, 30));
    EXPECT_FALSE(window.by_rows());
    for (std::int64_t r = 10; r < 30; ++r) {
        EXPECT_EQ(window.at(1439, r), static_cast<float>(s.at(1439, r)));
        EXPECT_EQ(window.at(1440, r), static_cast<float>(s.at(0, r)));
    }
    window.use_band(nullptr);
    bands.cell_done(ticket);
}

// A grid wide enough that the sample maps its rows in several turns, with
// its highest node in a sampled column of a late row.
NodeSet wide_nodes() {
    NodeSet s = test_support::sample_nodes(20001, 60, -100.0, 0.01, -6.0, 0.2);
    s.z[55 * 20001 + 20000] = 8500.0;
    return s;
}

// The height sample of a grid read by rows is the same from the mapping
// as from copied rows and from the grid in memory, a global grid's seam
// column included.
TEST(RowsInPlace, SampleTheHeightsAsCopiedRows) {
    for (const NodeSet& s : {regional_nodes(), global_nodes(), wide_nodes()}) {
        SCOPED_TRACE(s.nx);
        const std::string path = write_surfer6(s);
        LoadOptions options;
        options.node_statistics = false;
        TGridImport memory;
        const GridLoad in_memory = memory.load(path, options);
        ASSERT_TRUE(in_memory.ok());
        ASSERT_TRUE(memory.in_memory);
        options.rows_from_file_bytes = 0;
        for (bool mapped : {true, false}) {
            SCOPED_TRACE(mapped ? "mapped" : "copied");
            MappedReads allow(mapped);
            TGridImport rows;
            const GridLoad by_rows = rows.load(path, options);
            ASSERT_TRUE(by_rows.rows_from_file);
            EXPECT_EQ(by_rows.sampled_nodes, in_memory.sampled_nodes);
            EXPECT_EQ(by_rows.sampled_low, in_memory.sampled_low);
            EXPECT_EQ(by_rows.sampled_high, in_memory.sampled_high);
            EXPECT_EQ(by_rows.notices, in_memory.notices);
        }
        if (s.nx == 20001) {
            EXPECT_EQ(in_memory.sampled_high, 8500.0);
        }
    }
}

// The resident bytes of the process's mappings of `path` (/proc/self/smaps).
std::uint64_t resident_bytes_of(const std::string& path) {
    std::ifstream smaps("/proc/self/smaps");
    std::uint64_t kib = 0;
    bool in_file = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.find(" /") != std::string::npos || line.find('-') < line.find(' ')) in_file = line.ends_with(path);
        if (in_file && line.starts_with("Rss:")) kib += std::stoull(line.substr(4));
    }
    return kib * 1024;
}

// Rows read in are resident until they are handed back; then their pages
// leave the process (how many of the pages another range shares stay is
// the system's choice: a page of a folio mapped whole may go and come back
// on the next access), and the rows still held read as before.
TEST(RowsInPlace, HandedBackRowsLeaveTheProcess) {
    const std::string path = fs::canonical(write_surfer6(wide_nodes())).string();
    MappedReads allow(true);
    TGridImport grid;
    load_on_disk(grid, path);
    const std::uint64_t row_bytes = 20001 * 4;
    DiskNodes::RowsInPlace low, high;
    ASSERT_TRUE(grid.disk_nodes->rows_in_place(0, 30, low));
    ASSERT_TRUE(grid.disk_nodes->rows_in_place(29, 60, high));
    ASSERT_NE(low.rows, nullptr);
    ASSERT_NE(high.rows, nullptr);
    EXPECT_GE(resident_bytes_of(path), 60 * row_bytes);
    grid.disk_nodes->release_rows(0, 30);
    EXPECT_LE(resident_bytes_of(path), 32 * row_bytes);
    const NodeSet s = wide_nodes();
    for (std::int64_t r = 29; r < 60; ++r)
        for (std::int64_t c : {0, 12345, 20000})
            EXPECT_EQ(high.rows[(r - 29) * 20001 + c], static_cast<float>(s.at(c, r))) << r << " " << c;
    grid.disk_nodes->release_rows(29, 60);
    EXPECT_EQ(resident_bytes_of(path), 0u);
}

// The model's order: latitude rows from the north, each from -179.5 to
// 179.5, of which the grid covers six cells.
std::vector<Cell> model_order() {
    std::vector<Cell> cells;
    for (double lat = 5.5; lat > -6; lat -= 1)
        for (double lon = -179.5; lon < 180; lon += 1) cells.push_back({lon, lat});
    return cells;
}

// How the run comes to read bands: streamed under a cap, or by rows from a
// grid that would fit in memory.
enum class Reading { streamed, rows_from_file };

RunOptions run_options(Reading reading, GridOnDisk& on_disk) {
    RunOptions options;
    options.threads = 2;
    if (reading == Reading::streamed) {
        options.memory_limit = std::uint64_t{256} << 20;
        options.progress = &on_disk;
    } else {
        options.rows_from_file_bytes = 0;
    }
    return options;
}

class MappedRun : public test_support::FromNothingHeld<> {};

// Bands in place give the files and messages of the bands that copy, in
// both evaluations of both densities.
TEST_F(MappedRun, GivesTheFilesOfCopiedBands) {
    for (const NodeSet& grid : {regional_nodes(), global_nodes()})
    for (Reading reading : {Reading::streamed, Reading::rows_from_file})
        for (DensityType type : {DensityType::topo, DensityType::crust})
            for (bool plain : {false, true}) {
                SCOPED_TRACE(std::string(grid.nx == 1441 ? "global, " : "regional, ") +
                             (reading == Reading::streamed ? "streamed" : "rows from file") +
                             (type == DensityType::topo ? ", topo" : ", crust") + (plain ? ", plain" : ""));
                const std::string path = write_surfer6(grid);
                GridOnDisk on_disk;
                RunOptions options = run_options(reading, on_disk);
                options.plain_evaluation = plain;
                RunFiles copied, mapped;
                {
                    MappedReads allow(false);
                    copied = test_support::run_cells(path, model_order(), type, options);
                }
                {
                    MappedReads allow(true);
                    mapped = test_support::run_cells(path, model_order(), type, options);
                }
                ASSERT_TRUE(copied.result.completed);
                ASSERT_TRUE(mapped.result.completed) << (mapped.messages.empty() ? "" : mapped.messages.back());
                EXPECT_FALSE(mapped.out.empty());
                EXPECT_EQ(mapped.out, copied.out);
                EXPECT_EQ(mapped.vol, copied.vol);
                EXPECT_EQ(mapped.messages, copied.messages);
                // Each of the twelve latitude rows is one band.
                EXPECT_EQ(mapped.result.row_bands_read, 12u);
            }
}

// The workers take runs of neighbouring cells, hold a band once a run of
// its cells, go on into the next batch before the one before is written,
// and prefetch the next cell's rows in place: the files are those of one
// worker whatever their number, over twelve bands of seventeen batches
// whose runs of cells cross from one band into the next.
TEST_F(MappedRun, FilesDoNotDependOnTheNumberOfWorkers) {
    const std::string path = write_surfer6(global_nodes());
    MappedReads allow(true);
    for (Reading reading : {Reading::streamed, Reading::rows_from_file})
        for (DensityType type : {DensityType::topo, DensityType::crust}) {
            SCOPED_TRACE(std::string(reading == Reading::streamed ? "streamed" : "rows from file") +
                         (type == DensityType::topo ? ", topo" : ", crust"));
            GridOnDisk on_disk;
            RunOptions options = run_options(reading, on_disk);
            options.threads = 1;
            const RunFiles one = test_support::run_cells(path, model_order(), type, options);
            ASSERT_TRUE(one.result.completed);
            ASSERT_FALSE(one.out.empty());
            for (unsigned threads : {3u, 16u}) {
                options.threads = threads;
                const RunFiles many = test_support::run_cells(path, model_order(), type, options);
                ASSERT_TRUE(many.result.completed) << threads;
                EXPECT_EQ(many.out, one.out) << threads;
                EXPECT_EQ(many.vol, one.vol) << threads;
                EXPECT_EQ(many.result.row_bands_read, 12u) << threads;
            }
        }
}

// Truncates the grid file once it is loaded, before any band is read.
class TruncateAfterLoad : public GridOnDisk {
public:
    TruncateAfterLoad(std::string path, bool streamed) : path_(std::move(path)), streamed_(streamed) {}
    void grid_loading(const std::string& name) override {
        if (streamed_) GridOnDisk::grid_loading(name);
    }
    void grid_loaded() override {
        GridOnDisk::grid_loaded();
        fs::resize_file(path_, fs::file_size(path_) / 2);
    }

private:
    std::string path_;
    bool streamed_;
};

// The file loses its northern half after the load: the first band (the
// model's order begins in the north) cannot be read in, and the run stops
// with the file's name and the reason, mapped or not, no signal.
TEST_F(MappedRun, AFileShortenedBeforeItsBandStopsTheRunWithTheReason) {
    for (Reading reading : {Reading::streamed, Reading::rows_from_file})
        for (bool mapped : {true, false}) {
            SCOPED_TRACE(std::string(reading == Reading::streamed ? "streamed" : "rows from file") +
                         (mapped ? ", mapped" : ", copied"));
            const std::string path = write_surfer6(regional_nodes());
            MappedReads allow(mapped);
            GridOnDisk on_disk;
            RunOptions options = run_options(reading, on_disk);
            TruncateAfterLoad truncate(path, reading == Reading::streamed);
            options.progress = &truncate;
            const RunFiles f = test_support::run_cells(path, model_order(), DensityType::crust, options);
            EXPECT_FALSE(f.result.completed);
            ASSERT_FALSE(f.messages.empty());
            EXPECT_EQ(f.messages.back(), "Error by reading grid " + path + ": the file ends before the node values");
            EXPECT_EQ(f.result.cells_written, 0u);
            EXPECT_TRUE(f.out.empty());
        }
}

// A file shortened under rows that were read in: the next read of a
// dropped page ends the process with status 1 and the file's name, as the
// command line and the window have it.  Any other SIGBUS keeps the
// system's action.
TEST(RowsInPlaceDeathTest, AFileShortenedUnderMappedRowsEndsTheProcessWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = write_surfer6(regional_nodes());
    // On `threads` threads at once; the message comes once, whole.
    const auto touch_after_truncation = [&](int threads) {
        MappedReads allow(true);
        if (!grid_io::enable_mapped_grid_reads()) std::_Exit(3);
        TGridImport grid;
        load_on_disk(grid, path);
        DiskNodes::RowsInPlace place;
        if (!grid.disk_nodes->rows_in_place(0, 241, place) || place.rows == nullptr) std::_Exit(4);
        fs::resize_file(path, 56);
        grid.disk_nodes->release_rows(0, 241);
        std::vector<std::jthread> readers;
        for (int k = 0; k < threads; ++k)
            readers.emplace_back([&, k] {
                volatile float last = place.rows[(240 - k) * 121 + 120];
                (void)last;
            });
        readers.clear();
        std::_Exit(0);
    };
    for (int threads : {1, 4})
        EXPECT_EXIT(touch_after_truncation(threads), ::testing::ExitedWithCode(1),
                    "^Error by reading grid [^:]*grid\\.grd: the file was shortened while it was read.$")
            << threads;
    // Any other SIGBUS goes to the handler that was there before: the
    // system's default action, or in a sanitizer build the sanitizer's own
    // report; never the grid's message.
    const auto other_bus_error = [] {
        grid_io::enable_mapped_grid_reads();
        std::raise(SIGBUS);
        std::_Exit(0);
    };
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EXIT(other_bus_error(), ::testing::ExitedWithCode(1), "AddressSanitizer: BUS");
#else
    EXPECT_EXIT(other_bus_error(), ::testing::KilledBySignal(SIGBUS), "");
#endif
}

}  // namespace
}  // namespace crustdens
