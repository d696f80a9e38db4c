// The crustdens command end to end: options, outputs, messages and exit
// status.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using crustdens::testing::read_file;
using crustdens::testing::ScratchDir;
using crustdens::testing::write_file;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};


class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "bnd.dat",
                   "0.5 0.5 800 800 800 600 400 200 -10000 -20000 -30000 -40000\n"
                   "1.5 0.5 0 -4000 -4000 -4200 -4500 -5000 -12000 -18000 -25000 -35000\n");
        write_file(dir / "rho.dat",
                   "0.5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n"
                   "1.5 0.5 1.02 0.92 1.9 2.1 2.3 2.6 2.8 2.9 3.3\n");
    }

    Outcome crustdens(const std::string& arguments) {
        const std::string command = std::string(CRUSTDENS_BINARY) + " " + arguments + " >" +
                                    (dir / "stdout").string() + " 2>" + (dir / "stderr").string();
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "stdout"), read_file(dir / "stderr")};
    }

    std::string inputs() const {
        return "--boundaries " + (dir / "bnd.dat").string() + " --densities " + (dir / "rho.dat").string();
    }

    ScratchDir scratch{"crustdens_cli"};
    const fs::path& dir = scratch.path();
};

TEST_F(CommandLine, TopoRunPrintsBothResultsAndDerivesTheOutputName) {
    const Outcome r = crustdens(inputs() + " --density topo --upper-boundary bottom-water");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Volume weighted density [g.cm-3]: 2.3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Average (no weighted) density [g.cm-3]: 2.325\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Line pairs read: 2, cells written: 1, pairs passed over: 0"), std::string::npos);
    EXPECT_EQ(r.err, "Volume weighted average density calculated\n");
    EXPECT_TRUE(fs::exists(dir / "bnd_topo_out.dat"));
}

TEST_F(CommandLine, CrustRunWithLayerListsAndDefaultVolumeName) {
    const Outcome r = crustdens(inputs() + " --density crust --upper-boundary bottom-water --include water,ice "
                                           "--exclude under_moho,low_crust");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Average"), std::string::npos);
    const std::string volume = read_file(dir / "crust1_volume_area.dat");
    // The ocean cell, second line after the header.
    const std::string line = volume.substr(volume.find('\n', volume.find('\n') + 1) + 1);
    std::istringstream fields(line);
    double values[20];
    for (double& v : values) fields >> v;
    EXPECT_EQ(values[0], 1.5);
    EXPECT_GT(values[2], 0.0);   // water included
    EXPECT_GT(values[8], 0.0);   // mid crust by default
    EXPECT_EQ(values[9], 0.0);   // low crust excluded
    EXPECT_EQ(values[10], 0.0);  // under Moho excluded
}

// Files in one decimal notation read with the other separator: nonsense is
// never reported as a plain success.
struct SeparatorCase {
    const char* name;
    bool comma_files;
    const char* separator;
    int status;
    std::vector<std::string> out;  // expected on standard output
    std::vector<std::string> err;  // expected on standard error
};

void PrintTo(const SeparatorCase& c, std::ostream* out) { *out << c.name; }

class DecimalSeparator : public CommandLine, public ::testing::WithParamInterface<SeparatorCase> {};

TEST_P(DecimalSeparator, MixUpsAreReported) {
    const SeparatorCase& c = GetParam();
    if (c.comma_files) {
        write_file(dir / "bnd.dat", "0,5;0,5;800;800;800;600;400;200;-10000;-20000;-30000;-40000\n");
        write_file(dir / "rho.dat", "0,5;0,5;1,02;0,92;2,0;2,2;2,4;2,7;2,8;2,9;3,3\n");
    }
    const Outcome r = crustdens(inputs() + " --density topo --upper-boundary bottom-water --decimal-separator " +
                                c.separator);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& text : c.out) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    for (const std::string& text : c.err) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    if (c.out.empty()) {
        EXPECT_EQ(r.out, "");
    }
    if (c.status == 0 && c.err.size() == 1) {
        EXPECT_EQ(r.err, c.err[0] + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DecimalSeparator,
    ::testing::Values(
        SeparatorCase{"commas_read_with_a_comma", true, ",", 0, {"cells written: 1"},
                      {"Volume weighted average density calculated"}},
        SeparatorCase{"points_read_with_a_point", false, ".", 0, {"cells written: 1"},
                      {"Volume weighted average density calculated"}},
        // Each decimal comma splits a number: 0,5 becomes the two numbers 0 and 5.
        SeparatorCase{"commas_read_with_a_point",
                      true,
                      ".",
                      0,
                      {"Line pairs read: 1"},
                      {"Warning: 1 cells are not 1-degree cells of the model's lattice", "first at line 1",
                       "Warning: 1 lines of the boundary file carry more than 12 numbers",
                       "Warning: 1 lines of the density file carry more than 11 numbers",
                       "decimal separator \".\" (see --decimal-separator)"}},
        SeparatorCase{"points_read_with_a_comma",
                      false,
                      ",",
                      4,
                      {},
                      {"No line pair could be read: all 2 line pairs were passed over",
                       "decimal separator \",\""}}),
    [](const ::testing::TestParamInfo<SeparatorCase>& info) { return std::string(info.param.name); });

TEST_F(CommandLine, EmptyBoundaryFileIsNoSuccess) {
    write_file(dir / "bnd.dat", "");
    const Outcome r = crustdens(inputs() + " --density topo --upper-boundary bottom-water");
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("No line pair could be read: the boundary file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(CommandLine, EarlyStopsExitNonZeroWithTheMessage) {
    struct Case {
        std::string arguments;
        const char* message;
    };
    const Case cases[] = {
        {inputs() + " --density topo --upper-boundary bottom-water --output /dev/full", "Cannot write output data file"},
        {inputs() + " --density crust --upper-boundary bottom-water --volume-output /dev/full",
         "Cannot write volume output data file"},
        {inputs() + " --density topo --upper-boundary bottom-water --output " + (dir / "no/out.dat").string(),
         "Cannot open output data file"},
        {inputs() + " --density topo --upper-boundary grid --grid " + (dir / "rho.dat").string(),
         "could not be loaded"},
        {inputs() + " --density topo --upper-boundary bottom-water --output " + (dir / "rho.dat").string(),
         "is the same file as the density file"},
    };
    for (const auto& c : cases) {
        const Outcome r = crustdens(c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.arguments;
    }
    // The density file named as output was not touched.
    EXPECT_EQ(read_file(dir / "rho.dat"),
              "0.5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n"
              "1.5 0.5 1.02 0.92 1.9 2.1 2.3 2.6 2.8 2.9 3.3\n");
}

TEST_F(CommandLine, MismatchNamesTheLineAndBothCells) {
    write_file(dir / "rho.dat", "0.5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n"
                                "9.5 -0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n");
    const Outcome r = crustdens(inputs() + " --density topo --upper-boundary bottom-water");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Different longitude or latitude\n"
                     "line 2: boundary file 1.5 0.5, density file 9.5 -0.5\n");
    EXPECT_EQ(r.out, "");
}

// Wrong command lines: each missing option is named, contradictions are
// refused, the status is 2 and nothing is written.
struct UsageCase {
    const char* name;
    std::string arguments;  // after the two input files unless it names them itself
    bool with_inputs;
    std::vector<std::string> messages;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class Usage : public CommandLine, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, IsRefusedWithStatusTwo) {
    const UsageCase& c = GetParam();
    const std::string arguments = c.with_inputs ? inputs() + " " + c.arguments : c.arguments;
    const Outcome r = crustdens(std::regex_replace(arguments, std::regex("DIR"), dir.string()));
    EXPECT_EQ(r.status, 2) << r.err;
    for (const std::string& text : c.messages) {
        const std::string line = std::regex_replace(text, std::regex("DIR"), dir.string()) + "\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    }
    EXPECT_NE(r.err.find("Run with --help for more information."), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir / "bnd_topo_out.dat"));
    EXPECT_FALSE(fs::exists(dir / "bnd_crust_out.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Usage,
    ::testing::Values(
        UsageCase{"no_input_files", "--density topo --upper-boundary bottom-water", false,
                  {"--boundaries is required", "--densities is required"}},
        UsageCase{"boundaries_alone", "--boundaries DIR/bnd.dat --density topo --upper-boundary bottom-water", false,
                  {"--densities is required with --boundaries"}},
        UsageCase{"densities_alone", "--densities DIR/rho.dat --density topo --upper-boundary bottom-water", false,
                  {"--boundaries is required with --densities"}},
        UsageCase{"no_density_type", "--upper-boundary bottom-water", true, {"--density is required"}},
        UsageCase{"nothing_but_inputs", "", true, {"--density is required", "--upper-boundary is required"}},
        UsageCase{"grid_boundary_without_grid", "--density topo --upper-boundary grid", true,
                  {"--grid is required with --upper-boundary grid"}},
        UsageCase{"layer_included_and_excluded",
                  "--density crust --upper-boundary bottom-water --include water,mid_sed --exclude mid_sed", true,
                  {"--include and --exclude both name mid_sed"}},
        UsageCase{"absurd_thread_count", "--density topo --upper-boundary bottom-water --threads 100000", true,
                  {"--threads: Value 100000 not in range 0 to 256"}},
        UsageCase{"unknown_density_type", "--density rock --upper-boundary bottom-water", true,
                  {"--density: rock not in {topo,crust}"}},
        UsageCase{"unknown_layer", "--density topo --upper-boundary bottom-water --include granite", true,
                  {"--include: granite not in {water,ice,up_sed,mid_sed,low_sed,up_crust,mid_crust,low_crust,"
                   "under_moho}"}},
        UsageCase{"missing_input_file",
                  "--boundaries DIR/none.dat --densities DIR/rho.dat --density topo --upper-boundary bottom-water",
                  false, {"--boundaries: File does not exist: DIR/none.dat"}}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST_F(CommandLine, HelpListsTheOptionsAndTheExitStatus) {
    const Outcome help = crustdens("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--boundaries", "--densities", "--output", "--volume-output", "--density",
                               "--upper-boundary", "--grid", "--include", "--exclude", "--decimal-separator",
                               "--threads", "grid-info"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    for (const char* status : {"Exit status:", "\n  0  done", "\n  1  the run stopped", "\n  2  wrong command line",
                               "\n  3  a text relief grid too big", "\n  4  no line pair could be read"}) {
        EXPECT_NE(help.out.find(status), std::string::npos) << status;
    }
}

TEST_F(CommandLine, GridInfoAndGridRun) {
    std::ostringstream grid;
    grid << "DSAA\n9 5\n0 2\n0 1\n-10 500\n";
    for (int r = 0; r < 5; ++r) grid << "500 500 500 500 -10 -10 -10 -10 -10\n";
    write_file(dir / "relief.grd", grid.str());
    const Outcome info = crustdens("grid-info " + (dir / "relief.grd").string());
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("nx: 9"), std::string::npos) << info.out;
    const Outcome run = crustdens(inputs() + " --density topo --upper-boundary grid --grid " +
                                  (dir / "relief.grd").string() + " --threads 2");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("cells written: 1"), std::string::npos) << run.out;
    EXPECT_NE(crustdens("grid-info " + (dir / "missing.grd").string()).status, 0);
}

// A file that is no grid: the message a run gives, on standard error.
TEST_F(CommandLine, GridInfoOnATextFileSaysSo) {
    const Outcome r = crustdens("grid-info " + (dir / "bnd.dat").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The relief grid \"" + (dir / "bnd.dat").string() + "\" could not be loaded\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
