// A regional run at one arc second: a 10 x 10 degree relief of 36001 x 36001
// gridline nodes (1.3 billion, 12.96 million squares a cell) under the 100
// cells of the bundled CRUST1.0 model that it covers, crust density, in
// memory and streamed from disk under a memory cap, on two cores and on all
// of them.
//
// Each run is one `crustdens` process, restricted to its cores by taskset
// (the program counts the processors of its affinity mask as all cores);
// wall time, CPU time and peak resident memory come from wait4.  The grid
// is the relief of bench_run_global (the model's bottom of water between
// the cell centres, swell and node noise) over the region, a Geosoft grid of
// 2-byte elements (2.6 GB; 5.2 GB of nodes in memory), made in the work
// folder ($CRUSTDENS_BENCH_RUN_DIR, default /tmp/crustdens-bench-run) on
// first use, never in the repository; with less free disk than the file
// and a margin of 1 GB the region is made at 2" instead (0.65 GB).  The
// file is read once before the runs so that it sits in the page cache.
// Every run's output files must be the bytes of the in-memory all-cores
// run's, or the program fails.
//
// Options:
//   --per-degree N   nodes a degree (default 3600: 1")
//   --memory-limit S the cap of the streamed runs (default 1G)
//   --repeat N       runs of each case, the median is reported (default 1)
//   --density D      crust (default) or topo
//   --crustdens PATH another build of the program to time (default: this one)
//   --generate-only  make the inputs and stop
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "grid/cores.hpp"
#include "run_support.hpp"

namespace {

using namespace bench_run;

constexpr Region region{5, 40, 10, 10};  // 5 .. 15 E, 40 .. 50 N: the Alps, the Po plain, the Adriatic

struct Options {
    int per_degree = 3600;
    std::string memory_limit = "1G";
    int repeat = 1;
    std::string density = "crust";
    std::string crustdens = CRUSTDENS_CLI;
    bool generate_only = false;
};

std::uintmax_t grid_bytes(int per_degree) {
    const auto n = static_cast<std::uintmax_t>(region.width) * static_cast<std::uintmax_t>(per_degree) + 1;
    return 512 + 2 * n * n;
}

fs::path relief_grid(const std::vector<double>& bottom, int per_degree) {
    return cached_geosoft2("region_" + std::to_string(per_degree) + "_per_degree", Relief(bottom, per_degree, region));
}

// The model's lines of the cells whose centres lie in the region.
void write_region_lines(const fs::path& from, const fs::path& to) {
    std::ifstream in(from);
    std::ofstream out(to, std::ios::trunc);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double lon = 0, lat = 0;
        if (!(fields >> lon >> lat)) continue;
        if (lon > region.west && lon < region.west + region.width && lat > region.south &&
            lat < region.south + region.height)
            out << line << '\n';
    }
}

void read_through(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 24);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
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
        } else if (a == "--density" && i + 1 < argc) {
            o.density = argv[++i];
        } else if (a == "--crustdens" && i + 1 < argc) {
            o.crustdens = argv[++i];
        } else if (a == "--generate-only") {
            o.generate_only = true;
        } else {
            std::cerr << "usage: bench_run_1s_region [--per-degree N] [--memory-limit SIZE] [--repeat N] "
                         "[--density crust|topo] [--crustdens PATH] [--generate-only]\n";
            return 2;
        }
    }
    const fs::path dir = work_folder();
    fs::create_directories(dir);
    const fs::path grid_path = dir / ("region_" + std::to_string(o.per_degree) + "_per_degree.geosoft2.grd");
    std::error_code ec;
    const bool there = fs::exists(grid_path, ec) && fs::file_size(grid_path, ec) == grid_bytes(o.per_degree);
    if (!there && fs::space(dir).available < grid_bytes(o.per_degree) + (std::uintmax_t{1} << 30)) {
        std::cerr << "Not enough free disk in " << dir << " for the grid at " << o.per_degree
                  << " nodes a degree; using 1800 (2\")\n";
        o.per_degree = 1800;
    }
    const fs::path boundaries = dir / "bnd.dat", densities = dir / "rho.dat";
    prepare_model(CRUSTDENS_PREPARE, CRUSTDENS_DATA, boundaries, densities);
    const fs::path region_boundaries = dir / "bnd_region.dat", region_densities = dir / "rho_region.dat";
    write_region_lines(boundaries, region_boundaries);
    write_region_lines(densities, region_densities);
    const std::vector<double> bottom = bottom_of_water(boundaries);
    const fs::path grid = relief_grid(bottom, o.per_degree);
    if (o.generate_only) return 0;
    read_through(grid);

    const unsigned all = crustdens::usable_cores();
    const std::string all_cores = "0-" + std::to_string(all - 1);
    std::cout << "Program: " << o.crustdens << "\nGrid: " << grid << ", " << fixed(static_cast<double>(fs::file_size(grid)) / 1e9, 2) << " GB, "
              << o.per_degree << " nodes a degree; " << line_count(region_boundaries) << " cells; " << o.density
              << " density; cap of the streamed runs: " << o.memory_limit << "\n\n";
    std::cout << "| run | cores | wall s | CPU s | peak MiB | files identical |\n|---|---|---|---|---|---|\n";

    struct Case {
        std::string name;
        std::string cores;
        unsigned count;
        bool streamed;
    };
    // The reference first: in memory on all cores.
    const std::vector<Case> cases{
        {"memory_all", all_cores, all, false},
        {"memory_2", "0,1", 2, false},
        {"streamed_all", all_cores, all, true},
        {"streamed_2", "0,1", 2, true},
    };
    bool identical = true;
    const std::string tag = "region_" + std::to_string(o.per_degree) + "_";
    const auto out_of = [&](const std::string& name) { return dir / (tag + name + "_out.dat"); };
    const auto volume_of = [&](const std::string& name) { return dir / (tag + name + "_volume.dat"); };
    for (const Case& c : cases) {
        std::vector<std::string> args{"/usr/bin/taskset", "-c",        c.cores,
                                      o.crustdens,        "--boundaries", region_boundaries.string(),
                                      "--densities",      region_densities.string(), "--density",
                                      o.density,          "--upper-boundary", "grid",
                                      "--grid",           grid.string(),    "--output",
                                      out_of(c.name).string()};
        if (o.density == "crust") args.insert(args.end(), {"--volume-output", volume_of(c.name).string()});
        if (c.streamed) args.insert(args.end(), {"--memory-limit", o.memory_limit});
        const Measured m = measure(args, tag + c.name, o.repeat);
        bool same = m.ok;
        if (m.ok && c.name != cases.front().name) {
            same = same_bytes(out_of(c.name), out_of(cases.front().name));
            if (o.density == "crust") same = same && same_bytes(volume_of(c.name), volume_of(cases.front().name));
        }
        identical = identical && same;
        std::cout << "| " << (c.streamed ? "streamed, --memory-limit " + o.memory_limit : std::string("in memory"))
                  << " | " << c.count << " | " << (m.ok ? fixed(m.seconds, 2) : "failed") << " | " << fixed(m.cpu, 1)
                  << " | " << fixed(m.peak_mib, 0) << " | "
                  << (c.name == cases.front().name ? "reference" : same ? "yes" : "NO") << " |\n";
    }
    std::cout << "\nOutput files identical: " << (identical ? "yes" : "NO") << "\n";
    return identical ? 0 : 1;
}
