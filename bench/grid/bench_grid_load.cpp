// Load throughput of the relief grid import for a one-arc-minute global grid
// in Surfer 6, Surfer 7 and ESRI ASCII.  The grids are written at first use
// into bench_grid_folder().  The side-by-side table with GDAL and the peak
// memory come from run_grid_bench.py, which runs each load in its own process.
// The "Calc" variants load as a calculation does: no node statistics, the
// rows converted on all cores.
#include <filesystem>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "bench_grids.hpp"
#include "grid/grid_import.hpp"

namespace {

const crustdens::bench::BenchGrids& grids() {
    static const auto g = crustdens::bench::make_bench_grids(crustdens::bench::bench_grid_folder());
    return g;
}

void load(benchmark::State& state, const std::string& path, bool for_calculation = false) {
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        crustdens::TGridImport grid;
        crustdens::LoadOptions options;
        if (for_calculation) {
            options.node_statistics = false;
            options.load_threads = 0;
        }
        if (!grid.load(path, options).ok() || !grid.in_memory) {
            state.SkipWithError("the grid did not load into memory");
            break;
        }
        benchmark::DoNotOptimize(grid.values[grid.nx / 2][grid.ny / 2]);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["nodes"] = static_cast<double>(crustdens::bench::global_nx) * crustdens::bench::global_ny;
}

void BM_LoadSurfer6(benchmark::State& state) { load(state, grids().surfer6); }
void BM_LoadSurfer7(benchmark::State& state) { load(state, grids().surfer7); }
void BM_LoadEsriAscii(benchmark::State& state) { load(state, grids().esri); }
void BM_CalcLoadSurfer6(benchmark::State& state) { load(state, grids().surfer6, true); }
void BM_CalcLoadSurfer7(benchmark::State& state) { load(state, grids().surfer7, true); }
void BM_CalcLoadEsriAscii(benchmark::State& state) { load(state, grids().esri, true); }

BENCHMARK(BM_LoadSurfer6)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadSurfer7)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadEsriAscii)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CalcLoadSurfer6)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CalcLoadSurfer7)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CalcLoadEsriAscii)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
