// End-to-end runs over a one-arc-minute global relief grid: the bundled
// CRUST1.0 model (64800 cells) with the relief grid as upper boundary, topo
// density and crust density, the plain reference evaluation against the
// default fast one, on one thread and on all cores.
//
// Each run is one `crustdens` process; the figures are its wall time and its
// peak resident memory (wait4), the median of three runs (one for the plain
// evaluation over all cells).  The grid load is timed apart, as a run of
// the same command over empty input files (median of five) with the same
// number of threads (the load converts rows on as many threads as the run
// is given), so that the calculation time is the run's wall time minus that
// load time.  Every run's
// output files are compared byte for byte with those of the fast one-thread
// run over the same cells; a difference fails the benchmark.
//
// The inputs are made at run time in $CRUSTDENS_BENCH_RUN_DIR (default
// /tmp/crustdens-bench-run), never in the repository:
//   * crustdens-prepare turns data/crust1.bnds and crust1.rho into the
//     boundary and density files;
//   * a subset of them, every 16th line pair, for the plain runs;
//   * the relief grid, 21601 x 10801 nodes from -180/-90 at 1/60 deg, as a
//     Surfer 6 grid of floats: the model's own bottom of water,
//     interpolated bilinearly between the cell centres, plus a roughness of a
//     few hundred metres.
//
// Options before the Google Benchmark ones:
//   --plain-full      also run the plain evaluation over all cells (minutes)
//   --legacy-window   run crustdens with --legacy-window (the window of
//                     earlier versions) instead of the whole-cell window
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <fcntl.h>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "grid/cores.hpp"
#include "run_support.hpp"

namespace {

using namespace bench_run;

constexpr int grid_nx = 21601;
constexpr int grid_ny = 10801;
constexpr int subset_step = 16;

// Set by --legacy-window: every run uses the earlier cell window.
bool legacy_window = false;

// --- inputs -------------------------------------------------------------

struct Inputs {
    fs::path boundaries, densities;                // all 64800 cells
    fs::path boundaries_subset, densities_subset;  // every 16th line pair
    fs::path grid;
};

const Inputs& inputs() {
    static const Inputs in = [] {
        const fs::path dir = work_folder();
        fs::create_directories(dir);
        Inputs i{dir / "bnd.dat", dir / "rho.dat", dir / "bnd_sub.dat", dir / "rho_sub.dat", dir / "relief_1min.s6.grd"};
        prepare_model(CRUSTDENS_PREPARE, CRUSTDENS_DATA, i.boundaries, i.densities);
        write_subset(i.boundaries, i.boundaries_subset, subset_step);
        write_subset(i.densities, i.densities_subset, subset_step);
        const std::uintmax_t expected = 56 + 4ull * grid_nx * grid_ny;
        std::error_code ec;
        if (!fs::exists(i.grid, ec) || fs::file_size(i.grid, ec) != expected) {
            std::cerr << "Writing the relief grid " << i.grid << " ...\n";
            const std::vector<double> bottom = bottom_of_water(i.boundaries);
            write_surfer6(i.grid, Relief(bottom, 60));
        }
        return i;
    }();
    return in;
}

// --- child processes ----------------------------------------------------

// Median load time by thread count.
std::map<unsigned, double> load_seconds;
std::map<unsigned, double> load_cpu_seconds;

// A run over empty input files: start, grid load, outputs opened and closed,
// no cell.  Its wall time is what every run spends besides the cells.  Such
// a run ends with the command line's status for "no line pair read".
constexpr int no_line_pair_status = 4;
void BM_GridLoad(benchmark::State& state, unsigned threads) {
    const Inputs& in = inputs();
    const fs::path dir = work_folder();
    const fs::path empty = dir / "empty.dat";
    std::ofstream(empty, std::ios::trunc).close();
    std::vector<double> seconds, cpu;
    ChildRun r;
    for (auto _ : state) {
        r = run_child({CRUSTDENS_CLI, "--boundaries", empty.string(), "--densities", empty.string(), "--density",
                       "topo", "--upper-boundary", "grid", "--grid", in.grid.string(), "--output",
                       (dir / "empty_out.dat").string(), "--threads", std::to_string(threads)},
                      dir / "empty_run");
        state.SetIterationTime(r.seconds);
        if (r.status != no_line_pair_status) break;
        seconds.push_back(r.seconds);
        cpu.push_back(r.cpu_seconds);
    }
    if (r.status != no_line_pair_status || seconds.empty()) {
        state.SkipWithError("the run over empty inputs failed");
        return;
    }
    std::sort(seconds.begin(), seconds.end());
    load_seconds[threads] = seconds[seconds.size() / 2];
    std::sort(cpu.begin(), cpu.end());
    load_cpu_seconds[threads] = cpu[cpu.size() / 2];
    state.counters["load_cpu_s_median"] = load_cpu_seconds[threads];
    const double mb = static_cast<double>(fs::file_size(in.grid)) / 1e6;
    state.counters["load_s_median"] = load_seconds[threads];
    state.counters["peak_MiB"] = r.peak_mib;
    state.counters["file_MB"] = mb;
    state.counters["MB_per_s"] = mb / load_seconds[threads];
}

struct RunCase {
    std::string type;  // topo, crust
    bool plain;
    unsigned threads;
    bool subset;
};

std::string case_name(const RunCase& c) {
    return c.type + (c.plain ? "/plain" : "/fast") + "/threads:" + std::to_string(c.threads) +
           (c.subset ? "/every16th" : "/all");
}

// Calculation seconds per case, for the ratios printed at the end, and the
// whole run's seconds (grid load included).
std::map<std::string, double> calc_seconds;
std::map<std::string, double> calc_cpu_seconds;
std::map<std::string, double> run_seconds;

unsigned thread_count(const std::string& name) {
    const auto at = name.find("/threads:");
    return static_cast<unsigned>(std::stoul(name.substr(at + 9)));
}

void run_case(benchmark::State& state, RunCase c) {
    const Inputs& in = inputs();
    const fs::path dir = work_folder();
    const std::string tag = c.type + (c.subset ? "_sub" : "_all") + (legacy_window ? "_legacy" : "");
    const std::string name = tag + (c.plain ? "_plain" : "_fast") + "_t" + std::to_string(c.threads);
    const fs::path out = dir / (name + "_out.dat");
    const fs::path vol = dir / (name + "_volume.dat");
    std::vector<std::string> args{CRUSTDENS_CLI,
                                  "--boundaries", (c.subset ? in.boundaries_subset : in.boundaries).string(),
                                  "--densities", (c.subset ? in.densities_subset : in.densities).string(),
                                  "--density", c.type, "--upper-boundary", "grid", "--grid", in.grid.string(),
                                  "--output", out.string(), "--threads", std::to_string(c.threads)};
    // The volume file belongs to the crust density only.
    if (c.type == "crust") args.insert(args.end(), {"--volume-output", vol.string()});
    if (c.plain) args.emplace_back("--plain-evaluation");
    if (legacy_window) args.emplace_back("--legacy-window");
    // Several runs of a case give its median: the machine is a shared
    // virtual one, and single runs vary by a tenth or more.
    ChildRun r;
    std::vector<double> seconds, cpu;
    for (auto _ : state) {
        r = run_child(args, dir / name);
        state.SetIterationTime(r.seconds);
        if (r.status != 0) break;
        seconds.push_back(r.seconds);
        cpu.push_back(r.cpu_seconds);
    }
    if (r.status != 0 || seconds.empty()) {
        state.SkipWithError("crustdens failed");
        return;
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(cpu.begin(), cpu.end());
    r.seconds = seconds[seconds.size() / 2];
    r.cpu_seconds = cpu[cpu.size() / 2];
    // The reference: the fast evaluation on one thread over the same cells.
    const std::string reference = tag + "_fast_t1";
    bool identical = same_bytes(out, dir / (reference + "_out.dat"));
    if (c.type == "crust") identical = identical && same_bytes(vol, dir / (reference + "_volume.dat"));
    if (!identical) state.SkipWithError(("output differs from " + reference).c_str());
    const double load = load_seconds[c.threads];
    const double load_cpu = load_cpu_seconds[c.threads];
    calc_seconds[case_name(c)] = r.seconds - load;
    run_seconds[case_name(c)] = r.seconds;
    calc_cpu_seconds[case_name(c)] = r.cpu_seconds - load_cpu;
    state.counters["calc_cpu_s"] = r.cpu_seconds - load_cpu;
    state.counters["load_s"] = load;
    state.counters["calc_s"] = r.seconds - load;
    state.counters["peak_MiB"] = r.peak_mib;
    state.counters["identical"] = identical ? 1 : 0;
}

// What the result grids and the map add to a whole run: the same run (fast
// evaluation, all cells) without and with --netcdf-output, --geotiff-output
// and --map-output, the two taken in turn in every iteration so that both
// see the same load of the shared machine.  The figure is the median of the
// pairs' differences (each pair ran under about the same load), beside the
// medians of each.  The text files of both must be the same bytes, and the
// three files must be there.
void BM_RunOutputs(benchmark::State& state, std::string type, unsigned threads) {
    const Inputs& in = inputs();
    const fs::path dir = work_folder();
    const std::string name = type + "_outputs_t" + std::to_string(threads);
    auto arguments = [&](const std::string& variant, bool outputs) {
        std::vector<std::string> args{CRUSTDENS_CLI, "--boundaries", in.boundaries.string(), "--densities",
                                      in.densities.string(), "--density", type, "--upper-boundary", "grid", "--grid",
                                      in.grid.string(), "--output", (dir / (variant + "_out.dat")).string(),
                                      "--threads", std::to_string(threads)};
        if (type == "crust") args.insert(args.end(), {"--volume-output", (dir / (variant + "_volume.dat")).string()});
        if (legacy_window) args.emplace_back("--legacy-window");
        if (outputs) {
            args.insert(args.end(), {"--netcdf-output", (dir / (variant + ".nc")).string(), "--geotiff-output",
                                     (dir / (variant + ".tif")).string(), "--map-output",
                                     (dir / (variant + ".png")).string()});
        }
        return args;
    };
    const std::string without = name + "_without", with = name + "_with";
    std::vector<double> base, base_cpu, full, full_cpu, added, added_cpu;
    for (auto _ : state) {
        for (const std::string& variant : {with, without}) fs::remove(dir / (variant + "_out.dat"));
        for (const char* suffix : {".nc", ".tif", ".png"}) fs::remove(dir / (with + suffix));
        const ChildRun a = run_child(arguments(without, false), dir / without);
        const ChildRun b = run_child(arguments(with, true), dir / with);
        state.SetIterationTime(b.seconds);
        if (a.status != 0 || b.status != 0) {
            state.SkipWithError("crustdens failed");
            return;
        }
        base.push_back(a.seconds);
        base_cpu.push_back(a.cpu_seconds);
        full.push_back(b.seconds);
        full_cpu.push_back(b.cpu_seconds);
        added.push_back(b.seconds - a.seconds);
        added_cpu.push_back(b.cpu_seconds - a.cpu_seconds);
    }
    bool complete = same_bytes(dir / (without + "_out.dat"), dir / (with + "_out.dat"));
    if (type == "crust") complete = complete && same_bytes(dir / (without + "_volume.dat"), dir / (with + "_volume.dat"));
    std::error_code error;
    for (const char* suffix : {".nc", ".tif", ".png"}) complete = complete && fs::file_size(dir / (with + suffix), error) > 0;
    if (!complete) {
        state.SkipWithError("the runs with and without the outputs differ, or an output is missing");
        return;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double base_s = median(base), added_s = median(added);
    // The goal: at most 10 % of the run or 0.5 s, whichever is larger.
    const double goal = std::max(0.1 * base_s, 0.5);
    state.counters["without_s"] = base_s;
    state.counters["with_s"] = median(full);
    state.counters["added_s"] = added_s;
    state.counters["added_pct"] = 100.0 * added_s / base_s;
    state.counters["added_cpu_s"] = median(added_cpu);
    state.counters["goal_s"] = goal;
    state.counters["within_goal"] = added_s <= goal ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool plain_full = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--plain-full") {
            plain_full = true;
        } else if (std::string_view(argv[i]) == "--legacy-window") {
            legacy_window = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());

    const unsigned cores = crustdens::usable_cores();
    for (unsigned t : {1u, cores})
        benchmark::RegisterBenchmark(("GridLoad/surfer6/threads:" + std::to_string(t)).c_str(), BM_GridLoad, t)
            ->Iterations(5)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    std::vector<RunCase> cases;
    for (const std::string type : {"topo", "crust"}) {
        for (bool subset : {true, false}) {
            if (subset || plain_full) {
                for (unsigned t : {1u, cores}) cases.push_back({type, false, t, subset});
                for (unsigned t : {1u, cores}) cases.push_back({type, true, t, subset});
            } else {
                for (unsigned t : {1u, cores}) cases.push_back({type, false, t, subset});
            }
        }
    }
    for (const RunCase& c : cases) {
        // The plain evaluation over all cells takes minutes: once.
        benchmark::RegisterBenchmark(("Run/" + case_name(c)).c_str(), run_case, c)
            ->Iterations(c.plain && !c.subset ? 1 : 3)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    for (const std::string type : {"topo", "crust"}) {
        benchmark::RegisterBenchmark(("RunOutputs/" + type + "/threads:" + std::to_string(cores)).c_str(),
                                     BM_RunOutputs, type, cores)
            ->Iterations(9)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto ratios = [](const char* title, const std::map<std::string, double>& times) {
        std::cout << title;
        for (const auto& [name, plain] : times) {
            const auto at = name.find("/plain/");
            if (at == std::string::npos) continue;
            std::string fast = name;
            fast.replace(at, 7, "/fast/");
            const auto it = times.find(fast);
            if (it == times.end() || it->second <= 0) continue;
            char ratio[32];
            const auto r = std::to_chars(ratio, ratio + sizeof ratio, plain / it->second, std::chars_format::fixed, 1);
            std::cout << "  " << name << ": " << std::string_view(ratio, static_cast<std::size_t>(r.ptr - ratio))
                      << "x\n";
        }
    };
    ratios("\nCalculation wall time, plain / fast (same cells, same threads):\n", calc_seconds);
    ratios("Calculation CPU time, plain / fast:\n", calc_cpu_seconds);

    // The plain evaluation over every 16th line pair, scaled per line pair to
    // all of them, against the fast evaluation over all of them.
    const double all_pairs = static_cast<double>(line_count(inputs().boundaries));
    const double subset_pairs = static_cast<double>(line_count(inputs().boundaries_subset));
    std::cout << "Plain over every 16th line pair scaled to all " << fixed(all_pairs, 0)
              << " (x " << fixed(all_pairs / subset_pairs, 2) << "), against fast over all:\n";
    for (const auto& [name, plain_calc] : calc_seconds) {
        const auto at = name.find("/plain/");
        if (at == std::string::npos || name.find("/every16th") == std::string::npos) continue;
        std::string fast = name;
        fast.replace(at, 7, "/fast/");
        fast.replace(fast.find("/every16th"), 10, "/all");
        const auto it = calc_seconds.find(fast);
        if (it == calc_seconds.end() || it->second <= 0) continue;
        const double scaled_calc = plain_calc * all_pairs / subset_pairs;
        const double scaled_cpu = calc_cpu_seconds[name] * all_pairs / subset_pairs;
        const double scaled_run = load_seconds[thread_count(name)] + scaled_calc;
        std::cout << "  " << fast << ": calculation " << fixed(scaled_calc, 1) << " s / " << fixed(it->second, 2)
                  << " s = " << fixed(scaled_calc / it->second, 1) << "x wall, " << fixed(scaled_cpu, 1) << " s / "
                  << fixed(calc_cpu_seconds[fast], 2) << " s = " << fixed(scaled_cpu / calc_cpu_seconds[fast], 1)
                  << "x CPU; whole run with the grid load " << fixed(scaled_run, 1) << " s / "
                  << fixed(run_seconds[fast], 2) << " s = " << fixed(scaled_run / run_seconds[fast], 1) << "x\n";
    }

    // The headline: the plain evaluation as it stands, one thread, against
    // the fast one on all cores, whole runs with their grid loads.
    std::cout << "Plain on 1 thread (scaled) against fast on " << cores << " threads, whole runs:\n";
    for (const std::string type : {"topo", "crust"}) {
        const std::string fast = type + "/fast/threads:" + std::to_string(cores) + "/all";
        if (!run_seconds.count(fast) || run_seconds[fast] <= 0) continue;
        // Scaled from every 16th line pair, and measured over all of them
        // when --plain-full ran.
        for (const bool full : {false, true}) {
            const std::string plain = type + "/plain/threads:1/" + (full ? "all" : "every16th");
            if (!calc_seconds.count(plain)) continue;
            const double scale = full ? 1.0 : all_pairs / subset_pairs;
            const double plain_calc = calc_seconds[plain] * scale;
            const double plain_run = load_seconds[1] + plain_calc;
            std::cout << "  " << type << (full ? ", plain over all" : ", plain scaled") << ": calculation "
                      << fixed(plain_calc, 1) << " s / " << fixed(calc_seconds[fast], 2) << " s = "
                      << fixed(plain_calc / calc_seconds[fast], 1) << "x; whole run " << fixed(plain_run, 1) << " s / "
                      << fixed(run_seconds[fast], 2) << " s = " << fixed(plain_run / run_seconds[fast], 1) << "x\n";
        }
    }
    return 0;
}
