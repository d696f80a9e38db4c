/*
 * Generates one synthetic relief and stores it as two binary grids and one text grid.
 * make_bench_grids() tests each file with ready() and calls a writer only where that fails; the
 * writers take each height from relief_height(), so the three files hold the same nodes. Each
 * writer fills a ".part" file, closes it and then renames it, so a run killed midway leaves
 * nothing under the final name.
 */
#include "bench_grids.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace crustdens::bench {

// A smooth relief of whole metres between about -8000 and 6000, with some
// short-wave roughness so that the text has varied widths.
std::int32_t relief_height(int c, int r) {
    const double lon = -180.0 + c / 60.0;
    const double lat = -90.0 + r / 60.0;
    const double d2r = 3.14159265358979323846 / 180.0;
    // The integer sum peaks at 1302123600 for the last node, which still fits an int. Heights stay
    // within -7248 and 4848. Example: c = 10800, r = 5400 is longitude 0, latitude 0; the waves
    // vanish, the remainder is 31, and the height is -1200 + 31 - 48 = -1217.
    const double h = 3500.0 * std::sin(3 * lon * d2r) * std::cos(2 * lat * d2r) - 1200.0 +
                     2500.0 * std::sin(11 * lon * d2r + 7 * lat * d2r) + ((c * 7919 + r * 104729) % 97) - 48;
    return static_cast<std::int32_t>(std::lround(h));
}

namespace {

// Appends the lowest byte first by shifting, so the files are little-endian on any host.
template <typename U>
void put(std::vector<char>& out, U u) {
    for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// A size of 0 means that existence is enough. If the size cannot be read, file_size returns the
// largest value, which does not match, and the file is written again.
bool ready(const std::string& path, std::uintmax_t size) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && (size == 0 || std::filesystem::file_size(path, ec) == size);
}

void write_binary(const std::string& path, bool surfer7) {
    std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
    std::vector<char> b;
    const double dx = 360.0 / 21600.0;
    if (surfer7) {
        put<std::uint32_t>(b, 0x42525344u);
        put<std::uint32_t>(b, 4);
        put<std::uint32_t>(b, 2);
        put<std::uint32_t>(b, 0x44495247u);
        put<std::uint32_t>(b, 72);
        put<std::uint32_t>(b, global_ny);
        put<std::uint32_t>(b, global_nx);
        for (double v : {-180.0, -90.0, dx, dx, -8000.0, 6000.0, 0.0, 1.70141e38}) put(b, std::bit_cast<std::uint64_t>(v));
        put<std::uint32_t>(b, 0x41544144u);
        put<std::uint32_t>(b, 0);
    } else {
        b.insert(b.end(), {'D', 'S', 'B', 'B'});
        put<std::uint16_t>(b, global_nx);
        put<std::uint16_t>(b, global_ny);
        for (double v : {-180.0, 180.0, -90.0, 90.0, -8000.0, 6000.0}) put(b, std::bit_cast<std::uint64_t>(v));
    }
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    // South first, matching the -90 origin in both headers.
    for (int r = 0; r < global_ny; ++r) {
        b.clear();
        for (int c = 0; c < global_nx; ++c) {
            const double h = relief_height(c, r);
            if (surfer7)
                put(b, std::bit_cast<std::uint64_t>(h));
            else
                put(b, std::bit_cast<std::uint32_t>(static_cast<float>(h)));
        }
        out.write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    out.close();
    std::filesystem::rename(path + ".part", path);
}

void write_esri(const std::string& path) {
    std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
    // xllcorner is taken as the first node's position.
    out << "ncols 21601\nnrows 10801\nxllcorner -180\nyllcorner -90\ncellsize 0.016666666666666666\n"
           "nodata_value -99999\n";
    std::vector<char> line;
    // Twelve characters per node are ample: the widest height, such as -7248, takes five and its
    // separator one.
    line.resize(static_cast<std::size_t>(global_nx) * 12);
    // ESRI ASCII lists the northernmost row first, so the row index runs down.
    for (int r = global_ny - 1; r >= 0; --r) {
        char* p = line.data();
        for (int c = 0; c < global_nx; ++c) {
            p = std::to_chars(p, line.data() + line.size(), relief_height(c, r)).ptr;
            *p++ = c + 1 == global_nx ? '\n' : ' ';
        }
        out.write(line.data(), p - line.data());
    }
    out.close();
    std::filesystem::rename(path + ".part", path);
}

}  // namespace

std::string bench_grid_folder() {
    const char* env = std::getenv("CRUSTDENS_BENCH_GRID_DIR");
    return env != nullptr && *env != '\0' ? env : "/tmp/crustdens-bench-grid";
}

BenchGrids make_bench_grids(const std::string& folder) {
    std::filesystem::create_directories(folder);
    BenchGrids g{folder + "/relief_1min.s6.grd", folder + "/relief_1min.s7.grd", folder + "/relief_1min.asc"};
    const auto n = static_cast<std::uintmax_t>(global_nx) * global_ny;
    // 56 and 100 are the header bytes write_binary() puts before the nodes. A changed relief keeps
    // these sizes, so old files must be deleted by hand to be renewed.
    if (!ready(g.surfer6, 56 + 4 * n)) write_binary(g.surfer6, false);
    if (!ready(g.surfer7, 100 + 8 * n)) write_binary(g.surfer7, true);
    // The text length depends on the heights, so no size is checked here.
    if (!ready(g.esri, 0)) write_esri(g.esri);
    return g;
}

}  // namespace crustdens::bench
