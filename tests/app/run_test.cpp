#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/run.hpp"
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


// Two land cells and one ocean cell, in metres.
const char* const boundaries =
    "0.5 0.5 800 800 800 600 400 200 -10000 -20000 -30000 -40000\n"
    "1.5 0.5 0 -4000 -4000 -4200 -4500 -5000 -12000 -18000 -25000 -35000\n"
    "2.5 0.5 300 300 300 250 200 150 -12000 -22000 -32000 -42000\n";
const char* const densities =
    "0.5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n"
    "1.5 0.5 1.02 0.92 1.9 2.1 2.3 2.6 2.8 2.9 3.3\n"
    "2.5 0.5 1.02 0.92 2.1 2.3 2.5 2.75 2.8 2.9 3.3\n";

// The number of file descriptors this process holds open.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "bnd.dat", boundaries);
        write_file(dir / "rho.dat", densities);
        settings.boundary_path = (dir / "bnd.dat").string();
        settings.density_path = (dir / "rho.dat").string();
        settings.output_path = (dir / "out.dat").string();
        settings.volume_path = (dir / "vol.dat").string();
        settings.upper_boundary = UpperBoundary::bottom_water;
    }

    RunResult run(char separator = '.', unsigned threads = 1) {
        RunOptions options;
        options.decimal_separator = separator;
        options.threads = threads;
        return run_calculation(settings, earth_radius, sink, options);
    }

    ScratchDir scratch{"crustdens_run"};
    const fs::path& dir = scratch.path();
    RunSettings settings;
    RecordingSink sink;
    double earth_radius = 0;
};

TEST_F(RunTest, ValidationMessagesOpenNothing) {
    struct Case {
        std::string RunSettings::*field;
        UpperBoundary boundary;
        const char* message;
    };
    const Case cases[] = {
        {&RunSettings::boundary_path, UpperBoundary::bottom_water, message::paths_required},
        {&RunSettings::density_path, UpperBoundary::bottom_water, message::paths_required},
        {&RunSettings::output_path, UpperBoundary::bottom_water, message::paths_required},
        {&RunSettings::grid_path, UpperBoundary::relief_grid, message::grid_required},
    };
    for (const auto& c : cases) {
        RunSettings saved = settings;
        settings.*c.field = "";
        settings.upper_boundary = c.boundary;
        sink.messages.clear();
        const RunResult r = run();
        EXPECT_FALSE(r.completed);
        EXPECT_EQ(sink.messages, std::vector<std::string>{c.message});
        EXPECT_FALSE(fs::exists(dir / "out.dat"));
        EXPECT_EQ(earth_radius, 6371001.0);
        settings = saved;
    }
    // With the bottom-water boundary an empty grid path is fine.
    settings.grid_path.clear();
    EXPECT_TRUE(run().completed);
}

TEST_F(RunTest, TopoDensityEndToEnd) {
    const RunResult r = run();
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(sink.messages, std::vector<std::string>{message::calculated});
    EXPECT_EQ(r.pairs_read, 3u);
    EXPECT_EQ(r.cells_written, 2u);  // the ocean cell is skipped
    ASSERT_TRUE(r.weighted_density && r.average_density);
    EXPECT_GT(*r.weighted_density, 2.0);
    EXPECT_LT(*r.weighted_density, 2.75);
    // Two land cells counted four layers each (the second one's up-crust
    // takes the rest of its 300 m).
    EXPECT_NEAR(*r.average_density, (2.0 + 2.2 + 2.4 + 2.7 + 2.1 + 2.3 + 2.5 + 2.75) / 8, 1e-12);
    const std::string out = read_file(dir / "out.dat");
    EXPECT_EQ(out.substr(0, 58), "       Lon[deg]        Lat[deg]    bot_water         Dens\n");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    EXPECT_NE(out.find("\n     0.50000000      0.50000000      800.000"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "vol.dat"));  // a topo run leaves the volume file alone
}

TEST_F(RunTest, CrustDensityWritesBothFiles) {
    settings.density_type = DensityType::crust;
    const RunResult r = run();
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.cells_written, 3u);
    EXPECT_FALSE(r.average_density);
    const std::string vol = read_file(dir / "vol.dat");
    EXPECT_EQ(std::count(vol.begin(), vol.end(), '\n'), 4);
    EXPECT_EQ(vol.rfind("    \t LON[deg]", 0), 0u);
}

TEST_F(RunTest, ResultsDoNotDependOnThreadsOrLineEnds) {
    settings.density_type = DensityType::crust;
    ASSERT_TRUE(run('.', 1).completed);
    const std::string one = read_file(dir / "out.dat") + read_file(dir / "vol.dat");
    // BOM and CRLF / CR line ends, a title line in both files, four threads.
    std::string bnd = std::string("\xEF\xBB\xBFLon Lat Top Bot\r\n") + boundaries;
    std::string rho = std::string("\xEF\xBB\xBFLon Lat rho\r") + densities;
    for (std::size_t p = bnd.find('\n', 20); p != std::string::npos; p = bnd.find('\n', p + 2)) bnd.insert(p, "\r");
    write_file(dir / "bnd.dat", bnd);
    write_file(dir / "rho.dat", rho);
    const RunResult r = run('.', 4);
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.pairs_skipped, 1u);
    EXPECT_EQ(read_file(dir / "out.dat") + read_file(dir / "vol.dat"), one);
}

// Records the line total of the last progress report.
class LastProgress : public RunProgress {
public:
    bool cells(std::uint64_t done, std::uint64_t total) override {
        last_done = done;
        last_total = total;
        return true;
    }
    std::uint64_t last_done = 0;
    std::uint64_t last_total = 0;
};

// Lines held in memory are read and parsed as the lines of a file that
// holds the same bytes (byte-order mark, CR LF and CR line ends and a title
// line included): the same output bytes, counts and sums.  The input paths
// then only name the inputs; they are not opened.
TEST_F(RunTest, LinesInMemoryRunAsAFileWithTheSameBytes) {
    settings.density_type = DensityType::crust;
    std::string bnd = std::string("\xEF\xBB\xBFLon Lat Top Bot\r\n") + boundaries;
    std::string rho = std::string("Lon Lat rho\r") + densities;
    bnd.insert(bnd.find('\n', 20), "\r");
    write_file(dir / "bnd.dat", bnd);
    write_file(dir / "rho.dat", rho);
    LastProgress file_progress;
    RunOptions options;
    options.progress = &file_progress;
    const RunResult files = run_calculation(settings, earth_radius, sink, options);
    ASSERT_TRUE(files.completed);
    const std::string file_outputs = read_file(dir / "out.dat") + read_file(dir / "vol.dat");

    settings.boundary_path = (dir / "absent_bnd.dat").string();
    settings.density_path = (dir / "absent_rho.dat").string();
    const InputLines lines{bnd, rho};
    LastProgress memory_progress;
    options.progress = &memory_progress;
    options.input_lines = &lines;
    const RunResult memory = run_calculation(settings, earth_radius, sink, options);
    ASSERT_TRUE(memory.completed) << sink.messages.back();
    EXPECT_EQ(read_file(dir / "out.dat") + read_file(dir / "vol.dat"), file_outputs);
    EXPECT_EQ(memory.pairs_read, 4u);
    EXPECT_EQ(memory.pairs_skipped, 1u);
    EXPECT_EQ(memory.pairs_read, files.pairs_read);
    EXPECT_EQ(memory.pairs_skipped, files.pairs_skipped);
    EXPECT_EQ(memory.cells_written, files.cells_written);
    EXPECT_EQ(memory.weighted_density, files.weighted_density);
    EXPECT_EQ(memory_progress.last_total, 4u);
    EXPECT_EQ(memory_progress.last_total, file_progress.last_total);
    EXPECT_FALSE(fs::exists(dir / "absent_bnd.dat"));
}

// The paths of lines held in memory still take part in the check that no
// output names an input.
TEST_F(RunTest, LinesInMemoryKeepTheirFilesFromBeingOverwritten) {
    const InputLines lines{boundaries, densities};
    RunOptions options;
    options.input_lines = &lines;
    settings.output_path = settings.boundary_path;
    const RunResult r = run_calculation(settings, earth_radius, sink, options);
    EXPECT_FALSE(r.completed);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_NE(sink.messages[0].find("is the same file as the boundary file"), std::string::npos) << sink.messages[0];
    EXPECT_EQ(read_file(dir / "bnd.dat"), boundaries);
}

TEST_F(RunTest, CommaLocaleReadsDecimalCommas) {
    ASSERT_TRUE(run('.').completed);
    const std::string point = read_file(dir / "out.dat");
    write_file(dir / "bnd.dat", to_comma_locale(boundaries));
    write_file(dir / "rho.dat", to_comma_locale(densities));
    ASSERT_TRUE(run(',').completed);
    EXPECT_EQ(read_file(dir / "out.dat"), point);
    // Decimal commas read in a point locale fall apart: nothing parses as a cell.
    const RunResult r = run('.');
    EXPECT_EQ(r.cells_written, 0u);
}

TEST_F(RunTest, MismatchedCellsStopAfterEarlierLines) {
    std::string rho = densities;
    rho.replace(rho.find("2.5 0.5"), 7, "2.5 1.5");
    write_file(dir / "rho.dat", rho);
    const RunResult r = run();
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(sink.messages, std::vector<std::string>{message::different_cells});
    EXPECT_FALSE(fs::exists(dir / "out.dat"));  // the stop leaves no output
    // The pair that stopped the run, for the command line's detail line.
    ASSERT_TRUE(r.mismatch);
    EXPECT_EQ(r.mismatch->line, 3u);
    EXPECT_EQ(r.mismatch->boundary_lon, 2.5);
    EXPECT_EQ(r.mismatch->boundary_lat, 0.5);
    EXPECT_EQ(r.mismatch->density_lon, 2.5);
    EXPECT_EQ(r.mismatch->density_lat, 1.5);
}

// Input that parses but cannot be model cells: the run counts it, with the
// line number of the first case.
struct OddityCase {
    const char* name;
    std::string boundaries;
    std::string densities;
    char separator;
    std::uint64_t cells_read;
    LineTally off_lattice;
    LineTally long_boundary;
    LineTally long_density;
};

void PrintTo(const OddityCase& c, std::ostream* out) { *out << c.name; }

class OddityTest : public RunTest, public ::testing::WithParamInterface<OddityCase> {};

TEST_P(OddityTest, CountsCellsOffTheLatticeAndLongLines) {
    const OddityCase& c = GetParam();
    write_file(dir / "bnd.dat", c.boundaries);
    write_file(dir / "rho.dat", c.densities);
    const RunResult r = run(c.separator);
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.cells_read, c.cells_read);
    auto same = [](const LineTally& a, const LineTally& b) {
        return a.count == b.count && a.first_line == b.first_line;
    };
    EXPECT_TRUE(same(r.off_lattice_cells, c.off_lattice))
        << r.off_lattice_cells.count << " from line " << r.off_lattice_cells.first_line;
    EXPECT_TRUE(same(r.long_boundary_lines, c.long_boundary))
        << r.long_boundary_lines.count << " from line " << r.long_boundary_lines.first_line;
    EXPECT_TRUE(same(r.long_density_lines, c.long_density))
        << r.long_density_lines.count << " from line " << r.long_density_lines.first_line;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OddityTest,
    ::testing::Values(
        OddityCase{"model_cells", boundaries, densities, '.', 3, {}, {}, {}},
        OddityCase{"cells_off_the_lattice",
                   std::string("title\n") + boundaries + "0.25 0.5 1 1 1 1 1 1 1 1 1 1\n90.5 90.5 1 1 1 1 1 1 1 1 1 1\n",
                   std::string("title\n") + densities + "0.25 0.5 1 1 1 1 1 1 1 1 1\n90.5 90.5 1 1 1 1 1 1 1 1 1\n",
                   '.', 5, {2, 5}, {}, {}},
        OddityCase{"numbers_beyond_the_record",
                   std::string(boundaries) + "3.5 0.5 300 300 300 250 200 150 -12000 -22000 -32000 -42000 7\n",
                   std::string(densities) + "3.5 0.5 1.02 0.92 2.1 2.3 2.5 2.75 2.8 2.9 3.3 8 9\n", '.', 4, {},
                   {1, 4}, {1, 4}}),
    [](const ::testing::TestParamInfo<OddityCase>& info) { return std::string(info.param.name); });

// Inputs that are not what they are said to be stop the run before any
// output is replaced, with a message that says what looks wrong.
struct ImplausibleCase {
    const char* name;
    std::string boundaries;
    std::string densities;
    char separator;
    std::string message;  // "@bnd" and "@rho" stand for the two paths
};

void PrintTo(const ImplausibleCase& c, std::ostream* out) { *out << c.name; }

class ImplausibleInput : public RunTest, public ::testing::WithParamInterface<ImplausibleCase> {};

// 300 copies of the three cells: more than the first batch.
std::string many(const std::string& lines) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += lines;
    return text;
}

TEST_P(ImplausibleInput, StopsTheRunAndKeepsTheEarlierOutputs) {
    const ImplausibleCase& c = GetParam();
    write_file(dir / "bnd.dat", c.boundaries);
    write_file(dir / "rho.dat", c.densities);
    write_file(dir / "out.dat", "earlier data\n");
    write_file(dir / "vol.dat", "earlier volumes\n");
    for (const DensityType type : {DensityType::topo, DensityType::crust}) {
        settings.density_type = type;
        sink.messages.clear();
        const RunResult r = run(c.separator);
        EXPECT_FALSE(r.completed);
        EXPECT_TRUE(r.implausible_input);
        std::string expected = c.message;
        for (const auto& [mark, path] : {std::pair<std::string, std::string>{"@bnd", settings.boundary_path},
                                         {"@rho", settings.density_path}}) {
            for (std::size_t at = expected.find(mark); at != std::string::npos; at = expected.find(mark)) {
                expected.replace(at, mark.size(), path);
            }
        }
        EXPECT_EQ(sink.messages, std::vector<std::string>{expected});
        EXPECT_EQ(read_file(dir / "out.dat"), "earlier data\n");
        EXPECT_EQ(read_file(dir / "vol.dat"), "earlier volumes\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ImplausibleInput,
    ::testing::Values(
        // Each decimal comma splits a number in two: 0,5 reads as 0 and 5,
        // and 0,92 puts a density of 92 into a layer.
        ImplausibleCase{"decimal_commas_read_with_a_point", to_comma_locale(boundaries), to_comma_locale(densities),
                        '.',
                        "The boundary file \"@bnd\" seems to have decimal commas (\"0,5\" on line 1), but its numbers "
                        "were read with the decimal separator \".\"; nothing was written"},
        // Points are no decimal marks with a comma: no line is a cell.
        ImplausibleCase{"points_read_with_a_comma", boundaries, densities, ',',
                        "The boundary file \"@bnd\" seems to have decimal points (\"0.5\" on line 1), but its numbers "
                        "were read with the decimal separator \",\"; nothing was written"},
        ImplausibleCase{"files_swapped", densities, boundaries, '.',
                        "The boundary file \"@bnd\" holds densities and the density file \"@rho\" boundaries: are the "
                        "two files swapped? Nothing was written"},
        ImplausibleCase{"densities_in_kg_per_m3", boundaries,
                        "0.5 0.5 1020 920 2000 2200 2400 2700 2800 2900 3300\n"
                        "1.5 0.5 1020 920 1900 2100 2300 2600 2800 2900 3300\n"
                        "2.5 0.5 1020 920 2100 2300 2500 2750 2800 2900 3300\n",
                        '.',
                        "The density file \"@rho\", line 1: the density 1020 of the water is not between 0.5 and 5 "
                        "g cm-3 (or 0 for an absent layer): is it a density file in g cm-3? Nothing was written"},
        // After the first batch: the run stops when it reads the line.
        ImplausibleCase{"one_density_beyond_the_first_batch",
                        many(boundaries) + "3.5 0.5 300 300 300 250 200 150 -12000 -22000 -32000 -42000\n"
                                           "4.5 0.5 300 300 300 250 200 150 -12000 -22000 -32000 -42000\n",
                        many(densities) + "3.5 0.5 1.02 0.92 2.1 2.3 2.5 2.75 2.8 2.9 33\n"
                                          "4.5 0.5 1.02 0.92 2.1 2.3 2.5 2.75 2.8 2.9 3.3\n",
                        '.',
                        "The density file \"@rho\", line 301: the density 33 of the layer below the Moho is not "
                        "between 0.5 and 5 g cm-3 (or 0 for an absent layer): is it a density file in g cm-3? "
                        "Nothing was written"},
        // Depths positive down: every layer's bottom above its top.
        ImplausibleCase{"depths_instead_of_heights",
                        "0.5 0.5 -800 -800 -800 -600 -400 -200 10000 20000 30000 40000\n"
                        "1.5 0.5 0 4000 4000 4200 4500 5000 12000 18000 25000 35000\n"
                        "2.5 0.5 -300 -300 -300 -250 -200 -150 12000 22000 32000 42000\n",
                        densities, '.',
                        "The boundary file \"@bnd\" is not ordered downwards: in 3 of 3 cells a layer's bottom lies "
                        "above its top (the first on line 1): is it a boundary file of heights in metres, positive "
                        "up? Nothing was written"}),
    [](const ::testing::TestParamInfo<ImplausibleCase>& info) { return std::string(info.param.name); });

// What is plausible goes through: absent layers with density 0, a top of
// water at sea level below a bottom of water on land (the cell rules take
// the bottom), a few cells out of order among many that are not, numbers
// separated by commas.
TEST_F(RunTest, PlausibleInputsGoThrough) {
    const std::string absent = "0.5 0.5 0 800 800 600 400 200 -10000 -20000 -30000 -40000\n";
    const std::string odd = "1.5 0.5 0 -4000 -3000 -4200 -4500 -5000 -12000 -18000 -25000 -35000\n";
    write_file(dir / "bnd.dat", many(absent) + odd);
    write_file(dir / "rho.dat", many("0.5 0.5 0 0 0 0 2.4 2.7 2.8 2.9 3.3\n") +
                                    "1.5 0.5 1.02 0.92 1.9 2.1 2.3 2.6 2.8 2.9 3.3\n");
    EXPECT_TRUE(run().completed) << sink.messages.front();
    write_file(dir / "bnd.dat", "0.5,0.5,800,800,800,600,400,200,-10000,-20000,-30000,-40000\n");
    write_file(dir / "rho.dat", "0.5,0.5,1.02,0.92,2.0,2.2,2.4,2.7,2.8,2.9,3.3\n");
    sink.messages.clear();
    const RunResult r = run();
    EXPECT_TRUE(r.completed) << sink.messages.front();
    EXPECT_EQ(r.cells_read, 1u);
}

// An output that names an input or the other output is refused before
// anything is opened: the message names both, every file stays as it was.
struct SameFileCase {
    const char* name;
    DensityType type;
    bool relief;
    const char* output;  // file names in the scratch folder
    const char* volume;  // (an absolute path stands for itself)
    const char* link;    // "hard" or "symbolic": output.lnk names link_target
    const char* link_target;
    const char* first;   // the two roles the message names, or nullptr when the run goes on
    const char* second;
};

void PrintTo(const SameFileCase& c, std::ostream* out) { *out << c.name; }

class SameFileTest : public RunTest, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFileTest, OutputNamingAnInputIsRefused) {
    const SameFileCase& c = GetParam();
    write_file(dir / "grid.asc", "not read: the run stops first\n");
    fs::create_directories(dir / "sub");
    if (std::string(c.link) == "hard") fs::create_hard_link(dir / c.link_target, dir / "output.lnk");
    if (std::string(c.link) == "symbolic") fs::create_symlink(dir / c.link_target, dir / "output.lnk");
    settings.density_type = c.type;
    settings.output_path = (dir / c.output).string();
    settings.volume_path = (dir / c.volume).string();
    if (c.relief) {
        settings.upper_boundary = UpperBoundary::relief_grid;
        settings.grid_path = (dir / "grid.asc").string();
    }
    const RunResult r = run();
    if (c.first == nullptr) {
        EXPECT_TRUE(r.completed) << (sink.messages.empty() ? "" : sink.messages[0]);
        return;
    }
    EXPECT_FALSE(r.completed);
    ASSERT_EQ(sink.messages.size(), 1u);
    const std::string& text = sink.messages[0];
    EXPECT_NE(text.find(std::string(c.first) + " \""), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(c.second) + " \""), std::string::npos) << text;
    EXPECT_NE(text.find("same file"), std::string::npos) << text;
    EXPECT_EQ(read_file(dir / "bnd.dat"), boundaries);
    EXPECT_EQ(read_file(dir / "rho.dat"), densities);
    EXPECT_FALSE(fs::exists(dir / "out.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SameFileTest,
    ::testing::Values(
        SameFileCase{"output_is_the_density_file", DensityType::topo, false, "rho.dat", "vol.dat", "", "",
                     "output data file", "density file"},
        SameFileCase{"output_is_a_hard_link_to_the_boundaries", DensityType::topo, false, "output.lnk", "vol.dat",
                     "hard", "bnd.dat", "output data file", "boundary file"},
        SameFileCase{"volume_output_is_a_symbolic_link_to_the_densities", DensityType::crust, false, "out.dat",
                     "output.lnk", "symbolic", "rho.dat", "volume output data file", "density file"},
        SameFileCase{"output_is_the_relief_grid", DensityType::topo, true, "sub/../grid.asc", "vol.dat", "", "",
                     "output data file", "relief grid file"},
        // Neither exists yet: the paths are compared after normalisation.
        SameFileCase{"both_outputs_one_new_file", DensityType::crust, false, "out.dat", "sub/./../out.dat", "", "",
                     "volume output data file", "output data file"},
        // A topo run does not open the volume file; /dev/null holds nothing.
        SameFileCase{"volume_path_unused_by_a_topo_run", DensityType::topo, false, "out.dat", "rho.dat", "", "",
                     nullptr, nullptr},
        SameFileCase{"both_outputs_discarded", DensityType::crust, false, "/dev/null", "/dev/null", "", "",
                     nullptr, nullptr}),
    [](const ::testing::TestParamInfo<SameFileCase>& info) { return std::string(info.param.name); });

TEST_F(RunTest, ShorterDensityFileAndTrailingLineBreak) {
    write_file(dir / "rho.dat", std::string(densities).substr(0, std::string(densities).find('\n') + 1));
    const RunResult r = run();
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.pairs_read, 3u);  // no extra empty pair after the last line break
    EXPECT_EQ(r.pairs_skipped, 2u);
    EXPECT_EQ(r.cells_written, 1u);
}

TEST_F(RunTest, NoCellWrittenGivesNoNumbers) {
    settings.density_type = DensityType::crust;
    settings.layers = LayerSelection{false, false, false, false, false, false, false, false, false};
    const RunResult r = run();
    ASSERT_TRUE(r.completed);
    EXPECT_FALSE(r.weighted_density);
    EXPECT_EQ(read_file(dir / "out.dat"), "       Lon[deg]        Lat[deg]    bot_water         Dens\n");
}

// Each failure names the output, its path and the system's reason; every
// file the run opened is closed again, and the earlier outputs keep every
// byte: an output that fails leaves the other as it was too.
TEST_F(RunTest, OutputsThatCannotBeOpenedOrWritten) {
    struct Case {
        DensityType type;
        std::string output;
        std::string volume;
        std::string message;
    };
    const std::string out = (dir / "out.dat").string();
    const std::string vol = (dir / "vol.dat").string();
    const std::string missing = (dir / "no" / "such" / "out.dat").string();
    const std::string absent = ": No such file or directory";
    const std::string full = ": No space left on device";
    const Case cases[] = {
        {DensityType::topo, missing, "", std::string(message::cannot_open_data) + " " + missing + absent},
        {DensityType::crust, out, "", std::string(message::cannot_open_volume) + ": no file name given"},
        {DensityType::crust, out, missing, std::string(message::cannot_open_volume) + " " + missing + absent},
        {DensityType::topo, "/dev/full", "", std::string(message::cannot_write_data) + " /dev/full" + full},
        {DensityType::crust, "/dev/full", vol, std::string(message::cannot_write_data) + " /dev/full" + full},
        {DensityType::crust, out, "/dev/full", std::string(message::cannot_write_volume) + " /dev/full" + full},
        {DensityType::crust, out, dir.string(), std::string(message::cannot_open_volume) + " " + dir.string() +
                                                    ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        write_file(dir / "out.dat", "earlier data\n");
        write_file(dir / "vol.dat", "earlier volumes\n");
        settings.density_type = c.type;
        settings.output_path = c.output;
        settings.volume_path = c.volume;
        sink.messages.clear();
        const std::size_t fds_before = open_descriptors();
        const RunResult r = run();
        EXPECT_FALSE(r.completed);
        EXPECT_EQ(sink.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(open_descriptors(), fds_before);
        EXPECT_EQ(read_file(dir / "out.dat"), "earlier data\n");
        EXPECT_EQ(read_file(dir / "vol.dat"), "earlier volumes\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);  // no temporary file
    }
    // A read-only output file is not replaced (unless we are root, whom the
    // file system lets write anyway).
    if (::geteuid() != 0) {
        write_file(dir / "readonly.dat", "keep");
        fs::permissions(dir / "readonly.dat", fs::perms::owner_read);
        settings.density_type = DensityType::topo;
        settings.output_path = (dir / "readonly.dat").string();
        sink.messages.clear();
        EXPECT_FALSE(run().completed);
        EXPECT_EQ(sink.messages, std::vector<std::string>{std::string(message::cannot_open_data) + " " +
                                                          settings.output_path + ": Permission denied"});
        EXPECT_EQ(read_file(dir / "readonly.dat"), "keep");
    }
}

// A replaced file keeps its permissions; a symbolic link stays a link to the
// replaced file; a device is written in place.
TEST_F(RunTest, OutputReplacesTheFileItNames) {
    write_file(dir / "target.dat", "earlier\n");
    fs::permissions(dir / "target.dat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(dir / "target.dat", dir / "link.dat");
    settings.output_path = (dir / "link.dat").string();
    ASSERT_TRUE(run().completed);
    EXPECT_TRUE(fs::is_symlink(dir / "link.dat"));
    EXPECT_EQ(read_file(dir / "target.dat").rfind("       Lon[deg]", 0), 0u);
    EXPECT_EQ(fs::status(dir / "target.dat").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    settings.output_path = "/dev/null";
    EXPECT_TRUE(run().completed);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(RunTest, InputThatCannotBeOpenedNamesTheFile) {
    write_file(dir / "out.dat", "earlier\n");
    settings.density_path = (dir / "missing.dat").string();
    const RunResult r = run();
    EXPECT_FALSE(r.completed);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_NE(sink.messages[0].find("missing.dat"), std::string::npos);
    EXPECT_NE(sink.messages[0].find("No such file"), std::string::npos);
    // The earlier output is as it was, and no temporary file is left.
    EXPECT_EQ(read_file(dir / "out.dat"), "earlier\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

// Input that goes through without one cell replaces no output.
TEST_F(RunTest, RunThatReadsNoCellKeepsTheEarlierOutputs) {
    write_file(dir / "out.dat", "earlier\n");
    // An empty file, and files of lines that are no numbers.
    for (const char* text : {"", "title line\nsecond line\n"}) {
        SCOPED_TRACE(text);
        write_file(dir / "bnd.dat", text);
        write_file(dir / "rho.dat", text);
        sink.messages.clear();
        const RunResult r = run();
        EXPECT_FALSE(r.completed);
        EXPECT_TRUE(r.no_cell_read);
        EXPECT_EQ(r.cells_read, 0u);
        EXPECT_EQ(sink.messages, std::vector<std::string>{message::no_cells_read});
        EXPECT_EQ(read_file(dir / "out.dat"), "earlier\n");
    }
}

TEST_F(RunTest, MillionLinesRunInBoundedMemory) {
    // About 75 MB of input: the run streams it and its memory stays small.
    {
        std::ofstream bnd(dir / "bnd.dat");
        std::ofstream rho(dir / "rho.dat");
        for (int i = 0; i < 1'000'000; ++i) {
            const int lon = i % 360 - 180;
            bnd << lon << ".5 0.5 800 800 800 600 400 200 -10000 -20000 -30000 -40000\n";
            rho << lon << ".5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n";
        }
    }
    settings.output_path = "/dev/null";
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const RunResult r = run();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.cells_written, 1'000'000u);
    // ru_maxrss is in KiB; the peak grows by far less than the input size.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);
}

class CancelAfterFirstBatch : public RunProgress {
public:
    bool cells(std::uint64_t, std::uint64_t) override { return false; }
};

TEST_F(RunTest, CancelStopsLikeAnEarlyStop) {
    std::string bnd;
    std::string rho;
    for (int i = 0; i < 600; ++i) {
        bnd += boundaries;
        rho += densities;
    }
    write_file(dir / "bnd.dat", bnd);
    write_file(dir / "rho.dat", rho);
    CancelAfterFirstBatch cancel;
    RunOptions options;
    options.progress = &cancel;
    const RunResult r = run_calculation(settings, earth_radius, sink, options);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(sink.messages, std::vector<std::string>{message::cancelled});
    EXPECT_LT(r.pairs_read, 1800u);
}

}  // namespace
}  // namespace crustdens
