// A 0.5 degree model against the 1 degree CRUST1.0 model over the same
// 15-arc-second relief grid, read from its file under a memory cap (never
// loaded: the global grid is 3.7 billion nodes).
//
// The 0.5 degree model is made here from CRUST1.0: every 1 degree cell is
// split into its four 0.5 degree cells, each carrying the 1 degree cell's
// boundary and density records, on the global lattice of 720 x 360 cells
// centred at lon0 = -179.75, lat0 = -89.75 (the south-west cell), steps 0.5.
// The cells are in the order of CRUST1.0's records, north to south and west
// to east: each 1 degree row becomes its northern half row, then its
// southern one, 720 cells each.  Both models go through the library's
// "arrays" model source and run_calculation with the data file and, for
// the crust density, the volume file as outputs, the topo and the crust
// density, on the same threads and under the same cap.
//
// Each run is a child process forked from the benchmark after both models
// were made: wall time from the fork to its end, CPU time (user + system)
// and peak resident memory from wait4.  The runs of the four cases are
// interleaved (1 degree topo, 0.5 degree topo, 1 degree crust, 0.5 degree
// crust, then again), and the medians are reported with the ratios
// 0.5 degree / 1 degree.
//
// The relief is that of the other run benchmarks (run_support.hpp), a
// Geosoft grid of 2-byte elements in the work folder
// ($CRUSTDENS_BENCH_RUN_DIR, default /tmp/crustdens-bench-run), made on
// first use and read once into the page cache before the runs.
//
// Options:
//   --per-degree N     nodes a degree of the relief (default 240: 15")
//   --region W S X Y   a region of whole degrees (south-west corner, width,
//                      height) instead of the globe: the relief there and
//                      the cells of both models within it
//   --memory-limit S   the runs' memory cap (default 2G)
//   --threads N        the runs' threads (default 0: all cores)
//   --repeat N         rounds of the four runs (default 3)
//   --only half|one    run one model's cases only (for profiling)
//   --generate-only    make the relief grid and stop
#include <sys/resource.h>
#include <sys/wait.h>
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

#include "app/crust1_model.hpp"
#include "app/model_source.hpp"
#include "app/run.hpp"
#include "app/text_outputs.hpp"
#include "grid/cores.hpp"
#include "run_support.hpp"

namespace {

using namespace bench_run;
using crustdens::CellLattice;
using crustdens::TCellBoundaries;
using crustdens::TCellDensities;

struct Options {
    int per_degree = 240;
    Region region;
    std::string memory_limit = "2G";
    unsigned threads = 0;
    int repeat = 3;
    std::string only;
    bool generate_only = false;
};

struct Model {
    std::string name;
    CellLattice lattice;
    std::vector<TCellBoundaries> boundaries;
    std::vector<TCellDensities> densities;
};

// "2G", "512M", "100K" or bytes.
std::uint64_t byte_count(const std::string& text) {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    std::uint64_t unit = 1;
    if (used < text.size()) {
        switch (text[used]) {
            case 'K': case 'k': unit = 1ull << 10; break;
            case 'M': case 'm': unit = 1ull << 20; break;
            case 'G': case 'g': unit = 1ull << 30; break;
            default: throw std::invalid_argument("size " + text);
        }
    }
    return static_cast<std::uint64_t>(value * static_cast<double>(unit));
}

bool inside(const Region& region, double lon, double lat) {
    return lon > region.west && lon < region.west + region.width && lat > region.south &&
           lat < region.south + region.height;
}

// CRUST1.0's cells within the region, in the order of its records.
Model one_degree(const crustdens::crust1::ModelRecords& records, const Region& region) {
    Model m{"one", CellLattice::crust1(), {}, {}};
    for (std::size_t k = 0; k < records.boundaries.size(); ++k) {
        if (!inside(region, records.boundaries[k].lon, records.boundaries[k].lat)) continue;
        m.boundaries.push_back(records.boundaries[k]);
        m.densities.push_back(records.densities[k]);
    }
    return m;
}

// Each cell of `one` (a whole lattice row after row, north to south, west
// to east) as its four 0.5 degree cells, row after row in the same order.
Model half_degree(const Model& one) {
    Model m{"half", CellLattice{-179.75, -89.75, 0.5, 0.5, 720, 360}, {}, {}};
    std::size_t row_start = 0;
    while (row_start < one.boundaries.size()) {
        std::size_t row_end = row_start;
        while (row_end < one.boundaries.size() && one.boundaries[row_end].lat == one.boundaries[row_start].lat)
            ++row_end;
        for (const double dlat : {0.25, -0.25}) {
            for (std::size_t k = row_start; k < row_end; ++k) {
                for (const double dlon : {-0.25, 0.25}) {
                    TCellBoundaries b = one.boundaries[k];
                    TCellDensities d = one.densities[k];
                    b.lon = d.lon = b.lon + dlon;
                    b.lat = d.lat = b.lat + dlat;
                    m.boundaries.push_back(b);
                    m.densities.push_back(d);
                }
            }
        }
        row_start = row_end;
    }
    return m;
}

std::vector<double> bottom_of_water(const crustdens::crust1::ModelRecords& records) {
    std::vector<double> field;
    field.reserve(records.boundaries.size());
    for (const TCellBoundaries& b : records.boundaries) field.push_back(b.bottom[crustdens::layer::water]);
    return field;
}

fs::path relief_grid(const std::vector<double>& bottom, int per_degree, const Region& region) {
    std::string name = "relief_" + std::to_string(per_degree) + "_per_degree";
    if (region.width != 360 || region.height != 180) {
        name += "_" + std::to_string(region.west) + "_" + std::to_string(region.south) + "_" +
                std::to_string(region.width) + "x" + std::to_string(region.height);
    }
    return cached_geosoft2(name, Relief(bottom, per_degree, region));
}

void read_through(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 24);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

class StderrMessages : public crustdens::MessageSink {
public:
    void show(std::string_view text) override { std::cerr << text << '\n'; }
};

// One run in this process: 0 when it completed.
int run_here(const Model& model, crustdens::DensityType type, const fs::path& grid, const std::string& name,
             const Options& o) {
    crustdens::RunSettings settings;
    settings.density_type = type;
    settings.upper_boundary = crustdens::UpperBoundary::relief_grid;
    settings.grid_path = grid.string();
    settings.output_path = (work_folder() / (name + "_out.dat")).string();
    if (type == crustdens::DensityType::crust) settings.volume_path = (work_folder() / (name + "_volume.dat")).string();
    crustdens::SourceRequest request;
    request.boundaries = model.boundaries;
    request.densities = model.densities;
    request.lattice = model.lattice;
    crustdens::SourceMade made = crustdens::make_source("arrays", request);
    if (!made.source) {
        std::cerr << made.error << '\n';
        return 1;
    }
    crustdens::TextOutputs outputs(settings);
    crustdens::RunOptions options;
    options.threads = o.threads;
    options.memory_limit = byte_count(o.memory_limit);
    StderrMessages messages;
    double radius = 0;
    const crustdens::RunResult r =
        crustdens::run_calculation(settings, *made.source, outputs.sinks(), radius, messages, options);
    std::cerr << "cells written " << r.cells_written << ", bands read " << r.row_bands_read << ", band peak "
              << r.row_band_peak_bytes / (1 << 20) << " MiB\n";
    return r.completed ? 0 : 1;
}

// The run in a child process, its standard error into the work folder.
bool run_child_process(const Model& model, crustdens::DensityType type, const fs::path& grid,
                       const std::string& name, const Options& o, Measured& m) {
    std::cout.flush();
    std::cerr.flush();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (std::freopen((work_folder() / (name + ".stderr")).c_str(), "w", stderr) == nullptr) _exit(3);
        const int status = run_here(model, type, grid, name, o);
        std::cerr.flush();
        _exit(status);
    }
    if (pid < 0) return false;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    m.cpu = secs(usage.ru_utime) + secs(usage.ru_stime);
    m.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << name << ": the run failed (see " << (work_folder() / (name + ".stderr")) << ")\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--per-degree" && i + 1 < argc) {
            o.per_degree = std::stoi(argv[++i]);
        } else if (a == "--region" && i + 4 < argc) {
            o.region = Region{std::stoi(argv[i + 1]), std::stoi(argv[i + 2]), std::stoi(argv[i + 3]),
                              std::stoi(argv[i + 4])};
            i += 4;
        } else if (a == "--memory-limit" && i + 1 < argc) {
            o.memory_limit = argv[++i];
        } else if (a == "--threads" && i + 1 < argc) {
            o.threads = static_cast<unsigned>(std::stoul(argv[++i]));
        } else if (a == "--repeat" && i + 1 < argc) {
            o.repeat = std::max(1, std::stoi(argv[++i]));
        } else if (a == "--only" && i + 1 < argc) {
            o.only = argv[++i];
        } else if (a == "--generate-only") {
            o.generate_only = true;
        } else {
            std::cerr << "usage: bench_run_half_degree [--per-degree N] [--region W S WIDTH HEIGHT] [--memory-limit "
                         "SIZE] [--threads N] [--repeat N] [--only half|one] [--generate-only]\n";
            return 2;
        }
    }
    fs::create_directories(work_folder());
    const std::string data = CRUSTDENS_DATA;
    crustdens::crust1::Records read = crustdens::crust1::read_records(data + "/crust1.bnds", data + "/crust1.rho");
    if (!read.records) {
        std::cerr << "CRUST1.0: " << read.error.message << '\n';
        return 1;
    }
    const fs::path grid = relief_grid(bottom_of_water(*read.records), o.per_degree, o.region);
    if (o.generate_only) return 0;
    const Model one = one_degree(*read.records, o.region);
    const Model half = half_degree(one);
    read.records.reset();

    const std::string tag = std::to_string(o.per_degree);
    std::cout << "Relief " << grid << " (" << tag << " nodes a degree), " << one.boundaries.size() << " cells of 1 deg, "
              << half.boundaries.size() << " of 0.5 deg; cap " << o.memory_limit << ", threads "
              << (o.threads == 0 ? crustdens::usable_cores() : o.threads) << ", " << o.repeat
              << " interleaved rounds\n\n";
    read_through(grid);

    const crustdens::DensityType types[] = {crustdens::DensityType::topo, crustdens::DensityType::crust};
    std::map<std::string, std::vector<Measured>> runs;
    bool ok = true;
    for (int round = 0; round < o.repeat && ok; ++round) {
        for (const crustdens::DensityType type : types) {
            for (const Model* model : {&one, &half}) {
                if (!o.only.empty() && o.only != model->name) continue;
                const std::string name =
                    model->name + "_" + (type == crustdens::DensityType::topo ? "topo" : "crust") + "_" + tag;
                Measured m;
                ok = run_child_process(*model, type, grid, name, o, m) && ok;
                runs[name].push_back(m);
                std::cerr << name << " round " << round + 1 << ": " << fixed(m.seconds, 2) << " s, CPU "
                          << fixed(m.cpu, 1) << " s, peak " << fixed(m.peak_mib, 0) << " MiB\n";
            }
        }
    }
    if (!ok) return 1;

    auto medians = [&](const std::string& name) {
        Measured m;
        std::vector<double> s, c, p;
        for (const Measured& r : runs[name]) {
            s.push_back(r.seconds);
            c.push_back(r.cpu);
            p.push_back(r.peak_mib);
        }
        m.seconds = median(s);
        m.cpu = median(c);
        m.peak_mib = median(p);
        return m;
    };
    std::cout << "| density | model | wall s | CPU s | peak MiB |\n|---|---|---|---|---|\n";
    for (const std::string type : {"topo", "crust"}) {
        for (const std::string model : {"one", "half"}) {
            const std::string name = model + "_" + type + "_" + tag;
            if (runs.count(name) == 0) continue;
            const Measured m = medians(name);
            std::cout << "| " << type << " | " << (model == "one" ? "1 deg" : "0.5 deg") << " | " << fixed(m.seconds, 2)
                      << " | " << fixed(m.cpu, 1) << " | " << fixed(m.peak_mib, 0) << " |\n";
        }
    }
    for (const std::string type : {"topo", "crust"}) {
        const std::string a = "half_" + type + "_" + tag, b = "one_" + type + "_" + tag;
        if (runs.count(a) == 0 || runs.count(b) == 0) continue;
        const Measured h = medians(a), w = medians(b);
        std::cout << type << ": 0.5 deg / 1 deg wall " << fixed(h.seconds / w.seconds, 2) << "x, CPU "
                  << fixed(h.cpu / w.cpu, 2) << "x\n";
    }
    return 0;
}
