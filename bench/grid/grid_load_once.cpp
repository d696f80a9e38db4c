// Loads one grid file once and prints seconds, MB/s of file and the peak
// resident memory of the process, for the side-by-side table with GDAL.
//   crustdens_grid_load_once FILE
//   crustdens_grid_load_once --calc [THREADS] FILE   (the calculation's load: no node
//                                                    statistics, THREADS load threads,
//                                                    0 or none: all cores)
//   crustdens_grid_load_once --make-grids [FOLDER]   (writes the benchmark grids)
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include <sys/resource.h>

#include "bench_grids.hpp"
#include "grid/grid_import.hpp"

namespace {

class PrintingSink : public crustdens::MessageSink {
public:
    void show(std::string_view text) override { std::cerr << text << '\n'; }
};

std::string number(double v) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 3);
    return std::string(buffer, r.ptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--make-grids") {
        const auto g = crustdens::bench::make_bench_grids(argc >= 3 ? argv[2] : crustdens::bench::bench_grid_folder());
        std::cout << g.surfer6 << '\n' << g.surfer7 << '\n' << g.esri << '\n';
        return 0;
    }
    crustdens::LoadOptions options;
    const bool calc = (argc == 3 || argc == 4) && std::string_view(argv[1]) == "--calc";
    if (calc) {
        options.node_statistics = false;
        options.load_threads = argc == 4 ? static_cast<unsigned>(std::stoul(argv[2])) : 0u;
    } else if (argc != 2) {
        std::cerr << "usage: crustdens_grid_load_once [--calc [THREADS]] FILE | --make-grids [FOLDER]\n";
        return 2;
    }
    const std::string path = argv[argc - 1];
    PrintingSink sink;
    crustdens::TGridImport grid;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = grid.load(path, options).show(sink);
    const auto stop = std::chrono::steady_clock::now();
    if (!ok || !grid.in_memory) return 1;
    const double seconds = std::chrono::duration<double>(stop - start).count();
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // A node from the middle, so that the load cannot be taken as unused.
    const float probe = grid.values[grid.nx / 2][grid.ny / 2];
    std::cout << "seconds " << number(seconds) << " mb_per_s " << number(megabytes / seconds) << " peak_mb "
              << number(static_cast<double>(usage.ru_maxrss) / 1024.0) << " bytes_per_node "
              << number(static_cast<double>(usage.ru_maxrss) * 1024.0 / (static_cast<double>(grid.nx) * grid.ny))
              << " probe " << number(probe) << '\n';
    return 0;
}
