// crustdens stopped by a signal in the middle of a run: SIGINT and SIGTERM
// cancel it (message, status 130 / 143, every earlier output as it was, no
// temporary file); after SIGKILL, which leaves its temporary files, the next
// run into the same files removes them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using crustdens::test_support::read_file;
using crustdens::test_support::ScratchDir;
using crustdens::test_support::write_file;

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> names = listing(folder);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) {
                                   return name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0;
                               }),
                names.end());
    return names;
}

class SignalledRun : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "crust1_crust_out.dat", "earlier data\n");
        write_file(dir / "crust1_volume_area.dat", "earlier volumes\n");
        write_file(dir / "grid.nc", "earlier grid\n");
    }

    // Starts a run of the built-in model in the scratch folder, its standard
    // error into a file there.
    pid_t start() {
        const pid_t child = fork();
        if (child != 0) return child;
        if (::chdir(dir.c_str()) != 0) _exit(100);
        const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = ::open("/dev/null", O_WRONLY);
        if (err < 0 || out < 0) _exit(101);
        ::dup2(err, STDERR_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::setenv("CRUSTDENS_DATA", CRUSTDENS_DATA, 1);
        ::execl(CRUSTDENS_BINARY, CRUSTDENS_BINARY, "--density", "crust", "--upper-boundary", "bottom-water",
                "--threads", "1", "--netcdf-output", "grid.nc", static_cast<char*>(nullptr));
        _exit(102);
    }

    std::string errors() const { return read_file(dir / "stderr.txt"); }

    // Waits until the run is among its cells: its temporary data file holds
    // more than `bytes` bytes.  False when the run ended first.
    bool wait_for_cells(pid_t child, std::uintmax_t bytes) {
        for (int tries = 0; tries < 20000; ++tries) {
            for (const std::string& name : temporaries(dir)) {
                std::error_code error;
                if (name.rfind(".crust1_crust_out.dat.", 0) == 0 && fs::file_size(dir / name, error) > bytes && !error)
                    return true;
            }
            if (::waitpid(child, nullptr, WNOHANG) == child) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    void expect_earlier_outputs() {
        EXPECT_EQ(read_file(dir / "crust1_crust_out.dat"), "earlier data\n");
        EXPECT_EQ(read_file(dir / "crust1_volume_area.dat"), "earlier volumes\n");
        EXPECT_EQ(read_file(dir / "grid.nc"), "earlier grid\n");
    }

    ScratchDir scratch{"crustdens_signals"};
    const fs::path& dir = scratch.path();
};

struct SignalCase {
    const char* name;
    int signal_number;
    std::uintmax_t bytes;  // of the temporary data file when the signal is sent
    int status;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class CancellingSignal : public SignalledRun, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(CancellingSignal, CancelsTheRunAndKeepsTheEarlierOutputs) {
    const SignalCase& c = GetParam();
    const pid_t child = start();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(wait_for_cells(child, c.bytes)) << "the run ended before the signal: " << errors();
    ASSERT_EQ(::kill(child, c.signal_number), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_NE(errors().find("Calculation cancelled\n"), std::string::npos) << errors();
    expect_earlier_outputs();
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CancellingSignal,
    ::testing::Values(SignalCase{"sigint_at_the_first_cells", SIGINT, 0, 130},
                      SignalCase{"sigterm_at_the_first_cells", SIGTERM, 0, 143},
                      SignalCase{"sigint_among_the_cells", SIGINT, 256 * 1024, 130},
                      SignalCase{"sigterm_among_the_cells", SIGTERM, 256 * 1024, 143}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// SIGINT while the relief grid is loaded, before any output is opened: the
// load stops at its next progress report.
TEST_F(SignalledRun, SigintDuringTheGridLoadCancelsTheRun) {
    // A text grid of 5' nodes over the globe (37 MB): a load of a good
    // fraction of a second on one thread.
    {
        const int nx = 4321;
        const int ny = 2161;
        std::ofstream grid(dir / "relief.asc");
        grid << "ncols " << nx << "\nnrows " << ny << "\nxllcenter -180\nyllcenter -90\ncellsize 0.0833333333333\n";
        std::string row;
        for (int c = 0; c < nx; ++c) row += "1200 ";
        row.back() = '\n';
        for (int r = 0; r < ny; ++r) grid << row;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(100);
        const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = ::open("/dev/null", O_WRONLY);
        if (err < 0 || out < 0) _exit(101);
        ::dup2(err, STDERR_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::setenv("CRUSTDENS_DATA", CRUSTDENS_DATA, 1);
        ::execl(CRUSTDENS_BINARY, CRUSTDENS_BINARY, "--density", "topo", "--upper-boundary", "grid", "--grid",
                "relief.asc", "--threads", "1", "--output", "crust1_crust_out.dat", static_cast<char*>(nullptr));
        _exit(102);
    }
    // The load has begun when the program holds the grid file open.
    const fs::path grid = fs::canonical(dir / "relief.asc");
    bool loading = false;
    for (int tries = 0; tries < 20000 && !loading; ++tries) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
            if (fs::read_symlink(entry.path(), error) == grid) loading = true;
        }
        if (!loading) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(loading) << errors();
    ASSERT_EQ(::kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(errors().find("Calculation cancelled\n"), std::string::npos) << errors();
    expect_earlier_outputs();
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// SIGKILL leaves the temporary files; the next run removes those of its
// outputs whose process is gone, and no other.
TEST_F(SignalledRun, NextRunRemovesTheTemporaryFilesOfAKilledRun) {
    const pid_t child = start();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(wait_for_cells(child, 0)) << errors();
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> left = temporaries(dir);
    const std::string killed = std::to_string(child);
    ASSERT_EQ(left.size(), 3u);  // the data and volume files and the netCDF grid
    for (const std::string& name : left) EXPECT_NE(name.find(".crustdens-" + killed + "-"), std::string::npos) << name;
    expect_earlier_outputs();

    // A temporary file of a process that runs (this one) is someone's work
    // in progress and stays.
    const std::string alive = ".grid.nc.crustdens-" + std::to_string(::getpid()) + "-abc123.tmp";
    write_file(dir / alive, "");
    const pid_t second = start();
    ASSERT_GT(second, 0);
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << errors();
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{alive});
    EXPECT_NE(read_file(dir / "crust1_crust_out.dat"), "earlier data\n");
}

}  // namespace
