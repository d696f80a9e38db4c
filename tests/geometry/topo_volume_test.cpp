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
    const GridResult<double> v = topo_volume(R, nodes, over(nodes.grid(), lon, lat, rule), bottom, rule);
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
    const double layer = layer_volume(R, cell(0.5, 0.5), 1000, 1000);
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
        const double ratio = volume(grid, lon, lat, 0) / layer_volume(R, cell(lon, lat), 1000, 1000);
        EXPECT_GT(ratio - 1, 1.1e-4) << lon << " " << lat;
        EXPECT_LT(ratio - 1, 1.4e-4) << lon << " " << lat;
        EXPECT_TRUE(cell_covered(grid, over(grid, lon, lat))) << lon << " " << lat;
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

TEST(TopoVolumeWindow, PixelRegisteredGridCoversTheWholeCell) {
    // Pixels of 0.25 deg from 10 E, 10 N: the nodes lie at the pixel centres,
    // from 10.125.  The cell (10.5, 10.5) is covered, and its four by four
    // pixels span all of it.
    auto grid = make_grid(20, 20, 10.125, 0.25, 10.125, 0.25, constant(1000.0f));
    grid->pixel_registered = true;
    EXPECT_TRUE(cell_covered(*grid, over(*grid, 10.5, 10.5)));
    EXPECT_NEAR(volume(*grid, 10.5, 10.5, 0) / exact_shell(10, 11, 10, 11, 1000, 0), 1.0, 1.5e-5);
    // The legacy window reads the pixel centres as grid nodes.
    EXPECT_NEAR(volume(*grid, 10.5, 10.5, 0, legacy) / exact_shell(10.125, 10.625, 10.125, 10.625, 1000, 0), 1.0,
                1.5e-5);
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
    // Whether the earlier crossing rule gets it right too: it decides
    // crossings by rounding where two corners have the same height or one
    // lies on the bottom level.
    bool legacy_too = true;
    bool at_pole = false;  // the square's north edge on the north pole
};

// One square of 0.25 deg at (0, 0) .. (0.25, 0.25), or at the north pole
// (0, 89.75) .. (0.25, 90): the only square of a 2 x 2 node grid, and the
// only square of the legacy window of the cell (0.5, 0.5) on a 4 x 4 node
// grid.  Triangle A has the corners SW, NW, SE, triangle B the corners NW,
// NE, SE; every case crosses at least one of them with one corner alone on
// its side of the bottom.
class TopoVolumeCrossed : public ::testing::TestWithParam<SquareCase> {};

TEST_P(TopoVolumeCrossed, MatchesTheVolumeOfTheLinearRelief) {
    const SquareCase& sc = GetParam();
    const double y0 = sc.at_pole ? 89.75 : 0.0, y1 = y0 + 0.25;
    const double bottom = 0;
    const double area_a = flat_area(R + bottom, {{{0, y0}, {0, y1}, {0.25, y0}}});
    const double area_b = flat_area(R + bottom, {{{0, y1}, {0.25, y1}, {0.25, y0}}});
    const double expected = linear_relief_volume(area_a, {sc.sw, sc.nw, sc.se}, bottom) +
                            linear_relief_volume(area_b, {sc.nw, sc.ne, sc.se}, bottom);
    auto set_square = [&](TGridImport& grid) {
        grid.values[0][0] = sc.sw;
        grid.values[0][1] = sc.nw;
        grid.values[1][0] = sc.se;
        grid.values[1][1] = sc.ne;
    };
    auto single = make_grid(2, 2, 0.0, 0.25, y0, 0.25, constant(0.0f));
    set_square(*single);
    const double v = volume(*single, 0.5, sc.at_pole ? 89.5 : 0.5, bottom);
    EXPECT_GT(v, 0.0);
    EXPECT_NEAR(v, expected, expected * 1e-3);
    if (!sc.legacy_too) return;
    auto grid = make_grid(4, 4, 0.0, 0.25, 0.0, 0.25, constant(-1000.0f));
    set_square(*grid);
    const double v_legacy = volume(*grid, 0.5, 0.5, bottom, legacy);
    EXPECT_NEAR(v_legacy, expected, expected * 1e-3);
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
        SquareCase{"ShallowCrossing", 3.5f, -0.25f, 1.75f, -2.0f},
        // Two corners of a side with the same height: the edge between them
        // runs parallel to its chord.
        SquareCase{"EqualHeightsWestAndEast", 400, 400, -300, -300, false},
        SquareCase{"EqualHeightsSouthAndNorth", -200, 500, -200, 500, false},
        SquareCase{"EqualHeightsEverywhere", 1000, 1000, -1000, 1000, false},
        // A corner exactly on the bottom level, with the lone corner below
        // and above, and two such corners.
        SquareCase{"CornerOnTheBottomLoneBelow", 0, 1000, -1000, 1000, false},
        SquareCase{"CornerOnTheBottomLoneAbove", 0, -1000, 1000, -1000, false},
        SquareCase{"TwoCornersOnTheBottom", 0, 0, 600, -700, false},
        // Both northern corners on the pole.
        SquareCase{"PoleAbove", -300, 700, 200, 700, false, true},
        SquareCase{"PoleBelow", 300, -700, -200, -700, false, true},
        SquareCase{"PoleOnTheBottom", 300, 0, -200, 0, false, true}),
    [](const ::testing::TestParamInfo<SquareCase>& info) { return std::string(info.param.name); });

// --- the crossing rule over many squares ------------------------------------

// Columns alternating between +1000 and -1000 m over a bottom at 0: every
// square is crossed along both its triangles, with the two corners of the
// same column at the same height.  The relief above the bottom has a mean
// height of 250 m over each square, so the volume is the shell of 250 m
// over the cell but for the flat triangles and the curvature of the prisms.
TEST(TopoVolumeCrossing, AlternatingColumnsGiveTheShellOfTheirMeanHeight) {
    const auto stripes = [](double x, double) { return std::lround(x * 60) % 2 == 0 ? 1000.0f : -1000.0f; };
    for (const double lat : {0.5, 45.5, 80.5}) {
        const auto grid = make_grid(181, 121, -1.0, arc_minute, lat - 1.0, arc_minute, stripes);
        for (const double lon : {-0.5, 0.5}) {
            const double shell = exact_shell(lon - 0.5, lon + 0.5, lat - 0.5, lat + 0.5, 250, 0);
            EXPECT_NEAR(volume(*grid, lon, lat, 0) / shell, 1.0, 5e-4) << lon << " " << lat;
        }
    }
}

// The same nodes with their origin moved by 1e-12 deg, as another file
// format may place them: the volumes change by no more than the rounding of
// the positions makes them.  A volume is a sum of differences of large
// tetrahedra whose determinants cancel to some 1e-7 of their terms, so a
// change of the positions in the last bits moves it by up to 1e-7 of itself
// away from the axes of the Earth-centred frame and by far less near them
// (at the prime meridian's antipode on the equator).  Columns alternating
// between +1000 and -1000 m there, whole-metre terraces elsewhere: every
// crossed triangle of them has two corners of equal height or one on the
// bottom level, where the earlier crossing rule drops or keeps a triangle's
// share by those bits (changes of up to 0.5 % of a cell's volume).
TEST(TopoVolumeCrossing, OriginMovedByATrillionthOfADegree) {
    struct Case {
        const char* name;
        Relief relief;
        double west, south;
        std::vector<double> lons, lats, bottoms;
        double tolerance;
    };
    const Relief stripes = [](double x, double) { return std::lround(x * 60) % 2 == 0 ? 1000.0f : -1000.0f; };
    const Relief terraces = [](double x, double y) {
        return static_cast<float>(100.0 * std::round(3.0 * std::sin(40 * x) * std::cos(30 * y)));
    };
    for (const Case& c : {Case{"stripes", stripes, -1.0, -1.0, {-0.5, 0.5}, {-0.5, 0.5}, {0.0, -500.0}, 1e-9},
                          Case{"terraces", terraces, -2.0, 43.0, {-1.5, 0.5, 1.5}, {43.5, 45.5, 46.5},
                               {0.0, 100.0, -150.0}, 1e-6}}) {
        const auto grid = make_grid(241, 241, c.west, arc_minute, c.south, arc_minute, c.relief);
        const auto moved = make_grid(241, 241, c.west + 1e-12, arc_minute, c.south + 1e-12, arc_minute, c.relief);
        for (const double lon : c.lons)
            for (const double lat : c.lats)
                for (const double bottom : c.bottoms) {
                    const double v = volume(*grid, lon, lat, bottom);
                    ASSERT_GT(v, 0.0) << c.name;
                    EXPECT_LT(std::fabs(volume(*moved, lon, lat, bottom) - v), c.tolerance * v)
                        << c.name << " " << lon << " " << lat << " " << bottom;
                }
    }
}

// --- pixel-registered grids -------------------------------------------------

// A constant relief gives the same volume whether the grid's nodes are its
// pixel centres or its grid lines: the pixels' edges are the grid lines, to
// the rounding of their positions (a pixel edge is its node's position less
// half a spacing), which moves the differences of large tetrahedra by some
// 1e-10 of the volume.
TEST(TopoVolumePixels, ConstantReliefGivesTheGridlineVolume) {
    for (const double d : {1.0, 0.25, arc_minute}) {
        const auto n = static_cast<std::uint32_t>(std::lround(4 / d));
        for (const double south : {44.0, 86.0, -90.0}) {
            const auto lines = make_grid(n + 1, n + 1, -1.0, d, south, d, constant(1000.0f));
            auto pixels = make_grid(n, n, -1.0 + d / 2, d, south + d / 2, d, constant(1000.0f));
            pixels->pixel_registered = true;
            for (const double lon : {-0.5, 0.5, 2.5})
                for (const double lat : {south + 0.5, south + 3.5})
                    for (const double bottom : {0.0, -500.0}) {
                        const double v = volume(*lines, lon, lat, bottom);
                        EXPECT_NEAR(volume(*pixels, lon, lat, bottom) / v, 1.0, 2e-9) << d << " " << lon << " " << lat;
                    }
        }
    }
}

// Each pixel is a flat top over its rectangle clipped to the cell: pixels of
// 0.3 deg do not line up with the cell's edges, and those below the bottom
// add nothing.  The shells of the clipped rectangles differ from the flat
// triangles by about 1e-5 at this size.
TEST(TopoVolumePixels, PixelsAreFlatTopsClippedToTheCell) {
    const auto heights = [](double x, double y) { return static_cast<float>(std::lround(400 + 300 * std::sin(7 * x + 3 * y))); };
    const double d = 0.3, x0 = 10.0, y0 = 20.0;  // pixel edges at x0 + k d
    auto grid = make_grid(20, 20, x0 + d / 2, d, y0 + d / 2, d, heights);
    grid->pixel_registered = true;
    for (const double bottom : {0.0, 400.0})
        for (const auto& [lon, lat] : {std::pair{11.5, 21.5}, std::pair{13.5, 24.5}, std::pair{12.5, 22.5}}) {
            double expected = 0;
            for (int c = 0; c < 20; ++c)
                for (int r = 0; r < 20; ++r) {
                    const double w = std::max(x0 + c * d, lon - 0.5), e = std::min(x0 + (c + 1) * d, lon + 0.5);
                    const double s = std::max(y0 + r * d, lat - 0.5), n = std::min(y0 + (r + 1) * d, lat + 0.5);
                    const double h = grid->values[c][r];
                    if (w < e && s < n && h > bottom) expected += exact_shell(w, e, s, n, h, bottom);
                }
            EXPECT_NEAR(volume(*grid, lon, lat, bottom) / expected, 1.0, 3e-5) << lon << " " << lat << " " << bottom;
        }
}

// --- longitudes modulo 360 --------------------------------------------------

// A regional grid given in 0 .. 360 longitudes east of 180 deg covers the
// cells given from -180 to 180 that fall in it: the volumes of the same
// nodes stored from -76 deg, but for the rounding of the positions (which
// moves the differences of large tetrahedra by up to some 1e-7 this far
// north; see OriginMovedByATrillionthOfADegree).
TEST(TopoVolumeLongitudes, RegionalGridIn0To360) {
    const auto terraces = [](double x, double y) {
        return static_cast<float>(50.0 * std::round(8.0 * std::sin(9 * x) * std::cos(7 * y)));
    };
    const auto east = make_grid(181, 181, 284.0, arc_minute, 78.0, arc_minute,
                                [&](double x, double y) { return terraces(x - 360.0, y); });
    const auto west = make_grid(181, 181, -76.0, arc_minute, 78.0, arc_minute, terraces);
    for (const double lon : {-75.5, -74.5, -73.5})
        for (const double lat : {78.5, 80.5}) {
            EXPECT_TRUE(cell_covered(*east, over(*east, lon, lat)));
            const double v = volume(*west, lon, lat, 0);
            ASSERT_GT(v, 0.0);
            EXPECT_NEAR(volume(*east, lon, lat, 0) / v, 1.0, 1e-6) << lon << " " << lat;
        }
    EXPECT_FALSE(cell_covered(*east, over(*east, -72.5, 78.5)));
    EXPECT_FALSE(cell_covered(*east, over(*east, 104.5, 78.5)));
}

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
                    const double expected =
                        topo_volume(R, memory_nodes, over(*grid, lon, lat, rule), bottom, rule).value();
                    const GridResult<double> from_disk =
                        topo_volume(R, disk_nodes, over(*disk, lon, lat, rule), bottom, rule);
                    EXPECT_TRUE(from_disk.ok()) << from_disk.error();
                    EXPECT_EQ(from_disk.value(), expected) << lon << " " << lat << " " << bottom;
                }
                const GridResult<bool> land = cell_has_land(disk_nodes, over(*disk, lon, lat, rule), rule);
                EXPECT_TRUE(land.ok()) << land.error();
                EXPECT_EQ(land.value(), cell_has_land(memory_nodes, over(*grid, lon, lat, rule), rule).value());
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
    const GridResult<double> v = topo_volume(R, nodes, over(nodes.grid(), 0.5, 45.5), 0);
    EXPECT_FALSE(v.ok());
    EXPECT_EQ(v.value(), 0.0);
    EXPECT_NE(v.error().find(path), std::string::npos);
    const GridResult<bool> land = cell_has_land(nodes, over(nodes.grid(), 0.5, 45.5));
    EXPECT_FALSE(land.ok());
    EXPECT_FALSE(land.value());
    EXPECT_EQ(land.error(), v.error());
}

}  // namespace
}  // namespace crustdens
