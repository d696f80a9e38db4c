// The run's outputs beyond the two text files (RunOptions::outputs): what
// they are handed, when they are ended or abandoned, and what their failures
// do to the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/cell_sink.hpp"
#include "app/geotiff_result.hpp"
#include "app/netcdf_result.hpp"
#include "app/output_format.hpp"
#include "app/run.hpp"
#include "common/version.hpp"
#include "recording_sink.hpp"
#include "scratch_files.hpp"

namespace crustdens {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::RecordingSink;
using test_support::ScratchDir;
using test_support::write_file;

// Two land cells and one ocean cell at latitude lat + 0.5.
std::string boundary_lines(int lat) {
    const std::string l = std::to_string(lat) + ".5";
    return "0.5 " + l + " 800 800 800 600 400 200 -10000 -20000 -30000 -40000\n" + "1.5 " + l +
           " 0 -4000 -4000 -4200 -4500 -5000 -12000 -18000 -25000 -35000\n" + "2.5 " + l +
           " 300 300 300 250 200 150 -12000 -22000 -32000 -42000\n";
}

std::string density_lines(int lat) {
    const std::string l = std::to_string(lat) + ".5";
    return "0.5 " + l + " 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n" + "1.5 " + l +
           " 1.02 0.92 1.9 2.1 2.3 2.6 2.8 2.9 3.3\n" + "2.5 " + l + " 1.02 0.92 2.1 2.3 2.5 2.75 2.8 2.9 3.3\n";
}

// An output that records what the run hands it; each step can be made to
// fail with a reason.
class RecordingOutput : public CellSink {
public:
    std::optional<RoleAndPath> output_file() const override { return file; }
    SinkStatus open() override {
        calls.push_back("open");
        return fail_open.empty() ? SinkStatus::success() : SinkStatus::failure(fail_open);
    }
    void begin(const RunDescription& d) override {
        calls.push_back("begin");
        description = d;
    }
    void cell(const CellValues& values) override { cells.push_back(values); }
    SinkStatus flush() override {
        ++flushes;
        return fail_flush.empty() ? SinkStatus::success() : SinkStatus::failure(fail_flush);
    }
    SinkStatus end(const RunOutcome& o) override {
        calls.push_back("end");
        outcome = o;
        if (on_end) on_end();
        return fail_end.empty() ? SinkStatus::success() : SinkStatus::failure(fail_end);
    }
    void abandon() override { calls.push_back("abandon"); }

    std::optional<RoleAndPath> file;
    std::string fail_open, fail_flush, fail_end;
    std::function<void()> on_end;

    std::vector<std::string> calls;
    RunDescription description;
    std::vector<CellValues> cells;
    int flushes = 0;
    RunOutcome outcome;
};

// The lines of a text file after its header.
std::vector<std::string> body_lines(const fs::path& path) {
    std::istringstream in(read_file(path));
    std::vector<std::string> lines;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) lines.push_back(line + '\n');
    return lines;
}

class RunOutputsTest : public ::testing::Test {
protected:
    // 300 line pairs, so that the cells come in more than one batch.
    void SetUp() override {
        std::string bnd;
        std::string rho;
        for (int lat = -50; lat < 50; ++lat) {
            bnd += boundary_lines(lat);
            rho += density_lines(lat);
        }
        write_file(dir / "bnd.dat", bnd);
        write_file(dir / "rho.dat", rho);
        settings.boundary_path = (dir / "bnd.dat").string();
        settings.density_path = (dir / "rho.dat").string();
        settings.output_path = (dir / "out.dat").string();
        settings.volume_path = (dir / "vol.dat").string();
        settings.upper_boundary = UpperBoundary::bottom_water;
        settings.density_type = DensityType::crust;
        options.threads = 1;
    }

    RunResult run() { return run_calculation(settings, earth_radius, messages, options); }

    ScratchDir scratch{"crustdens_run_outputs"};
    const fs::path& dir = scratch.path();
    RunSettings settings;
    RunOptions options;
    RecordingSink messages;
    double earth_radius = 0;
};

class HandedCellsTest : public RunOutputsTest, public ::testing::WithParamInterface<DensityType> {};

// Every cell of the data file, with the very values printed there and in the
// volume file, in the same order; the output is ended once the text files
// are complete.
TEST_P(HandedCellsTest, EveryWrittenCellAsTheTextFilesHaveIt) {
    settings.density_type = GetParam();
    const bool crust = GetParam() == DensityType::crust;
    RecordingOutput output;
    std::string data_at_end;
    output.on_end = [&] { data_at_end = read_file(dir / "out.dat"); };
    options.outputs = {&output};
    options.history = "2024-05-01T10:00:00Z: crustdens --density crust";

    const RunResult r = run();
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(messages.messages, std::vector<std::string>{message::calculated});
    EXPECT_EQ(output.calls, (std::vector<std::string>{"open", "begin", "end"}));
    EXPECT_EQ(output.flushes, 2);  // 300 line pairs: a batch of 256 and one of 44

    EXPECT_EQ(output.description.density_type, GetParam());
    EXPECT_EQ(output.description.upper_boundary, UpperBoundary::bottom_water);
    EXPECT_EQ(output.description.grid_path, "");
    EXPECT_EQ(output.description.earth_radius, 6371001.0);
    EXPECT_EQ(output.description.history, options.history);
    EXPECT_EQ(output.description.program, "crustdens");
    EXPECT_EQ(output.description.version, crustdens::version);

    const std::vector<std::string> data = body_lines(dir / "out.dat");
    ASSERT_EQ(output.cells.size(), r.cells_written);
    ASSERT_EQ(data.size(), r.cells_written);
    const std::vector<std::string> volume = crust ? body_lines(dir / "vol.dat") : std::vector<std::string>();
    for (std::size_t i = 0; i < data.size(); ++i) {
        const CellValues& c = output.cells[i];
        std::string line;
        append_data_line(line, c.lon, c.lat, c.bot_water, c.density);
        EXPECT_EQ(line, data[i]) << i;
        if (crust) {
            line.clear();
            append_volume_line(line, c.lon, c.lat, c.volumes, c.areas);
            EXPECT_EQ(line, volume[i]) << i;
        } else {
            EXPECT_TRUE(std::all_of(c.volumes.begin(), c.volumes.end(), [](double v) { return v == 0; })) << i;
            EXPECT_TRUE(std::all_of(c.areas.begin(), c.areas.end(), [](double a) { return a == 0; })) << i;
        }
    }
    EXPECT_TRUE(output.outcome.completed);
    EXPECT_EQ(output.outcome.weighted_density, r.weighted_density);
    EXPECT_EQ(data_at_end, read_file(dir / "out.dat"));
}

INSTANTIATE_TEST_SUITE_P(DensityTypes, HandedCellsTest, ::testing::Values(DensityType::topo, DensityType::crust),
                         [](const ::testing::TestParamInfo<DensityType>& info) {
                             return info.param == DensityType::topo ? "topo" : "crust";
                         });

// An early stop abandons the outputs and ends none; those not opened yet
// are abandoned too (abandon() is safe at any time).
TEST_F(RunOutputsTest, EarlyStopsAbandonTheOutputs) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> calls;
    };
    const std::string missing = (dir / "no" / "such" / "out.dat").string();
    const Case cases[] = {
        {"data file cannot be opened", [&] { settings.output_path = missing; }, {"abandon"}},
        {"volume file cannot be opened", [&] { settings.volume_path = missing; }, {"abandon"}},
        {"density file missing", [&] { settings.density_path = (dir / "none.dat").string(); },
         {"open", "begin", "abandon"}},
        {"cells differ", [&] { write_file(dir / "rho.dat", density_lines(7)); }, {"open", "begin", "abandon"}},
        {"data file full", [&] { settings.output_path = "/dev/full"; }, {"open", "begin", "abandon"}},
    };
    for (const Case& c : cases) {
        SetUp();
        c.arrange();
        RecordingOutput output;
        options.outputs = {&output};
        EXPECT_FALSE(run().completed) << c.name;
        EXPECT_EQ(output.calls, c.calls) << c.name;
    }
}

// A failure when opening or after a batch stops the run like a text file's;
// a failure at the end is shown and counted, and the run and the other
// outputs still complete.
TEST_F(RunOutputsTest, FailuresOfAnOutput) {
    RecordingOutput failing;
    RecordingOutput other;
    options.outputs = {&failing, &other};

    failing.fail_open = "Cannot open the test output";
    RunResult r = run();
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(messages.messages, std::vector<std::string>{"Cannot open the test output"});
    EXPECT_FALSE(fs::exists(dir / "out.dat"));  // its temporary file went again
    EXPECT_EQ(other.calls, std::vector<std::string>{"abandon"});

    failing = RecordingOutput{};
    other = RecordingOutput{};
    messages.messages.clear();
    failing.fail_flush = "Cannot write the test output";
    r = run();
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(messages.messages, std::vector<std::string>{"Cannot write the test output"});
    EXPECT_EQ(failing.flushes, 1);
    // The first batch's cells went to every output before the stop; the
    // data file was not replaced.
    EXPECT_EQ(other.cells.size(), failing.cells.size());
    EXPECT_FALSE(fs::exists(dir / "out.dat"));
    EXPECT_EQ(other.calls, (std::vector<std::string>{"open", "begin", "abandon"}));

    failing = RecordingOutput{};
    other = RecordingOutput{};
    messages.messages.clear();
    failing.fail_end = "Cannot finish the test output";
    r = run();
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.failed_outputs, 1u);
    EXPECT_TRUE(r.weighted_density);
    EXPECT_EQ(messages.messages, (std::vector<std::string>{"Cannot finish the test output", message::calculated}));
    EXPECT_EQ(other.calls, (std::vector<std::string>{"open", "begin", "end"}));
    EXPECT_TRUE(other.outcome.completed);
    EXPECT_EQ(body_lines(dir / "out.dat").size(), r.cells_written);
}

// When a text file fails at its end (a device written in place fails at the
// last write), the run does not complete, the other text file is not
// replaced and the other outputs are abandoned, not ended.
TEST_F(RunOutputsTest, TextFileThatFailsToCloseAbandonsTheOthers) {
    write_file(dir / "bnd.dat", boundary_lines(0));
    write_file(dir / "rho.dat", density_lines(0));
    settings.volume_path = "/dev/full";
    RecordingOutput output;
    options.outputs = {&output};
    const RunResult r = run();
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(messages.messages,
              std::vector<std::string>{std::string(message::cannot_write_volume) + " /dev/full: No space left on device"});
    EXPECT_EQ(output.calls, (std::vector<std::string>{"open", "begin", "abandon"}));
    EXPECT_FALSE(fs::exists(dir / "out.dat"));
}

// The outputs' files join the check that no output names an input or
// another output: refused before anything is opened.
TEST_F(RunOutputsTest, OutputFilesJoinTheSameFileCheck) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CellSink>()> make;
        const char* expected;
    };
    const std::string rho = (dir / "rho.dat").string();
    const std::string out = (dir / "out.dat").string();
    const Case cases[] = {
        {"netCDF over the density file", [&] { return std::make_unique<NetcdfResultSink>(rho); },
         "The netCDF result grid \"@rho\" is the same file as the density file \"@rho\"; nothing was written"},
        {"GeoTIFF over the data file", [&] { return std::make_unique<GeotiffResultSink>(out); },
         "The GeoTIFF result grid \"@out\" is the same file as the output data file \"@out\"; nothing was written"},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<CellSink> output = c.make();
        options.outputs = {output.get()};
        messages.messages.clear();
        fs::remove(dir / "out.dat");
        const std::string rho_before = read_file(dir / "rho.dat");
        EXPECT_FALSE(run().completed) << c.name;
        std::string expected = c.expected;
        for (const auto& [mark, path] : {std::pair<std::string, std::string>{"@rho", rho}, {"@out", out}}) {
            for (std::size_t at = expected.find(mark); at != std::string::npos; at = expected.find(mark)) {
                expected.replace(at, mark.size(), path);
            }
        }
        EXPECT_EQ(messages.messages, std::vector<std::string>{expected}) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out.dat")) << c.name;
        EXPECT_EQ(read_file(dir / "rho.dat"), rho_before) << c.name;
    }
}

}  // namespace
}  // namespace crustdens
