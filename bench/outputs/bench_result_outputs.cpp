// The cost the grid outputs add to a run: a whole crust density run's cells
// (the bundled CRUST1.0 model, 64800 cells, bottom of water as upper
// boundary, every layer) handed to the netCDF, GeoTIFF and map sinks, and
// each file's writing alone.
//
// The cells are those of a real run: the run writes its data and volume
// files once, and the benchmark reads them back (the printed values, which
// have the real fields' smoothness and ranges).  Files go to
// $TMPDIR/crustdens_bench_outputs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/geotiff_result.hpp"
#include "app/netcdf_result.hpp"
#include "app/result_grid.hpp"
#include "app/run.hpp"
#ifdef CRUSTDENS_HAVE_MAP
#include "map/map_output.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using namespace crustdens;

// Drops every message of the model run, so that none of them lands among the benchmark's own
// lines.
class QuietSink : public MessageSink {
public:
    void show(std::string_view) override {}
};

const fs::path& folder() {
    // The lambda runs on the first call only, so the folder is created once and exists for every
    // path built from it afterwards.
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / "crustdens_bench_outputs";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// The cells of a global crust density run over the model's bottom of water.
const std::vector<CellValues>& run_cells() {
    // Calculated on the first call and kept: prepare the inputs, run the calculation, then parse
    // its two output files back into cells. Any failure on the way aborts the process, since
    // figures over a partial set of cells would mean nothing.
    static const std::vector<CellValues> cells = [] {
        const fs::path& d = folder();
        // The leading std::string makes each + a string concatenation; the macros must be string
        // literals, because the pieces beside them are joined by the compiler.
        const std::string command = std::string(CRUSTDENS_PREPARE) + " --bnds " CRUSTDENS_DATA "/crust1.bnds --rho " +
                                    CRUSTDENS_DATA "/crust1.rho --boundaries-out " + (d / "bnd.dat").string() +
                                    " --densities-out " + (d / "rho.dat").string() + " >/dev/null";
        if (std::system(command.c_str()) != 0) std::abort();
        RunSettings settings;
        settings.boundary_path = (d / "bnd.dat").string();
        settings.density_path = (d / "rho.dat").string();
        settings.output_path = (d / "out.dat").string();
        settings.volume_path = (d / "vol.dat").string();
        settings.density_type = DensityType::crust;
        settings.upper_boundary = UpperBoundary::bottom_water;
        settings.layers = LayerSelection{true, true, true, true, true, true, true, true, true};
        QuietSink quiet;
        double earth_radius = 0;
        if (!run_calculation(settings, earth_radius, quiet).completed) std::abort();

        std::vector<CellValues> result;
        std::ifstream data(settings.output_path);
        std::ifstream volumes(settings.volume_path);
        std::string data_line;
        std::string volume_line;
        // The first line of each file is read and dropped, so the loop below starts at the second.
        std::getline(data, data_line);
        std::getline(volumes, volume_line);
        // Line n of one file is paired with line n of the other, so both must list the cells in
        // the same order. The loop ends with the shorter file; a missing line shows up in the
        // count check below.
        while (std::getline(data, data_line) && std::getline(volumes, volume_line)) {
            CellValues cell;
            std::istringstream d_in(data_line);
            d_in >> cell.lon >> cell.lat >> cell.bot_water >> cell.density;
            std::istringstream v_in(volume_line);
            double lon = 0;
            double lat = 0;
            // Read only to step past the position columns to the volumes; the cell keeps the
            // position from the data file.
            v_in >> lon >> lat;
            for (double& v : cell.volumes) v_in >> v;
            for (double& a : cell.areas) v_in >> a;
            result.push_back(cell);
        }
        // A full global run has one line per lattice cell, 64800 for this model.
        if (result.size() != CellLattice::crust1().cell_count()) std::abort();
        return result;
    }();
    return cells;
}

// The density type and upper boundary repeat the settings in run_cells(), so a change to one
// belongs in both. The radius is a fixed figure, not the one the run worked with.
RunDescription description() {
    RunDescription d;
    d.density_type = DensityType::crust;
    d.upper_boundary = UpperBoundary::bottom_water;
    d.earth_radius = 6371001.0;
    d.history = "bench_result_outputs";
    d.version = "bench";
    return d;
}

// Filled from run_cells() on the first call and then shared by the single-file writers, which only
// read it.
const ResultGrid& full_grid() {
    static const ResultGrid grid = [] {
        ResultGrid g(true);
        for (const CellValues& cell : run_cells()) {
            if (!g.put(cell).ok()) std::abort();
        }
        return g;
    }();
    return grid;
}

// Called after the timing loop, so it sees the status of the last write only, and the size of the
// file that write left behind.
void check(benchmark::State& state, const SinkStatus& status, const fs::path& path) {
    if (!status.ok()) state.SkipWithError(status.message().c_str());
    state.counters["file_KiB"] = static_cast<double>(fs::file_size(path)) / 1024.0;
}

void BM_CollectCells(benchmark::State& state) {
    const auto& cells = run_cells();
    for (auto _ : state) {
        // A new grid for each iteration, so every pass fills an empty one; its construction and
        // destruction count in the time.
        ResultGrid grid(true);
        for (const CellValues& cell : cells) benchmark::DoNotOptimize(grid.put(cell));
    }
}

void BM_WriteNetcdf(benchmark::State& state) {
    const fs::path path = folder() / "result.nc";
    SinkStatus status;
    // Each iteration writes to the same path, so from the second one on an existing file is
    // replaced.
    for (auto _ : state) status = write_netcdf_result(path.string(), full_grid(), description(), RunOutcome{true, 2.8});
    check(state, status, path);
}

void BM_WriteGeotiff(benchmark::State& state) {
    const fs::path path = folder() / "result.tif";
    SinkStatus status;
    for (auto _ : state) status = write_geotiff_result(path.string(), full_grid(), description(), RunOutcome{true, 2.8});
    check(state, status, path);
}

#ifdef CRUSTDENS_HAVE_MAP
void BM_WriteMapPng(benchmark::State& state) {
    const fs::path path = folder() / "map.png";
    SinkStatus status;
    for (auto _ : state) status = map::write_map_png(path.string(), full_grid(), description(), RunOutcome{true, 2.8});
    check(state, status, path);
}
#endif

// What a run with all three options pays: every cell to each sink, then
// the three files.
void BM_AllThreeSinks(benchmark::State& state) {
    const auto& cells = run_cells();
    const fs::path& d = folder();
    for (auto _ : state) {
        // New sinks for each iteration, as one run would have; creating and destroying them is
        // part of the measured time.
        std::vector<std::unique_ptr<CellSink>> sinks;
        sinks.push_back(std::make_unique<NetcdfResultSink>((d / "all.nc").string()));
        sinks.push_back(std::make_unique<GeotiffResultSink>((d / "all.tif").string()));
#ifdef CRUSTDENS_HAVE_MAP
        sinks.push_back(std::make_unique<map::MapPngSink>((d / "all.png").string()));
#endif
        for (auto& sink : sinks) sink->begin(description());
        // Cells outside, sinks inside: each cell reaches every sink before the next cell, between
        // the begin() and end() calls.
        for (const CellValues& cell : cells) {
            for (auto& sink : sinks) sink->cell(cell);
        }
        for (auto& sink : sinks) {
            const SinkStatus status = sink->end(RunOutcome{true, 2.8});
            // This does not leave the loop, so the remaining sinks still get their end() call.
            if (!status.ok()) state.SkipWithError(status.message().c_str());
        }
    }
    // Must match the number of sinks pushed above, with and without the map.
    state.counters["sinks"] = static_cast<double>(
#ifdef CRUSTDENS_HAVE_MAP
        3
#else
        2
#endif
    );
}

BENCHMARK(BM_CollectCells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteNetcdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteGeotiff)->Unit(benchmark::kMillisecond);
#ifdef CRUSTDENS_HAVE_MAP
BENCHMARK(BM_WriteMapPng)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_AllThreeSinks)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
#ifdef CRUSTDENS_HAVE_MAP
    // Text in the map needs an application object; offscreen, as in the
    // command line.
    const map::MapApplication application;
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Fills the cell cache before any timing starts, so the model run is in no benchmark's
    // figures. It comes after the argument check, so a mistyped option exits without waiting for
    // it.
    run_cells();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
