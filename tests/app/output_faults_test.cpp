// The outputs under failing system calls: every creation, write, close and
// rename of a staged output made to fail in turn.  Each failure
// stops the run (or, for a result grid, fails that output) with a message
// that names the file and the system's reason, every earlier output keeps
// its bytes and no temporary file is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/geotiff_result.hpp"
#include "app/netcdf_result.hpp"
#include "app/run.hpp"
#include "app/staged_file.hpp"
#include "recording_sink.hpp"
#include "scratch_files.hpp"

namespace crustdens {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::RecordingSink;
using test_support::ScratchDir;
using test_support::write_file;

enum class Point { create, write, close, rename };

// The one call that fails: `point` of the temporary file of `name`.
struct Fault {
    Point point = Point::create;
    std::string name;
    int error = 0;
    int fd = -1;  // the temporary file's descriptor, once created
    int failures = 0;
};
Fault fault;

bool names_temporary(const char* path) {
    return fs::path(path).filename().string().rfind("." + fault.name + ".crustdens-", 0) == 0;
}

int failing_open(const char* path, int flags, mode_t mode) {
    if (fault.point == Point::create && names_temporary(path)) {
        ++fault.failures;
        errno = fault.error;
        return -1;
    }
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 && names_temporary(path)) fault.fd = fd;
    return fd;
}

ssize_t failing_write(int fd, const void* data, std::size_t size) {
    if (fault.point == Point::write && fd == fault.fd) {
        ++fault.failures;
        errno = fault.error;
        return -1;
    }
    return ::write(fd, data, size);
}

// A failed close still releases the descriptor, as on Linux.
int failing_close(int fd) {
    const int closed = ::close(fd);
    if (fault.point == Point::close && fd == fault.fd) {
        ++fault.failures;
        errno = fault.error;
        return -1;
    }
    return closed;
}

int failing_rename(const char* from, const char* to) {
    if (fault.point == Point::rename && names_temporary(from)) {
        ++fault.failures;
        errno = fault.error;
        return -1;
    }
    return std::rename(from, to);
}

constexpr FileCalls failing_calls{failing_open, failing_write, failing_close, failing_rename};

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct FaultCase {
    const char* name;
    Point point;
    const char* file;  // "out.dat" or "vol.dat"
    int error;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class TextOutputFault : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        // 300 line pairs: two batches, so that a write fails mid-run.
        std::string bnd;
        std::string rho;
        for (int i = 0; i < 300; ++i) {
            const std::string cell = std::to_string(i % 360 - 180) + ".5 " + std::to_string(i / 360) + ".5 ";
            bnd += cell + "800 800 800 600 400 200 -10000 -20000 -30000 -40000\n";
            rho += cell + "1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n";
        }
        write_file(dir / "bnd.dat", bnd);
        write_file(dir / "rho.dat", rho);
        settings.boundary_path = (dir / "bnd.dat").string();
        settings.density_path = (dir / "rho.dat").string();
        settings.output_path = (dir / "out.dat").string();
        settings.volume_path = (dir / "vol.dat").string();
        settings.upper_boundary = UpperBoundary::bottom_water;
        settings.density_type = DensityType::crust;
    }

    ScratchDir scratch{"crustdens_output_faults"};
    const fs::path& dir = scratch.path();
    RunSettings settings;
    RecordingSink messages;
    double earth_radius = 0;
};

TEST_P(TextOutputFault, StopsTheRunAndKeepsTheEarlierFiles) {
    const FaultCase& c = GetParam();
    write_file(dir / "out.dat", "earlier data\n");
    write_file(dir / "vol.dat", "earlier volumes\n");
    fault = Fault{c.point, c.file, c.error};
    RunResult r;
    {
        const FileCallsOverride calls(failing_calls);
        r = run_calculation(settings, earth_radius, messages, RunOptions{});
    }
    EXPECT_EQ(fault.failures, 1);
    EXPECT_FALSE(r.completed);
    const bool data = std::string(c.file) == "out.dat";
    const std::string what = data ? "output data file" : "volume output data file";
    const std::string verb = c.point == Point::create ? "Cannot open " : "Cannot write ";
    const std::string path = (dir / c.file).string();
    EXPECT_EQ(messages.messages, std::vector<std::string>{verb + what + " " + path + ": " + std::strerror(c.error)});
    EXPECT_EQ(read_file(dir / "out.dat"), "earlier data\n");
    EXPECT_EQ(read_file(dir / "vol.dat"), "earlier volumes\n");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"bnd.dat", "out.dat", "rho.dat", "vol.dat"}));
}

INSTANTIATE_TEST_SUITE_P(
    Points, TextOutputFault,
    ::testing::Values(FaultCase{"data_create", Point::create, "out.dat", EACCES},
                      FaultCase{"volume_create", Point::create, "vol.dat", EROFS},
                      FaultCase{"data_write", Point::write, "out.dat", ENOSPC},
                      FaultCase{"volume_write", Point::write, "vol.dat", EDQUOT},
                      FaultCase{"data_close", Point::close, "out.dat", EDQUOT},
                      FaultCase{"volume_close", Point::close, "vol.dat", EIO},
                      // The data file is renamed first: a failing rename of
                      // the volume file gives the data file its earlier
                      // bytes back.
                      FaultCase{"data_rename", Point::rename, "out.dat", EIO},
                      FaultCase{"volume_rename", Point::rename, "vol.dat", EIO}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Without an earlier file, a failed commit leaves none either.
TEST_F(TextOutputFault, FailedCommitLeavesNoNewFile) {
    fault = Fault{Point::rename, "vol.dat", ENOSPC};
    const FileCallsOverride calls(failing_calls);
    EXPECT_FALSE(run_calculation(settings, earth_radius, messages, RunOptions{}).completed);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"bnd.dat", "rho.dat"}));
}

// A result grid whose temporary file cannot be created stops the run before
// its first cell; one whose write, close or rename fails at the end leaves
// the run complete with its text files.  Either way the grid's message
// names it and the reason, and its earlier file stays.
TEST_F(TextOutputFault, ResultGridFailuresKeepItsEarlierFile) {
    struct GridCase {
        const char* format;
        Point point;
        int error;
    };
    // libnetcdf writes the netCDF file by its name, through HDF5's own calls:
    // its creation and rename are the staged file's.
    const GridCase cases[] = {{"GeoTIFF", Point::create, EACCES}, {"GeoTIFF", Point::write, ENOSPC},
                              {"GeoTIFF", Point::close, EDQUOT},  {"GeoTIFF", Point::rename, EROFS},
                              {"netCDF", Point::create, EROFS},   {"netCDF", Point::rename, EIO}};
    for (const GridCase& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::strerror(c.error));
        const bool netcdf = std::string(c.format) == "netCDF";
        const std::string name = netcdf ? "grid.nc" : "grid.tif";
        for (const char* file : {"grid.nc", "grid.tif", "out.dat", "vol.dat"}) fs::remove(dir / file);
        write_file(dir / name, "earlier grid");
        std::unique_ptr<CellSink> grid;
        if (netcdf) {
            grid = std::make_unique<NetcdfResultSink>((dir / name).string());
        } else {
            grid = std::make_unique<GeotiffResultSink>((dir / name).string());
        }
        RunOptions options;
        options.outputs = {grid.get()};
        messages.messages.clear();
        fault = Fault{c.point, name, c.error};
        RunResult r;
        {
            const FileCallsOverride calls(failing_calls);
            r = run_calculation(settings, earth_radius, messages, options);
        }
        EXPECT_EQ(fault.failures, 1);
        const std::string failure = "Cannot write " + std::string(c.format) + " result grid " + (dir / name).string() +
                                    ": " + std::strerror(c.error);
        EXPECT_EQ(read_file(dir / name), "earlier grid");
        std::vector<std::string> files{"bnd.dat", name, "rho.dat"};
        if (c.point == Point::create) {
            EXPECT_FALSE(r.completed);
            EXPECT_EQ(messages.messages, std::vector<std::string>{failure});
        } else {
            EXPECT_TRUE(r.completed);
            EXPECT_EQ(r.failed_outputs, 1u);
            EXPECT_EQ(messages.messages, (std::vector<std::string>{failure, message::calculated}));
            files.insert(files.end(), {"out.dat", "vol.dat"});
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(listing(dir), files);
    }
}

}  // namespace
}  // namespace crustdens
