// Runs over a relief grid: the grid is loaded before any output is opened,
// selects the land cells of the topo density and gives the upper sediments'
// volume of both density types.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cell_rules.hpp"
#include "app/crust1_model.hpp"
#include "app/number_format.hpp"
#include "app/run.hpp"
#include "geometry/constants.hpp"
#include "geometry/topo_volume.hpp"
#include "grid/grid_import.hpp"
#include "grid/memory_status.hpp"
#include "grid/node_window.hpp"
#include "grid_files.hpp"
#include "recording_sink.hpp"
#include "scratch_files.hpp"

namespace crustdens {
namespace {

namespace fs = std::filesystem;
using test_support::RecordingSink;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::to_comma_locale;
using test_support::write_file;


// A Surfer ASCII grid over 0..4 E, 0..2 N at 0.25 degrees: land (600 m) in
// the cell centred at (0.5, 0.5), a slope from -200 to 400 m in (1.5, 0.5),
// sea (-3000 m) everywhere else.
constexpr int relief_nx = 17;
constexpr int relief_ny = 9;

// Its node values, row after row from the south.
std::vector<double> relief_values() {
    std::vector<double> z;
    for (int r = 0; r < relief_ny; ++r) {
        for (int c = 0; c < relief_nx; ++c) {
            const double x = 0.25 * c;
            const double y = 0.25 * r;
            double v = -3000;
            if (y < 1 && x < 1) v = 600;
            else if (y < 1 && x < 2) v = -200 + 600 * (x - 1);
            z.push_back(v);
        }
    }
    return z;
}

std::string relief_grid() {
    std::ostringstream out;
    out << "DSAA\n" << relief_nx << ' ' << relief_ny << "\n0 4\n0 2\n-3000 600\n";
    const std::vector<double> z = relief_values();
    for (std::size_t k = 0; k < z.size(); ++k) out << z[k] << ((k + 1) % relief_nx != 0 ? ' ' : '\n');
    return out.str();
}

const char* const boundaries =
    "0.5 0.5 600 600 600 -100 -400 -600 -10000 -20000 -30000 -40000\n"
    "1.5 0.5 100 100 100 50 -400 -600 -10000 -20000 -30000 -40000\n"
    "2.5 0.5 0 -3000 -3000 -3100 -3200 -3300 -8000 -12000 -15000 -25000\n";
const char* const densities =
    "0.5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n"
    "1.5 0.5 1.02 0.92 2.1 2.3 2.5 2.75 2.8 2.9 3.3\n"
    "2.5 0.5 1.02 0.92 1.9 2.1 2.3 2.6 2.8 2.9 3.3\n";

class ReliefRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "bnd.dat", boundaries);
        write_file(dir / "rho.dat", densities);
        write_file(dir / "relief.grd", relief_grid());
        settings.boundary_path = (dir / "bnd.dat").string();
        settings.density_path = (dir / "rho.dat").string();
        settings.output_path = (dir / "out.dat").string();
        settings.volume_path = (dir / "vol.dat").string();
        settings.grid_path = (dir / "relief.grd").string();
        settings.upper_boundary = UpperBoundary::relief_grid;
    }

    RunResult run(unsigned threads = 1, bool legacy_window = false,
                  std::optional<std::uint64_t> memory_limit = std::nullopt) {
        RunOptions options;
        options.threads = threads;
        options.legacy_window = legacy_window;
        options.memory_limit = memory_limit;
        return run_calculation(settings, earth_radius, sink, options);
    }

    // The relief volume of a cell above `bottom`, straight from the grid.
    double relief_volume(double lon, double lat, double bottom, CellWindowRule rule = CellWindowRule::whole_cell) {
        TGridImport grid;
        RecordingSink quiet;
        EXPECT_TRUE(grid.load(settings.grid_path).show(quiet));
        NodeWindow nodes(grid);
        const CellEdges edges = cell_edges(grid, CellLattice::crust1(), lon, lat, rule);
        return topo_volume(default_earth_radius, nodes, edges, bottom, rule).value();
    }

    ScratchDir scratch{"crustdens_relief"};
    const fs::path& dir = scratch.path();
    RunSettings settings;
    RecordingSink sink;
    double earth_radius = 0;
};

TEST_F(ReliefRunTest, TopoDensitySelectsLandFromTheGrid) {
    const RunResult r = run();
    ASSERT_TRUE(r.completed) << (sink.messages.empty() ? "" : sink.messages[0]);
    EXPECT_EQ(sink.messages, std::vector<std::string>{message::calculated});
    // The sea cell is skipped although nothing else marks it as sea.
    EXPECT_EQ(r.cells_written, 2u);
    const std::string out = read_file(dir / "out.dat");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    EXPECT_EQ(out.find("2.50000000"), std::string::npos);
}

TEST_F(ReliefRunTest, UpperSedimentsComeFromTheRelief) {
    // Cell (0.5, 0.5): bot_upsed is below sea level, so the relief volume is
    // taken down to height 0.  Only Up_sed is checked and has a density.
    write_file(dir / "rho.dat", "0.5 0.5 1.02 0.92 2.0 0 0 0 2.8 2.9 3.3\n");
    write_file(dir / "bnd.dat", std::string(boundaries).substr(0, std::string(boundaries).find('\n') + 1));
    const RunResult topo = run();
    ASSERT_TRUE(topo.completed);
    ASSERT_TRUE(topo.weighted_density);
    EXPECT_EQ(*topo.weighted_density, 2.0);

    settings.density_type = DensityType::crust;
    settings.layers = LayerSelection{true, true, true, false, false, false, false, false, false};
    const RunResult crust = run();
    ASSERT_TRUE(crust.completed);
    // Crust density: down to bot_upsed itself; water and ice have no volume.
    const std::string vol = read_file(dir / "vol.dat");
    const std::string line = vol.substr(vol.find('\n') + 1);
    std::istringstream fields(line);
    double lon, lat, v_water, v_ice, v_upsed;
    fields >> lon >> lat >> v_water >> v_ice >> v_upsed;
    EXPECT_EQ(v_water, 0.0);
    EXPECT_EQ(v_ice, 0.0);
    EXPECT_NEAR(v_upsed, relief_volume(0.5, 0.5, -100), 0.06);
    EXPECT_GT(relief_volume(0.5, 0.5, -100), relief_volume(0.5, 0.5, 0));
}

TEST_F(ReliefRunTest, PositiveReliefVolumeWithoutDensitySkipsTheCell) {
    write_file(dir / "rho.dat", "0.5 0.5 1.02 0.92 0 2.2 2.4 2.7 2.8 2.9 3.3\n");
    write_file(dir / "bnd.dat", std::string(boundaries).substr(0, std::string(boundaries).find('\n') + 1));
    const RunResult r = run();
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.cells_written, 0u);
    ASSERT_TRUE(r.average_density);  // Up_sed was counted before the skip
    EXPECT_EQ(*r.average_density, 0.0);
}

TEST_F(ReliefRunTest, ThreadsGiveIdenticalFiles) {
    settings.density_type = DensityType::crust;
    ASSERT_TRUE(run(1).completed);
    const std::string one = read_file(dir / "out.dat") + read_file(dir / "vol.dat");
    ASSERT_TRUE(run(3).completed);
    EXPECT_EQ(read_file(dir / "out.dat") + read_file(dir / "vol.dat"), one);
}

// A thread count far beyond any machine is capped instead of ending the
// program when the system runs out of threads.
TEST_F(ReliefRunTest, AbsurdThreadCountIsCapped) {
    ASSERT_TRUE(run(1).completed);
    const std::string one = read_file(dir / "out.dat");
    ASSERT_TRUE(run(100000).completed);
    EXPECT_EQ(read_file(dir / "out.dat"), one);
}

TEST_F(ReliefRunTest, CommaLocaleReadsGridHeadersWithDecimalCommas) {
    ASSERT_TRUE(run().completed);
    const std::string point = read_file(dir / "out.dat");
    // Header numbers follow the locale; node values always use a point.
    std::string grid = relief_grid();
    grid.replace(grid.find("0 4\n0 2\n"), 8, "0,0 4,0\n0,0 2,0\n");
    write_file(dir / "relief.grd", grid);
    write_file(dir / "bnd.dat", to_comma_locale(boundaries));
    write_file(dir / "rho.dat", to_comma_locale(densities));
    RunOptions options;
    options.decimal_separator = ',';
    ASSERT_TRUE(run_calculation(settings, earth_radius, sink, options).completed) << sink.messages[0];
    EXPECT_EQ(read_file(dir / "out.dat"), point);
}

// The lines of the volume file after its header, as numbers.
std::vector<std::vector<double>> volume_lines(const std::string& text) {
    std::vector<std::vector<double>> lines;
    std::istringstream in(text.substr(text.find('\n') + 1));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        lines.emplace_back();
        for (double v; fields >> v;) lines.back().push_back(v);
    }
    return lines;
}

// A regional grid under cells of the global model: land of 600 m over
// 0 .. 1.5 E, 0 .. 1 N at 0.25 deg.  The cell (0.5, 0.5) lies inside it,
// (1.5, 0.5) half outside, (5.5, 0.5) wholly outside; their upper sediments
// have the densities 2.0, 2.1 and 2.2.
class CoverageRunTest : public ReliefRunTest {
protected:
    void SetUp() override {
        ReliefRunTest::SetUp();
        std::ostringstream grid;
        grid << "DSAA\n7 5\n0 1.5\n0 1\n600 600\n";
        for (int r = 0; r < 5; ++r) grid << "600 600 600 600 600 600 600\n";
        write_file(dir / "relief.grd", grid.str());
        write_cells(3);
    }

    // The first `count` of the three cells as input files.
    void write_cells(int count) {
        std::string bnd, rho;
        const char* const lons[] = {"0.5", "1.5", "5.5"};
        const char* const upsed[] = {"2.0", "2.1", "2.2"};
        for (int i = 0; i < count; ++i) {
            bnd += std::string(lons[i]) + " 0.5 600 600 600 -100 -400 -600 -10000 -20000 -30000 -40000\n";
            rho += std::string(lons[i]) + " 0.5 1.02 0.92 " + upsed[i] + " 2.2 2.4 2.7 2.8 2.9 3.3\n";
        }
        write_file(dir / "bnd.dat", bnd);
        write_file(dir / "rho.dat", rho);
    }
};

TEST_F(CoverageRunTest, CellsTheGridDoesNotCoverAreNeitherWrittenNorCounted) {
    for (DensityType type : {DensityType::topo, DensityType::crust}) {
        settings.density_type = type;
        write_cells(1);
        const RunResult inside = run();
        ASSERT_TRUE(inside.completed);
        ASSERT_EQ(inside.cells_written, 1u);
        const std::string inside_out = read_file(dir / "out.dat");
        write_cells(3);
        const RunResult all = run();
        ASSERT_TRUE(all.completed);
        EXPECT_EQ(all.pairs_read, 3u);
        EXPECT_EQ(all.cells_written, 1u);
        EXPECT_EQ(all.cells_not_covered, 2u);
        // Totals and the plain average are those of the covered cell alone.
        EXPECT_EQ(all.weighted_density, inside.weighted_density);
        EXPECT_EQ(all.average_density, inside.average_density);
        EXPECT_EQ(read_file(dir / "out.dat"), inside_out);
    }
}

TEST_F(CoverageRunTest, LegacyWindowEvaluatesEveryCellAsBefore) {
    // Topo density: the half-covered cell finds land in the one node column
    // it reads, has no relief volume and nothing else above sea level, so it
    // is skipped, but its upper sediments were counted in the average.
    const RunResult topo = run(1, true);
    ASSERT_TRUE(topo.completed);
    EXPECT_EQ(topo.cells_not_covered, 0u);
    EXPECT_EQ(topo.cells_written, 1u);
    ASSERT_TRUE(topo.average_density);
    EXPECT_EQ(*topo.average_density, (2.0 + 2.1) / 2);
    EXPECT_EQ(run().average_density, 2.0);

    // Crust density: every cell is written, those outside the grid with an
    // upper-sediment volume of 0 (the half-covered one has no square).
    settings.density_type = DensityType::crust;
    const RunResult crust = run(1, true);
    ASSERT_TRUE(crust.completed);
    EXPECT_EQ(crust.cells_not_covered, 0u);
    EXPECT_EQ(crust.cells_written, 3u);
    const auto lines = volume_lines(read_file(dir / "vol.dat"));
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_EQ(lines[0].size(), 20u);
    EXPECT_NEAR(lines[0][4], relief_volume(0.5, 0.5, -100, CellWindowRule::legacy), 0.06);
    EXPECT_EQ(lines[1][4], 0.0);
    EXPECT_EQ(lines[2][4], 0.0);
    EXPECT_GT(lines[2][5], 0.0);  // the middle sediments from the model
    // The whole cell's volume is the larger: it has the strips along the east
    // and north edges.
    EXPECT_GT(relief_volume(0.5, 0.5, -100), lines[0][4] * 1.3);
}

TEST_F(ReliefRunTest, GridThatDoesNotLoadStopsBeforeAnyOutput) {
    const struct {
        const char* name;
        const char* content;
    } cases[] = {{"not-a-grid.grd", "this is no grid\n"}, {"missing.grd", nullptr}};
    for (const auto& c : cases) {
        if (c.content != nullptr) write_file(dir / c.name, c.content);
        settings.grid_path = (dir / c.name).string();
        sink.messages.clear();
        const RunResult r = run();
        EXPECT_FALSE(r.completed);
        ASSERT_FALSE(sink.messages.empty());
        EXPECT_NE(sink.messages.back().find(c.name), std::string::npos) << sink.messages.back();
        EXPECT_FALSE(fs::exists(dir / "out.dat"));
    }
}

// A relief grid that covers none of the cells computed nothing: the run
// stops with the grid's area and the cells', for both density types and
// the legacy rule aside, and the earlier outputs stay as they were.
TEST_F(ReliefRunTest, GridThatCoversNoCellIsNoResult) {
    // The fixture's relief moved to 100 .. 104 E, 50 .. 52 N.
    std::string far = relief_grid();
    far.replace(far.find("\n0 4\n0 2\n"), 11, "\n100 104\n50 52\n");
    write_file(dir / "far.grd", far);
    settings.grid_path = (dir / "far.grd").string();
    write_file(dir / "out.dat", "earlier results\n");
    write_file(dir / "vol.dat", "earlier volumes\n");
    for (DensityType type : {DensityType::topo, DensityType::crust}) {
        settings.density_type = type;
        sink.messages.clear();
        const RunResult r = run(2);
        EXPECT_FALSE(r.completed);
        EXPECT_EQ(r.cells_not_covered, 3u);
        EXPECT_EQ(sink.messages, std::vector<std::string>{message::nothing_covered(
                                     settings.grid_path, "100 to 104 E, 50 to 52 N", "0.5 to 2.5 E, 0.5 to 0.5 N")});
        EXPECT_EQ(read_file(dir / "out.dat"), "earlier results\n");
        EXPECT_EQ(read_file(dir / "vol.dat"), "earlier volumes\n");
    }
    // The earlier rule evaluates cells whatever the grid covers.
    EXPECT_TRUE(run(2, true).completed);
}

// The relief grid in another format.
struct ReliefFormat {
    const char* name;
    std::vector<char> (*bytes)();
};

std::vector<char> relief_surfer6() {
    const std::vector<double> z = relief_values();
    return test_support::surfer6(relief_nx, relief_ny, 0, 4, 0, 2, -3000, 600, std::vector<float>(z.begin(), z.end()))
        .data;
}

std::vector<char> relief_surfer7() {
    test_support::Surfer7Header h;
    h.nx = relief_nx;
    h.ny = relief_ny;
    h.xmin = 0;
    h.ymin = 0;
    h.dx = 0.25;
    h.dy = 0.25;
    h.zmin = -3000;
    h.zmax = 600;
    return test_support::surfer7(h, relief_values()).data;
}

std::vector<char> relief_geosoft() {
    test_support::GeosoftHeader h;
    h.ne = relief_nx;
    h.nv = relief_ny;
    h.de = 0.25;
    h.dv = 0.25;
    h.x0 = 0;
    h.y0 = 0;
    const std::vector<double> z = relief_values();
    return test_support::geosoft(h, std::vector<std::int16_t>(z.begin(), z.end())).data;
}

void PrintTo(const ReliefFormat& r, std::ostream* out) { *out << r.name; }

class MemoryLimitRun : public ReliefRunTest, public ::testing::WithParamInterface<ReliefFormat> {};

// A memory limit one byte below the nodes leaves the grid on disk, and the
// run writes the same files as with the grid in memory.  The limit leaves
// no room for a band of 6 rows, which the run says: 17 columns of a whole
// cache line and their starts (1224 bytes), the reader's row of 8-byte
// values (136) and 16 rows of staging (1088).  Nothing of the limit is left
// for the grid: one worker's node window and relief workspace (some 12 KB
// for a cell of 6 x 6 nodes) take more than the 611 bytes, and the run
// goes on with that one worker.
TEST_P(MemoryLimitRun, GridOnDiskGivesTheFilesOfTheGridInMemory) {
    set_resident_memory_for_testing(0);
    const std::vector<char> bytes = GetParam().bytes();
    std::ofstream(dir / "relief.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    settings.grid_path = (dir / "relief.bin").string();
    constexpr std::uint64_t nodes = relief_nx * relief_ny * 4;
    for (DensityType type : {DensityType::topo, DensityType::crust}) {
        settings.density_type = type;
        sink.messages.clear();
        ASSERT_TRUE(run(2, false, nodes).completed);
        EXPECT_EQ(sink.messages, std::vector<std::string>{"Volume weighted average density calculated"});
        const std::string in_memory = read_file(dir / "out.dat") + read_file(dir / "vol.dat");
        sink.messages.clear();
        ASSERT_TRUE(run(2, false, nodes - 1).completed);
        EXPECT_EQ(sink.messages, (std::vector<std::string>{"Grid is too big to fit in memory - data will be read from HDD",
                                                           message::no_room_for_bands(true, 0, 6, 2448),
                                                           "Volume weighted average density calculated"}));
        EXPECT_EQ(read_file(dir / "out.dat") + read_file(dir / "vol.dat"), in_memory);
    }
    set_resident_memory_for_testing(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Formats, MemoryLimitRun,
                         ::testing::Values(ReliefFormat{"surfer6", relief_surfer6},
                                           ReliefFormat{"surfer7", relief_surfer7},
                                           ReliefFormat{"geosoft", relief_geosoft}),
                         [](const ::testing::TestParamInfo<ReliefFormat>& info) { return std::string(info.param.name); });

// Cancels the run at the grid load's first report.
class CancelTheLoad : public RunProgress {
public:
    bool grid_load(double fraction) override {
        fractions.push_back(fraction);
        return false;
    }
    void grid_loaded() override { ++loaded; }
    bool cells(std::uint64_t, std::uint64_t) override {
        ++cell_reports;
        return true;
    }
    std::vector<double> fractions;
    int loaded = 0;
    int cell_reports = 0;
};

std::vector<char> relief_text() {
    const std::string text = relief_grid();
    return {text.begin(), text.end()};
}

class CancelledLoad : public ReliefRunTest, public ::testing::WithParamInterface<ReliefFormat> {};

// A cancel during the load stops the run with its message before any output
// is opened, whatever the format and the number of threads.
TEST_P(CancelledLoad, StopsTheRunBeforeAnyOutput) {
    const std::vector<char> bytes = GetParam().bytes();
    std::ofstream(dir / "relief.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    settings.grid_path = (dir / "relief.bin").string();
    settings.density_type = DensityType::crust;
    for (unsigned threads : {1u, 2u}) {
        CancelTheLoad progress;
        RunOptions options;
        options.threads = threads;
        options.progress = &progress;
        sink.messages.clear();
        const RunResult r = run_calculation(settings, earth_radius, sink, options);
        EXPECT_FALSE(r.completed);
        EXPECT_EQ(sink.messages, std::vector<std::string>{"Calculation cancelled"});
        ASSERT_EQ(progress.fractions.size(), 1u) << threads;
        EXPECT_GT(progress.fractions[0], 0.0);
        EXPECT_LE(progress.fractions[0], 1.0);
        EXPECT_EQ(progress.loaded, 1);
        EXPECT_EQ(progress.cell_reports, 0);
        EXPECT_FALSE(fs::exists(dir / "out.dat"));
        EXPECT_FALSE(fs::exists(dir / "vol.dat"));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CancelledLoad,
                         ::testing::Values(ReliefFormat{"surfer6", relief_surfer6},
                                           ReliefFormat{"surfer7", relief_surfer7},
                                           ReliefFormat{"geosoft", relief_geosoft},
                                           ReliefFormat{"surfer_text", relief_text}),
                         [](const ::testing::TestParamInfo<ReliefFormat>& info) { return std::string(info.param.name); });

// A text grid over the limit ends the program before any output is opened.
TEST_F(ReliefRunTest, TextGridOverTheMemoryLimitEndsTheProgram) {
    EXPECT_THROW(run(1, false, relief_nx * relief_ny * 4 - 1), ProgramTerminated);
    EXPECT_EQ(sink.messages,
              std::vector<std::string>{"ASCII Grid is too big to fit in memory - program will be terminated"});
    EXPECT_FALSE(fs::exists(dir / "out.dat"));
}

// --- the earlier rule over real relief ---------------------------------------

// FNV-1a of a file's bytes: a fingerprint of a whole output file.
std::uint64_t fingerprint(const fs::path& path) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const char ch : read_file(path)) {
        h ^= static_cast<unsigned char>(ch);
        h *= 0x100000001b3u;
    }
    return h;
}

// The figures of the earlier versions' runs over the real ETOPO relief of
// Debian's ferret-datasets and the bundled CRUST1.0 model (converted as
// crustdens-prepare converts it), recorded with the version before the
// relief rule changed: the legacy rule gives them bit for bit, files and
// totals.
struct LegacyFigures {
    const char* grid;
    DensityType type;
    const char* weighted;
    const char* average;  // topo only
    std::uint64_t cells;
    std::uint64_t data_file, volume_file;  // fingerprints (volume: crust only)
};

void PrintTo(const LegacyFigures& f, std::ostream* out) {
    *out << f.grid << (f.type == DensityType::topo ? " topo" : " crust");
}

class LegacyRuleOverRealRelief : public ::testing::TestWithParam<LegacyFigures> {};

TEST_P(LegacyRuleOverRealRelief, GivesTheEarlierVersionsFiguresBitForBit) {
    const LegacyFigures& f = GetParam();
    const fs::path grid = fs::path("/usr/share/ferret-vis/data") / f.grid;
    if (!fs::exists(grid)) GTEST_SKIP() << grid << " is not installed (Debian's ferret-datasets)";
    const fs::path data = fs::path(__FILE__).parent_path().parent_path().parent_path() / "data";
    const crust1::Conversion model =
        crust1::convert((data / crust1::boundary_file_name).string(), (data / crust1::density_file_name).string());
    ASSERT_TRUE(model.texts) << model.error.message;
    const InputLines lines{model.texts->boundaries, model.texts->densities};

    ScratchDir scratch("crustdens_legacy_figures");
    RunSettings settings;
    settings.boundary_path = (data / crust1::boundary_file_name).string();
    settings.density_path = (data / crust1::density_file_name).string();
    settings.output_path = (scratch.path() / "out.dat").string();
    settings.volume_path = (scratch.path() / "vol.dat").string();
    settings.grid_path = grid.string();
    settings.density_type = f.type;
    settings.upper_boundary = UpperBoundary::relief_grid;
    RunOptions options;
    options.input_lines = &lines;
    options.decimal_separator = '.';
    options.threads = 2;
    options.legacy_window = true;
    RecordingSink sink;
    double earth_radius = 0;
    const RunResult r = run_calculation(settings, earth_radius, sink, options);
    ASSERT_TRUE(r.completed) << (sink.messages.empty() ? "" : sink.messages.back());
    EXPECT_EQ(r.cells_written, f.cells);
    ASSERT_TRUE(r.weighted_density);
    EXPECT_EQ(format_general(*r.weighted_density), f.weighted);
    if (f.type == DensityType::topo) {
        ASSERT_TRUE(r.average_density);
        EXPECT_EQ(format_general(*r.average_density), f.average);
    }
    EXPECT_EQ(fingerprint(settings.output_path), f.data_file);
    if (f.type == DensityType::crust) {
        EXPECT_EQ(fingerprint(settings.volume_path), f.volume_file);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FerretDatasets, LegacyRuleOverRealRelief,
    ::testing::Values(
        LegacyFigures{"etopo60.cdf", DensityType::topo, "2.71148987743525", "2.37460469937799", 5420,
                      0x0c9831c202cd8cdau, 0},
        LegacyFigures{"etopo60.cdf", DensityType::crust, "3.01537554529679", "", 64800, 0x6b7b08bdfebcb42du,
                      0x91379bd0ea979adeu},
        LegacyFigures{"etopo20.cdf", DensityType::topo, "2.56551221850116", "2.36890693275955", 12619,
                      0xc3d4cef32124bb6eu, 0},
        LegacyFigures{"etopo20.cdf", DensityType::crust, "3.01019690244634", "", 64800, 0x9f6d92abe21c91bcu,
                      0x6fff85b43f810dcau}),
    [](const ::testing::TestParamInfo<LegacyFigures>& info) {
        return std::string(info.param.grid).substr(0, 7) + (info.param.type == DensityType::topo ? "_topo" : "_crust");
    });

}  // namespace
}  // namespace crustdens
