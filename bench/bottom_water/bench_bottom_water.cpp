// Global runs over the model's own bottom of water on the bundled CRUST1.0
// model (64800 cells), topo density and crust density: wall time per run and
// the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/names.hpp"
#include "app/run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace crustdens;

// Drops the run's messages, so that console output does not enter the timings.
class QuietSink : public MessageSink {
public:
    void show(std::string_view) override {}
};

// The lambda runs at the first call only: it has the prepare program turn the bundled model into
// bnd.dat and rho.dat; later calls return the same folder.
const fs::path& inputs() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / "crustdens_bench_bottom_water";
        fs::create_directories(d);
        const std::string command = std::string(CRUSTDENS_PREPARE) + " --bnds " CRUSTDENS_DATA "/crust1.bnds --rho " +
                                    CRUSTDENS_DATA "/crust1.rho --boundaries-out " + (d / "bnd.dat").string() +
                                    " --densities-out " + (d / "rho.dat").string() + " >/dev/null";
        // A nonzero status ends the whole process, since no run could be timed without both
        // inputs.
        if (std::system(command.c_str()) != 0) std::abort();
        return d;
    }();
    return dir;
}

void global_run(benchmark::State& state, DensityType type) {
    RunSettings settings;
    // The first inputs() call happens here, before the timing loop, so the preparation is not
    // measured.
    settings.boundary_path = (inputs() / "bnd.dat").string();
    settings.density_path = (inputs() / "rho.dat").string();
    settings.output_path = (inputs() / "out.dat").string();
    settings.volume_path = (inputs() / "vol.dat").string();
    settings.density_type = type;
    settings.upper_boundary = UpperBoundary::bottom_water;
    RunOptions options;
    options.threads = static_cast<unsigned>(state.range(0));
    QuietSink sink;
    double earth_radius = 0;
    RunResult result;
    for (auto _ : state) {
        result = run_calculation(settings, earth_radius, sink, options);
        if (!result.completed) state.SkipWithError("run did not complete");
    }
    rusage usage{};
    // ru_maxrss is the high-water mark of the whole process, in KiB on Linux, hence the division
    // by 1024. It never falls, so a later benchmark in the same process reports at least the peak
    // of the earlier ones.
    getrusage(RUSAGE_SELF, &usage);
    state.counters["cells_written"] = static_cast<double>(result.cells_written);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_TopoBottomWater(benchmark::State& state) { global_run(state, DensityType::topo); }
void BM_CrustBottomWater(benchmark::State& state) { global_run(state, DensityType::crust); }

BENCHMARK(BM_TopoBottomWater)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrustBottomWater)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
