// The fast topographic volume against the plain one, bit for bit.
#include "geometry/topo_volume_fast.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geometry/constants.hpp"
#include "geometry/topo_volume.hpp"
#include "relief_grids.hpp"

namespace crustdens {
namespace {

using namespace test_support;

constexpr double R = default_earth_radius;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Rough relief in whole metres around `level`: a smooth swell of +-600 m
// with node-to-node noise of +-150 m, so that the bottom level cuts many
// triangles in every direction; some nodes sit exactly at `level`.
class RandomRelief {
public:
    RandomRelief(std::uint64_t seed, float level) : gen_(seed), level_(level) {}
    float operator()(double x, double y) {
        const double swell = 600 * std::sin(0.9 * x + 0.3) * std::cos(1.3 * y - 0.2);
        const double noise = std::uniform_int_distribution<int>(-150, 150)(gen_);
        if (std::uniform_int_distribution<int>(0, 40)(gen_) == 0) return level_;
        return static_cast<float>(level_ + std::round(swell + noise));
    }

private:
    std::mt19937_64 gen_;
    float level_;
};

Relief random_relief(std::uint64_t seed, float level) {
    auto state = std::make_shared<RandomRelief>(seed, level);
    return [state](double x, double y) { return (*state)(x, y); };
}

bool has_avx512() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}

// The kernels to compare: the one for the baseline instruction set always,
// and the AVX2 and AVX-512 ones where the processor has them.
const std::vector<TopoKernel>& kernels() {
    static const std::vector<TopoKernel> k = [] {
        std::vector<TopoKernel> list{TopoKernel::baseline};
        if (__builtin_cpu_supports("avx2")) list.push_back(TopoKernel::avx2);
        if (has_avx512()) list.push_back(TopoKernel::avx512);
        return list;
    }();
    return k;
}

TEST(TopoVolumeFast, TheKernelFollowsTheChoiceAndTheProcessor) {
    const bool avx2 = __builtin_cpu_supports("avx2");
    const std::string widest = has_avx512() ? "avx512" : avx2 ? "avx2" : "baseline";
    const struct {
        TopoKernel choice;
        std::string name;
    } cases[] = {
        {TopoKernel::baseline, "baseline"},
        {TopoKernel::avx2, avx2 ? "avx2" : "baseline"},
        {TopoKernel::avx512, widest},
        {TopoKernel::best, widest},
    };
    for (const auto& c : cases) {
        set_topo_kernel(c.choice);
        EXPECT_EQ(std::string(topo_kernel_name()), c.name);
    }
    set_topo_kernel(TopoKernel::best);
}

// Compares both evaluations on every cell and bottom, plain on `plain_grid`,
// fast on `fast_grid` (the same nodes, possibly held on disk), in the
// whole-cell and the legacy window, with each row kernel and one workspace
// shared by all calls.
struct Comparison {
    TopoWorkspace workspace;
    int cells = 0;
    int nonzero = 0;

    ~Comparison() { set_topo_kernel(TopoKernel::best); }

    void run(const TGridImport& plain_grid, const TGridImport& fast_grid, const std::vector<double>& lons,
             const std::vector<double>& lats, const std::vector<double>& bottoms, double earth_radius = R) {
        NodeWindow plain_nodes(plain_grid);
        NodeWindow fast_nodes(fast_grid);
        for (CellWindowRule rule : {CellWindowRule::whole_cell, CellWindowRule::legacy}) {
            const char* window = rule == CellWindowRule::legacy ? "legacy" : "whole-cell";
            for (double lon : lons) {
                for (double lat : lats) {
                    for (double bottom : bottoms) {
                        const GridResult<double> plain_result =
                            topo_volume(earth_radius, plain_nodes, over(plain_grid, lon, lat, rule), bottom, rule);
                        EXPECT_TRUE(plain_result.ok()) << plain_result.error();
                        const double plain = plain_result.value();
                        for (TopoKernel kernel : kernels()) {
                            set_topo_kernel(kernel);
                            const GridResult<double> fast_result = topo_volume_fast(
                                earth_radius, fast_nodes, over(fast_grid, lon, lat, rule), bottom, workspace, rule);
                            EXPECT_TRUE(fast_result.ok()) << fast_result.error();
                            const double fast = fast_result.value();
                            EXPECT_EQ(bits(fast), bits(plain))
                                << window << " window, " << topo_kernel_name() << " kernel, lon " << lon << " lat "
                                << lat << " bottom " << bottom << ": fast " << fast << " plain " << plain;
                        }
                        ++cells;
                        if (plain != 0) ++nonzero;
                    }
                }
            }
        }
    }
};

TEST(TopoVolumeFast, RandomReliefOnTheArcMinuteLayout) {
    // Latitudes -3 .. 4, every column of the global grid.
    const auto band = make_band(-3.0, 421, random_relief(1, 0.0f));
    Comparison cmp;
    // Whole-degree cells, cells off the degree lines, and both grid edges:
    // -179.5 starts at column 0, 179.5 ends at the last column (whole cell) or
    // the lowered last-but-one (legacy), 180.5 and -180.5 lie partly or wholly
    // outside.
    cmp.run(*band, *band, {-180.5, -179.5, -0.25, 0.5, 33.77, 179.5, 180.5}, {-2.5, 0.5, 1.13, 3.5},
            {0.0, 137.0, -250.0, 0.0004, -0.0004});
    EXPECT_GT(cmp.nonzero, cmp.cells / 2);
}

TEST(TopoVolumeFast, CoastsWithDeepSeaAndHighLand) {
    // Sea 3000 m deep south of a wavy coast, land 400 m high north of it,
    // each with noise: whole rows of squares lie far below the bottom and
    // are passed over, others lie wholly above, and the coast is crossed.
    std::mt19937_64 gen(11);
    const auto band = make_band(-2.0, 241, [&gen](double x, double y) {
        const double noise = std::uniform_int_distribution<int>(-40, 40)(gen);
        const bool land = y > 0.4 + 0.2 * std::sin(7 * x);
        return static_cast<float>((land ? 400.0 : -3000.0) + noise);
    });
    Comparison cmp;
    cmp.run(*band, *band, {-179.5, 0.5, 1.5, 2.5, 100.5}, {-1.5, -0.5, 0.5, 1.5}, {0.0, -2990.0, 380.0, 1e4});
    EXPECT_GT(cmp.nonzero, cmp.cells / 3);
}

TEST(TopoVolumeFast, PolarCells) {
    Comparison cmp;
    // The south pole is the first row, the north pole the last one.
    const auto south = make_band(-90.0, 301, random_relief(2, 40.0f));
    cmp.run(*south, *south, {-179.5, 0.5, 90.5}, {-89.5, -88.5, -86.0}, {0.0, 40.0, -100.0});
    const auto north = make_band(85.0, 301, random_relief(3, -20.0f));
    cmp.run(*north, *north, {-179.5, 0.5, 90.5}, {89.5, 88.5, 86.0}, {0.0, -20.0, 300.0});
    // A grid reaching beyond both poles: rows with y0 >= 90 evaluate only
    // triangle B, rows with y1 <= -90 only triangle A.
    const auto beyond = make_grid(41, 761, -5.0, 0.25, -95.0, 0.25, random_relief(4, 0.0f));
    cmp.run(*beyond, *beyond, {-2.5, 0.5}, {-94.5, -91.5, -90.0, -89.5, 89.5, 90.0, 91.5, 93.5}, {0.0, 10.0});
    EXPECT_GT(cmp.nonzero, 0);
}

TEST(TopoVolumeFast, RegionalGridsAndSpacings) {
    struct Layout {
        std::uint32_t nx, ny;
        double xmin, dx, ymin, dy;
    };
    Comparison cmp;
    for (const Layout& g : {Layout{61, 51, -2.05, 0.1, 44.03, 0.1}, Layout{10, 10, 0.0, 0.7, 0.0, 0.7},
                            Layout{21, 21, 10.0, 0.25, 10.0, 0.25}, Layout{721, 481, -3.0, 1.0 / 120, 20.0, 1.0 / 120},
                            Layout{300, 200, 100.004, 0.0123, -60.3, 0.0177}}) {
        // Each layout with its nodes on grid lines and as pixel centres.
        for (bool pixels : {false, true}) {
            auto grid = make_grid(g.nx, g.ny, g.xmin, g.dx, g.ymin, g.dy, random_relief(5, 100.0f));
            grid->pixel_registered = pixels;
            std::vector<double> lons, lats;
            // From wholly west (south) of the grid to wholly east (north) of it.
            const double x_end = g.xmin + g.dx * (g.nx - 1), y_end = g.ymin + g.dy * (g.ny - 1);
            for (double lon = std::floor(g.xmin) - 1.5; lon <= x_end + 1.5; lon += 0.75) lons.push_back(lon);
            for (double lat = std::floor(g.ymin) - 1.5; lat <= y_end + 1.5; lat += 0.75) lats.push_back(lat);
            cmp.run(*grid, *grid, lons, lats, {0.0, 100.0, 250.0});
        }
    }
    EXPECT_GT(cmp.nonzero, 0);
}

// Rows of squares wholly above the bottom are added as their kernel
// computes them while no row before needs the open triangles: windows of
// every width from one square to beyond two vector steps, whole rows above
// first, then rows the bottom crosses, then rows above again (which wait
// for the sum pass).
TEST(TopoVolumeFast, RowsWhollyAboveOfEveryWidth) {
    Comparison cmp;
    for (std::uint32_t squares = 1; squares <= 37; ++squares) {
        std::mt19937_64 gen(squares);
        // Cells of one degree; the relief crosses 300 m between 1.3 and
        // 1.7 degrees north only.
        auto grid = make_grid(3 * squares + 1, 31, 0.0, 1.0 / squares, 0.0, 0.1, [&gen](double, double y) {
            const bool mixed = y > 1.3 && y < 1.7;
            return static_cast<float>(mixed ? std::uniform_int_distribution<int>(0, 600)(gen)
                                            : std::uniform_int_distribution<int>(550, 650)(gen));
        });
        cmp.run(*grid, *grid, {0.5, 1.5, 2.5}, {0.5, 1.5, 2.5}, {300.0, 0.0, -2000.0});
    }
    EXPECT_GT(cmp.nonzero, cmp.cells / 2);
}

// A row of squares that the bottom crosses somewhere is summed a vector step
// at a time, and a step may lie wholly above, wholly below, blank or mixed:
// rows of land, sea, blanks and a crossed coast in stretches of every length
// from one square to beyond a vector step, in windows of every width from one
// square to beyond two steps (so that stretches begin and end inside steps
// and in the squares after the last step), with rows wholly above and wholly
// below between them.
TEST(TopoVolumeFast, MixedRowsInStretchesOfEveryKind) {
    Comparison cmp;
    for (std::uint32_t squares : {1u, 3u, 4u, 7u, 8u, 12u, 16u, 19u, 24u, 31u, 37u}) {
        std::mt19937_64 gen(100 + squares);
        const double dx = 1.0 / squares;
        auto grid = make_grid(3 * squares + 1, 31, 0.0, dx, 0.0, 0.1, [&gen, dx](double x, double y) {
            const auto band = std::lround(y * 10) % 6;  // 0: land, 1: sea, else stretches
            if (band == 0) return 600.0f;
            if (band == 1) return -600.0f;
            // Stretches of 1, 2, ... 20 squares, each land, sea, blank or coast
            // by turns, shifted from row band to row band.
            const long c = std::lround(x / dx) + 7 * band;
            long length = 1, start = 0;
            while (start + length <= c) start += length++;
            switch ((length + band) % 4) {
                case 0: return 600.0f;
                case 1: return -600.0f;
                case 2: return std::uniform_int_distribution<int>(0, 12)(gen) == 0 ? 600.0f : blank_marker;
                default: return static_cast<float>(std::uniform_int_distribution<int>(0, 600)(gen));
            }
        });
        cmp.run(*grid, *grid, {0.5, 1.5, 2.5}, {0.5, 1.5, 2.5}, {300.0, 600.0, -600.0});
    }
    EXPECT_GT(cmp.nonzero, cmp.cells / 2);
}

// Nodes are classed against the bottom in floats: reliefs one float apart
// around bottoms at, between and beyond those floats, and values at and
// next to the blank threshold, class as the plain evaluation's doubles do.
TEST(TopoVolumeFast, BottomsBetweenAdjacentFloats) {
    const float f = 137.25f;
    const float below = std::nextafter(f, 0.0f), above = std::nextafter(f, 1000.0f);
    const float threshold = static_cast<float>(blank_threshold);
    const float near_blank[] = {std::nextafter(threshold, 0.0f), threshold, std::nextafter(threshold, 3e38f)};
    std::mt19937_64 gen(21);
    auto grid = make_grid(121, 121, 0.0, arc_minute, 0.0, arc_minute, [&](double, double) {
        const int pick = std::uniform_int_distribution<int>(0, 40)(gen);
        if (pick == 0) return near_blank[std::uniform_int_distribution<int>(0, 2)(gen)];
        return pick % 3 == 0 ? below : pick % 3 == 1 ? f : above;
    });
    const double mid_low = 0.5 * (static_cast<double>(below) + f), mid_high = 0.5 * (static_cast<double>(f) + above);
    Comparison cmp;
    cmp.run(*grid, *grid, {0.5, 1.5}, {0.5, 1.5},
            {static_cast<double>(below), mid_low, static_cast<double>(f), mid_high, static_cast<double>(above), 1e300,
             -1e300});
    EXPECT_GT(cmp.nonzero, 0);
}

TEST(TopoVolumeFast, BlankAndNotANumberNodes) {
    auto grid = make_grid(241, 241, -2.0, arc_minute, 44.0, arc_minute, random_relief(6, 0.0f));
    std::mt19937_64 gen(7);
    const float marks[] = {blank_marker, 1.70141e38f, 3e38f, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()};
    for (int n = 0; n < 800; ++n) {
        const auto c = std::uniform_int_distribution<std::uint32_t>(0, 240)(gen);
        const auto r = std::uniform_int_distribution<std::uint32_t>(0, 240)(gen);
        grid->values[c][r] = marks[n % 6];
    }
    Comparison cmp;
    cmp.run(*grid, *grid, {-1.5, -0.5, 0.5, 1.5}, {44.5, 45.5, 46.5, 47.5}, {0.0, -300.0, 120.0});
    grid->pixel_registered = true;
    cmp.run(*grid, *grid, {-1.5, -0.5, 0.5, 1.5}, {44.5, 45.5, 46.5, 47.5}, {0.0, -300.0, 120.0});
    EXPECT_GT(cmp.nonzero, 0);
}

TEST(TopoVolumeFast, FineSpacingsInBlocksOfRows) {
    // 6": 600 x 600 squares a cell, evaluated in several blocks of rows.
    Comparison cmp;
    for (bool pixels : {false, true}) {
        auto grid = make_grid(pixels ? 600 : 601, pixels ? 600 : 601, pixels ? 1.0 / 1200 : 0.0, 1.0 / 600,
                              pixels ? 1.0 / 1200 : 0.0, 1.0 / 600, random_relief(13, 0.0f));
        grid->pixel_registered = pixels;
        cmp.run(*grid, *grid, {0.5}, {0.5}, {0.0, -120.0});
    }
    EXPECT_GT(cmp.nonzero, 0);
}

TEST(TopoVolumeFast, PixelGridsAndEqualHeights) {
    Comparison cmp;
    // Global pixels of 5': the cells along the seam and the poles.
    auto pixels = make_grid(4320, 2160, -180.0 + 1.0 / 24, 1.0 / 12, -90.0 + 1.0 / 24, 1.0 / 12,
                            random_relief(12, 0.0f));
    pixels->pixel_registered = true;
    cmp.run(*pixels, *pixels, {-179.5, 0.5, 179.5}, {-89.5, 0.5, 89.5}, {0.0, 100.0, -37.0});
    // Columns alternating between +1000 and -1000 m and rows of one
    // height: every crossed triangle has two corners of equal height.
    const auto stripes = make_grid(181, 181, 0.0, arc_minute, 0.0, arc_minute, [](double x, double) {
        return std::lround(x * 60) % 2 == 0 ? 1000.0f : -1000.0f;
    });
    cmp.run(*stripes, *stripes, {0.5, 1.5, 2.5}, {0.5, 1.5, 2.5}, {0.0, 999.0, -1000.0});
    EXPECT_GT(cmp.nonzero, cmp.cells / 2);
}

TEST(TopoVolumeFast, OutsideTheUsualRanges) {
    // Relief beyond 100 km, odd radii and bottoms: every corner is measured.
    auto grid = make_grid(121, 121, 0.0, arc_minute, 0.0, arc_minute, random_relief(8, 0.0f));
    grid->values[30][30] = 2e5f;
    grid->values[31][30] = -3e6f;
    grid->values[40][41] = -1e7f;  // below the centre of the Earth
    Comparison cmp;
    cmp.run(*grid, *grid, {0.5}, {0.5}, {0.0, 1e6, -1e6, std::numeric_limits<double>::quiet_NaN()});
    cmp.run(*grid, *grid, {0.5}, {0.5}, {0.0, 100.0}, 1000.0);
    cmp.run(*grid, *grid, {0.5}, {0.5}, {0.0, 100.0}, 2e8);
    // Cells whose window indices saturate: an empty window.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cmp.run(*grid, *grid, {nan, 0.5, -1e300, 1e300}, {nan, 0.5, -1e300}, {0.0});
    EXPECT_GT(cmp.nonzero, 0);
}

TEST(TopoVolumeFast, GridHeldOnDisk) {
    auto grid = make_grid(301, 241, -2.5, arc_minute, -60.0, arc_minute, random_relief(9, -50.0f));
    grid->values[100][100] = blank_marker;
    grid->values[200][37] = std::numeric_limits<float>::quiet_NaN();
    const ScratchDir scratch("crustdens_geometry");
    const std::string path = (scratch / "topo_fast_disk.grd").string();
    const auto disk = header_only_copy(*grid, path, grid->ny);
    Comparison cmp;
    cmp.run(*grid, *disk, {-2.5, -1.5, 0.5, 1.5, 2.5}, {-60.0, -59.5, -58.5, -57.5, -56.0}, {-50.0, 0.0, -400.0});
    EXPECT_GT(cmp.nonzero, 0);
}

TEST(TopoVolumeFast, AFailedReadGivesTheSameFailure) {
    const auto grid = make_grid(41, 41, -2.0, 0.1, 44.0, 0.1, constant(800.0f));
    const ScratchDir scratch("crustdens_geometry");
    const std::string path = (scratch / "topo_fast_short.grd").string();
    const auto disk = header_only_copy(*grid, path, 10);  // the file ends after ten rows
    NodeWindow plain_nodes(*disk);
    NodeWindow fast_nodes(*disk);
    TopoWorkspace workspace;
    for (CellWindowRule rule : {CellWindowRule::whole_cell, CellWindowRule::legacy}) {
        const GridResult<double> plain = topo_volume(R, plain_nodes, over(plain_nodes.grid(), 0.5, 45.5, rule), 0, rule);
        const GridResult<double> fast =
            topo_volume_fast(R, fast_nodes, over(fast_nodes.grid(), 0.5, 45.5, rule), 0, workspace, rule);
        EXPECT_FALSE(fast.ok());
        EXPECT_EQ(fast.value(), 0.0);
        EXPECT_NE(fast.error().find(path), std::string::npos) << fast.error();
        EXPECT_EQ(fast.error(), plain.error());
    }
}

}  // namespace
}  // namespace crustdens
