#include "geometry/topo_volume.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <ostream>
#include <utility>

#include "geometry/constants.hpp"
#include "geometry/land.hpp"
#include "geometry/layer_volume.hpp"
#include "grid/file_io.hpp"
#include "relief_grids.hpp"

namespace crustdens {
namespace {

using namespace test_support;

constexpr double R = default_earth_radius;

// Exact spherical shell between heights bottom and top over the lon/lat
// rectangle [lon0, lon1] x [lat0, lat1].
double exact_shell(double lon0, double lon1, double lat0, double lat1, double top, double bottom) {
    const double deg = std::numbers::pi / 180;
    const double rt = R + top, rb = R + bottom;
    return (rt * rt * rt - rb * rb * rb) / 3 * (lon1 - lon0) * deg * (std::sin(lat1 * deg) - std::sin(lat0 * deg));
}

double volume(const TGridImport& grid, double lon, double lat, double bottom,
              CellWindowRule rule = CellWindowRule::whole_cell) {
    NodeWindow nodes(grid);
    const GridResult<double> v = topo_volume(R, nodes, lon, lat, bottom, rule);
    EXPECT_TRUE(v.ok()) << v.error();
    return v.value();
}

constexpr auto whole = CellWindowRule::whole_cell;
constexpr auto legacy = CellWindowRule::legacy;

// --- reference figures on the one-arc-minute layout -------------------------

TEST(TopoVolumeArcMinute, ConstantRelief) {
    const auto band = make_band(-1.0, 241, constant(1000.0f));  // latitudes -1 .. 3
    // The whole cell's shell between 0 and 1000 m.
    EXPECT_NEAR(volume(*band, 0.5, 0.5, 0), 1.23656e13, 0.00001e13);
    EXPECT_NEAR(volume(*band, 0.5, 0.5, -1000), 2.47274e13, 0.00001e13);
    EXPECT_NEAR(volume(*band, 179.5, 0.5, 0), 1.23656e13, 0.00001e13);  // the east-edge cell
    // The legacy window: 59 x 59 squares.
    EXPECT_NEAR(volume(*band, 0.5, 0.5, 0, legacy), 1.19569e13, 0.00001e13);
    EXPECT_NEAR(volume(*band, 0.5, 0.5, -1000, legacy), 2.3910e13, 0.0001e13);
    // The east-edge cell: 59 node columns, 58 squares per row.
    EXPECT_NEAR(volume(*band, 179.5, 0.5, 0, legacy), 1.1754e13, 0.0001e13);
    for (CellWindowRule rule : {whole, legacy}) {
        EXPECT_EQ(volume(*band, 0.5, 0.5, 1000, rule), 0.0);
        EXPECT_EQ(volume(*band, 0.5, 0.5, 1000.5, rule), 0.0);
        EXPECT_EQ(volume(*band, 0.5, 0.5, 7000, rule), 0.0);
    }
}

TEST(TopoVolumeArcMinute, PlaneRelief) {
    const auto band = make_band(-1.0, 241, [](double x, double y) {
        return static_cast<float>(2000 * (x - 0.5) + 700 * (y - 0.5) + 3.3);
    });
    // Summing the shells over 2000 x 2000 sub-cells of the plane's part above
    // 0 gives 3.237878e12 as well.
    EXPECT_NEAR(volume(*band, 0.5, 0.5, 0), 3.23788e12, 0.00001e12);
    EXPECT_NEAR(volume(*band, 0.5, 0.5, 0, legacy), 2.9456e12, 0.0001e12);
}

TEST(TopoVolumeArcMinute, ConstantReliefIsTheShellOverTheWindowSquares) {
    // From the cell's south-west corner, 60 x 60 squares in the whole cell and
    // 59 x 59 in the legacy window; the flat triangles at one arc minute lie
    // only about 4e-8 below the sphere.  At 89.5 N the band ends at the pole,
    // and the legacy window stops at its last-but-one row: 58 square rows.
    struct Case {
        CellWindowRule rule;
        double lat;
        int columns, rows;
    };
    for (const Case& c : {Case{whole, -89.5, 60, 60}, Case{whole, -45.5, 60, 60}, Case{whole, 0.5, 60, 60},
                          Case{whole, 60.5, 60, 60}, Case{whole, 89.5, 60, 60}, Case{legacy, -89.5, 59, 59},
                          Case{legacy, -45.5, 59, 59}, Case{legacy, 0.5, 59, 59}, Case{legacy, 60.5, 59, 59},
                          Case{legacy, 89.5, 59, 58}}) {
        const auto band = make_band(std::clamp(c.lat - 1.5, -90.0, 86.0), 241, constant(2500.0f));
        const double exact = exact_shell(10, 10 + c.columns * arc_minute, c.lat - 0.5,
                                         c.lat - 0.5 + c.rows * arc_minute, 2500, -300);
        EXPECT_NEAR(volume(*band, 10.5, c.lat, -300, c.rule) / exact, 1.0, 2e-7) << c.columns << " " << c.lat;
    }
}

// --- the whole cell ---------------------------------------------------------

// A constant relief over the whole cell gives the layer's volume over the
// cell's corners (layer_volume) but for the flat-triangle difference: the
// two triangles of the corners lie further below the sphere than those of the
// grid squares, by about 1.3e-4 of the volume at 1 deg.  The legacy window
// misses the strips along the east and north edges: 3.3 % of the cell at
// one arc minute, 16 % at 5', 44 % at 0.25 deg.
struct SpacingCase {
    const char* name;
    double spacing;
    double legacy_share;  // of the cell, covered by the legacy window's squares
};

void PrintTo(const SpacingCase& c, std::ostream* out) { *out << c.name; }

class TopoVolumeWholeCell : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(TopoVolumeWholeCell, ConstantReliefIsTheLayerVolume) {
    const SpacingCase& sc = GetParam();
    const auto n = static_cast<std::uint32_t>(std::lround(3 / sc.spacing)) + 1;  // -1 .. 2 deg
    const auto grid = make_grid(n, n, -1.0, sc.spacing, -1.0, sc.spacing, constant(1000.0f));
    const double layer = layer_volume(R, 0.5, 0.5, 1000, 1000);
    const double v = volume(*grid, 0.5, 0.5, 0);
    EXPECT_GT(v / layer - 1, 1.1e-4);
    EXPECT_LT(v / layer - 1, 1.4e-4);
    EXPECT_NEAR(volume(*grid, 0.5, 0.5, 0, legacy) / v, sc.legacy_share, 3e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Spacings, TopoVolumeWholeCell,
    ::testing::Values(SpacingCase{"ArcMinute", arc_minute, (59.0 / 60) * (59.0 / 60)},
                    SpacingCase{"FiveArcMinutes", 1.0 / 12, (11.0 / 12) * (11.0 / 12)},
                    SpacingCase{"QuarterDegree", 0.25, 9.0 / 16},
                    // Twelve decimals: the cell's edges fall 2e-9 spacings
                    // away from the nodes, on either side.
                    SpacingCase{"TwelveDecimalsUp", 0.016666666667, (59.0 / 60) * (59.0 / 60)},
                    SpacingCase{"TwelveDecimalsCut", 0.016666666666, (59.0 / 60) * (59.0 / 60)}),
    [](const ::testing::TestParamInfo<SpacingCase>& info) { return std::string(info.param.name); });

TEST(TopoVolumeWholeCellTextGrid, TwelveDecimalCellsizeGivesEveryCellItsSixtySquares) {
    // An ESRI ASCII grid over 0 .. 2 deg whose cellsize is 1/60 deg with
    // twelve decimals, read as a user's file would be.
    const ScratchDir scratch("crustdens_geometry");
    const std::string path = (scratch / "topo_twelve_decimals.asc").string();
    {
        std::ofstream out(path, std::ios::trunc);
        out << "ncols 121\nnrows 121\nxllcorner 0\nyllcorner 0\ncellsize 0.016666666667\nnodata_value -9999\n";
        for (int r = 0; r < 121; ++r)
            for (int c = 0; c < 121; ++c) out << "1000" << (c < 120 ? ' ' : '\n');
    }
    TGridImport grid;
    const GridLoad load = grid.load(path);
    ASSERT_TRUE(load.ok()) << load.reason;
    ASSERT_EQ(grid.nx, 121u);
    for (const auto& [lon, lat] : {std::pair{0.5, 0.5}, std::pair{1.5, 0.5}, std::pair{0.5, 1.5}, std::pair{1.5, 1.5}}) {
        const double ratio = volume(grid, lon, lat, 0) / layer_volume(R, lon, lat, 1000, 1000);
        EXPECT_GT(ratio - 1, 1.1e-4) << lon << " " << lat;
        EXPECT_LT(ratio - 1, 1.4e-4) << lon << " " << lat;
        EXPECT_TRUE(cell_covered(grid, lon, lat)) << lon << " " << lat;
    }
}

// --- spacing and window -------------------------------------------------------

TEST(TopoVolumeWindow, CoarseSpacings) {
    // 0.7 deg: the whole cell's window holds node columns 0 and 1, one square
    // of 0.7 deg; the legacy one a single node column, no square.
    const auto coarse = make_grid(10, 10, 0.0, 0.7, 0.0, 0.7, constant(1000.0f));
    EXPECT_NEAR(volume(*coarse, 0.5, 0.5, 0) / exact_shell(0, 0.7, 0, 0.7, 1000, 0), 1.0, 1e-4);
    EXPECT_EQ(volume(*coarse, 0.5, 0.5, 0, legacy), 0.0);
    // 0.25 deg: 5 node columns and rows, 4 x 4 squares, the whole cell; the
    // legacy window 4 node columns and rows, 3 x 3 squares, three quarters of
    // the cell in each direction.
    const auto quarter = make_grid(9, 9, 0.0, 0.25, 0.0, 0.25, constant(1000.0f));
    EXPECT_NEAR(volume(*quarter, 0.5, 0.5, 0) / exact_shell(0, 1, 0, 1, 1000, 0), 1.0, 1.5e-5);
    EXPECT_NEAR(volume(*quarter, 0.5, 0.5, 0, legacy) / exact_shell(0, 0.75, 0, 0.75, 1000, 0), 1.0, 1.5e-5);
}

TEST(TopoVolumeWindow, CellsOutsideARegionalGridGiveZero) {
    const auto grid = make_grid(21, 21, 10.0, 0.25, 10.0, 0.25, constant(1000.0f));
    for (CellWindowRule rule : {whole, legacy}) {
        EXPECT_EQ(volume(*grid, 8.5, 12.5, 0, rule), 0.0);   // wholly west: i1 negative
        EXPECT_EQ(volume(*grid, 12.5, 8.5, 0, rule), 0.0);   // wholly south: j1 negative
        EXPECT_EQ(volume(*grid, 15.5, 12.5, 0, rule), 0.0);  // wholly east: at most the last node column
        EXPECT_EQ(volume(*grid, 12.5, 15.5, 0, rule), 0.0);  // wholly north
        EXPECT_GT(volume(*grid, 12.5, 12.5, 0, rule), 0.0);
    }
}

TEST(TopoVolumeWindow, NotANumberOrFarAwayCellsGiveZero) {
    // A NaN centre saturates the window's end index to the smallest 32-bit
    // integer; the loop bounds (end - 1) must not wrap around to a huge window.
    const auto grid = make_grid(21, 21, 10.0, 0.25, 10.0, 0.25, constant(1000.0f));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (CellWindowRule rule : {whole, legacy}) {
        for (const auto& [lon, lat] : {std::pair{nan, 12.5}, std::pair{12.5, nan}, std::pair{nan, nan},
                                       std::pair{-inf, 12.5}, std::pair{12.5, -inf}, std::pair{-1e300, -1e300},
                                       std::pair{1e300, 12.5}}) {
            EXPECT_EQ(volume(*grid, lon, lat, 0, rule), 0.0) << lon << " " << lat;
        }
    }
}

TEST(TopoVolumeWindow, CellOverlappingTheWestBorderStartsAtTheFirstColumn) {
    // Cell (10, 12.5) reaches from 9.5 to 10.5; the grid starts at 10, so the
    // squares run from column 0 (10.0): to the node on 10.5 in the whole
    // cell, two square columns and four square rows; to the node before it
    // in the legacy window, one square column and three square rows.
    const auto grid = make_grid(21, 21, 10.0, 0.25, 10.0, 0.25, constant(1000.0f));
    EXPECT_NEAR(volume(*grid, 10.0, 12.5, 0) / exact_shell(10, 10.5, 12, 13, 1000, 0), 1.0, 1.5e-5);
    EXPECT_NEAR(volume(*grid, 12.5, 10.0, 0) / exact_shell(12, 13, 10, 10.5, 1000, 0), 1.0, 1.5e-5);
    EXPECT_NEAR(volume(*grid, 10.0, 12.5, 0, legacy) / exact_shell(10, 10.25, 12, 12.75, 1000, 0), 1.0, 1.5e-5);
    EXPECT_NEAR(volume(*grid, 12.5, 10.0, 0, legacy) / exact_shell(12, 12.75, 10, 10.25, 1000, 0), 1.0, 1.5e-5);
}

TEST(TopoVolumeWindow, PixelRegisteredGridStartsAtItsFirstNode) {
    // Pixels of 0.25 deg from 10 E, 10 N: the nodes lie at the pixel centres,
    // from 10.125.  The cell (10.5, 10.5) is covered; its squares run from the
    // first node, so the half pixel along the area's edge has no square.
    auto grid = make_grid(20, 20, 10.125, 0.25, 10.125, 0.25, constant(1000.0f));
    grid->pixel_registered = true;
    EXPECT_TRUE(cell_covered(*grid, 10.5, 10.5));
    EXPECT_NEAR(volume(*grid, 10.5, 10.5, 0) / exact_shell(10.125, 10.875, 10.125, 10.875, 1000, 0), 1.0, 1.5e-5);
}

TEST(TopoVolumeWindow, ReliefAtTheBottomLevelAddsExactlyZero) {
    const auto grid = make_grid(9, 9, 0.0, 0.25, 0.0, 0.25, constant(250.0f));
    const auto sea = make_grid(9, 9, 0.0, 0.25, 0.0, 0.25, constant(0.0f));
    for (CellWindowRule rule : {whole, legacy}) {
        EXPECT_EQ(volume(*grid, 0.5, 0.5, 250, rule), 0.0);
        EXPECT_EQ(volume(*sea, 0.5, 0.5, 0, rule), 0.0);
    }
}

// --- crossed triangles ------------------------------------------------------

// The volume above `bottom` of a relief triangle that is linear in its three
// corner heights, over a flat base of area `area`: the integral of
// max(h - bottom, 0).
double linear_relief_volume(double area, std::array<double, 3> h, double bottom) {
    std::sort(h.begin(), h.end(), std::greater<>());
    const double h1 = h[0] - bottom, h2 = h[1] - bottom, h3 = h[2] - bottom;
    if (h1 <= 0) return 0;
    if (h3 >= 0) return area * (h1 + h2 + h3) / 3;
    if (h2 <= 0) return area * h1 * h1 * h1 / (3 * (h1 - h2) * (h1 - h3));
    return area * (h1 + h2 + h3) / 3 + area * (-h3) * (-h3) * (-h3) / (3 * (h1 - h3) * (h2 - h3));
}

// Area of the flat triangle through three points at radius r.
double flat_area(double r, std::array<std::array<double, 2>, 3> lonlat) {
    const double deg = std::numbers::pi / 180;
    std::array<std::array<double, 3>, 3> p;
    for (int k = 0; k < 3; ++k) {
        const double lam = lonlat[k][0] * deg, phi = lonlat[k][1] * deg;
        p[k] = {r * std::cos(phi) * std::cos(lam), r * std::cos(phi) * std::sin(lam), r * std::sin(phi)};
    }
    const std::array<double, 3> a{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const std::array<double, 3> b{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2], cz = a[0] * b[1] - a[1] * b[0];
    return 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
}

struct SquareCase {
    const char* name;
    float sw, nw, se, ne;  // relief of the square's four nodes
};

// One square of 0.25 deg at (0, 0) .. (0.25, 0.25): the only square of the
// legacy window of the cell (0.5, 0.5) on a 4 x 4 node grid.  Triangle A has the corners SW, NW,
// SE, triangle B the corners NW, NE, SE; every case crosses at least one of
// them with one corner alone on its side of the bottom.
class TopoVolumeCrossed : public ::testing::TestWithParam<SquareCase> {};

TEST_P(TopoVolumeCrossed, MatchesTheVolumeOfTheLinearRelief) {
    const SquareCase& sc = GetParam();
    auto grid = make_grid(4, 4, 0.0, 0.25, 0.0, 0.25, constant(-1000.0f));
    grid->values[0][0] = sc.sw;
    grid->values[0][1] = sc.nw;
    grid->values[1][0] = sc.se;
    grid->values[1][1] = sc.ne;
    const double bottom = 0;
    const double area_a = flat_area(R + bottom, {{{0, 0}, {0, 0.25}, {0.25, 0}}});
    const double area_b = flat_area(R + bottom, {{{0, 0.25}, {0.25, 0.25}, {0.25, 0}}});
    const double expected = linear_relief_volume(area_a, {sc.sw, sc.nw, sc.se}, bottom) +
                            linear_relief_volume(area_b, {sc.nw, sc.ne, sc.se}, bottom);
    const double v = volume(*grid, 0.5, 0.5, bottom, legacy);
    EXPECT_GT(v, 0.0);
    EXPECT_NEAR(v, expected, expected * 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, TopoVolumeCrossed,
    ::testing::Values(
        // Lone corner 1 of A (edges 1-2 and 1-3 crossed); B wholly below / above.
        SquareCase{"ALoneCorner1Above", 400, -100, -250, -300}, SquareCase{"ALoneCorner1Below", -400, 100, 250, 300},
        // Lone corner 2 of A (edges 1-2 and 2-3); B crossed with its lone corner 1.
        SquareCase{"ALoneCorner2Above", -100, 400, -250, -300}, SquareCase{"ALoneCorner2Below", 100, -400, 250, 300},
        // Lone corner 3 of A (edges 2-3 and 1-3); B crossed with its lone corner 3.
        SquareCase{"ALoneCorner3Above", -100, -250, 400, -300}, SquareCase{"ALoneCorner3Below", 100, 250, -400, 300},
        // Lone corner 2 of B; A wholly below / above.
        SquareCase{"BLoneCorner2Above", -100, -250, -300, 400}, SquareCase{"BLoneCorner2Below", 100, 250, 300, -400},
        SquareCase{"ShallowCrossing", 3.5f, -0.25f, 1.75f, -2.0f}),
    [](const ::testing::TestParamInfo<SquareCase>& info) { return std::string(info.param.name); });

// --- blank nodes ------------------------------------------------------------

TEST(TopoVolumeBlank, TrianglesTouchingABlankNodeAddNothing) {
    // Over the cell (0.5, 0.5): 60 x 60 squares, 7200 nearly equal triangles,
    // in the whole cell; 59 x 59 squares, 6962 triangles, in the legacy window.
    const auto band = make_band(-1.0, 241, constant(1000.0f));
    struct Case {
        CellWindowRule rule;
        std::uint32_t c, r;
        float value;
        int triangles;  // triangles that use the node
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& k : {Case{whole, 10830, 60 + 30, blank_marker, 6}, Case{whole, 10830, 60 + 30, nan, 6},
                          Case{whole, 10800, 60, blank_marker, 1},       // south-west corner of the cell
                          Case{whole, 10860, 60 + 30, blank_marker, 3},  // on the east edge
                          Case{whole, 10860, 60 + 60, blank_marker, 1},  // the north-east corner
                          Case{whole, 10861, 60 + 30, blank_marker, 0},  // beyond the east edge
                          Case{legacy, 10830, 60 + 30, blank_marker, 6}, Case{legacy, 10830, 60 + 30, 1.70141e38f, 6},
                          Case{legacy, 10830, 60 + 30, 3e38f, 6}, Case{legacy, 10830, 60 + 30, nan, 6},
                          Case{legacy, 10830, 60 + 30, -std::numeric_limits<float>::infinity(), 6},
                          Case{legacy, 10830, 60 + 30, -1.70141e38f, 6},
                          Case{legacy, 10800, 60, blank_marker, 1},       // south-west node of the window
                          Case{legacy, 10859, 60 + 30, blank_marker, 3},   // east node of the last square
                          Case{legacy, 10860, 60 + 30, blank_marker, 0}}) {  // on the east edge, outside the window
        const double full = volume(*band, 0.5, 0.5, 0, k.rule);
        const double triangles = k.rule == whole ? 7200.0 : 6962.0;
        band->values[k.c][k.r] = k.value;
        const double v = volume(*band, 0.5, 0.5, 0, k.rule);
        band->values[k.c][k.r] = 1000.0f;
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_NEAR((full - v) / full, k.triangles / triangles, 1e-3 / triangles)
            << k.c << " " << k.r << " " << k.value << (k.rule == whole ? " whole" : " legacy");
    }
}

TEST(TopoVolumeBlank, AllBlankGivesZero) {
    const auto grid = make_grid(9, 9, 0.0, 0.25, 0.0, 0.25, constant(blank_marker));
    EXPECT_EQ(volume(*grid, 0.5, 0.5, 0), 0.0);
    EXPECT_EQ(volume(*grid, 0.5, 0.5, -5000), 0.0);
}

// --- a grid held on disk -----------------------------------------------------

TEST(TopoVolumeOnDisk, GivesTheSameBitsAsInMemory) {
    const auto grid = make_grid(41, 41, -2.0, 0.1, 44.0, 0.1, [](double x, double y) {
        return static_cast<float>(1500 * std::sin(3 * x) * std::cos(2 * y) + 200);
    });
    grid->values[17][23] = blank_marker;
    const ScratchDir scratch("crustdens_geometry");
    const std::string path = (scratch / "topo_disk.grd").string();
    const auto disk = header_only_copy(*grid, path, grid->ny);
    NodeWindow memory_nodes(*grid);
    NodeWindow disk_nodes(*disk);
    for (CellWindowRule rule : {whole, legacy}) {
        for (double lon : {-2.5, -0.5, 0.5, 1.5}) {
            for (double lat : {44.5, 45.5, 47.5}) {
                for (double bottom : {-500.0, 0.0, 300.0}) {
                    const double expected = topo_volume(R, memory_nodes, lon, lat, bottom, rule).value();
                    const GridResult<double> from_disk = topo_volume(R, disk_nodes, lon, lat, bottom, rule);
                    EXPECT_TRUE(from_disk.ok()) << from_disk.error();
                    EXPECT_EQ(from_disk.value(), expected) << lon << " " << lat << " " << bottom;
                }
                const GridResult<bool> land = cell_has_land(disk_nodes, lon, lat, rule);
                EXPECT_TRUE(land.ok()) << land.error();
                EXPECT_EQ(land.value(), cell_has_land(memory_nodes, lon, lat, rule).value());
            }
        }
    }
}

TEST(TopoVolumeOnDisk, AFailedReadStopsWithTheReason) {
    const auto grid = make_grid(41, 41, -2.0, 0.1, 44.0, 0.1, constant(800.0f));
    const ScratchDir scratch("crustdens_geometry");
    const std::string path = (scratch / "topo_short.grd").string();
    const auto disk = header_only_copy(*grid, path, 10);  // the file ends after ten rows
    NodeWindow nodes(*disk);
    const GridResult<double> v = topo_volume(R, nodes, 0.5, 45.5, 0);
    EXPECT_FALSE(v.ok());
    EXPECT_EQ(v.value(), 0.0);
    EXPECT_NE(v.error().find(path), std::string::npos);
    const GridResult<bool> land = cell_has_land(nodes, 0.5, 45.5);
    EXPECT_FALSE(land.ok());
    EXPECT_FALSE(land.value());
    EXPECT_EQ(land.error(), v.error());
}

}  // namespace
}  // namespace crustdens
