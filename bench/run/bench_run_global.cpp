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

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int grid_nx = 21601;
constexpr int grid_ny = 10801;
constexpr int subset_step = 16;

// Set by --legacy-window: every run uses the earlier cell window.
bool legacy_window = false;

fs::path work_folder() {
    const char* env = std::getenv("CRUSTDENS_BENCH_RUN_DIR");
    return env != nullptr && *env != '\0' ? fs::path(env) : fs::path("/tmp/crustdens-bench-run");
}

// --- inputs -------------------------------------------------------------

struct Inputs {
    fs::path boundaries, densities;                // all 64800 cells
    fs::path boundaries_subset, densities_subset;  // every 16th line pair
    fs::path grid;
};

void write_subset(const fs::path& from, const fs::path& to) {
    std::ifstream in(from);
    std::ofstream out(to, std::ios::trunc);
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n)
        if (n % subset_step == 0) out << line << '\n';
}

// The bottom of water of the 180 x 360 cells, row 0 at 89.5 N, column 0 at
// 179.5 W, from the prepared boundary file.
std::vector<double> bottom_of_water(const fs::path& boundaries) {
    std::vector<double> field(180 * 360, 0.0);
    std::ifstream in(boundaries);
    std::string line;
    while (std::getline(in, line)) {
        double v[4];
        const char* p = line.data();
        const char* end = line.data() + line.size();
        bool ok = true;
        for (double& x : v) {
            while (p < end && *p == ' ') ++p;
            const auto r = std::from_chars(p, end, x);
            if (r.ec != std::errc()) ok = false;
            p = r.ptr;
        }
        if (!ok) continue;
        const int col = static_cast<int>(std::lround(v[0] + 179.5));
        const int row = static_cast<int>(std::lround(89.5 - v[1]));
        if (col >= 0 && col < 360 && row >= 0 && row < 180) field[static_cast<std::size_t>(row * 360 + col)] = v[3];
    }
    return field;
}

template <typename U>
void put(std::vector<char>& out, U u) {
    for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// A deterministic hash of a node, for short-wave roughness.
double node_noise(int c, int r) {
    std::uint64_t h = static_cast<std::uint64_t>(c) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(r) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<double>(h % 10001) / 10000.0 - 0.5;  // -0.5 .. 0.5
}

void write_relief_grid(const fs::path& path, const std::vector<double>& field) {
    const double d = 1.0 / 60.0;
    const double deg = 3.14159265358979323846 / 180.0;
    // Separable swell: 150 m over wavelengths of a quarter and a third of a degree.
    std::vector<double> wave_x(grid_nx), wave_y(grid_ny);
    for (int c = 0; c < grid_nx; ++c) wave_x[static_cast<std::size_t>(c)] = std::sin((-180.0 + c * d) * 4 * 360 * deg);
    for (int r = 0; r < grid_ny; ++r) wave_y[static_cast<std::size_t>(r)] = std::cos((-90.0 + r * d) * 3 * 360 * deg);

    std::vector<char> b;
    for (char ch : {'D', 'S', 'B', 'B'}) b.push_back(ch);
    put<std::uint16_t>(b, grid_nx);
    put<std::uint16_t>(b, grid_ny);
    for (double v : {-180.0, 180.0, -90.0, 90.0, -11000.0, 9000.0}) put(b, std::bit_cast<std::uint64_t>(v));

    const fs::path part = path.string() + ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    std::vector<float> row(grid_nx);
    for (int r = 0; r < grid_ny; ++r) {
        const double lat = -90.0 + r * d;
        double v = 89.5 - lat;  // fractional cell row from the north
        if (v < 0) v = 0;
        if (v > 179) v = 179;
        const int r0 = static_cast<int>(std::floor(v)) < 179 ? static_cast<int>(std::floor(v)) : 178;
        const double fv = v - r0;
        for (int c = 0; c < grid_nx; ++c) {
            const double lon = -180.0 + c * d;
            double u = lon + 179.5;  // fractional cell column, wrapped
            if (u < 0) u += 360;
            const int c0 = static_cast<int>(std::floor(u)) % 360;
            const int c1 = (c0 + 1) % 360;
            const double fu = u - std::floor(u);
            auto at = [&](int rr, int cc) { return field[static_cast<std::size_t>(rr * 360 + cc)]; };
            const double base = (1 - fv) * ((1 - fu) * at(r0, c0) + fu * at(r0, c1)) +
                                fv * ((1 - fu) * at(r0 + 1, c0) + fu * at(r0 + 1, c1));
            const double rough = 150.0 * wave_x[static_cast<std::size_t>(c)] * wave_y[static_cast<std::size_t>(r)] +
                                 60.0 * node_noise(c, r);
            row[static_cast<std::size_t>(c)] = static_cast<float>(std::round(base + rough));
        }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size() * 4));
    }
    out.close();
    if (!out) throw std::runtime_error("cannot write " + part.string());
    fs::rename(part, path);
}

const Inputs& inputs() {
    static const Inputs in = [] {
        const fs::path dir = work_folder();
        fs::create_directories(dir);
        Inputs i{dir / "bnd.dat", dir / "rho.dat", dir / "bnd_sub.dat", dir / "rho_sub.dat", dir / "relief_1min.s6.grd"};
        const std::string command = std::string(CRUSTDENS_PREPARE) + " --bnds " CRUSTDENS_DATA "/crust1.bnds --rho " +
                                    CRUSTDENS_DATA "/crust1.rho --boundaries-out " + i.boundaries.string() +
                                    " --densities-out " + i.densities.string() + " >/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("crustdens-prepare failed");
        write_subset(i.boundaries, i.boundaries_subset);
        write_subset(i.densities, i.densities_subset);
        const std::uintmax_t expected = 56 + 4ull * grid_nx * grid_ny;
        std::error_code ec;
        if (!fs::exists(i.grid, ec) || fs::file_size(i.grid, ec) != expected) {
            std::cerr << "Writing the relief grid " << i.grid << " ...\n";
            write_relief_grid(i.grid, bottom_of_water(i.boundaries));
        }
        return i;
    }();
    return in;
}

// --- child processes ----------------------------------------------------

struct ChildRun {
    int status = -1;
    double seconds = 0;
    double peak_mib = 0;
    double cpu_seconds = 0;  // user + system time of the process
    std::string out;  // standard output
};

ChildRun run_child(const std::vector<std::string>& args, const fs::path& log_base) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out_path = log_base.string() + ".stdout";
    const std::string err_path = log_base.string() + ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ChildRun result;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    result.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
    std::ifstream out(out_path);
    result.out.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    return result;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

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

std::size_t line_count(const fs::path& path) {
    std::ifstream in(path);
    std::size_t n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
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
                                  "--output", out.string(), "--volume-output", vol.string(),
                                  "--threads", std::to_string(c.threads)};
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
                                      "--volume-output", (dir / (variant + "_volume.dat")).string(), "--threads",
                                      std::to_string(threads)};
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

    const unsigned cores = std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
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
    auto fixed = [](double v, int digits) {
        char text[32];
        const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, digits);
        return std::string(text, r.ptr);
    };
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
