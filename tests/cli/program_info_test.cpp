// --version and --help of the three programs, answered without a display, and
// the man pages the build makes from them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using crustdens::test_support::read_file;
using crustdens::test_support::ScratchDir;

struct Program {
    const char* name;
    const char* path;
    const char* usage;  // how its --help starts the usage line
    friend void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }
};

std::vector<Program> programs() {
    std::vector<Program> list = {{"crustdens", CRUSTDENS_BINARY, "Usage: crustdens [OPTIONS]"},
                                 {"crustdens-prepare", CRUSTDENS_PREPARE_BINARY, "Usage: crustdens-prepare [OPTIONS]"}};
#ifdef CRUSTDENS_GUI_BINARY
    list.push_back({"crustdens-gui", CRUSTDENS_GUI_BINARY, "Usage: crustdens-gui [options]"});
#endif
    return list;
}

struct Answer {
    int status;
    std::string out;
};

// Runs a program with one argument where no window system can be reached: no
// X or Wayland display, and Qt told to use X, so that a program that opened
// a window connection would fail.
Answer ask(const Program& program, const std::string& argument, const fs::path& dir) {
    const fs::path out = dir / "stdout";
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '") +
                                program.path + "' " + argument + " >'" + out.string() + "' 2>/dev/null";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out)};
}

class ProgramInfo : public ::testing::TestWithParam<Program> {
protected:
    ScratchDir scratch{"crustdens_info"};
};

TEST_P(ProgramInfo, VersionIsTheProjectVersion) {
    const Answer a = ask(GetParam(), "--version", scratch.path());
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, std::string(GetParam().name) + " " + CRUSTDENS_VERSION + "\n");
}

TEST_P(ProgramInfo, HelpNamesTheProgramAndItsVersionOption) {
    const Answer a = ask(GetParam(), "--help", scratch.path());
    EXPECT_EQ(a.status, 0);
    EXPECT_NE(a.out.find(GetParam().usage), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("--version"), std::string::npos) << a.out;
}

#ifdef CRUSTDENS_MAN_DIR
// help2man reads the version from --version and the options from --help.
TEST_P(ProgramInfo, ManPageCarriesNameVersionAndOptions) {
    const std::string page = read_file(fs::path(CRUSTDENS_MAN_DIR) / (std::string(GetParam().name) + ".1"));
    std::string upper = GetParam().name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(page.find(".TH " + upper + " \"1\""), std::string::npos) << page;
    EXPECT_NE(page.find(std::string("\"") + GetParam().name + " " + CRUSTDENS_VERSION + "\""), std::string::npos)
        << page;
    EXPECT_NE(page.find("\\-\\-version"), std::string::npos) << page;
    EXPECT_TRUE(fs::exists(fs::path(CRUSTDENS_MAN_DIR) / (std::string(GetParam().name) + ".1.gz")));
}
#endif

#ifdef CRUSTDENS_MAN_DIR
// The command's page lists its options in the synopsis and shows runs.
TEST(ManPage, CrustdensHasASynopsisOfItsOptionsAndExamples) {
    const std::string page = read_file(fs::path(CRUSTDENS_MAN_DIR) / "crustdens.1");
    const std::size_t synopsis = page.find(".SH SYNOPSIS\n");
    const std::size_t description = page.find(".SH DESCRIPTION\n");
    ASSERT_NE(synopsis, std::string::npos) << page;
    ASSERT_LT(synopsis, description);
    const std::string listed = page.substr(synopsis, description - synopsis);
    for (const char* option : {"\\-\\-density\\fR", "\\-\\-upper\\-boundary", "\\-\\-region", "\\-\\-density\\-unit",
                               "\\-\\-netcdf\\-output", "grid\\-info"}) {
        EXPECT_NE(listed.find(option), std::string::npos) << option << " in\n" << listed;
    }
    const std::size_t examples = page.find(".SH EXAMPLES\n");
    ASSERT_NE(examples, std::string::npos) << page;
    const std::string shown = page.substr(examples);
    for (const char* run : {"\\-\\-region 170/190/\\-60/\\-30", "\\-\\-model crust1.nc", "\\-\\-grid etopo1_bed.grd",
                            "\\-\\-netcdf\\-output crust.nc", "\\-\\-density topo \\-\\-upper\\-boundary bottom\\-water"}) {
        EXPECT_NE(shown.find(run), std::string::npos) << run;
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Programs, ProgramInfo, ::testing::ValuesIn(programs()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
});

}  // namespace
