// Loads one netCDF or GDAL relief grid once into the grid store's column
// layout (TGridImport's column blocks, column c holding its ny rows south
// first) and prints the seconds of the load, MB/s of file and the process's
// peak resident memory; or reads it once with GDAL alone, for the
// side-by-side table.
//   crustdens_raster_load_once FILE
//   crustdens_raster_load_once --prefault FILE  (the columns' memory touched
//       before the clock starts: the read alone, without the kernel's
//       zeroing of fresh pages)
//   crustdens_raster_load_once --small-pages FILE  (the same column layout
//       in one mapping instead of the store's blocks; both have ordinary
//       4 KB pages unless the system gives every mapping huge pages)
//   crustdens_raster_load_once --gdal FILE    (GDAL's RasterIO over the whole band)
//   crustdens_raster_load_once --make-grids [FOLDER]
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <gdal_priv.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include "bench_grids.hpp"
#include "bench_raster_grids.hpp"
#include "grid/gdal_grid.hpp"
#include "grid/grid_import.hpp"
#include "grid/netcdf_grid.hpp"

namespace {

std::string number(double v) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 3);
    return std::string(buffer, r.ptr);
}

double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void report(const std::string& path, double seconds, double nodes, double probe) {
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::cout << "seconds " << number(seconds) << " mb_per_s " << number(megabytes / seconds) << " peak_mb "
              << number(peak_mb()) << " bytes_per_node " << number(peak_mb() * 1048576.0 / nodes) << " probe "
              << number(probe) << '\n';
}

enum class Columns { store, prefault, small_pages };

int ours(const std::string& path, Columns mode) {
    auto start = std::chrono::steady_clock::now();
    unsigned char magic[8] = {};
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(magic), 8);
    crustdens::RasterOpening opened = crustdens::has_netcdf_signature(magic) ? crustdens::open_netcdf_grid(path)
                                                                             : crustdens::open_gdal_grid(path);
    if (!opened.ok()) {
        std::cerr << opened.error() << '\n';
        return 1;
    }
    const crustdens::RasterDescription& d = opened.value()->description();
    crustdens::TGridImport grid;
    grid.nx = static_cast<std::uint32_t>(d.nx);
    grid.ny = static_cast<std::uint32_t>(d.ny);
    std::vector<float*> small;
    float* const* columns = nullptr;
    if (mode == Columns::small_pages) {
        const std::size_t stride = crustdens::column_stride(grid.ny);
        const std::size_t bytes = stride * sizeof(float) * grid.nx;
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return 1;
        for (std::uint32_t c = 0; c < grid.nx; ++c) small.push_back(static_cast<float*>(p) + c * stride);
        columns = small.data();
    } else {
        if (grid.prepare_storage(true) != crustdens::TGridImport::Storage::in_memory) {
            std::cerr << crustdens::grid_message::too_big_binary << '\n';
            return 1;
        }
        columns = grid.values;
    }
    if (mode == Columns::prefault) {
        for (std::uint32_t c = 0; c < grid.nx; ++c)
            for (std::uint32_t r = 0; r < grid.ny; r += 1024) grid.values[c][r] = 0.0f;
        start = std::chrono::steady_clock::now();
    }
    const crustdens::Status s = crustdens::load_columns(*opened.value(), columns);
    if (!s) {
        std::cerr << s.message() << '\n';
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report(path, seconds, static_cast<double>(d.nx) * static_cast<double>(d.ny), columns[grid.nx / 2][grid.ny / 2]);
    return 0;
}

// GDAL alone: every row of the band through RasterIO into single-precision
// floats, a band of whole blocks at a time.
int gdal(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    GDALAllRegister();
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (ds == nullptr) return 1;
    GDALRasterBand* band = ds->GetRasterBand(1);
    const int nx = ds->GetRasterXSize(), ny = ds->GetRasterYSize();
    int bx = 0, by = 0;
    band->GetBlockSize(&bx, &by);
    const int rows = by > 1 ? by : 64;
    std::vector<float> buffer(static_cast<std::size_t>(rows) * nx);
    double probe = 0;
    for (int r0 = 0; r0 < ny; r0 += rows) {
        const int h = std::min(rows, ny - r0);
        if (band->RasterIO(GF_Read, 0, r0, nx, h, buffer.data(), nx, h, GDT_Float32, 0, 0, nullptr) != CE_None) return 1;
        probe += buffer[static_cast<std::size_t>(h / 2) * nx + nx / 2];
    }
    GDALClose(ds);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report(path, seconds, static_cast<double>(nx) * ny, probe);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view first = argc >= 2 ? argv[1] : "";
    if (first == "--make-grids") {
        const auto g = crustdens::bench::make_raster_bench_grids(argc >= 3 ? argv[2] : crustdens::bench::bench_grid_folder());
        std::cout << g.netcdf_classic << '\n' << g.netcdf4_int16 << '\n' << g.geotiff << '\n';
        return 0;
    }
    if (first == "--gdal" && argc == 3) return gdal(argv[2]);
    if (first == "--prefault" && argc == 3) return ours(argv[2], Columns::prefault);
    if (first == "--small-pages" && argc == 3) return ours(argv[2], Columns::small_pages);
    if (argc == 2) return ours(argv[1], Columns::store);
    std::cerr << "usage: crustdens_raster_load_once [--prefault | --small-pages] FILE | --gdal FILE | --make-grids [FOLDER]\n";
    return 2;
}
