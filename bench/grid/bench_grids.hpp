// The benchmark grids: a one-arc-minute global relief grid (21601 x 10801
// nodes, -180..180 x -90..90) in Surfer 6, Surfer 7 and ESRI ASCII, written
// at run time into a scratch folder, never into the repository.
#pragma once

#include <cstdint>
#include <string>

namespace crustdens::bench {

inline constexpr int global_nx = 21601;
inline constexpr int global_ny = 10801;

struct BenchGrids {
    std::string surfer6;
    std::string surfer7;
    std::string esri;
};

// The height in whole metres of the node in column c (from -180) and row r
// (from -90) of the one-arc-minute benchmark grid.
std::int32_t relief_height(int c, int r);

// The folder: $CRUSTDENS_BENCH_GRID_DIR or /tmp/crustdens-bench-grid.
std::string bench_grid_folder();

// Writes the three files into `folder` unless they already exist with the
// expected size.  Heights are whole metres, as in common relief grids.
BenchGrids make_bench_grids(const std::string& folder);

}  // namespace crustdens::bench
