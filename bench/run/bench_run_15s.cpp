// Global runs over a 15-arc-second relief grid: 86401 x 43201 gridline nodes
// (3.7 billion, more than 2^31) as a Geosoft grid of 2-byte elements
// (7.5 GB), under the bundled CRUST1.0 model, in memory and streamed from
// disk under a memory cap, against the same runs over the same relief at one
// arc minute (21601 x 10801 nodes, the same format) and against the plain
// evaluation.
//
// Each run is one `crustdens` process; its wall time, CPU time and peak
// resident memory come from wait4.  The grids are generated in the work
// folder ($CRUSTDENS_BENCH_RUN_DIR, default /tmp/crustdens-bench-run) on
// first use, never in the repository: the relief of bench_run_global (the
// model's bottom of water between the cell centres, swell and node noise),
// sampled at each spacing.  Before the runs over a grid, the grid file is
// read once so that it sits in the page cache, as it does on a machine with
// the memory for it (the read's rate is printed).
//
// The figures:
//   * load: a run over empty inputs (no cell), in memory and streamed;
//   * topo and crust density over all 64800 cells, fast evaluation on all
//     cores: 15" in memory, 15" streamed under the cap, 1' in memory; the
//     streamed runs' output files must be the bytes of the in-memory runs';
//   * the plain and the fast evaluation over every 16th line pair of the
//     15" grid, each cell reading its own window from the file (a cap below
//     one band, so that no grid load has to be subtracted), scaled per line
//     pair to all of them: the calculation's ratio, and the whole runs'
//     (the fast whole run with its calculation replaced by the plain one),
//     and the plain evaluation once more on one thread, as it stands before
//     the fast evaluation's threads, for the headline against the fast one
//     on all cores;
//   * the ratios: streamed / in memory, 15" / 1', plain / fast.
//
// Options:
//   --per-degree N   nodes a degree of the fine grid (default 240: 15");
//                    a smaller N gives a quick trial of the benchmark
//   --memory-limit S the cap of the streamed runs (default 1G)
//   --repeat N       runs of each case, the median is reported (default 1)
//   --no-plain       leave out the plain evaluation
//   --generate-only  make the inputs and stop
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "grid/cores.hpp"
#include "run_support.hpp"

namespace {

using namespace bench_run;

constexpr std::size_t subset_step = 16;
constexpr int no_line_pair_status = 4;  // crustdens: no line pair was read

struct Options {
    int per_degree = 240;
    std::string memory_limit = "1G";
    int repeat = 1;
    bool plain = true;
    bool generate_only = false;
};

struct Model {
    fs::path boundaries, densities, boundaries_subset, densities_subset, empty;
};

// Generates the grid at `per_degree` nodes a degree unless a file of the
// right size is there.
fs::path relief_grid(const std::vector<double>& bottom, int per_degree) {
    return cached_geosoft2("relief_" + std::to_string(per_degree) + "_per_degree", Relief(bottom, per_degree));
}

// Reads the file once; returns MB/s.
double read_through(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 24);
    const auto start = std::chrono::steady_clock::now();
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(fs::file_size(path)) / 1e6 / s;
}

std::vector<std::string> run_args(const fs::path& boundaries, const fs::path& densities, const std::string& type,
                                  const fs::path& grid, const std::string& name) {
    std::vector<std::string> args{CRUSTDENS_CLI,   "--boundaries",     boundaries.string(), "--densities",
                                  densities.string(), "--density",     type,                "--upper-boundary",
                                  "grid",            "--grid",           grid.string(),       "--output",
                                  (work_folder() / (name + "_out.dat")).string()};
    // The volume file belongs to the crust density only.
    if (type == "crust")
        args.insert(args.end(), {"--volume-output", (work_folder() / (name + "_volume.dat")).string()});
    return args;
}

void row(const std::string& what, const Measured& m, double megabytes = 0) {
    std::cout << "| " << what << " | " << (m.ok ? fixed(m.seconds, 2) : "failed") << " | " << fixed(m.cpu, 1) << " | "
              << fixed(m.peak_mib, 0) << " |";
    if (megabytes > 0 && m.ok) std::cout << " " << fixed(megabytes / m.seconds, 0) << " MB/s";
    std::cout << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--per-degree" && i + 1 < argc) {
            o.per_degree = std::stoi(argv[++i]);
        } else if (a == "--memory-limit" && i + 1 < argc) {
            o.memory_limit = argv[++i];
        } else if (a == "--repeat" && i + 1 < argc) {
            o.repeat = std::max(1, std::stoi(argv[++i]));
        } else if (a == "--no-plain") {
            o.plain = false;
        } else if (a == "--generate-only") {
            o.generate_only = true;
        } else {
            std::cerr << "usage: bench_run_15s [--per-degree N] [--memory-limit SIZE] [--repeat N] [--no-plain] [--generate-only]\n";
            return 2;
        }
    }
    const fs::path dir = work_folder();
    fs::create_directories(dir);
    Model model{dir / "bnd.dat", dir / "rho.dat", dir / "bnd_sub.dat", dir / "rho_sub.dat", dir / "empty.dat"};
    prepare_model(CRUSTDENS_PREPARE, CRUSTDENS_DATA, model.boundaries, model.densities);
    write_subset(model.boundaries, model.boundaries_subset, subset_step);
    write_subset(model.densities, model.densities_subset, subset_step);
    std::ofstream(model.empty, std::ios::trunc).close();
    const std::vector<double> bottom = bottom_of_water(model.boundaries);
    const fs::path fine = relief_grid(bottom, o.per_degree);
    const fs::path coarse = relief_grid(bottom, 60);
    if (o.generate_only) return 0;
    const double fine_mb = static_cast<double>(fs::file_size(fine)) / 1e6;
    const double coarse_mb = static_cast<double>(fs::file_size(coarse)) / 1e6;
    const std::string tag = std::to_string(o.per_degree);
    const std::vector<std::string> cap{"--memory-limit", o.memory_limit};
    auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };

    std::cout << "Fine grid: " << fine << ", " << fixed(fine_mb, 0) << " MB; coarse grid: " << coarse << ", "
              << fixed(coarse_mb, 0) << " MB; cap of the streamed runs: " << o.memory_limit << "\n\n";
    std::cout << "| case | wall s | CPU s | peak MiB |\n|---|---|---|---|\n";
    std::cout << "| (fine grid read into the page cache: " << fixed(read_through(fine), 0) << " MB/s) | | | |\n";

    std::map<std::string, Measured> m;
    const auto load_args = [&](const fs::path& grid, const std::string& name) {
        return run_args(model.empty, model.empty, "topo", grid, name);
    };
    m["load_fine"] = measure(load_args(fine, "load_fine"), "load_fine", o.repeat, no_line_pair_status);
    row("load, " + tag + "/deg, in memory", m["load_fine"], fine_mb);
    m["load_fine_cap"] = measure(with(load_args(fine, "load_fine_cap"), cap), "load_fine_cap", o.repeat, no_line_pair_status);
    row("load, " + tag + "/deg, streamed (cap " + o.memory_limit + ")", m["load_fine_cap"]);

    bool identical = true;
    for (const std::string type : {"topo", "crust"}) {
        const std::string mem = type + "_" + tag + "_memory", disk = type + "_" + tag + "_streamed";
        read_through(fine);
        m[disk] = measure(with(run_args(model.boundaries, model.densities, type, fine, disk), cap), disk, o.repeat);
        m[mem] = measure(run_args(model.boundaries, model.densities, type, fine, mem), mem, o.repeat);
        row(type + ", " + tag + "/deg, in memory", m[mem]);
        row(type + ", " + tag + "/deg, streamed (cap " + o.memory_limit + ")", m[disk]);
        bool same = same_bytes(dir / (mem + "_out.dat"), dir / (disk + "_out.dat"));
        if (type == "crust") same = same && same_bytes(dir / (mem + "_volume.dat"), dir / (disk + "_volume.dat"));
        if (!same) std::cout << "| " << type << ": the streamed run's files DIFFER from the in-memory run's | | | |\n";
        identical = identical && same;
    }
    read_through(coarse);
    m["load_coarse"] = measure(load_args(coarse, "load_coarse"), "load_coarse", 3, no_line_pair_status);
    row("load, 60/deg, in memory", m["load_coarse"], coarse_mb);
    for (const std::string type : {"topo", "crust"}) {
        const std::string name = type + "_60_memory";
        m[name] = measure(run_args(model.boundaries, model.densities, type, coarse, name), name, 3);
        row(type + ", 60/deg, in memory", m[name]);
    }
    // The plain and the fast evaluation over the same subset of cells,
    // each cell reading its own window from the file (a cap below one band):
    // no grid load to subtract, so their difference is the calculation's.
    const std::vector<std::string> per_cell{"--memory-limit", "64M"};
    if (o.plain) {
        m["empty_per_cell"] = measure(with(load_args(fine, "empty_per_cell"), per_cell), "empty_per_cell", 1,
                                      no_line_pair_status);
        for (const std::string type : {"topo", "crust"}) {
            for (const bool plain : {false, true}) {
                const std::string name = type + "_" + tag + (plain ? "_plain" : "_fast") + "_every16th";
                std::vector<std::string> args =
                    with(run_args(model.boundaries_subset, model.densities_subset, type, fine, name), per_cell);
                if (plain) args.emplace_back("--plain-evaluation");
                m[name] = measure(args, name, 1);
                row(type + ", " + tag + "/deg, " + (plain ? "plain" : "fast") + ", every 16th line pair, per-cell reads",
                    m[name]);
            }
            // The plain evaluation as it stands, on one thread, for the
            // headline against the fast one on all cores.
            const std::string name = type + "_" + tag + "_plain_one_thread_every16th";
            m[name] = measure(with(with(run_args(model.boundaries_subset, model.densities_subset, type, fine, name),
                                        per_cell),
                                   {"--plain-evaluation", "--threads", "1"}),
                              name, 1);
            row(type + ", " + tag + "/deg, plain, 1 thread, every 16th line pair, per-cell reads", m[name]);
            const bool same = same_bytes(dir / (name + "_out.dat"), dir / (type + "_" + tag + "_fast_every16th_out.dat"));
            if (!same) std::cout << "| " << type << ": the one-thread plain run's file DIFFERS from the fast run's | | | |\n";
            identical = identical && same;
        }
    }

    std::cout << "\nOutput files identical (streamed and in memory; plain on one thread and fast): "
              << (identical ? "yes" : "NO") << "\n";
    const double pairs = static_cast<double>(line_count(model.boundaries));
    const double subset_pairs = static_cast<double>(line_count(model.boundaries_subset));
    for (const std::string type : {"topo", "crust"}) {
        const Measured& mem = m[type + "_" + tag + "_memory"];
        const Measured& disk = m[type + "_" + tag + "_streamed"];
        const Measured& coarse_run = m[type + "_60_memory"];
        if (!mem.ok || !disk.ok || !coarse_run.ok) continue;
        std::cout << type << ": streamed / in memory " << fixed(disk.seconds / mem.seconds, 2) << "x; " << tag
                  << "/deg / 60/deg (in memory) " << fixed(mem.seconds / coarse_run.seconds, 1) << "x, streamed "
                  << fixed(disk.seconds / coarse_run.seconds, 1) << "x";
        const Measured& plain = m[type + "_" + tag + "_plain_every16th"];
        const Measured& fast = m[type + "_" + tag + "_fast_every16th"];
        if (plain.ok && fast.ok) {
            // Calculation seconds over the subset, scaled per line pair to
            // all of them; whole plain runs estimated as the fast whole run
            // with the fast calculation replaced by the plain one.
            const double empty = m["empty_per_cell"].seconds;
            const double scale = pairs / subset_pairs;
            const double plain_calc = (plain.seconds - empty) * scale;
            const double fast_calc = (fast.seconds - empty) * scale;
            // Both subset runs read every cell's window from the file, so
            // this ratio counts those reads on both sides; the whole-run
            // ratios below take the difference of the two alone.
            std::cout << "; plain / fast over every 16th line pair with per-cell reads (scaled x" << fixed(scale, 2)
                      << ") "
                      << fixed(plain_calc, 0) << " s / " << fixed(fast_calc, 1) << " s = "
                      << fixed(plain_calc / fast_calc, 1) << "x; whole runs, in memory "
                      << fixed(mem.seconds - fast_calc + plain_calc, 0) << " s / " << fixed(mem.seconds, 1) << " s = "
                      << fixed((mem.seconds - fast_calc + plain_calc) / mem.seconds, 1) << "x, streamed "
                      << fixed(disk.seconds - fast_calc + plain_calc, 0) << " s / " << fixed(disk.seconds, 1)
                      << " s = " << fixed((disk.seconds - fast_calc + plain_calc) / disk.seconds, 1) << "x";
            const Measured& one = m[type + "_" + tag + "_plain_one_thread_every16th"];
            if (one.ok) {
                // The same estimate with the plain calculation on one thread
                // (the reads and the load kept at their two-thread times).
                const double one_calc = (one.seconds - empty) * scale;
                std::cout << "; plain on 1 thread against fast on all cores, whole runs: in memory "
                          << fixed(mem.seconds - fast_calc + one_calc, 0) << " s / " << fixed(mem.seconds, 1)
                          << " s = " << fixed((mem.seconds - fast_calc + one_calc) / mem.seconds, 1)
                          << "x, streamed " << fixed(disk.seconds - fast_calc + one_calc, 0) << " s / "
                          << fixed(disk.seconds, 1) << " s = "
                          << fixed((disk.seconds - fast_calc + one_calc) / disk.seconds, 1) << "x";
            }
        }
        std::cout << '\n';
    }
    return identical ? 0 : 1;
}
