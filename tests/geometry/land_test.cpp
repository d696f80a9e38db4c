#include "geometry/land.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry/cell_window.hpp"
#include "test_grids.hpp"

namespace crustdens {
namespace {

using namespace testing_grids;

TEST(CellWindow, IndicesOnTheGlobalArcMinuteLayout) {
    TGridImport grid;  // geometry only; the window needs no values
    grid.nx = global_nx;
    grid.ny = global_ny;
    grid.xmin = -180;
    grid.dx = arc_minute;
    grid.ymin = -90;
    grid.dy = arc_minute;
    struct Case {
        double lon, lat;
        std::int32_t c0, c1, r0, r1;
    };
    for (const Case& c : {Case{0.5, 0.5, 10800, 10860, 5400, 5460}, Case{179.5, 0.5, 21540, 21599, 5400, 5460},
                          Case{-179.5, -89.5, 0, 60, 0, 60}, Case{0.5, 89.5, 10800, 10860, 10740, 10799},
                          Case{-181.5, 0.5, 0, -60, 5400, 5460}}) {
        const CellWindow w = cell_window(grid, c.lon, c.lat);
        EXPECT_EQ(w.c0, c.c0) << c.lon << " " << c.lat;
        EXPECT_EQ(w.c1, c.c1) << c.lon << " " << c.lat;
        EXPECT_EQ(w.r0, c.r0) << c.lon << " " << c.lat;
        EXPECT_EQ(w.r1, c.r1) << c.lon << " " << c.lat;
    }
}

TEST(CellWindow, NotANumberGivesAnEmptyWindow) {
    TGridImport grid;
    grid.nx = grid.ny = 100;
    grid.dx = grid.dy = 0.25;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CellWindow w = cell_window(grid, nan, nan);
    EXPECT_EQ(w.c0, 0);
    EXPECT_LT(w.c1, 0);
    EXPECT_LT(w.r1, 0);
    const CellWindow far = cell_window(grid, 1e300, -1e300);
    EXPECT_GT(far.c0, far.c1);
    EXPECT_LT(far.r1, far.r0);
}

struct Node {
    std::uint32_t c, r;
    float value;
};

struct LandCase {
    const char* name;
    std::vector<Node> nodes;
    bool land;
};

// A 0.25 deg grid from (0, 0); the cell (0.5, 0.5) has the window of
// columns and rows 0..3.  All nodes below sea level except those listed.
class CellHasLand : public testing::TestWithParam<LandCase> {};

TEST_P(CellHasLand, Case) {
    const LandCase& lc = GetParam();
    auto grid = make_grid(9, 9, 0.0, 0.25, 0.0, 0.25, constant(-5.0f));
    for (const Node& n : lc.nodes) grid->values[n.c][n.r] = n.value;
    NodeWindow nodes(*grid);
    EXPECT_EQ(cell_has_land(nodes, 0.5, 0.5), lc.land);
    EXPECT_TRUE(nodes.error().empty());
}

const float nan_f = std::numeric_limits<float>::quiet_NaN();
const float inf_f = std::numeric_limits<float>::infinity();

// The largest float whose value lies below 1.70141e38: the highest relief
// that still counts as land; the next float up is a blank.
float highest_relief() {
    float f = 1.70141e38f;
    while (static_cast<double>(f) >= 1.70141e38) f = std::nextafter(f, 0.0f);
    return f;
}
const float highest = highest_relief();
const float lowest_blank = std::nextafter(highest, inf_f);

INSTANTIATE_TEST_SUITE_P(
    Cases, CellHasLand,
    testing::Values(LandCase{"AllBelowSeaLevel", {}, false}, LandCase{"OneNodeAbove", {{2, 2, 0.5f}}, true},
                    LandCase{"NodeAtZeroIsNotLand", {{2, 2, 0.0f}, {3, 3, 0.0f}}, false},
                    LandCase{"WestEdgeIsExamined", {{0, 1, 0.5f}}, true},
                    LandCase{"SouthEdgeIsExamined", {{1, 0, 0.5f}}, true},
                    LandCase{"EastEdgeIsNot", {{4, 1, 0.5f}}, false},
                    LandCase{"NorthEdgeIsNot", {{1, 4, 0.5f}}, false},
                    LandCase{"LastWindowNode", {{3, 3, 0.5f}}, true},
                    LandCase{"BlankMarkerIsNotLand", {{2, 2, blank_marker}}, false},
                    LandCase{"SurferBlankIsNotLand", {{2, 2, 1.70141e38f}, {1, 1, 2e38f}}, false},
                    LandCase{"InfinityIsNotLand", {{2, 2, inf_f}}, false},
                    LandCase{"MinusInfinityBesideLandIsPassedOver", {{1, 1, -inf_f}, {3, 2, 12.0f}}, true},
                    LandCase{"NotANumberIsNotLand", {{2, 2, nan_f}}, false},
                    LandCase{"JustBelowTheBlankLimitIsLand", {{2, 2, 1.7e38f}}, true},
                    LandCase{"HighestReliefIsLand", {{2, 2, highest}}, true},
                    LandCase{"LowestBlankIsNotLand", {{2, 2, lowest_blank}}, false},
                    LandCase{"SmallestPositiveIsLand", {{3, 0, std::numeric_limits<float>::denorm_min()}}, true},
                    LandCase{"LandBesideABlank", {{1, 1, blank_marker}, {3, 2, 12.0f}}, true}),
    [](const testing::TestParamInfo<LandCase>& info) { return std::string(info.param.name); });

TEST(CellHasLandWindow, CellsOutsideTheGridFindNothing) {
    // A regional grid from (10, 10) to (15, 15), land everywhere.
    auto grid = make_grid(21, 21, 10.0, 0.25, 10.0, 0.25, constant(100.0f));
    NodeWindow nodes(*grid);
    EXPECT_FALSE(cell_has_land(nodes, 8.5, 12.5));   // wholly west
    EXPECT_FALSE(cell_has_land(nodes, 12.5, 8.5));   // wholly south
    EXPECT_FALSE(cell_has_land(nodes, 15.5, 12.5));  // wholly east
    EXPECT_FALSE(cell_has_land(nodes, 12.5, 15.5));  // wholly north
    EXPECT_TRUE(cell_has_land(nodes, 12.5, 12.5));
}

TEST(CellHasLandWindow, CellOverlappingTheWestAndSouthBorderStartsAtTheFirstNode) {
    auto grid = make_grid(21, 21, 10.0, 0.25, 10.0, 0.25, constant(-1.0f));
    grid->values[0][0] = 3.0f;
    NodeWindow nodes(*grid);
    EXPECT_TRUE(cell_has_land(nodes, 10.0, 10.0));
    grid->values[0][0] = -3.0f;
    grid->values[2][0] = 3.0f;  // the node at the cell's east edge
    EXPECT_FALSE(cell_has_land(nodes, 10.0, 10.0));
}

TEST(CellHasLandWindow, EastmostGlobalCellStopsAtTheLastButTwoColumn) {
    auto grid = make_grid(1441, 8, -180.0, 0.25, 0.0, 0.25, constant(-1.0f));
    NodeWindow nodes(*grid);
    grid->values[1439][1] = 5.0f;  // longitude 179.75, inside the cell but never examined
    EXPECT_FALSE(cell_has_land(nodes, 179.5, 0.5));
    grid->values[1438][1] = 5.0f;
    EXPECT_TRUE(cell_has_land(nodes, 179.5, 0.5));
}

}  // namespace
}  // namespace crustdens
