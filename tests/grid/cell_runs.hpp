// Runs of the calculation over a relief grid for a list of cells, each with
// the same column of layers, and what they leave: the result, the text
// files and the messages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "grid/memory_status.hpp"
#include "raster_fixtures.hpp"
#include "recording_sink.hpp"
#include "scratch_files.hpp"

namespace crustdens::test_support {

struct Cell {
    double lon, lat;
};

// Leaves the grid on disk whatever the run's cap: the load sees no memory
// available.  The workers' workspaces of small grids take more than their
// nodes, so a cap that holds them and a band would hold the grid.
class GridOnDisk : public RunProgress {
public:
    void grid_loading(const std::string&) override { set_available_memory_for_testing(1); }
    void grid_loaded() override { set_available_memory_for_testing(std::nullopt); }
};

// A fixture whose runs' caps count from nothing held: the test's own
// resident memory would otherwise decide how many bands fit.
template <class Base = ::testing::Test>
class FromNothingHeld : public Base {
protected:
    void SetUp() override { set_resident_memory_for_testing(0); }
    void TearDown() override { set_resident_memory_for_testing(std::nullopt); }
};

struct RunFiles {
    RunResult result;
    std::string out, vol;
    std::vector<std::string> messages;
};

// A run of `type` over `grid` (a path, or "FILE?VAR") for `cells`, with
// `options`.
inline RunFiles run_cells(const std::string& grid, const std::vector<Cell>& cells, DensityType type,
                          const RunOptions& options) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(temp_path("run"));
    fs::create_directories(dir);
    RunSettings settings;
    settings.boundary_path = (dir / "bnd.dat").string();
    settings.density_path = (dir / "rho.dat").string();
    settings.output_path = (dir / "out.dat").string();
    settings.volume_path = (dir / "vol.dat").string();
    settings.grid_path = grid;
    settings.density_type = type;
    settings.upper_boundary = UpperBoundary::relief_grid;
    std::string bnd, rho;
    for (const Cell& c : cells) {
        const std::string at = num(c.lon) + " " + num(c.lat);
        bnd += at + " 900 900 900 -200 -400 -600 -10000 -20000 -30000 -40000\n";
        rho += at + " 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n";
    }
    write_text(settings.boundary_path, bnd);
    write_text(settings.density_path, rho);
    fs::remove(settings.output_path);
    fs::remove(settings.volume_path);
    RecordingSink sink;
    RunFiles f;
    double earth_radius = 0.0;
    f.result = run_calculation(settings, earth_radius, sink, options);
    f.messages = sink.messages;
    if (fs::exists(settings.output_path)) f.out = read_file(fs::path(settings.output_path));
    if (fs::exists(settings.volume_path)) f.vol = read_file(fs::path(settings.volume_path));
    return f;
}

}  // namespace crustdens::test_support
