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
using crustdens::test_support::read_file;
using crustdens::test_support::ScratchDir;
using crustdens::test_support::write_file;

// What a finished command leaves to compare: its exit status, or -1 when the shell did not exit
// normally, and the full text of both output streams.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};


// Gives each test a fresh scratch folder with a small pair of matching input files, and runs
// commands through the shell with their streams caught in the same folder. Tests that need other
// inputs overwrite bnd.dat or rho.dat before they run the program.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // Each line holds longitude, latitude, the top of the water and the bottoms of nine layers
        // from water down to under the Moho, in metres. The first cell is land: top, water bottom
        // and ice bottom are all 800, so it has neither water nor ice. The second is ocean with
        // 4000 m of water and nothing above sea level. Many expected counts below rest on this
        // difference.
        write_file(dir / "bnd.dat",
                   "0.5 0.5 800 800 800 600 400 200 -10000 -20000 -30000 -40000\n"
                   "1.5 0.5 0 -4000 -4000 -4200 -4500 -5000 -12000 -18000 -25000 -35000\n");
        // Longitude, latitude and the densities of the same nine layers; the coordinates must
        // agree with bnd.dat line by line, or the run stops.
        write_file(dir / "rho.dat",
                   "0.5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n"
                   "1.5 0.5 1.02 0.92 1.9 2.1 2.3 2.6 2.8 2.9 3.3\n");
    }

    // Runs a shell command line with standard output and error caught.
    Outcome execute(const std::string& command_line) {
        // The redirections are appended to the text, so in a pipeline or a chain of commands they
        // apply to the last command only. Both files are overwritten by the next call.
        const std::string command = command_line + " >" + (dir / "stdout").string() + " 2>" + (dir / "stderr").string();
        const int raw = std::system(command.c_str());
        // std::system returns a wait status, not an exit status, and WEXITSTATUS has a meaning
        // only when WIFEXITED holds. The streams are read back after the command has ended.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "stdout"), read_file(dir / "stderr")};
    }

    // The arguments go to the shell as they are, so a caller must quote an empty argument or one
    // with wildcard characters.
    Outcome crustdens(const std::string& arguments) { return execute(std::string(CRUSTDENS_BINARY) + " " + arguments); }

    std::string inputs() const {
        return "--boundaries " + (dir / "bnd.dat").string() + " --densities " + (dir / "rho.dat").string();
    }

    ScratchDir scratch{"crustdens_cli"};
    // Refers to the path kept in scratch. Members are initialised in the order of their
    // declaration, so scratch has to stay above this line.
    const fs::path& dir = scratch.path();
};

// Only the land cell rises above sea level. Its 800 m are four slices of 200 m with the densities
// 2.0, 2.2, 2.4 and 2.7, whose mean is 9.3 / 4 = 2.325. The volume weighted value is compared by
// its first digits only.
TEST_F(CommandLine, TopoRunPrintsBothResultsAndDerivesTheOutputName) {
    const Outcome r = crustdens(inputs() + " --density topo --upper-boundary bottom-water");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Volume weighted density [g.cm-3]: 2.3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Average (no weighted) density [g.cm-3]: 2.325\n"), std::string::npos) << r.out;
    // The ocean cell has no mass above sea level and so gives no output line, yet it does not
    // count as passed over.
    EXPECT_NE(r.out.find("Line pairs read: 2, cells written: 1, pairs passed over: 0"), std::string::npos);
    EXPECT_EQ(r.err, "Volume weighted average density calculated\n");
    // The name comes from the boundary file, bnd plus _topo_out.dat, and the file lies in that
    // file's folder.
    EXPECT_TRUE(fs::exists(dir / "bnd_topo_out.dat"));
}

TEST_F(CommandLine, CrustRunWithLayerListsAndDefaultVolumeName) {
    const Outcome r = crustdens(inputs() + " --density crust --upper-boundary bottom-water --include water,ice "
                                           "--exclude under_moho,low_crust");
    EXPECT_EQ(r.status, 0) << r.err;
    // The unweighted average belongs to topo runs; a crust run does not print it.
    EXPECT_EQ(r.out.find("Average"), std::string::npos);
    // Without --volume-output the volumes go to this fixed name in the folder of the boundary
    // file.
    const std::string volume = read_file(dir / "crust1_volume_area.dat");
    // The ocean cell, second line after the header.
    const std::string line = volume.substr(volume.find('\n', volume.find('\n') + 1) + 1);
    std::istringstream fields(line);
    // Fields 0 and 1 are longitude and latitude, and layer k, counted from water = 0, stands in
    // field 2 + k: water in 2, mid crust in 2 + 6 = 8, under Moho in 2 + 8 = 10. The later fields
    // are read but not compared.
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
    // True replaces the fixture's inputs with files that have decimal commas, their fields set
    // apart by semicolons.
    bool comma_files;
    const char* separator;
    int status;
    // An empty list is a demand of its own: standard output must then be empty.
    std::vector<std::string> out;  // expected on standard output
    // With status 0 and a single entry, that entry must be all of standard error, so that a stray
    // warning fails the case.
    std::vector<std::string> err;  // expected on standard error
};

// GoogleTest finds this function by the argument's type and prints the case by its name in its
// messages, instead of the bytes of the struct.
void PrintTo(const SeparatorCase& c, std::ostream* out) { *out << c.name; }

// The fixture is a ::testing::Test already, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class DecimalSeparator : public CommandLine, public ::testing::WithParamInterface<SeparatorCase> {};

TEST_P(DecimalSeparator, MixUpsAreReported) {
    const SeparatorCase& c = GetParam();
    if (c.comma_files) {
        // One land cell, the same as the first line of the fixture's files. Both notations
        // therefore lead to one written cell when they are read with the right separator.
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
    // The exact comparison is limited to successful runs; for a refused run the listed texts only
    // have to occur in the message.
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
        // Each decimal comma splits a number: 0,5 becomes the two numbers 0
        // and 5, and 0,92 a density of 92.
        SeparatorCase{"commas_read_with_a_point",
                      true,
                      ".",
                      4,
                      {},
                      {"seems to have decimal commas (\"0,5\" on line 1), but its numbers were read with the "
                       "decimal separator \".\"; nothing was written"}},
        SeparatorCase{"points_read_with_a_comma",
                      false,
                      ",",
                      4,
                      {},
                      {"seems to have decimal points (\"0.5\" on line 1), but its numbers were read with the "
                       "decimal separator \",\"; nothing was written"}}),
    [](const ::testing::TestParamInfo<SeparatorCase>& info) { return std::string(info.param.name); });

// Swapped input files stop the run before it replaces an earlier output,
// with status 4 and a message that says so.
TEST_F(CommandLine, SwappedFilesKeepTheEarlierOutputs) {
    // The default volume file belongs in the folder of the file named by --boundaries. That is
    // this folder for either input, so the swapped run would replace exactly these two files if it
    // got as far as writing.
    write_file(dir / "crust1_volume_area.dat", "earlier volumes\n");
    write_file(dir / "out.dat", "earlier data\n");
    const Outcome r = crustdens("--boundaries " + (dir / "rho.dat").string() + " --densities " +
                                (dir / "bnd.dat").string() + " --density crust --upper-boundary bottom-water --output " +
                                (dir / "out.dat").string());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "The boundary file \"" + (dir / "rho.dat").string() + "\" holds densities and the density file \"" +
                         (dir / "bnd.dat").string() + "\" boundaries: are the two files swapped? Nothing was written\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "crust1_volume_area.dat"), "earlier volumes\n");
    EXPECT_EQ(read_file(dir / "out.dat"), "earlier data\n");
}

// Layers asked for that the run does not count are named in a warning; the
// run goes on.
TEST_F(CommandLine, LayersTheRunDoesNotCountAreWarnedAbout) {
    // An Esri ASCII grid of 4 x 3 pixels of one degree from (0, 0), so it covers both cells, with
    // the height 1 everywhere.
    write_file(dir / "grid.asc", "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                 "1 1 1 1\n1 1 1 1\n1 1 1 1\n");
    struct Case {
        std::string arguments;
        std::vector<std::string> warnings;
    };
    // The relief grid stands in for water and ice alike, so the first case warns of both. A topo
    // run warns of water only, since ice can lie above sea level. In the last case both layers
    // count and no warning is due.
    const Case cases[] = {
        {"--density crust --upper-boundary grid --grid " + (dir / "grid.asc").string() + " --include water,ice",
         {"Warning: --include water has no effect over a relief grid: the relief surface replaces the model's water",
          "Warning: --include ice has no effect over a relief grid: the relief surface replaces the model's ice"}},
        {"--density topo --upper-boundary bottom-water --include water,ice",
         {"Warning: --include water has no effect with --density topo: the topo density counts the masses above "
          "sea level"}},
        {"--density crust --upper-boundary bottom-water --include water,ice", {}},
    };
    for (const Case& c : cases) {
        const Outcome r = crustdens(inputs() + " " + c.arguments);
        EXPECT_EQ(r.status, 0) << c.arguments << '\n' << r.err;
        // The warnings must come first on standard error, one a line and in the order of the
        // --include list. What the run prints after them is not compared here.
        std::string expected;
        for (const std::string& warning : c.warnings) expected += warning + '\n';
        EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r.err;
        // Position 0 for a case with warnings, and no occurrence at all for the case without them.
        EXPECT_EQ(r.err.find("Warning: --include"), c.warnings.empty() ? std::string::npos : 0u) << r.err;
    }
}

// Inputs that can be read only once (pipes) give the same output as files:
// nothing reads them ahead of the run.
TEST_F(CommandLine, InputsFromPipesAreReadOnce) {
    // The run over plain files comes first and yields the reference output. A failure here ends
    // the test, since there would be nothing to compare with.
    ASSERT_EQ(crustdens(inputs() + " --density crust --upper-boundary bottom-water --output " +
                        (dir / "files_out.dat").string())
                  .status,
              0);
    const std::string bnd = (dir / "bnd.fifo").string();
    const std::string rho = (dir / "rho.fifo").string();
    // Opening a named pipe waits until the other end is opened too. Each cat therefore runs in the
    // background in a subshell of its own, and the program may open the two pipes in either order.
    // A second opening of a pipe would find its writer gone, so the program has to manage with one
    // pass.
    const Outcome r = execute("mkfifo '" + bnd + "' '" + rho + "' && (cat '" + (dir / "bnd.dat").string() + "' > '" +
                              bnd + "' &) && (cat '" + (dir / "rho.dat").string() + "' > '" + rho + "' &) && " +
                              CRUSTDENS_BINARY + " --boundaries '" + bnd + "' --densities '" + rho +
                              "' --density crust --upper-boundary bottom-water --output '" +
                              (dir / "pipes_out.dat").string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "pipes_out.dat"), read_file(dir / "files_out.dat"));
}

// Standard output as the data file, a pipe or a file: written in place,
// the data lines before the summary.
TEST_F(CommandLine, DataFileOnStandardOutput) {
    const std::string run = std::string(CRUSTDENS_BINARY) + " " + inputs() +
                            " --density topo --upper-boundary bottom-water --output /dev/stdout";
    // The same run with a pipe and then with a regular file as standard output. On Linux, opening
    // /dev/stdout for a regular file starts at a file position of its own, which is why the text
    // is checked both at its start and at the summary.
    for (const std::string& command : {run + " | cat", run}) {
        const Outcome r = execute(command);
        EXPECT_EQ(r.status, 0) << r.err;
        // The header must be the very first text, with the land cell's line right after it.
        EXPECT_EQ(r.out.rfind("       Lon[deg]        Lat[deg]    bot_water         Dens\n     0.50000000", 0), 0u)
            << r.out;
        EXPECT_NE(r.out.find("\nVolume weighted density [g.cm-3]: "), std::string::npos) << r.out;
    }
}

TEST_F(CommandLine, EmptyBoundaryFileIsNoSuccess) {
    // Only the boundary file is emptied. The density file still holds two lines, so no pair can be
    // formed, and the message has to name the boundary file.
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
    // Opening /dev/full succeeds and every write to it fails for lack of space, which tests the
    // failing write; the folder "no" does not exist, which tests the failing open. In the last two
    // cases the density file serves as a grid in no known format and as an output that is also an
    // input.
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
    // False for cases that name input files themselves or go without any; the fixture's two files
    // are then not put in front.
    bool with_inputs;
    // Each text must reach up to the end of its line on standard error, as the test appends a
    // newline before it searches. DIR stands for the scratch folder.
    std::vector<std::string> messages;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class Usage : public CommandLine, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, IsRefusedWithStatusTwo) {
    const UsageCase& c = GetParam();
    const std::string arguments = c.with_inputs ? inputs() + " " + c.arguments : c.arguments;
    // The cases are built when the tests are registered, before any scratch folder exists, so its
    // path can only be filled in here.
    const Outcome r = crustdens(std::regex_replace(arguments, std::regex("DIR"), dir.string()));
    EXPECT_EQ(r.status, 2) << r.err;
    for (const std::string& text : c.messages) {
        const std::string line = std::regex_replace(text, std::regex("DIR"), dir.string()) + "\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    }
    EXPECT_NE(r.err.find("Run with --help for more information."), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // These are the names a run over bnd.dat would derive for its output, one for each density
    // type.
    EXPECT_FALSE(fs::exists(dir / "bnd_topo_out.dat"));
    EXPECT_FALSE(fs::exists(dir / "bnd_crust_out.dat"));
}

// Two details of the cases: '' reaches the program as an empty argument because the shell removes
// the quotes, and the upper end of the memory range, 18446744073709551615, is 2^64 - 1, the
// largest unsigned 64-bit number.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Usage,
    ::testing::Values(
        UsageCase{"nothing_at_all", "", false, {"--density is required", "--upper-boundary is required"}},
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
        UsageCase{"memory_limit_not_a_size", "--density topo --upper-boundary bottom-water --memory-limit lots",
                  true, {"--memory-limit: lots unit not recognized. Allowed values: {b,e,eb,ei,eib,g,gb,gi,gib,k,kb,ki,"
                         "kib,m,mb,mi,mib,p,pb,pi,pib,t,tb,ti,tib}"}},
        UsageCase{"memory_limit_negative", "--density topo --upper-boundary bottom-water --memory-limit -5M", true,
                  {"--memory-limit: a size cannot be negative"}},
        UsageCase{"memory_limit_zero", "--density topo --upper-boundary bottom-water --memory-limit 0", true,
                  {"--memory-limit: Value 0 not in range 1 to 18446744073709551615"}},
        UsageCase{"unknown_density_type", "--density rock --upper-boundary bottom-water", true,
                  {"--density: rock not in {topo,crust}"}},
        UsageCase{"unknown_layer", "--density topo --upper-boundary bottom-water --include granite", true,
                  {"--include: granite not in {water,ice,up_sed,mid_sed,low_sed,up_crust,mid_crust,low_crust,"
                   "under_moho}"}},
        UsageCase{"decimal_comma_for_the_builtin_model",
                  "--density topo --upper-boundary bottom-water --decimal-separator ,", false,
                  {"--decimal-separator , needs --boundaries and --densities: the built-in CRUST1.0 model is read "
                   "with a point"}},
        UsageCase{"grid_output_without_a_name", "--density topo --upper-boundary bottom-water --netcdf-output ''",
                  true, {"--netcdf-output: a file name expected"}},
        UsageCase{"output_without_a_name", "--density topo --upper-boundary bottom-water --output ''", true,
                  {"--output: a file name expected"}},
        UsageCase{"volume_output_without_a_name", "--density crust --upper-boundary bottom-water --volume-output ''",
                  true, {"--volume-output: a file name expected"}},
        UsageCase{"volume_output_of_the_topo_density",
                  "--density topo --upper-boundary bottom-water --volume-output DIR/vol.dat", true,
                  {"--volume-output needs --density crust: the topo density writes no volume file"}},
        UsageCase{"grid_over_the_bottom_of_water",
                  "--density topo --upper-boundary bottom-water --grid DIR/bnd.dat", true,
                  {"--grid needs --upper-boundary grid: over the bottom of water no relief grid is read"}},
        UsageCase{"missing_input_file",
                  "--boundaries DIR/none.dat --densities DIR/rho.dat --density topo --upper-boundary bottom-water",
                  false, {"--boundaries: File does not exist: DIR/none.dat"}}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST_F(CommandLine, HelpListsTheOptionsAndTheExitStatus) {
    const Outcome help = crustdens("--help");
    EXPECT_EQ(help.status, 0);
    // The help text is checked by fragments, so its wording and layout may change around them. An
    // option added to the program is not looked for until it is added to this list as well.
    for (const char* option : {"--boundaries", "--densities", "--output", "--volume-output", "--density",
                               "--upper-boundary", "--grid", "--include", "--exclude", "--decimal-separator",
                               "--threads", "--memory-limit", "--netcdf-output", "--geotiff-output", "--map-output", "grid-info"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // Which model a run without input files uses, and where it comes from.
    for (const char* text : {"Without --boundaries and --densities it runs on the CRUST1.0 model", "CRUSTDENS_DATA",
                             "share/crustdens beside the program's bin folder", "source tree's data folder",
                             "crustdens --density crust --upper-boundary bottom-water\n",
                             "crust1_topo_out.dat or crust1_crust_out.dat"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    // The leading newline and two spaces tie each number to the start of a line in the status
    // table. The last pair follows the shell's rule of 128 plus the signal number: 128 + 2 = 130
    // for SIGINT and 128 + 15 = 143 for SIGTERM.
    for (const char* status : {"Exit status:", "\n  0  done", "\n  1  the run stopped", "\n  2  wrong command line",
                               "\n  3  a text relief grid too big", "\n  4  no line pair could be read",
                               "\n  5  the run went through both files, but a result grid or the map could not be "
                               "completed",
                               "\n  130, 143  cancelled by SIGINT (Ctrl-C) or SIGTERM"}) {
        EXPECT_NE(help.out.find(status), std::string::npos) << status;
    }
}

TEST_F(CommandLine, GridInfoAndGridRun) {
    std::ostringstream grid;
    // A Surfer ASCII grid: 9 x 5 nodes, then the ranges of longitude, latitude and height. The
    // node spacing is 2 / 8 = 0.25 degrees.
    grid << "DSAA\n9 5\n0 2\n0 1\n-10 500\n";
    // Four nodes at 500 reach to longitude 0.75, and from 1.0 eastward all nodes lie at -10. The
    // eastern cell is thus wholly below sea level, and a topo run writes the western cell only.
    for (int r = 0; r < 5; ++r) grid << "500 500 500 500 -10 -10 -10 -10 -10\n";
    write_file(dir / "relief.grd", grid.str());
    const Outcome info = crustdens("grid-info " + (dir / "relief.grd").string());
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("nx: 9"), std::string::npos) << info.out;
    const Outcome run = crustdens(inputs() + " --density topo --upper-boundary grid --grid " +
                                  (dir / "relief.grd").string() + " --threads 2");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("cells written: 1"), std::string::npos) << run.out;
    // The exact status is left open here; a missing file just must not end in success.
    EXPECT_NE(crustdens("grid-info " + (dir / "missing.grd").string()).status, 0);
}

// --memory-limit counts K as 1024 bytes: a text grid of 16 x 16 nodes (1024
// bytes of values) fits under "1K" and "1kb" and ends the program under
// 1023 bytes with status 3, before any output.
struct MemoryLimitCase {
    const char* limit;
    int status;
};

class MemoryLimit : public CommandLine, public ::testing::WithParamInterface<MemoryLimitCase> {};

TEST_P(MemoryLimit, DecidesWhetherATextGridCanBeRead) {
    std::ostringstream grid;
    // 16 x 16 values of 4 bytes make 1024 bytes. The nodes are 2 / 15 = 0.133 degrees apart, so
    // none falls on the border of the two cells at longitude 1.
    grid << "DSAA\n16 16\n0 2\n0 1\n-10 500\n";
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) grid << (c < 8 ? "500" : "-10") << (c < 15 ? ' ' : '\n');
    write_file(dir / "relief.grd", grid.str());
    const Outcome r = crustdens(inputs() + " --density topo --upper-boundary grid --grid " +
                                (dir / "relief.grd").string() + " --memory-limit " + GetParam().limit);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    // Under the too small limit the message must be all of standard error, and the output file
    // must not exist.
    if (GetParam().status == 3) {
        EXPECT_EQ(r.err, "ASCII Grid is too big to fit in memory - program will be terminated\n");
        EXPECT_FALSE(fs::exists(dir / "bnd_topo_out.dat"));
    } else {
        // Two cells, unlike in GridInfoAndGridRun: the relief falls from 500 at longitude 0.933 to
        // -10 at 1.067 and crosses zero near 1.064. A narrow strip of the eastern cell therefore
        // still rises above sea level.
        EXPECT_NE(r.out.find("cells written: 2"), std::string::npos) << r.out;
    }
}

// 1024 is the exact fit and 1023 one byte short, so the two together pin the limit down as
// inclusive.
INSTANTIATE_TEST_SUITE_P(Sizes, MemoryLimit,
                         ::testing::Values(MemoryLimitCase{"1K", 0}, MemoryLimitCase{"1kb", 0},
                                           MemoryLimitCase{"1024", 0}, MemoryLimitCase{"1023", 3},
                                           MemoryLimitCase{"1G", 0}),
                         [](const ::testing::TestParamInfo<MemoryLimitCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so a limit written with a point or a sign would need another
                             // name here.
                             return "limit_" + std::string(info.param.limit);
                         });

// A file that is no grid: the message a run gives, on standard error.
TEST_F(CommandLine, GridInfoOnATextFileSaysSo) {
    const Outcome r = crustdens("grid-info " + (dir / "bnd.dat").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The relief grid \"" + (dir / "bnd.dat").string() + "\" could not be loaded\n");
    EXPECT_EQ(r.out, "");
}

// Runs without --boundaries and --densities: the CRUST1.0 model, found and
// converted in memory.

const fs::path source_model = CRUSTDENS_DATA;

// Runs the program on the built-in model in a controlled setting. Two things share one name:
// source_model comes from the macro CRUSTDENS_DATA, fixed when the test is built, while the tests
// set or clear the environment variable CRUSTDENS_DATA for each run.
class BuiltinModel : public CommandLine {
protected:
    // The program finds itself by its real path: the scratch folder by its
    // own real path too, so that the paths in the messages can be compared.
    void SetUp() override {
        // GoogleTest calls only the overriding SetUp, so the fixture's input files have to be
        // asked for here.
        CommandLine::SetUp();
        home = fs::canonical(dir);
    }

    // Runs `program` in the scratch folder with CRUSTDENS_DATA set to `data`
    // (unset when empty).
    Outcome run(const fs::path& program, const std::string& data, const std::string& arguments) {
        // Clearing the variable with env -u matters as much as setting it: a value inherited from
        // the caller's environment would otherwise decide where the model is found.
        const std::string variable = data.empty() ? "env -u CRUSTDENS_DATA" : "env CRUSTDENS_DATA='" + data + "'";
        // Default outputs of the built-in model go to the current folder, so the run starts in the
        // scratch folder. The appended redirections are opened after the cd, which works because
        // the scratch path is absolute.
        return execute("cd '" + home.string() + "' && " + variable + " '" + program.string() + "' " + arguments);
    }

    fs::path home;

    // A folder with copies of the model files (`rho_lines` > 0: the density
    // file cut after that many lines; < 0: no density file).
    fs::path model_copy(const std::string& name, int rho_lines = 0) {
        // copy_file with its default options fails on an existing file, so one test can use each
        // name only once.
        const fs::path folder = home / name;
        fs::create_directories(folder);
        fs::copy_file(source_model / "crust1.bnds", folder / "crust1.bnds");
        if (rho_lines == 0) fs::copy_file(source_model / "crust1.rho", folder / "crust1.rho");
        if (rho_lines > 0) {
            std::istringstream in(read_file(source_model / "crust1.rho"));
            std::string text, line;
            // getline drops the newline, and it is put back so that the cut file still ends in a
            // whole line. Fewer lines in the source would end the loop early.
            for (int n = 0; n < rho_lines && std::getline(in, line); ++n) text += line + '\n';
            write_file(folder / "crust1.rho", text);
        }
        return folder;
    }
};

// The parameter is the value given to --density, and it is also the middle part of the default
// output name.
class BuiltinModelResults : public BuiltinModel, public ::testing::WithParamInterface<const char*> {};

// The same printed results and the same output bytes as a run over the files
// that crustdens-prepare writes from the same model.
TEST_P(BuiltinModelResults, AreThoseOfTheRunOverThePreparedFiles) {
    const std::string density = GetParam();
    const bool crust = density == "crust";
    const fs::path prepared = home / "prepared";
    fs::create_directories(prepared);
    const Outcome prepare = execute(std::string(CRUSTDENS_PREPARE) + " --bnds " + (source_model / "crust1.bnds").string() +
                                    " --rho " + (source_model / "crust1.rho").string() + " --boundaries-out " +
                                    (prepared / "bnd.dat").string() + " --densities-out " + (prepared / "rho.dat").string());
    ASSERT_EQ(prepare.status, 0) << prepare.err;
    const std::string options = "--density " + density + " --upper-boundary bottom-water";
    // The reference run writes to named files in its own folder. The second run uses the default
    // names in the scratch folder, so neither can overwrite the other's output. --volume-output is
    // added for crust only, as a topo run refuses it.
    const Outcome files = crustdens("--boundaries " + (prepared / "bnd.dat").string() + " --densities " +
                                    (prepared / "rho.dat").string() + " " + options + " --output " +
                                    (prepared / "out.dat").string() +
                                    (crust ? " --volume-output " + (prepared / "vol.dat").string() : std::string()));
    ASSERT_EQ(files.status, 0) << files.err;

    // With the variable unset and the program in its build folder, the model is found in the
    // source tree.
    const Outcome builtin = run(CRUSTDENS_BINARY, "", options);
    ASSERT_EQ(builtin.status, 0) << builtin.err;
    // One line pair for every one degree cell of the globe: 360 x 180 = 64800.
    EXPECT_NE(builtin.out.find("Line pairs read: 64800, cells written: "), std::string::npos) << builtin.out;
    EXPECT_EQ(builtin.out, files.out);
    // The built-in run may add exactly one line, which names the model's folder; after it the two
    // runs must print the same messages.
    EXPECT_EQ(builtin.err, "Using the CRUST1.0 model in " + source_model.string() + "\n" + files.err);
    // The outputs, in the current folder, named as for crust1.bnds and crust1.rho.
    const std::string data = read_file(home / ("crust1_" + density + "_out.dat"));
    // A topo run writes 19017 cells, and 58 is the length of the topo header line with its
    // newline, 15 + 16 + 13 + 13 + 1. The bound keeps two missing or nearly empty files from
    // passing as equal.
    EXPECT_GT(data.size(), 19017u * 58);
    // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both files, each more
    // than a megabyte, when they differ.
    EXPECT_TRUE(data == read_file(prepared / "out.dat"));
    // Present after a crust run and absent after a topo run.
    EXPECT_EQ(fs::exists(home / "crust1_volume_area.dat"), crust);
    if (crust) {
        EXPECT_TRUE(read_file(home / "crust1_volume_area.dat") == read_file(prepared / "vol.dat"));
    }
}

INSTANTIATE_TEST_SUITE_P(DensityTypes, BuiltinModelResults, ::testing::Values("topo", "crust"));

// Where the model is looked for: CRUSTDENS_DATA, then share/crustdens beside
// the program's bin folder, then (for a program in its build folder only) the
// source tree; and what a run says when none holds it.
struct LookupCase {
    const char* name;
    bool installed;      // a copy of the program in DIR/prefix/bin, instead of the one in the build folder
    bool model_beside;   // DIR/prefix/share/crustdens holds the model
    // A keyword rather than a path: the test makes the folder it stands for and passes that
    // folder's path on.
    const char* data;    // CRUSTDENS_DATA: "" unset, "model", "empty" (a folder without it), "half", "short"
    int status;
    std::vector<std::string> err;  // lines of standard error; DIR, SOURCE stand for the folders
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

class ModelLookup : public BuiltinModel, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(ModelLookup, TakesTheFirstPlaceThatHoldsTheModel) {
    const LookupCase& c = GetParam();
    fs::path program = CRUSTDENS_BINARY;
    // The program searches relative to its own real path. A copy under prefix/bin therefore looks
    // in prefix/share/crustdens, and it no longer counts as a program in its build folder, which
    // takes the source tree out of the search.
    if (c.installed) {
        fs::create_directories(home / "prefix/bin");
        fs::copy_file(program, home / "prefix/bin/crustdens");
        program = home / "prefix/bin/crustdens";
    }
    if (c.model_beside) model_copy("prefix/share/crustdens");
    // From keyword to folder: "half" passes -1 and gets no density file, and "short" passes 10 and
    // gets one cut after ten lines. An empty string matches no branch and leaves the variable
    // unset.
    std::string data = c.data;
    if (data == "model") {
        data = model_copy("data").string();
    } else if (data == "empty") {
        fs::create_directories(home / "empty");
        data = (home / "empty").string();
    } else if (data == "half") {
        data = model_copy("half", -1).string();
    } else if (data == "short") {
        data = model_copy("short", 10).string();
    }

    const Outcome r = run(program, data, "--density topo --upper-boundary bottom-water");
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string expected;
    for (const std::string& line : c.err) expected += line + "\n";
    // The folders are filled in at run time, as in the Usage tests. The result is compared with
    // the whole of standard error, so both the order of the places searched and the absence of
    // other lines are checked.
    expected = std::regex_replace(expected, std::regex("DIR"), home.string());
    expected = std::regex_replace(expected, std::regex("SOURCE"), source_model.string());
    EXPECT_EQ(r.err, expected);
    // The default output file must exist exactly when the run succeeds.
    EXPECT_EQ(r.status == 0, fs::exists(home / "crust1_topo_out.dat"));
    if (r.status == 0) {
        EXPECT_NE(r.out.find("cells written: 19017"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out, "");
    }
}

const char* const not_found = "The built-in CRUST1.0 model (crust1.bnds and crust1.rho) was not found. Looked in:";
const char* const what_to_do =
    "Set CRUSTDENS_DATA to the folder that holds both files, install crustdens (its model goes to share/crustdens "
    "beside the bin folder), or give --boundaries and --densities.";
const char* const calculated = "Volume weighted average density calculated";

// A folder that lacks one of the files is passed over and the search goes on. A folder with both
// files is taken even if one is damaged: "short" ends the run with status 1 although a complete
// model lies beside the program. Falling back there would hide the damage from the user, who set
// the variable on purpose.
INSTANTIATE_TEST_SUITE_P(
    Places, ModelLookup,
    ::testing::Values(
        LookupCase{"variable_before_beside_the_program", true, true, "model", 0,
                   {"Using the CRUST1.0 model in DIR/data", calculated}},
        LookupCase{"beside_the_program", true, true, "", 0,
                   {"Using the CRUST1.0 model in DIR/prefix/share/crustdens", calculated}},
        LookupCase{"variable_without_the_model_is_passed_over", true, true, "empty", 0,
                   {"Using the CRUST1.0 model in DIR/prefix/share/crustdens", calculated}},
        LookupCase{"source_tree_for_a_program_in_its_build_folder", false, false, "empty", 0,
                   {"Using the CRUST1.0 model in SOURCE", calculated}},
        LookupCase{"nowhere", true, false, "", 1,
                   {not_found, "  CRUSTDENS_DATA: not set",
                    "  DIR/prefix/share/crustdens (beside the program): no such folder", what_to_do}},
        LookupCase{"half_a_model_is_none", true, false, "half", 1,
                   {not_found, "  DIR/half (CRUSTDENS_DATA): no crust1.rho",
                    "  DIR/prefix/share/crustdens (beside the program): no such folder", what_to_do}},
        LookupCase{"damaged_model", true, true, "short", 1,
                   {"The built-in CRUST1.0 model cannot be used: DIR/short/crust1.rho: 64800 lines expected, the "
                    "file ends after line 10"}}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// An output that names a model file is refused like one that names an input
// file, and the model file keeps its bytes.
TEST_F(BuiltinModel, OutputsNeverOverwriteTheModelFiles) {
    // A copy, so that a program that did overwrite its model would not harm the source tree.
    const fs::path model = model_copy("data");
    struct Case {
        std::string arguments;
        std::string message;
    };
    // The messages call the model's files boundary file and density file, the same words as for
    // files given with options. One case tries the data output and the other the volume output.
    const Case cases[] = {
        {"--density topo --upper-boundary bottom-water --output " + (model / "crust1.bnds").string(),
         "The output data file \"" + (model / "crust1.bnds").string() + "\" is the same file as the boundary file"},
        {"--density crust --upper-boundary bottom-water --volume-output " + (model / "crust1.rho").string(),
         "The volume output data file \"" + (model / "crust1.rho").string() + "\" is the same file as the density file"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(CRUSTDENS_BINARY, model.string(), c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Compared with the untouched originals in the source tree, as a refusal with the right
    // message alone would not show that the bytes were kept.
    EXPECT_TRUE(read_file(model / "crust1.bnds") == read_file(source_model / "crust1.bnds"));
    EXPECT_TRUE(read_file(model / "crust1.rho") == read_file(source_model / "crust1.rho"));
    EXPECT_FALSE(fs::exists(home / "crust1_topo_out.dat"));
    EXPECT_FALSE(fs::exists(home / "crust1_crust_out.dat"));
}

TEST_F(CommandLine, CellsOutsideTheGridAreCountedAndTheLegacyWindowKeepsThem) {
    // The grid covers the cell (0.5, 0.5) only; (1.5, 0.5) lies outside it.
    std::ostringstream grid;
    // 5 x 5 nodes over one degree, 0.25 degrees apart and flat at 500.
    grid << "DSAA\n5 5\n0 1\n0 1\n500 500\n";
    for (int r = 0; r < 5; ++r) grid << "500 500 500 500 500\n";
    write_file(dir / "relief.grd", grid.str());
    const std::string run = inputs() + " --density crust --upper-boundary grid --grid " +
                            (dir / "relief.grd").string() + " --volume-output " + (dir / "vol.dat").string();
    // By default the uncovered cell is left out of the output and counted in a line of the
    // summary.
    const Outcome whole = crustdens(run);
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("cells written: 1,"), std::string::npos) << whole.out;
    EXPECT_NE(whole.out.find("\ncells not covered by the grid: 1\n"), std::string::npos) << whole.out;
    // With the option both cells are written from the same grid, and the line about uncovered
    // cells disappears.
    const Outcome legacy = crustdens(run + " --legacy-window");
    EXPECT_EQ(legacy.status, 0) << legacy.err;
    EXPECT_NE(legacy.out.find("cells written: 2,"), std::string::npos) << legacy.out;
    EXPECT_EQ(legacy.out.find("not covered"), std::string::npos) << legacy.out;
    const Outcome help = crustdens("--help");
    EXPECT_NE(help.out.find("--legacy-window"), std::string::npos);
    EXPECT_NE(help.out.find("east and north"), std::string::npos);
}

// The real ETOPO relief grids of Debian's ferret-datasets: global,
// pixel-registered, stored from 20 degrees east, one with the seam column
// repeated.  grid-info describes the file as stored; a run over the
// built-in model covers every cell, for etopo20 the northernmost row too,
// although its latitudes step by 0.3333333 degrees as stored and its last
// pixel ends 2e-5 degrees short of the pole.
struct EtopoCase {
    // The file name within the data folder. The other fields are text, since they are compared
    // with printed lines.
    const char* file;
    const char* nx;
    const char* global;
    const char* not_covered;
};

class EtopoGrid : public BuiltinModel, public ::testing::WithParamInterface<EtopoCase> {};

TEST_P(EtopoGrid, GridInfoDescribesItAndTheRunCoversEveryCell) {
    const fs::path grid = fs::path("/usr/share/ferret-vis/data") / GetParam().file;
    // The data come from a system package, so a machine without them skips the case instead of
    // failing it.
    if (!fs::exists(grid)) GTEST_SKIP() << grid << " is not installed (Debian's ferret-datasets)";
    const Outcome info = crustdens("grid-info " + grid.string());
    ASSERT_EQ(info.status, 0) << info.err;
    // Each fact ends in its newline, so "nx: 360" cannot be satisfied by a longer number that
    // begins with the same digits.
    for (const std::string& fact :
         {std::string("format: netCDF grid\n"), std::string("nx: ") + GetParam().nx + "\n",
          std::string("file_format: netCDF classic\n"), std::string("variable: ROSE\n"),
          std::string("data_type: float32\n"), std::string("scale_factor: 1\nadd_offset: 0\n"),
          std::string("fill_value: -9.999999790214768e+33\n"), std::string("units: METERS\n"),
          std::string("registration: pixel\n"), std::string("longitudes: other\n"),
          std::string("global: ") + GetParam().global + "\n"}) {
        EXPECT_NE(info.out.find(fact), std::string::npos) << fact << " in\n" << info.out;
    }
    const Outcome topo = run(CRUSTDENS_BINARY, source_model.string(),
                             "--density topo --upper-boundary grid --grid " + grid.string() + " --threads 2");
    ASSERT_EQ(topo.status, 0) << topo.err;
    EXPECT_NE(topo.out.find("Line pairs read: 64800,"), std::string::npos) << topo.out;
    EXPECT_NE(topo.out.find(std::string("\ncells not covered by the grid: ") + GetParam().not_covered + "\n"),
              std::string::npos)
        << topo.out;
    // The land masses' density lies between those of sediments and of the
    // upper crust.
    const std::smatch m = [&] {
        // The match holds positions in topo.out rather than copies of the text, so that string has
        // to stay alive and unchanged until the number is read.
        std::smatch found;
        std::regex_search(topo.out, found, std::regex("Volume weighted density \\[g.cm-3\\]: ([0-9.]+)"));
        return found;
    }();
    // Two entries are the whole match and the bracketed number. A failed search leaves none, and
    // the test ends before it converts anything.
    ASSERT_EQ(m.size(), 2u) << topo.out;
    const double density = std::stod(m[1].str());
    EXPECT_GT(density, 2.3);
    EXPECT_LT(density, 2.6);
}

// At 60 minutes a pixel there are 360 columns; at 20 minutes there are 3 x 360 = 1080, and the
// repeated seam column makes 1081. The test names keep six characters of the file name, etopo6 and
// etopo2, which drops the point that GoogleTest does not allow.
INSTANTIATE_TEST_SUITE_P(FerretDatasets, EtopoGrid,
                         ::testing::Values(EtopoCase{"etopo60.cdf", "360", "yes", "0"},
                                           EtopoCase{"etopo20.cdf", "1081", "yes (seam column repeated)", "0"}),
                         [](const auto& info) { return std::string(info.param.file).substr(0, 6); });

// "--grid FILE?VAR" reads variable VAR of a netCDF file; a variable asked of
// another format, or one the file does not have, is refused.
TEST_F(CommandLine, GridVariableIsChosenAfterAQuestionMark) {
    if (std::system("command -v ncgen > /dev/null 2>&1") != 0) GTEST_SKIP() << "ncgen is not installed";
    // Two variables on one grid of 5 x 3 nodes that covers both cells: "high" is 900 everywhere
    // and "low" is 100. The volumes therefore tell which one was read.
    write_file(dir / "two.cdl",
               "netcdf two {\ndimensions:\n  lon = 5 ;\n  lat = 3 ;\nvariables:\n"
               "  double lon(lon) ;\n    lon:units = \"degrees_east\" ;\n"
               "  double lat(lat) ;\n    lat:units = \"degrees_north\" ;\n"
               "  float high(lat, lon) ;\n  float low(lat, lon) ;\n"
               "data:\n  lon = 0, 0.5, 1, 1.5, 2 ;\n  lat = 0, 0.5, 1 ;\n"
               "  high = 900, 900, 900, 900, 900, 900, 900, 900, 900, 900, 900, 900, 900, 900, 900 ;\n"
               "  low = 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100 ;\n}\n");
    const std::string nc = (dir / "two.nc").string();
    ASSERT_EQ(execute("ncgen -b -k classic -o '" + nc + "' '" + (dir / "two.cdl").string() + "'").status, 0);
    auto volumes = [&](const std::string& grid) {
        // The quotes keep the shell from taking the question mark as a wildcard. Every call
        // overwrites vol.dat, and because the name is given, the default volume file is never
        // created here; the last check of this test relies on that.
        const Outcome r = crustdens(inputs() + " --density crust --upper-boundary grid --grid '" + grid +
                                    "' --volume-output " + (dir / "vol.dat").string());
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(dir / "vol.dat");
    };
    // Without a question mark the first grid variable of the file is used, so the result must
    // equal that of "high" and differ from that of "low".
    const std::string first = volumes(nc);
    EXPECT_EQ(volumes(nc + "?high"), first);
    EXPECT_NE(volumes(nc + "?low"), first);

    const Outcome info = crustdens("grid-info '" + nc + "?low'");
    // The chosen variable is reported apart from the list of all variables, which keeps the order
    // of the file.
    EXPECT_NE(info.out.find("variable: low\nvariables: high, low\n"), std::string::npos) << info.out;

    const Outcome missing = crustdens(inputs() + " --density crust --upper-boundary grid --grid '" + nc + "?deep'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Grid file " + nc + " cannot be used: it has no grid variable deep"),
              std::string::npos)
        << missing.err;

    std::ostringstream grid;
    // A valid text grid over the same area, so the only ground for refusing it is the variable
    // asked for. The first message names the bare file, the second the whole argument with its
    // question mark.
    grid << "DSAA\n5 3\n0 2\n0 1\n900 900\n";
    for (int r = 0; r < 3; ++r) grid << "900 900 900 900 900\n";
    write_file(dir / "relief.grd", grid.str());
    const std::string text = (dir / "relief.grd").string();
    const Outcome refused = crustdens(inputs() + " --density crust --upper-boundary grid --grid '" + text + "?high'");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Grid file " + text +
                               " cannot be used: it is a Surfer ASCII grid, which has no variable high to choose "
                               "(FILE?VAR chooses a netCDF variable)\nThe relief grid \"" + text +
                               "?high\" could not be loaded\n");
    // Neither refused run named a volume file, so the default name is where their output would
    // have appeared.
    EXPECT_FALSE(fs::exists(dir / "crust1_volume_area.dat"));
}

// A grid file that cannot be opened: the message of each of the five formats
// that have always reported it, whatever other formats are read.
TEST_F(CommandLine, UnopenableGridIsReportedOnceWithTheReason) {
    const std::string missing = (dir / "missing.grd").string();
    const Outcome r = crustdens(inputs() + " --density crust --upper-boundary grid --grid " + missing);
    EXPECT_EQ(r.status, 1);
    // All of standard error is compared, so a second report of the same missing file, from another
    // format's attempt to open it, would fail the test.
    EXPECT_EQ(r.err, "Error by opening file " + missing + ": No such file or directory\nThe relief grid \"" + missing +
                         "\" could not be loaded\n");
}

}  // namespace
