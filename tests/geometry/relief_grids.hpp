// Relief grids built in memory for the tests of the land test and the
// topographic volume.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/cell_lattice.hpp"
#include "geometry/cell_window.hpp"
#include "grid/grid_import.hpp"
#include "grid/memory_status.hpp"
#include "scratch_files.hpp"

namespace crustdens::test_support {

// Relief at a node from its longitude x and latitude y.
using Relief = std::function<float(double x, double y)>;

// A grid of nx x ny nodes at xmin + c*dx, ymin + r*dy, held in memory.
inline std::unique_ptr<TGridImport> make_grid(std::uint32_t nx, std::uint32_t ny, double xmin, double dx, double ymin,
                                              double dy, const Relief& relief) {
    auto grid = std::make_unique<TGridImport>();
    grid->nx = nx;
    grid->ny = ny;
    grid->xmin = xmin;
    grid->dx = dx;
    grid->ymin = ymin;
    grid->dy = dy;
    grid->derive_from_spacing();
    EXPECT_EQ(grid->prepare_storage(true), TGridImport::Storage::in_memory);
    for (std::uint32_t c = 0; c < nx; ++c)
        for (std::uint32_t r = 0; r < ny; ++r)
            grid->values[c][r] = relief(xmin + c * dx, ymin + r * dy);
    return grid;
}

// The one-arc-minute global layout: columns from -180 to 180 at 360/21600.
inline constexpr double arc_minute = 360.0 / 21600.0;
inline constexpr std::uint32_t global_nx = 21601;
inline constexpr std::uint32_t global_ny = 10801;

// A band of that layout: every column of the global grid, rows from ymin.
inline std::unique_ptr<TGridImport> make_band(double ymin, std::uint32_t ny, const Relief& relief) {
    return make_grid(global_nx, ny, -180.0, arc_minute, ymin, arc_minute, relief);
}

// The edges of the CRUST1.0 cell centred at (lon, lat) over `grid`, placed
// there as `rule` places it.
inline CellEdges over(const TGridImport& grid, double lon, double lat,
                      CellWindowRule rule = CellWindowRule::whole_cell) {
    return cell_edges(grid, CellLattice::crust1(), lon, lat, rule);
}

// The edges of the CRUST1.0 cell centred at (lon, lat).
inline CellEdges cell(double lon, double lat) { return CellLattice::crust1().edges_of(lon, lat); }

inline Relief constant(float v) {
    return [v](double, double) { return v; };
}

// Writes the values of `grid` as a Surfer 6 binary grid file and returns a
// grid object left on disk that reads its nodes from that file, with the
// geometry of `grid`.  Only the first `keep_rows` rows stay in the file
// (fewer make the file short after the load).
inline std::unique_ptr<TGridImport> header_only_copy(const TGridImport& grid, const std::string& path,
                                                     std::uint32_t keep_rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto put = [&out](std::uint64_t bits, int bytes) {
        for (int b = 0; b < bytes; ++b) out.put(static_cast<char>((bits >> (8 * b)) & 0xFF));
    };
    out.write("DSBB", 4);
    put(grid.nx, 2);
    put(grid.ny, 2);
    for (double d : {grid.xmin, grid.xmax, grid.ymin, grid.ymax, grid.zmin, grid.zmax}) put(std::bit_cast<std::uint64_t>(d), 8);
    for (std::uint32_t r = 0; r < grid.ny; ++r)
        for (std::uint32_t c = 0; c < grid.nx; ++c) put(std::bit_cast<std::uint32_t>(grid.values[c][r]), 4);
    out.close();

    auto disk = std::make_unique<TGridImport>();
    set_available_memory_for_testing(0);
    const GridLoad load = disk->load(path);
    set_available_memory_for_testing(std::nullopt);
    EXPECT_TRUE(load.ok()) << load.reason;
    EXPECT_FALSE(disk->in_memory);
    EXPECT_NE(disk->disk_nodes, nullptr);
    // The geometry as the grid in memory has it (the file's limits give
    // spacings that may differ in the last bit).
    disk->xmin = grid.xmin;
    disk->dx = grid.dx;
    disk->ymin = grid.ymin;
    disk->dy = grid.dy;
    disk->xmax = grid.xmax;
    disk->ymax = grid.ymax;
    std::filesystem::resize_file(path, 56 + std::uintmax_t{4} * grid.nx * keep_rows);
    return disk;
}

}  // namespace crustdens::test_support
