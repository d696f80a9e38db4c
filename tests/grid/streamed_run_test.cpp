// Runs over a relief grid read from its file in bands of rows: the same
// output files, byte for byte, as with the grid in memory, whatever the
// memory cap leaves for bands (one, several, none) and whatever the order
// of the cells; a file that fails while it is read stops the run with its
// name and the reason.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>

#include "app/run.hpp"
#include "geometry/cell_lattice.hpp"
#include "geometry/cell_window.hpp"
#include "geometry/topo_volume_fast.hpp"
#include "grid/band_plan.hpp"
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

// 0 .. 6 E, 6 S .. 6 N at 0.05 degrees: six cells a latitude row, twelve rows.
NodeSet regional_nodes() { return test_support::sample_nodes(121, 241, 0.0, 0.05, -6.0, 0.05); }

// The model's order: latitude rows from the north, each from -179.5 to
// 179.5, of which the grid covers six cells.
std::vector<Cell> model_order() {
    std::vector<Cell> cells;
    for (double lat = 5.5; lat > -6; lat -= 1)
        for (double lon = -179.5; lon < 180; lon += 1) cells.push_back({lon, lat});
    return cells;
}

std::vector<Cell> shuffled(std::vector<Cell> cells) {
    std::mt19937 random(17);
    std::shuffle(cells.begin(), cells.end(), random);
    return cells;
}

struct Format {
    const char* name;
    bool needs_ncgen;
    std::function<std::string(const NodeSet&)> write;
};

std::string write_geosoft(const NodeSet& s) {
    test_support::GeosoftHeader h;
    h.ne = static_cast<std::int32_t>(s.nx);
    h.nv = static_cast<std::int32_t>(s.ny);
    h.de = s.dx;
    h.dv = s.dy;
    h.x0 = s.x0;
    h.y0 = s.y0;
    h.zmult = 2;  // half metres
    std::vector<std::int16_t> elements;
    for (double z : s.z) elements.push_back(std::isnan(z) ? std::int16_t{-32767} : static_cast<std::int16_t>(2 * z));
    const std::string path = test_support::temp_path("grid.grd");
    test_support::write_file(path, test_support::geosoft(h, elements).data);
    return path;
}

std::string write_surfer6(const NodeSet& s) {
    std::vector<float> values;
    for (double z : s.z) values.push_back(static_cast<float>(z));
    const double xmax = s.x0 + static_cast<double>(s.nx - 1) * s.dx;
    const double ymax = s.y0 + static_cast<double>(s.ny - 1) * s.dy;
    const std::string path = test_support::temp_path("grid.grd");
    test_support::write_file(path, test_support::surfer6(static_cast<std::int16_t>(s.nx), static_cast<std::int16_t>(s.ny),
                                                         s.x0, xmax, s.y0, ymax, -1000, 1000, values)
                                       .data);
    return path;
}

// A global grid stored from 0 to 360 degrees (the seam column repeated),
// which the calculation sees from -180: a presented row is two runs of
// stored columns.
std::string write_geosoft_global(const NodeSet&) {
    return write_geosoft(test_support::sample_nodes(2881, 97, 0.0, 0.125, -6.0, 0.125));
}

std::vector<Format> formats() {
    test_support::CdlOptions chunked;
    chunked.var_attributes = "_ChunkSizes = 16, 16";
    test_support::GdalOptions tiled;
    tiled.creation = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"};
    return {
        {"surfer6", false, write_surfer6},
        {"surfer7", false, [](const NodeSet& s) { return test_support::write_surfer7(s, "grid.grd"); }},
        {"geosoft", false, write_geosoft},
        {"geosoft_global", false, write_geosoft_global},
        {"netcdf4_chunked", true,
         [=](const NodeSet& s) { return test_support::ncgen(test_support::cdl_2d(s, {}, chunked), "nc4", "grid.nc"); }},
        {"geotiff_tiled", false, [=](const NodeSet& s) { return test_support::write_gdal(s, "GTiff", "grid.tif", tiled); }},
    };
}

// Truncates the grid file once it is loaded, before any cell reads it.
class TruncateAfterLoad : public GridOnDisk {
public:
    explicit TruncateAfterLoad(std::string path) : path_(std::move(path)) {}
    void grid_loaded() override {
        GridOnDisk::grid_loaded();
        fs::resize_file(path_, fs::file_size(path_) / 2);
    }

private:
    std::string path_;
};

// A run on two threads; under a cap the grid is read from its file.
RunFiles run_over(const std::string& grid, const std::vector<Cell>& cells, DensityType type,
                  std::optional<std::uint64_t> memory_limit, RunProgress* progress = nullptr) {
    GridOnDisk on_disk;
    RunOptions options;
    options.threads = 2;
    options.memory_limit = memory_limit;
    options.progress = progress != nullptr ? progress : memory_limit ? &on_disk : nullptr;
    return test_support::run_cells(grid, cells, type, options);
}

bool read_from_file(const RunFiles& f) {
    return std::count(f.messages.begin(), f.messages.end(), grid_message::too_big_binary) == 1;
}

// What bands of the grid cost, from the grid left on disk.
struct BandCost {
    std::uint64_t nodes = 0;     // the whole grid in memory
    std::uint64_t reader = 0;    // the reader's buffers and cache
    std::uint64_t band = 0;      // one band
    ReliefWorkspace workspace;  // what the run's workers hold besides the bands

    // The cap of a run on `threads` threads that leaves `room` bytes for
    // the bands and their reader: the workers' workspaces come first.
    std::uint64_t cap(unsigned threads, std::uint64_t room) const {
        return workspace.shared + threads * workspace.per_thread + room;
    }
};

BandCost band_cost(const std::string& path) {
    TGridImport grid;
    test_support::RecordingSink sink;
    LoadOptions options;
    options.memory_limit = 1;
    EXPECT_TRUE(grid.load(path, options).show(sink));
    const RowBands bands(grid, CellLattice::crust1().step_lat, 0);
    return {std::uint64_t{grid.nx} * grid.ny * 4, bands.reader_bytes(), bands.band_bytes(),
            relief_workspace(grid, CellLattice::crust1(), CellWindowRule::whole_cell)};
}

// How much room the cap leaves for bands.
enum class Room { per_cell, one_band, two_bands };

struct StreamCase {
    Format format;
    Room room;
    bool model_order;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.format.name; }

class StreamedRun : public test_support::FromNothingHeld<::testing::TestWithParam<StreamCase>> {};

TEST_P(StreamedRun, GivesTheFilesOfTheGridInMemory) {
    const StreamCase& c = GetParam();
    if (c.format.needs_ncgen && !test_support::have_ncgen()) GTEST_SKIP() << "ncgen is not installed";
    const std::string path = c.format.write(regional_nodes());
    const BandCost cost = band_cost(path);
    const std::uint64_t bands = c.room == Room::per_cell ? 0 : c.room == Room::one_band ? 1 : 2;
    // Half a band more than the bands, or half a band when there is none,
    // besides the two workers' workspaces.
    const std::uint64_t cap = cost.cap(2, cost.reader + bands * cost.band + cost.band / 2);
    const std::vector<Cell> cells = c.model_order ? model_order() : shuffled(model_order());

    for (DensityType type : {DensityType::topo, DensityType::crust}) {
        const RunFiles memory = run_over(path, cells, type, std::nullopt);
        ASSERT_TRUE(memory.result.completed);
        EXPECT_EQ(memory.result.row_bands_read, 0u);
        const RunFiles disk = run_over(path, cells, type, cap);
        ASSERT_TRUE(disk.result.completed) << (disk.messages.empty() ? "" : disk.messages.back());
        ASSERT_TRUE(read_from_file(disk));
        EXPECT_EQ(disk.result.cells_written, memory.result.cells_written);
        EXPECT_FALSE(disk.out.empty());
        EXPECT_EQ(disk.out, memory.out);
        EXPECT_EQ(disk.vol, memory.vol);

        EXPECT_LE(disk.result.row_band_peak_bytes, bands * cost.band);
        const bool says_per_cell = std::any_of(disk.messages.begin(), disk.messages.end(), [](const std::string& m) {
            return m.find("each cell will read its nodes from the grid file on its own") != std::string::npos;
        });
        if (bands == 0) {
            EXPECT_EQ(disk.result.row_bands_read, 0u);
            // Said when a run of cells would have had a band.
            if (c.model_order) {
                EXPECT_TRUE(says_per_cell);
            }
        } else {
            EXPECT_FALSE(says_per_cell);
        }
        // In the model's order each of the twelve latitude rows is one band.
        if (bands > 0 && c.model_order) {
            EXPECT_EQ(disk.result.row_bands_read, 12u);
        }
    }
}

std::vector<StreamCase> stream_cases() {
    std::vector<StreamCase> cases;
    for (const Format& f : formats())
        for (Room room : {Room::per_cell, Room::one_band, Room::two_bands})
            for (bool model : {true, false}) cases.push_back({f, room, model});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Caps, StreamedRun, ::testing::ValuesIn(stream_cases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             const StreamCase& c = info.param;
                             const char* room = c.room == Room::per_cell   ? "per_cell"
                                                : c.room == Room::one_band ? "one_band"
                                                                           : "two_bands";
                             return std::string(c.format.name) + "_" + room + (c.model_order ? "_model" : "_shuffled");
                         });

// A reader of blocks keeps, for bands of 22 rows of the 121 x 241 grid,
// its window buffers (22 rows of stored floats, 16 rows of converted ones)
// and a block cache that holds every 16 x 16 block a band meets: 8 blocks
// across, 3 rows of blocks.  A file of whole rows needs no cache.
TEST(BandReader, CachesOneBandOfBlocks) {
    struct Case {
        const char* name;
        bool needs_ncgen;
        std::function<std::string(const NodeSet&)> write;
        std::uint64_t cache;
    };
    test_support::CdlOptions chunked;
    chunked.var_attributes = "_ChunkSizes = 16, 16";
    test_support::GdalOptions tiled;
    tiled.creation = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"};
    const std::vector<Case> cases{
        {"netcdf4_chunked", true,
         [=](const NodeSet& s) { return test_support::ncgen(test_support::cdl_2d(s, {}, chunked), "nc4", "c.nc"); },
         8 * 3 * 16 * 16 * 4},
        {"netcdf_classic", true,
         [](const NodeSet& s) { return test_support::ncgen(test_support::cdl_2d(s), "classic", "r.nc"); }, 0},
        {"geotiff_tiled", false,
         [=](const NodeSet& s) { return test_support::write_gdal(s, "GTiff", "t.tif", tiled); }, 8 * 3 * 16 * 16 * 4},
    };
    for (const Case& c : cases) {
        if (c.needs_ncgen && !test_support::have_ncgen()) continue;
        TGridImport grid;
        test_support::RecordingSink sink;
        LoadOptions options;
        options.memory_limit = 1;
        ASSERT_TRUE(grid.load(c.write(regional_nodes()), options).show(sink)) << c.name;
        ASSERT_NE(grid.disk_nodes, nullptr) << c.name;
        EXPECT_EQ(grid.disk_nodes->read_overhead(121, 22), (22 + 16) * 121 * 4 + c.cache) << c.name;
    }
}

class TruncatedWhileStreamed : public test_support::FromNothingHeld<::testing::TestWithParam<Room>> {};

// The file loses its second half after the load: the run stops at the
// first cell it cannot read, with the file's name and the reason, whether
// the cells read bands or their own windows.
TEST_P(TruncatedWhileStreamed, StopsWithTheFileAndTheReason) {
    const std::string path = test_support::write_surfer7(regional_nodes(), "grid.grd");
    const BandCost cost = band_cost(path);
    const std::uint64_t cap = cost.cap(2, cost.reader + (GetParam() == Room::per_cell ? 0 : 2 * cost.band) + cost.band / 2);
    TruncateAfterLoad truncate(path);
    const RunFiles f = run_over(path, model_order(), DensityType::crust, cap, &truncate);
    EXPECT_FALSE(f.result.completed);
    ASSERT_FALSE(f.messages.empty());
    EXPECT_EQ(f.messages.back(), "Error by reading grid " + path + ": the file ends before the node values");
    EXPECT_EQ(std::count(f.messages.begin(), f.messages.end(), message::calculated), 0);
    // What is left of the file is its southern half (rows go from the
    // south); the model's order begins in the north.
    EXPECT_EQ(f.result.cells_written, 0u);
}

INSTANTIATE_TEST_SUITE_P(Caps, TruncatedWhileStreamed, ::testing::Values(Room::per_cell, Room::two_bands),
                         [](const ::testing::TestParamInfo<Room>& info) {
                             return std::string(info.param == Room::per_cell ? "per_cell" : "bands");
                         });

// A finer grid, 0 .. 2 E, 20 S .. 20 N at 0.01 degrees: a band of 102 rows
// is seven blocks of rows, which several readers share.
NodeSet fine_nodes() { return test_support::sample_nodes(201, 4001, 0.0, 0.01, -20.0, 0.01); }

// Latitude rows from the north, two cells of each inside the grid.
std::vector<Cell> fine_cells() {
    std::vector<Cell> cells;
    for (double lat = 19.5; lat > -20; lat -= 1)
        for (double lon : {-0.5, 0.5, 1.5, 2.5}) cells.push_back({lon, lat});
    return cells;
}

class BandReaders : public test_support::FromNothingHeld<> {};

// More threads read a band only as far as their buffers fit beside the
// bands: what the bands leave of the budget, and bands beyond four ahead of
// the workers; never more than the run's threads or the band's blocks.
TEST_F(BandReaders, TakeOnlyWhatTheBandsLeave) {
    TGridImport grid;
    test_support::RecordingSink sink;
    LoadOptions options;
    options.memory_limit = 1;
    ASSERT_TRUE(grid.load(test_support::write_surfer7(fine_nodes(), "grid.grd"), options).show(sink));
    const RowBands alone(grid, CellLattice::crust1().step_lat, 0);
    const std::uint64_t base = alone.reader_bytes();
    const std::uint64_t band = alone.band_bytes();
    const auto blocks = static_cast<unsigned>((alone.rows_max() + 15) / 16);
    ASSERT_EQ(blocks, 7u);
    bool shared = false;
    for (unsigned threads : {1u, 2u, 8u})
        for (std::uint64_t bands : {1u, 2u, 3u, 5u, 20u})
            for (std::uint64_t extra : {std::uint64_t{0}, band / 3, band - 1}) {
                const std::uint64_t budget = base + bands * band + extra;
                const RowBands b(grid, CellLattice::crust1().step_lat, budget, threads);
                SCOPED_TRACE(testing::Message() << threads << " threads, " << bands << " bands + " << extra);
                EXPECT_GE(b.band_readers(), 1u);
                EXPECT_LE(b.band_readers(), std::min(threads, blocks));
                EXPECT_LE(b.reader_bytes() + b.bands_held() * band, budget);
                EXPECT_GE(b.bands_held(), std::min<std::uint64_t>(bands, 4));
                EXPECT_TRUE(b.streaming());
                shared = shared || b.band_readers() > 1;
            }
    EXPECT_TRUE(shared);
    // A generous budget gives every thread asked for, up to the blocks.
    EXPECT_EQ(RowBands(grid, CellLattice::crust1().step_lat, base + 100 * band, 4).band_readers(), 4u);
    EXPECT_EQ(RowBands(grid, CellLattice::crust1().step_lat, base + 100 * band, 16).band_readers(), blocks);
}

// Bands read by several threads give the files of the grid in memory; a
// file that fails under them stops the run with the file and the reason.
TEST_F(BandReaders, GiveTheFilesOfTheGridInMemory) {
    for (const Format& f : formats()) {
        // The global grid's writer has nodes of its own, too coarse for a
        // band of more than one block.
        if (f.needs_ncgen || std::string(f.name) == "geosoft_global") continue;
        SCOPED_TRACE(f.name);
        const std::string path = f.write(fine_nodes());
        const BandCost cost = band_cost(path);
        const std::uint64_t cap = cost.cap(8, cost.reader + 8 * cost.band + cost.band / 2);
        const std::vector<Cell> cells = fine_cells();
        for (DensityType type : {DensityType::topo, DensityType::crust}) {
            RunOptions options;
            options.threads = 8;
            const RunFiles memory = test_support::run_cells(path, cells, type, options);
            ASSERT_TRUE(memory.result.completed);
            options.memory_limit = cap;
            GridOnDisk on_disk;
            options.progress = &on_disk;
            const RunFiles disk = test_support::run_cells(path, cells, type, options);
            ASSERT_TRUE(disk.result.completed) << (disk.messages.empty() ? "" : disk.messages.back());
            ASSERT_TRUE(read_from_file(disk));
            EXPECT_GT(disk.result.row_bands_read, 0u);
            EXPECT_FALSE(disk.out.empty());
            EXPECT_EQ(disk.out, memory.out);
            EXPECT_EQ(disk.vol, memory.vol);
        }
    }
    const std::string path = test_support::write_surfer7(fine_nodes(), "grid.grd");
    const BandCost cost = band_cost(path);
    TruncateAfterLoad truncate(path);
    RunOptions options;
    options.threads = 8;
    options.memory_limit = cost.cap(8, cost.reader + 8 * cost.band);
    options.progress = &truncate;
    const RunFiles f = test_support::run_cells(path, fine_cells(), DensityType::crust, options);
    EXPECT_FALSE(f.result.completed);
    ASSERT_FALSE(f.messages.empty());
    EXPECT_EQ(f.messages.back(), "Error by reading grid " + path + ": the file ends before the node values");
    EXPECT_EQ(f.result.cells_written, 0u);
}

// A wide grid whose bands have fewer blocks of rows than readers: each
// block is read in parts of columns, one reader a part.  The runs give the
// files of the grid in memory, over a regional grid and a global one (whose
// presented rows are runs of stored columns).
TEST_F(BandReaders, ShareBlocksByColumnsInAWideGrid) {
    struct Wide {
        const char* name;
        std::function<std::string(const NodeSet&)> write;
        NodeSet nodes;
        double west;
    };
    // 256 x 1 degrees and 360 x 1 degrees at 1/128 degree: bands of 130
    // rows, nine blocks, in rows of 32769 and 46081 nodes (two parts).
    const NodeSet regional = test_support::sample_nodes(32769, 129, 0.0, 0.0078125, 0.0, 0.0078125);
    const NodeSet global = test_support::sample_nodes(46081, 129, 0.0, 0.0078125, 0.0, 0.0078125);
    const std::vector<Wide> cases = {
        {"surfer7", [](const NodeSet& s) { return test_support::write_surfer7(s, "grid.grd"); }, regional, 0.5},
        {"geosoft", write_geosoft, regional, 0.5},
        {"geosoft_global", write_geosoft, global, -179.5},
    };
    for (const Wide& w : cases) {
        SCOPED_TRACE(w.name);
        const std::string path = w.write(w.nodes);
        {
            TGridImport grid;
            test_support::RecordingSink sink;
            LoadOptions options;
            options.memory_limit = 1;
            ASSERT_TRUE(grid.load(path, options).show(sink));
            const RowBands bands(grid, CellLattice::crust1().step_lat, 1ull << 30, 16);
            EXPECT_EQ((bands.rows_max() + 15) / 16, 9);
            EXPECT_EQ(bands.band_readers(), 16u);
        }
        // One band's run of cells, whose rows span the whole grid.
        std::vector<Cell> cells;
        for (int c = 0; c < 16; ++c) cells.push_back({w.west + 7 * c, 0.5});
        const BandCost cost = band_cost(path);
        RunOptions options;
        options.threads = 16;
        const RunFiles memory = test_support::run_cells(path, cells, DensityType::crust, options);
        ASSERT_TRUE(memory.result.completed);
        options.memory_limit = cost.cap(16, cost.reader + 8 * cost.band + cost.band / 2);
        GridOnDisk on_disk;
        options.progress = &on_disk;
        const RunFiles disk = test_support::run_cells(path, cells, DensityType::crust, options);
        ASSERT_TRUE(disk.result.completed) << (disk.messages.empty() ? "" : disk.messages.back());
        ASSERT_TRUE(read_from_file(disk));
        EXPECT_EQ(disk.result.row_bands_read, 1u);
        EXPECT_EQ(disk.out, memory.out);
        EXPECT_EQ(disk.vol, memory.vol);
    }
}

// Cancels the run at its first report of cells done, while bands are
// still being read and waited for.
class CancelTheCells : public GridOnDisk {
public:
    bool cells(std::uint64_t, std::uint64_t) override { return false; }
};

class CancelledWhileStreamed : public test_support::FromNothingHeld<> {};

// A cancel in the middle of a streamed run, with a band read and others
// still to come, stops the run with its message and lets every thread go.
TEST_F(CancelledWhileStreamed, StopsTheRun) {
    const std::string path = test_support::write_surfer7(regional_nodes(), "grid.grd");
    const BandCost cost = band_cost(path);
    CancelTheCells cancel;
    const RunFiles f =
        run_over(path, model_order(), DensityType::crust, cost.cap(2, cost.reader + cost.band + cost.band / 2), &cancel);
    EXPECT_FALSE(f.result.completed);
    EXPECT_EQ(f.messages.back(), message::cancelled);
    EXPECT_GT(f.result.row_bands_read, 0u);
}

// Which cells of batches share a band: a run of windows with the same rows
// gets one once it has 16 cells, or two whose widths span half the grid;
// cells that read nothing leave the run as it is; a run that qualifies in
// a later batch gives its band to that batch's cells only; without room for
// a band no cell gets one, and the notice is asked for once.
TEST(BandPlanner, SharesBandsByRunsOfRows) {
    TGridImport grid;
    test_support::RecordingSink sink;
    LoadOptions options;
    options.memory_limit = 1;
    ASSERT_TRUE(grid.load(test_support::write_surfer7(regional_nodes(), "grid.grd"), options).show(sink));
    const double step = CellLattice::crust1().step_lat;
    const BandWindow a{0, 21, 0, 22}, b{20, 41, 0, 22}, other_rows{0, 21, 20, 42}, none{};

    struct Case {
        const char* name;
        std::int64_t grid_columns;  // as the planner sees the grid
        std::vector<std::vector<BandWindow>> batches;
        // Per batch, per cell: the number of the band it gets (0: none),
        // bands numbered in the order they appear.
        std::vector<std::vector<int>> bands;
    };
    const std::vector<BandWindow> sixteen(16, a);
    std::vector<BandWindow> mixed(sixteen);
    mixed.insert(mixed.begin() + 3, none);
    mixed.push_back(other_rows);
    mixed.push_back(other_rows);
    const std::vector<Case> cases{
        {"two cells across half the grid", 40, {{a, b, a}}, {{1, 1, 1}}},
        {"one cell is no run", 40, {{a, other_rows}}, {{0, 0}}},
        {"narrow cells of a wide grid need sixteen", 10000, {{a, a, a, a, a}}, {{0, 0, 0, 0, 0}}},
        {"sixteen cells, empty windows in between", 10000, {mixed},
         {{1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}}},
        {"a run qualifying in the next batch", 10000,
         {std::vector<BandWindow>(10, a), std::vector<BandWindow>(8, a)},
         {std::vector<int>(10, 0), std::vector<int>(8, 1)}},
        {"new rows, new band", 40, {{a, b, other_rows, other_rows, a, b}}, {{1, 1, 2, 2, 3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RowBands bands(grid, step, std::uint64_t{1} << 30, 2);
        ASSERT_TRUE(bands.streaming());
        BandPlan plan(bands, c.grid_columns);
        std::vector<RowBands::Ticket> seen;
        for (std::size_t k = 0; k < c.batches.size(); ++k) {
            const auto& tickets = plan.plan(c.batches[k], k + 1 == c.batches.size());
            ASSERT_EQ(tickets.size(), c.bands[k].size());
            for (std::size_t i = 0; i < tickets.size(); ++i) {
                int number = 0;
                if (tickets[i]) {
                    const auto at = std::find(seen.begin(), seen.end(), tickets[i]);
                    number = static_cast<int>(at - seen.begin()) + 1;
                    if (at == seen.end()) seen.push_back(tickets[i]);
                }
                EXPECT_EQ(number, c.bands[k][i]) << "batch " << k << ", cell " << i;
            }
        }
        EXPECT_FALSE(plan.take_no_room_notice());
        // Every band announced was read for its cells.
        for (const RowBands::Ticket& t : seen) {
            EXPECT_TRUE(bands.wait(t)->error.empty());
        }
        EXPECT_EQ(bands.bands_read(), seen.size());
    }

    RowBands no_room(grid, step, 0, 2);
    ASSERT_EQ(no_room.bands_held(), 0u);
    BandPlan plan(no_room, 40);
    EXPECT_FALSE(plan.take_no_room_notice());
    for (const auto& t : plan.plan(std::vector<BandWindow>{a}, false)) EXPECT_FALSE(t);
    EXPECT_FALSE(plan.take_no_room_notice());
    for (const auto& t : plan.plan(std::vector<BandWindow>{a, b, other_rows, other_rows}, true)) EXPECT_FALSE(t);
    EXPECT_TRUE(plan.take_no_room_notice());
    EXPECT_FALSE(plan.take_no_room_notice());
}

// A cap that holds one worker's workspace and the bands, but not two
// workers', gives a run on one worker that still reads its bands, with the
// files of the grid in memory.
TEST_F(BandReaders, FewerWorkersWhenTheCapHoldsOnlyOne) {
    const std::string path = test_support::write_surfer7(regional_nodes(), "grid.grd");
    const BandCost cost = band_cost(path);
    const std::uint64_t cap = cost.cap(1, cost.reader + 2 * cost.band + cost.band / 2);
    ASSERT_LT(cap, cost.cap(2, cost.reader + cost.band));
    for (DensityType type : {DensityType::topo, DensityType::crust}) {
        const RunFiles memory = run_over(path, model_order(), type, std::nullopt);
        ASSERT_TRUE(memory.result.completed);
        const RunFiles disk = run_over(path, model_order(), type, cap);
        ASSERT_TRUE(disk.result.completed) << (disk.messages.empty() ? "" : disk.messages.back());
        ASSERT_TRUE(read_from_file(disk));
        EXPECT_EQ(disk.result.row_bands_read, 12u);
        EXPECT_LE(disk.result.row_band_peak_bytes, 2 * cost.band);
        EXPECT_FALSE(disk.out.empty());
        EXPECT_EQ(disk.out, memory.out);
        EXPECT_EQ(disk.vol, memory.vol);
    }
}

// The workers come out of the budget first, as many as it holds (at least
// one); the bands get the rest.
TEST(BandBudgetShare, WorkersFirstThenBands) {
    struct Case {
        std::uint64_t budget, per_thread, shared;
        unsigned threads;
        unsigned want_threads;
        std::uint64_t want_bands;
    };
    const std::vector<Case> cases{
        {1000, 100, 50, 4, 4, 550},  // all four workers and room besides
        {450, 100, 50, 4, 4, 0},     // all four, nothing left
        {300, 100, 50, 4, 2, 50},    // room for two
        {120, 100, 50, 4, 1, 0},     // not even one: one all the same
        {10, 100, 50, 4, 1, 0},      // less than the shared part
        {1000, 0, 0, 0, 1, 1000},    // no workspace: every byte for the bands
        {1000, 100, 0, 1, 1, 900},
    };
    for (const Case& c : cases) {
        const BandBudget share = share_budget(c.budget, c.per_thread, c.shared, c.threads);
        EXPECT_EQ(share.threads, c.want_threads) << c.budget << " " << c.threads;
        EXPECT_EQ(share.bands, c.want_bands) << c.budget << " " << c.threads;
    }
}

std::uint64_t held_bytes(const TopoWorkspace& w) {
    return w.nodes.capacity() * sizeof(float) + w.node_class.capacity() + w.row_quiet.capacity() +
           w.row_above.capacity() + (w.volume_a.capacity() + w.volume_b.capacity()) * sizeof(double) +
           w.actions.capacity() + w.row_state.capacity() + w.open_buffer.capacity() * sizeof(double) +
           (w.edge_cos.capacity() + w.edge_sin.capacity()) * sizeof(double);
}

// What a relief workspace holds after the cells of a grid stays within the
// bound of the grid's largest window, and near it: a clipped cell at the
// grid's corner first (a buffer that doubled when it grew to a whole cell
// would pass the bound), then whole cells, of grids whose cells are one
// block or several, as squares and as pixels, in either window.
TEST(ReliefWorkspaceBound, HoldsTheBuffersOfEveryCell) {
    struct Case {
        const char* name;
        std::function<std::string()> write;
        CellWindowRule rule;
    };
    const auto coarse = [] { return test_support::sample_nodes(61, 61, 0.3, 0.05, 0.3, 0.05); };
    const std::vector<Case> cases{
        {"0.05 deg", [&] { return test_support::write_surfer7(coarse(), "w.grd"); }, CellWindowRule::whole_cell},
        {"0.05 deg, legacy", [&] { return test_support::write_surfer7(coarse(), "w.grd"); }, CellWindowRule::legacy},
        {"15 arc seconds, blocks",
         [] { return test_support::write_surfer7(test_support::sample_nodes(721, 721, 0.3, 1.0 / 240, 0.3, 1.0 / 240), "w.grd"); },
         CellWindowRule::whole_cell},
        {"0.05 deg pixels", [&] { return test_support::write_gdal(coarse(), "GTiff", "w.tif"); }, CellWindowRule::whole_cell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGridImport grid;
        test_support::RecordingSink sink;
        ASSERT_TRUE(grid.load(c.write(), LoadOptions{}).show(sink));
        ASSERT_TRUE(grid.in_memory);
        const WindowExtent extent = cell_window_extent(grid, 1.0, 1.0);
        const std::uint64_t bound = topo_workspace_bytes(extent.columns, extent.rows, integrates_pixels(grid, c.rule));
        NodeWindow nodes(grid);
        TopoWorkspace workspace;
        for (const Cell& cell : std::vector<Cell>{{0.5, 0.5}, {1.5, 1.5}, {2.5, 1.5}, {1.5, 2.5}}) {
            const CellEdges edges = cell_edges(grid, CellLattice::crust1(), cell.lon, cell.lat, c.rule);
            ASSERT_TRUE(topo_volume_fast(6371000.0, nodes, edges, -100.0, workspace, c.rule).ok());
            EXPECT_LE(held_bytes(workspace), bound) << cell.lon << " " << cell.lat;
        }
        EXPECT_GE(held_bytes(workspace) * 5 / 4, bound);
    }
}

// A reader whose buffers cannot be had.
class NoMemoryNodes : public DiskNodes {
public:
    explicit NoMemoryNodes(bool by_rows) : by_rows_(by_rows) {}
    GridStatus read(std::int64_t, std::int64_t, std::int64_t, std::int64_t, float* const*,
                    std::vector<unsigned char>&) const override {
        throw std::bad_alloc();
    }
    GridStatus read_row(std::int64_t, std::int64_t, std::int64_t, float*, std::vector<unsigned char>&) const override {
        throw std::bad_alloc();
    }
    bool stores_rows() const override { return by_rows_; }

private:
    bool by_rows_;
};

// A band whose reading runs out of memory, on the loader or on its helper
// threads, fails its cells with the file and the reason instead of ending
// the program.
TEST(BandLoader, OutOfMemoryFailsTheBand) {
    for (bool by_rows : {false, true}) {
        SCOPED_TRACE(by_rows ? "by rows" : "as a window");
        TGridImport grid;
        grid.nx = 40;
        grid.ny = 200;
        grid.dx = grid.dy = 0.01;
        grid.file_name = "fake.grd";
        grid.disk_nodes = std::make_unique<NoMemoryNodes>(by_rows);
        RowBands bands(grid, CellLattice::crust1().step_lat, std::uint64_t{1} << 26, 4);
        ASSERT_TRUE(bands.streaming());
        EXPECT_EQ(bands.band_readers(), by_rows ? 4u : 0u);
        const RowBands::Ticket ticket = bands.announce(0, 102);
        bands.add_cell(ticket);
        bands.close(ticket);
        EXPECT_EQ(bands.wait(ticket)->error, "Error by reading grid fake.grd: no memory for a band of 102 rows");
        bands.cell_done(ticket);
    }
}

// No cell's window has more nodes than the extent the run counts its
// workers' windows and workspaces by, for spacings that divide a degree and
// ones that do not, a spacing written with twelve decimals, origins on and
// off the cells' edges, pixel registration, and either window rule.
TEST(CellWindowExtent, HoldsEveryCellsWindow) {
    struct Case {
        double x0, dx, y0, dy;
        bool pixels;
    };
    const std::vector<Case> cases{
        {0.0, 0.05, -6.0, 0.05, false},
        {0.3, 0.05, 0.3, 0.05, false},
        {-180.0, 0.016666666667, -90.0, 0.016666666667, false},
        {0.0, 1.0 / 3600, 0.0, 1.0 / 3600, false},
        {0.01, 0.07, -0.02, 0.13, false},
        {0.025, 0.05, -5.975, 0.05, true},
        {0.0, 0.3, 0.0, 0.7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << " " << c.dx << " " << c.y0 << " " << c.dy << (c.pixels ? " pixels" : ""));
        TGridImport grid;
        grid.xmin = c.x0;
        grid.ymin = c.y0;
        grid.dx = c.dx;
        grid.dy = c.dy;
        // Six degrees of columns, six of rows (a few more for the arc second).
        grid.nx = static_cast<std::uint32_t>(std::min(6.0 / c.dx, 40000.0)) + 1;
        grid.ny = static_cast<std::uint32_t>(std::min(6.0 / c.dy, 40000.0)) + 1;
        grid.pixel_registered = c.pixels;
        const WindowExtent extent = cell_window_extent(grid, 1.0, 1.0);
        std::int64_t widest = 0, tallest = 0;
        for (CellWindowRule rule : {CellWindowRule::whole_cell, CellWindowRule::legacy})
            for (double lon = c.x0 - 0.5; lon < c.x0 + 7; lon += 0.25)
                for (double lat = c.y0 - 0.5; lat < c.y0 + 7; lat += 0.25) {
                    const CellWindow w = cell_window(grid, cell_edges(grid, CellLattice::crust1(), lon, lat, rule), rule);
                    widest = std::max(widest, w.c1 - w.c0);
                    tallest = std::max(tallest, w.r1 - w.r0);
                }
        EXPECT_LE(widest, extent.columns);
        EXPECT_LE(tallest, extent.rows);
        // And no more than two nodes beyond them.
        EXPECT_GE(widest + 2, extent.columns);
        EXPECT_GE(tallest + 2, extent.rows);
    }
}

// A grid that fits in memory but is read by rows for a calculation
// (LoadOptions::rows_from_file_bytes) is sampled as the grid in memory: the
// same nodes, so the same range, count and refusal.  The extremes lie in
// the first and last columns, on rows that no window of the on-disk sample
// reaches.
TEST(RowsFromFile, SampleTheHeightsAsInMemory) {
    constexpr std::int16_t nx = 200, ny = 150;
    struct Case {
        const char* name;
        float low, high;
        bool refused;
    };
    for (const Case& c : {Case{"within the relief", -11000.0f, 9000.0f, false},
                          Case{"beyond the relief", -20000.0f, 9000.0f, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<float> z;
        for (int r = 0; r < ny; ++r)
            for (int col = 0; col < nx; ++col) z.push_back(static_cast<float>(10 * (r % 7) + col % 5));
        z[static_cast<std::size_t>((ny - 1) * nx)] = c.low;  // column 0, the northern row
        z[static_cast<std::size_t>(nx - 1)] = c.high;        // the last column, the southern row
        const std::string path = test_support::temp_path("grid.grd");
        test_support::write_file(path, test_support::surfer6(nx, ny, 0, 19.9, 0, 14.9, 0, 1, z).data);

        TGridImport memory, rows;
        LoadOptions options;
        options.node_statistics = false;
        const GridLoad in_memory = memory.load(path, options);
        options.rows_from_file_bytes = 0;
        const GridLoad by_rows = rows.load(path, options);
        EXPECT_FALSE(in_memory.rows_from_file);
        EXPECT_EQ(by_rows.outcome, in_memory.outcome);
        // A refusal's notice gives the range and the sample's size.
        EXPECT_EQ(by_rows.notices, in_memory.notices);
        if (c.refused) {
            EXPECT_FALSE(by_rows.ok());
            ASSERT_EQ(in_memory.notices.size(), 1u);
            EXPECT_NE(in_memory.notices[0].find("-20000 m to 9000 m (in a sample of 9600 nodes)"), std::string::npos)
                << in_memory.notices[0];
            continue;
        }
        EXPECT_TRUE(memory.in_memory);
        EXPECT_TRUE(by_rows.rows_from_file);
        EXPECT_EQ(by_rows.sampled_low, in_memory.sampled_low);
        EXPECT_EQ(by_rows.sampled_high, in_memory.sampled_high);
        EXPECT_EQ(by_rows.sampled_nodes, in_memory.sampled_nodes);
        EXPECT_EQ(in_memory.sampled_nodes, 64u * ny);
        EXPECT_EQ(in_memory.sampled_low, c.low);
        EXPECT_EQ(in_memory.sampled_high, c.high);
        EXPECT_FALSE(rows.in_memory);
        ASSERT_NE(rows.disk_nodes, nullptr);
        EXPECT_EQ(rows.blank_value, memory.blank_value);
        // A grid that does not fit is still left on disk with the notice.
        TGridImport capped;
        options.memory_limit = std::uint64_t{nx} * ny * 4 - 1;
        const GridLoad too_big = capped.load(path, options);
        EXPECT_FALSE(too_big.rows_from_file);
        EXPECT_EQ(too_big.notices, std::vector<std::string>{grid_message::too_big_binary});
        // And one below the threshold is held in memory.
        TGridImport small;
        options.memory_limit.reset();
        options.rows_from_file_bytes = std::uint64_t{nx} * ny * 4 + 1;
        const GridLoad held = small.load(path, options);
        EXPECT_TRUE(small.in_memory);
        EXPECT_FALSE(held.rows_from_file);
    }
}

// A run over a grid read by rows because that costs less than a store
// gives the files and messages of the run over the grid in memory, in the
// fast and the plain evaluation (a band of rows is read along its rows);
// it reads bands only for a grid that stores rows (Surfer 6 and 7), from
// the threshold on, and when the cells come in latitude rows.
TEST(RowsFromFile, RunGivesTheFilesOfTheGridInMemory) {
    for (const Format& f : formats()) {
        if (f.needs_ncgen) continue;
        const std::string name = f.name;
        const bool stores_rows = name == "surfer6" || name == "surfer7";
        const std::string path = f.write(regional_nodes());
        for (bool model : {true, false})
            for (DensityType type : {DensityType::topo, DensityType::crust})
            for (bool plain : {false, true}) {
                if (plain && !(stores_rows && model)) continue;
                SCOPED_TRACE(name + (model ? ", model order" : ", shuffled") +
                             (type == DensityType::topo ? ", topo" : ", crust") + (plain ? ", plain" : ""));
                const std::vector<Cell> cells = model ? model_order() : shuffled(model_order());
                RunOptions options;
                options.threads = 2;
                options.plain_evaluation = plain;
                options.rows_from_file_bytes.reset();
                const RunFiles memory = test_support::run_cells(path, cells, type, options);
                ASSERT_TRUE(memory.result.completed);
                options.rows_from_file_bytes = 0;
                const RunFiles rows = test_support::run_cells(path, cells, type, options);
                ASSERT_TRUE(rows.result.completed) << (rows.messages.empty() ? "" : rows.messages.back());
                EXPECT_FALSE(rows.out.empty());
                EXPECT_EQ(rows.out, memory.out);
                EXPECT_EQ(rows.vol, memory.vol);
                EXPECT_EQ(rows.messages, memory.messages);
                EXPECT_EQ(memory.result.row_bands_read, 0u);
                // Each of the twelve latitude rows is one band.
                EXPECT_EQ(rows.result.row_bands_read, stores_rows && model ? 12u : 0u);
                options.rows_from_file_bytes = std::uint64_t{1} << 30;
                EXPECT_EQ(test_support::run_cells(path, cells, type, options).result.row_bands_read, 0u);
            }
    }
}

}  // namespace
}  // namespace crustdens
