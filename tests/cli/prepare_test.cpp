// crustdens-prepare end to end: the bundled CRUST1.0 files convert, and
// inputs that are not what their options say are refused before anything
// is written.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using crustdens::test_support::read_file;
using crustdens::test_support::ScratchDir;
using crustdens::test_support::write_file;

// The directory comes from the build. Tests read the model files here and put changed copies in
// their scratch directory.
const fs::path model_dir = CRUSTDENS_DATA;

// What one run left behind. A status of -1 means that the shell did not exit normally, so no exit
// code exists.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Googletest builds a new fixture object for each test, so every test starts with a scratch
// directory of its own.
class Prepare : public ::testing::Test {
protected:
    // Runs the program through the shell, which splits arguments into separate options, and waits
    // for it to end. Both streams go to files that the next call in the same test overwrites.
    Outcome prepare(const std::string& arguments) {
        const std::string command = std::string(CRUSTDENS_PREPARE) + " " + arguments + " >" +
                                    (dir / "stdout").string() + " 2>" + (dir / "stderr").string();
        const int raw = std::system(command.c_str());
        // std::system returns a wait status, not the exit code, so it has to be unpacked before it
        // is compared with 1 or 2.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "stdout"), read_file(dir / "stderr")};
    }

    // Starts with a blank so that it can be appended directly to other options. The tests look for
    // these same two file names to see whether anything was written.
    std::string outputs() const {
        return " --boundaries-out " + (dir / "bnd.dat").string() + " --densities-out " + (dir / "rho.dat").string();
    }

    ScratchDir scratch{"crustdens_prepare"};
    // Refers into scratch, so it has to be declared after it: members are initialized in the order
    // of their declaration.
    const fs::path& dir = scratch.path();
};

// Counts newlines, so a last line without one would be missed. The 64800 expected from it is 360 *
// 180, one line per one-degree cell.
std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(Prepare, ConvertsTheBundledModel) {
    const Outcome r = prepare("--bnds " + (model_dir / "crust1.bnds").string() + " --rho " +
                              (model_dir / "crust1.rho").string() + outputs() + " --under-moho-thickness 12.5");
    // Stops here on failure, since the output files read next might not exist.
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bnd = read_file(dir / "bnd.dat");
    const std::string rho = read_file(dir / "rho.dat");
    EXPECT_EQ(line_count(bnd), 64800u);
    EXPECT_EQ(line_count(rho), 64800u);
    // The first cell, 179.5 W 89.5 N: kilometres as metres, the bottom under
    // the Moho 12.5 km below it.
    EXPECT_EQ(bnd.substr(0, bnd.find('\n')), "-179.5 89.5 0 -3690 -3690 -4990 -4990 -4990 -5670 -7150 -11750 -24250");
    // The densities keep their text, down to "0.00" for an absent layer. There are nine of them
    // against ten depths, because the added bottom, -11750 - 12500 = -24250, closes the last
    // layer.
    EXPECT_EQ(rho.substr(0, rho.find('\n')), "-179.5 89.5 1.02 0.92 1.93 0.00 0.00 2.55 2.85 3.05 3.34");
}

// Inputs that are not what their options say: a message that names the
// file (and the line) and the problem, and no output file.
struct RefusalCase {
    // Becomes part of the test's name, so it may hold letters, digits and underscores but no
    // blanks or hyphens.
    const char* name;
    std::string bnds;  // model file names, or a file made by `edit` from crust1.bnds
    std::string rho;
    // Further options, with a leading blank because they are appended straight after outputs().
    std::string extra;
    // In the table below, 1 stands with unusable file contents and 2 with an unusable option
    // value.
    int status;
    // BNDS and RHO stand for the paths of the two inputs, which are not known until the test runs.
    std::string message;
};

// Googletest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class PrepareRefuses : public Prepare, public ::testing::WithParamInterface<RefusalCase> {};

// A copy of a model file with line `line` replaced (0: none), cut after
// `keep` lines (0: all).
fs::path edited(const fs::path& dir, const std::string& model, int line, const std::string& text, int keep) {
    std::istringstream in(read_file(model_dir / model));
    std::string result;
    std::string current;
    for (int n = 1; std::getline(in, current) && (keep == 0 || n <= keep); ++n) {
        result += (n == line ? text : current) + '\n';
    }
    // The name depends on the model alone, so a second edit of the same model in one test would
    // overwrite the first.
    const fs::path path = dir / ("edited_" + model);
    write_file(path, result);
    return path;
}

TEST_P(PrepareRefuses, NamesTheProblemAndWritesNothing) {
    const RefusalCase& c = GetParam();
    auto input = [&](const std::string& recipe) {
        if (recipe == "crust1.bnds" || recipe == "crust1.rho") return (model_dir / recipe).string();
        // "short:<model>:<lines>" or "line:<model>:<number>:<text>"
        std::istringstream parts(recipe);
        std::string kind, model, number, text;
        std::getline(parts, kind, ':');
        std::getline(parts, model, ':');
        std::getline(parts, number, ':');
        // Reads up to the end of the line and not to a colon, so the replacement text is taken
        // whole.
        std::getline(parts, text);
        if (kind == "short") return edited(dir, model, 0, "", std::stoi(number)).string();
        return edited(dir, model, std::stoi(number), text, 0).string();
    };
    const std::string bnds = input(c.bnds);
    const std::string rho = input(c.rho);
    const Outcome r = prepare("--bnds " + bnds + " --rho " + rho + outputs() + c.extra);
    EXPECT_EQ(r.status, c.status);
    std::string message = c.message;
    // Puts the real paths into the expected message. The match is case-sensitive, so the option
    // names --bnds and --rho in it stay as they are.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"BNDS", bnds}, {"RHO", rho}}) {
        for (auto at = message.find(key); at != std::string::npos; at = message.find(key)) {
            message.replace(at, key.size(), value);
        }
    }
    // Searches for the message as a part of stderr, so text around it does not matter.
    EXPECT_NE(r.err.find(message), std::string::npos) << message << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir / "bnd.dat"));
    EXPECT_FALSE(fs::exists(dir / "rho.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PrepareRefuses,
    ::testing::Values(
        RefusalCase{"swapped", "crust1.rho", "crust1.bnds", "", 1,
                    "--bnds and --rho are swapped: BNDS holds densities and RHO boundary depths"},
        RefusalCase{"densities_as_boundaries", "crust1.rho", "crust1.rho", "", 1,
                    "BNDS: line 1: boundary 3 (1.93 km) lies above boundary 2 (0.92 km)"},
        RefusalCase{"boundaries_as_densities", "crust1.bnds", "crust1.bnds", "", 1,
                    "RHO: line 1: density 2 \"-3.69\" is outside 0 to 5 g/cm3"},
        RefusalCase{"negative_thickness", "crust1.bnds", "crust1.rho", " --under-moho-thickness -5", 2,
                    "--under-moho-thickness: a thickness must not be negative: -5"},
        RefusalCase{"thickness_not_finite", "crust1.bnds", "crust1.rho", " --under-moho-thickness inf", 2,
                    "--under-moho-thickness: not a number of km: inf"},
        RefusalCase{"short_boundary_file", "short:crust1.bnds:100", "crust1.rho", "", 1,
                    "BNDS: 64800 lines expected, the file ends after line 100"},
        RefusalCase{"short_density_file", "crust1.bnds", "short:crust1.rho:64799", "", 1,
                    "RHO: 64800 lines expected, the file ends after line 64799"},
        RefusalCase{"word_in_a_boundary_line", "line:crust1.bnds:500:0.00 -3.69 abc -4.99 -4.99 -4.99 -5.67 -7.15 -11.75",
                    "crust1.rho", "", 1, "BNDS: line 500: boundary 3 \"abc\" is not a depth in km"},
        RefusalCase{"eight_boundaries", "line:crust1.bnds:64800:0.00 -3.69 -3.69 -4.99 -4.99 -4.99 -5.67 -7.15",
                    "crust1.rho", "", 1, "BNDS: line 64800: nine boundary depths in km expected, found 8 fields"},
        RefusalCase{"densities_in_kg_per_cubic_metre", "crust1.bnds",
                    "line:crust1.rho:7:1020 920 1930 0 0 2550 2850 3050 3340", "", 1,
                    "RHO: line 7: density 1 \"1020\" is outside 0 to 5 g/cm3"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The boundary input is given the very path that outputs() names for the boundary output, so
// writing would destroy the input.
TEST_F(Prepare, OutputThatNamesAnInputIsRefused) {
    const std::string model = read_file(model_dir / "crust1.bnds");
    write_file(dir / "bnd.dat", model);
    const Outcome r = prepare("--bnds " + (dir / "bnd.dat").string() + " --rho " +
                              (model_dir / "crust1.rho").string() + outputs());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("The boundary output file \"" + (dir / "bnd.dat").string() +
                         "\" is the same file as the boundary file"),
              std::string::npos)
        << r.err;
    // The exit code alone would not show a file truncated before the refusal, so the contents are
    // compared with the copy kept in memory.
    EXPECT_EQ(read_file(dir / "bnd.dat"), model);
    EXPECT_FALSE(fs::exists(dir / "rho.dat"));
}

}  // namespace
