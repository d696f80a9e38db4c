// One cell's topographic volume at 1/60 deg (60 x 60 squares, 7200
// triangles, in the whole-cell window; 59 x 59 squares, 6962 triangles, in the
// legacy window), plain against fast (with the widest kernels the processor
// has, AVX-512 or AVX2, with the AVX2 ones, and with the baseline ones), on
// a relief that the bottom level crosses (about a tenth of the triangles
// crossed), on one wholly above it, and on a coast: land 400 m high north
// of a wavy coast line, sea 3000 m deep south of it, the bottom at sea
// level.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>

#include "geometry/constants.hpp"
#include "geometry/topo_volume.hpp"
#include "geometry/topo_volume_fast.hpp"
#include "grid/grid_import.hpp"
#include "grid/node_window.hpp"

namespace {

using namespace crustdens;

// Every column of the global one-arc-minute layout, latitudes -3 .. 4, with
// the heights of `height` (column, row, longitude, latitude).
template <class Height>
std::unique_ptr<TGridImport> one_minute_band(Height height) {
    auto g = std::make_unique<TGridImport>();
    g->nx = 21601;
    g->ny = 421;
    g->xmin = -180;
    g->ymin = -3;
    g->dx = g->dy = 360.0 / 21600.0;
    g->derive_from_spacing();
    if (g->prepare_storage(true) != TGridImport::Storage::in_memory) std::abort();
    for (std::uint32_t c = 0; c < g->nx; ++c)
        for (std::uint32_t r = 0; r < g->ny; ++r)
            g->values[c][r] = static_cast<float>(height(c, r, -180 + c * g->dx, -3 + r * g->dy));
    return g;
}

// Hills over land everywhere, a few nodes of noise.
const TGridImport& band() {
    static const std::unique_ptr<TGridImport> grid = one_minute_band([](std::uint32_t c, std::uint32_t r, double x, double y) {
        return std::round(800 * std::sin(3 * x) * std::cos(2.5 * y) + 300 + 40 * std::sin(97.0 * c + 13.0 * r));
    });
    return *grid;
}

// A coast across every cell, a few nodes of noise.
const TGridImport& coast() {
    static const std::unique_ptr<TGridImport> grid = one_minute_band([](std::uint32_t c, std::uint32_t r, double x, double y) {
        const bool land = y - std::floor(y) > 0.5 + 0.3 * std::sin(7 * x);
        return (land ? 400 : -3000) + std::round(40 * std::sin(97.0 * c + 13.0 * r));
    });
    return *grid;
}

void cells(benchmark::State& state, bool fast, double bottom, TopoKernel kernel = TopoKernel::best,
           CellWindowRule rule = CellWindowRule::whole_cell, const TGridImport& grid = band()) {
    set_topo_kernel(kernel);
    state.SetLabel(fast ? topo_kernel_name() : "plain");
    NodeWindow nodes(grid);
    TopoWorkspace workspace;
    double lon = -179.5;
    for (auto _ : state) {
        const CellEdges edges = cell_edges(nodes.grid(), CellLattice::crust1(), lon, 0.5, rule);
        const double v = fast ? topo_volume_fast(default_earth_radius, nodes, edges, bottom, workspace, rule).value()
                              : topo_volume(default_earth_radius, nodes, edges, bottom, rule).value();
        benchmark::DoNotOptimize(v);
        lon = lon >= 178.5 ? -179.5 : lon + 1;
    }
    set_topo_kernel(TopoKernel::best);
    const double triangles = rule == CellWindowRule::legacy ? 6962.0 : 7200.0;
    state.counters["ns_per_triangle"] =
        benchmark::Counter(triangles * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainCrossed(benchmark::State& s) { cells(s, false, 0); }
void BM_FastCrossed(benchmark::State& s) { cells(s, true, 0); }
void BM_FastAvx2Crossed(benchmark::State& s) { cells(s, true, 0, TopoKernel::avx2); }
void BM_FastBaselineCrossed(benchmark::State& s) { cells(s, true, 0, TopoKernel::baseline); }
void BM_PlainAbove(benchmark::State& s) { cells(s, false, -5000); }
void BM_FastAbove(benchmark::State& s) { cells(s, true, -5000); }
void BM_FastAvx2Above(benchmark::State& s) { cells(s, true, -5000, TopoKernel::avx2); }
void BM_FastBaselineAbove(benchmark::State& s) { cells(s, true, -5000, TopoKernel::baseline); }
void BM_PlainCrossedLegacy(benchmark::State& s) { cells(s, false, 0, TopoKernel::best, CellWindowRule::legacy); }
void BM_FastCrossedLegacy(benchmark::State& s) { cells(s, true, 0, TopoKernel::best, CellWindowRule::legacy); }
void BM_PlainAboveLegacy(benchmark::State& s) { cells(s, false, -5000, TopoKernel::best, CellWindowRule::legacy); }
void BM_FastAboveLegacy(benchmark::State& s) { cells(s, true, -5000, TopoKernel::best, CellWindowRule::legacy); }
void BM_PlainCoast(benchmark::State& s) { cells(s, false, 0, TopoKernel::best, CellWindowRule::whole_cell, coast()); }
void BM_FastCoast(benchmark::State& s) { cells(s, true, 0, TopoKernel::best, CellWindowRule::whole_cell, coast()); }
void BM_FastBaselineCoast(benchmark::State& s) {
    cells(s, true, 0, TopoKernel::baseline, CellWindowRule::whole_cell, coast());
}

BENCHMARK(BM_PlainCrossed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastCrossed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastAvx2Crossed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastBaselineCrossed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAbove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastAbove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastAvx2Above)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastBaselineAbove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCrossedLegacy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastCrossedLegacy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAboveLegacy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastAboveLegacy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCoast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastCoast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastBaselineCoast)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
