#include "geometry/land.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "geometry/cell_window.hpp"
#include "grid/blank.hpp"
#include "relief_grids.hpp"

namespace crustdens {
namespace {

using namespace test_support;

// Geometry only: the window and the coverage need no node values.
std::unique_ptr<TGridImport> layout(std::uint32_t nx, std::uint32_t ny, double xmin, double dx, double ymin,
                                    double dy, bool pixel_registered) {
    auto grid = std::make_unique<TGridImport>();
    grid->nx = nx;
    grid->ny = ny;
    grid->xmin = xmin;
    grid->dx = dx;
    grid->ymin = ymin;
    grid->dy = dy;
    grid->pixel_registered = pixel_registered;
    return grid;
}

struct WindowCase {
    const char* name;
    CellWindowRule rule;
    std::uint32_t nx, ny;
    double xmin, dx, ymin, dy;
    bool pixel_registered;
    double lon, lat;
    std::int32_t c0, c1, r0, r1;  // the half-open node window
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class CellWindowIndices : public ::testing::TestWithParam<WindowCase> {};

TEST_P(CellWindowIndices, Case) {
    const WindowCase& c = GetParam();
    const auto grid = layout(c.nx, c.ny, c.xmin, c.dx, c.ymin, c.dy, c.pixel_registered);
    const CellWindow w = cell_window(*grid, over(*grid, c.lon, c.lat, c.rule), c.rule);
    EXPECT_EQ(w.c0, c.c0);
    EXPECT_EQ(w.c1, c.c1);
    EXPECT_EQ(w.r0, c.r0);
    EXPECT_EQ(w.r1, c.r1);
}

constexpr auto whole = CellWindowRule::whole_cell;
constexpr auto legacy = CellWindowRule::legacy;
// 1/60 deg written with twelve decimals, as a text grid gives it: rounded up
// and cut off.
constexpr double minute_up = 0.016666666667;
constexpr double minute_cut = 0.016666666666;

INSTANTIATE_TEST_SUITE_P(
    Layouts, CellWindowIndices,
    ::testing::Values(
        // The global arc-minute layout.  Whole cell: the nodes on all four
        // edges, 61 x 61 nodes, 60 x 60 squares, to the last column and row.
        WindowCase{"WholeEquator", whole, global_nx, global_ny, -180, arc_minute, -90, arc_minute, false, 0.5, 0.5,
                   10800, 10861, 5400, 5461},
        WindowCase{"WholeEastEdge", whole, global_nx, global_ny, -180, arc_minute, -90, arc_minute, false, 179.5, 0.5,
                   21540, 21601, 5400, 5461},
        WindowCase{"WholeSouthPole", whole, global_nx, global_ny, -180, arc_minute, -90, arc_minute, false, -179.5,
                   -89.5, 0, 61, 0, 61},
        WindowCase{"WholeNorthPole", whole, global_nx, global_ny, -180, arc_minute, -90, arc_minute, false, 0.5, 89.5,
                   10800, 10861, 10740, 10801},
        // Longitudes modulo 360: the cell west of the grid's span is the
        // cell at 178.5, the one east of it the cell at -179.5.
        WindowCase{"WholeWestTakenModulo360", whole, global_nx, global_ny, -180, arc_minute, -90, arc_minute, false,
                   -181.5, 0.5, 21480, 21541, 5400, 5461},
        WindowCase{"WholeEastTakenModulo360", whole, global_nx, global_ny, -180, arc_minute, -90, arc_minute, false,
                   180.5, 0.5, 0, 61, 5400, 5461},
        // A regional grid of 3 deg in 0 .. 360 longitudes east of 180: the
        // cell at -75.5 lies at 284.5 in it; a cell beyond the grid stays
        // wholly outside (its west edge on the last node: that node alone).
        WindowCase{"WholeRegional0To360", whole, 181, 181, 284, arc_minute, 78, arc_minute, false, -75.5, 79.5, 0,
                   61, 60, 121},
        WindowCase{"WholeRegionalBeyondTheEast", whole, 181, 181, 284, arc_minute, 78, arc_minute, false, -72.5, 79.5,
                   180, 181, 60, 121},
        WindowCase{"WholeRegionalWhollyWest", whole, 181, 181, 284, arc_minute, 78, arc_minute, false, -77.5, 79.5, 0,
                   0, 60, 121},
        // The legacy window takes the longitude as it is.
        WindowCase{"LegacyRegional0To360", legacy, 181, 181, 284, arc_minute, 78, arc_minute, false, -75.5, 79.5, 0,
                   -21540, 60, 120},
        // The legacy window: the east and north edge nodes left out, the end
        // lowered to the last-but-one node.
        WindowCase{"LegacyEquator", legacy, global_nx, global_ny, -180, arc_minute, -90, arc_minute, false, 0.5, 0.5,
                   10800, 10860, 5400, 5460},
        WindowCase{"LegacyEastEdge", legacy, global_nx, global_ny, -180, arc_minute, -90, arc_minute, false, 179.5,
                   0.5, 21540, 21599, 5400, 5460},
        WindowCase{"LegacySouthPole", legacy, global_nx, global_ny, -180, arc_minute, -90, arc_minute, false, -179.5,
                   -89.5, 0, 60, 0, 60},
        WindowCase{"LegacyNorthPole", legacy, global_nx, global_ny, -180, arc_minute, -90, arc_minute, false, 0.5,
                   89.5, 10800, 10860, 10740, 10799},
        WindowCase{"LegacyWhollyWest", legacy, global_nx, global_ny, -180, arc_minute, -90, arc_minute, false, -181.5,
                   0.5, 0, -60, 5400, 5460},
        // A spacing with twelve decimals: every edge of the whole-degree cells
        // lies within 1e-6 spacings of a node.  Rounded up, the edges fall a
        // little below the nodes; the whole-cell window still ends on them.
        WindowCase{"WholeTwelveDecimalsUp", whole, 121, 121, 0, minute_up, 0, minute_up, false, 0.5, 0.5, 0, 61, 0,
                   61},
        WindowCase{"WholeTwelveDecimalsUpLastCell", whole, 121, 121, 0, minute_up, 0, minute_up, false, 1.5, 1.5, 60,
                   121, 60, 121},
        WindowCase{"WholeTwelveDecimalsCut", whole, 121, 121, 0, minute_cut, 0, minute_cut, false, 1.5, 1.5, 60, 121,
                   60, 121},
        WindowCase{"LegacyTwelveDecimalsUp", legacy, 121, 121, 0, minute_up, 0, minute_up, false, 1.5, 1.5, 59, 119,
                   59, 119},
        // A pixel-registered grid of 0.25 deg pixels from 10 E, 10 N (node
        // c at the centre of pixel c): the four pixels of each direction
        // that the cell holds, none of the pixels beside it.
        WindowCase{"WholePixelRegistered", whole, 20, 20, 10.125, 0.25, 10.125, 0.25, true, 10.5, 14.5, 0, 4, 16,
                   20},
        // Pixels of 0.3 deg from 10 E: the cell 11 .. 12 overlaps pixels 3
        // (10.9 .. 11.2) to 6 (11.8 .. 12.1) and 3 .. 6 in rows.
        WindowCase{"WholePixelsAcrossTheEdges", whole, 20, 20, 10.15, 0.3, 10.15, 0.3, true, 11.5, 11.5, 3, 7, 3, 7},
        // Pixel edges a millionth of a spacing beyond the cell's: those
        // pixels are not part of it.
        WindowCase{"WholePixelEdgeJustBeyond", whole, 40, 40, 10.0 + 0.125 + 2e-8, 0.25, 10.125 - 2e-8, 0.25, true,
                   10.5, 10.5, 0, 4, 0, 4},
        // The legacy window reads a pixel grid's nodes as grid nodes.
        WindowCase{"LegacyPixelRegistered", legacy, 20, 20, 10.125, 0.25, 10.125, 0.25, true, 10.5, 14.5, 0, 3, 15,
                   18}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST(CellWindow, NotANumberGivesAnEmptyWindow) {
    TGridImport grid;
    grid.nx = grid.ny = 100;
    grid.dx = grid.dy = 0.25;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CellWindow w = cell_window(grid, over(grid, nan, nan, legacy), legacy);
    EXPECT_EQ(w.c0, 0);
    EXPECT_LT(w.c1, 0);
    EXPECT_LT(w.r1, 0);
    const CellWindow far = cell_window(grid, over(grid, 1e300, -1e300, legacy), legacy);
    EXPECT_GT(far.c0, far.c1);
    EXPECT_LT(far.r1, far.r0);
    for (const auto& [lon, lat] : {std::pair{nan, nan}, std::pair{nan, 5.5}, std::pair{5.5, nan},
                                   std::pair{1e300, 5.5}, std::pair{5.5, -1e300}}) {
        const CellWindow e = whole_cell_window(grid, over(grid, lon, lat));
        EXPECT_TRUE(e.c1 <= e.c0 || e.r1 <= e.r0) << lon << " " << lat;
    }
}

struct CoverCase {
    const char* name;
    std::uint32_t nx, ny;
    double xmin, dx, ymin, dy;
    bool pixel_registered;
    double lon, lat;
    bool covered;
};

void PrintTo(const CoverCase& c, std::ostream* out) { *out << c.name; }

class CellCovered : public ::testing::TestWithParam<CoverCase> {};

TEST_P(CellCovered, Case) {
    const CoverCase& c = GetParam();
    const auto grid = layout(c.nx, c.ny, c.xmin, c.dx, c.ymin, c.dy, c.pixel_registered);
    EXPECT_EQ(cell_covered(*grid, over(*grid, c.lon, c.lat)), c.covered);
}

const double nan_d = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Grids, CellCovered,
    ::testing::Values(
        CoverCase{"GlobalEastEdge", global_nx, global_ny, -180, arc_minute, -90, arc_minute, false, 179.5, 0.5, true},
        CoverCase{"GlobalSouthWest", global_nx, global_ny, -180, arc_minute, -90, arc_minute, false, -179.5, -89.5,
                  true},
        CoverCase{"GlobalNorthPole", global_nx, global_ny, -180, arc_minute, -90, arc_minute, false, 0.5, 89.5, true},
        // Without the repeated seam column the grid ends a minute short of 180 E.
        CoverCase{"GlobalWithoutSeamEastEdge", global_nx - 1, global_ny, -180, arc_minute, -90, arc_minute, false,
                  179.5, 0.5, false},
        CoverCase{"GlobalWithoutSeamNextCell", global_nx - 1, global_ny, -180, arc_minute, -90, arc_minute, false,
                  178.5, 0.5, true},
        // A regional grid from 10 to 15 at 0.25 deg.
        CoverCase{"RegionalInside", 21, 21, 10, 0.25, 10, 0.25, false, 12.5, 12.5, true},
        CoverCase{"RegionalSouthWestCorner", 21, 21, 10, 0.25, 10, 0.25, false, 10.5, 10.5, true},
        CoverCase{"RegionalNorthEastCorner", 21, 21, 10, 0.25, 10, 0.25, false, 14.5, 14.5, true},
        CoverCase{"RegionalPartlyWest", 21, 21, 10, 0.25, 10, 0.25, false, 10.0, 12.5, false},
        CoverCase{"RegionalPartlyEast", 21, 21, 10, 0.25, 10, 0.25, false, 15.0, 12.5, false},
        CoverCase{"RegionalPartlySouth", 21, 21, 10, 0.25, 10, 0.25, false, 12.5, 9.75, false},
        CoverCase{"RegionalPartlyNorth", 21, 21, 10, 0.25, 10, 0.25, false, 12.5, 14.75, false},
        CoverCase{"RegionalWhollyOutside", 21, 21, 10, 0.25, 10, 0.25, false, 0.5, 0.5, false},
        CoverCase{"NotANumberLongitude", 21, 21, 10, 0.25, 10, 0.25, false, nan_d, 12.5, false},
        CoverCase{"NotANumberLatitude", 21, 21, 10, 0.25, 10, 0.25, false, 12.5, nan_d, false},
        // Twelve decimals, cut off: the last cell's east and north edges lie
        // 5e-9 spacings beyond the last node, inside the tolerance.
        CoverCase{"TwelveDecimalsCutLastCell", 121, 121, 0, minute_cut, 0, minute_cut, false, 1.5, 1.5, true},
        CoverCase{"TwelveDecimalsUpLastCell", 121, 121, 0, minute_up, 0, minute_up, false, 1.5, 1.5, true},
        // Pixels of 0.25 deg from 10 E, 10 N: the area reaches half a spacing
        // beyond the outer nodes.
        CoverCase{"PixelsSouthWestCorner", 20, 20, 10.125, 0.25, 10.125, 0.25, true, 10.5, 10.5, true},
        CoverCase{"PixelsNorthEastCorner", 20, 20, 10.125, 0.25, 10.125, 0.25, true, 14.5, 14.5, true},
        CoverCase{"PixelsBeyondTheEast", 20, 20, 10.125, 0.25, 10.125, 0.25, true, 15.0, 12.5, false},
        CoverCase{"PixelsBeyondTheSouth", 20, 20, 10.125, 0.25, 10.125, 0.25, true, 12.5, 10.0, false},
        // Single-precision coordinates: the northern pixel edge 5.4e-5
        // spacings short of the cell's edge is within the tolerance, 2e-3
        // spacings short is not.
        CoverCase{"PixelsEdgeRoundedShort", 20, 20, 10.125, 0.25, 10.125 - 0.25 * 5.4e-5, 0.25, true, 12.5, 14.5, true},
        CoverCase{"PixelsEdgeTooShort", 20, 20, 10.125, 0.25, 10.125 - 0.25 * 2e-3, 0.25, true, 12.5, 14.5, false},
        CoverCase{"SameNodesAsGridlines", 20, 20, 10.125, 0.25, 10.125, 0.25, false, 10.5, 10.5, false},
        CoverCase{"SameNodesAsGridlinesNorthEast", 20, 20, 10.125, 0.25, 10.125, 0.25, false, 14.5, 14.5, false}),
    [](const ::testing::TestParamInfo<CoverCase>& info) { return std::string(info.param.name); });

struct Node {
    std::uint32_t c, r;
    float value;
};

struct LandCase {
    const char* name;
    std::vector<Node> nodes;
    bool land;         // whole-cell window
    bool legacy_land;  // legacy window
};

// A 0.25 deg grid from (0, 0); the cell (0.5, 0.5) has the whole-cell window
// of columns and rows 0..4, the legacy one of columns and rows 0..3.  All
// nodes below sea level except those listed.
class CellHasLand : public ::testing::TestWithParam<LandCase> {};

TEST_P(CellHasLand, Case) {
    const LandCase& lc = GetParam();
    auto grid = make_grid(9, 9, 0.0, 0.25, 0.0, 0.25, constant(-5.0f));
    for (const Node& n : lc.nodes) grid->values[n.c][n.r] = n.value;
    NodeWindow nodes(*grid);
    const GridResult<bool> land = cell_has_land(nodes, over(nodes.grid(), 0.5, 0.5));
    const GridResult<bool> legacy_land =
        cell_has_land(nodes, over(nodes.grid(), 0.5, 0.5, CellWindowRule::legacy), CellWindowRule::legacy);
    EXPECT_TRUE(land.ok() && legacy_land.ok());
    EXPECT_EQ(land.value(), lc.land);
    EXPECT_EQ(legacy_land.value(), lc.legacy_land);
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
    ::testing::Values(LandCase{"AllBelowSeaLevel", {}, false, false},
                    LandCase{"OneNodeAbove", {{2, 2, 0.5f}}, true, true},
                    LandCase{"NodeAtZeroIsNotLand", {{2, 2, 0.0f}, {3, 3, 0.0f}}, false, false},
                    LandCase{"WestEdgeIsExamined", {{0, 1, 0.5f}}, true, true},
                    LandCase{"SouthEdgeIsExamined", {{1, 0, 0.5f}}, true, true},
                    // The whole cell includes the nodes on its east and north
                    // edges; the legacy window leaves them out.
                    LandCase{"EastEdge", {{4, 1, 0.5f}}, true, false},
                    LandCase{"NorthEdge", {{1, 4, 0.5f}}, true, false},
                    LandCase{"NorthEastCorner", {{4, 4, 0.5f}}, true, false},
                    LandCase{"BeyondTheEastEdge", {{5, 1, 0.5f}}, false, false},
                    LandCase{"BeyondTheNorthEdge", {{1, 5, 0.5f}}, false, false},
                    LandCase{"LastLegacyWindowNode", {{3, 3, 0.5f}}, true, true},
                    LandCase{"BlankMarkerIsNotLand", {{2, 2, blank_marker}}, false, false},
                    LandCase{"SurferBlankIsNotLand", {{2, 2, 1.70141e38f}, {1, 1, 2e38f}}, false, false},
                    LandCase{"InfinityIsNotLand", {{2, 2, inf_f}}, false, false},
                    LandCase{"MinusInfinityBesideLandIsPassedOver", {{1, 1, -inf_f}, {3, 2, 12.0f}}, true, true},
                    LandCase{"NotANumberIsNotLand", {{2, 2, nan_f}}, false, false},
                    LandCase{"JustBelowTheBlankLimitIsLand", {{2, 2, 1.7e38f}}, true, true},
                    LandCase{"HighestReliefIsLand", {{2, 2, highest}}, true, true},
                    LandCase{"LowestBlankIsNotLand", {{2, 2, lowest_blank}}, false, false},
                    LandCase{"SmallestPositiveIsLand", {{3, 0, std::numeric_limits<float>::denorm_min()}}, true, true},
                    LandCase{"LandBesideABlank", {{1, 1, blank_marker}, {3, 2, 12.0f}}, true, true}),
    [](const ::testing::TestParamInfo<LandCase>& info) { return std::string(info.param.name); });

// The land test's answer for a cell of a grid in memory, which cannot fail.
bool land(NodeWindow& nodes, double lon, double lat, CellWindowRule rule = CellWindowRule::whole_cell) {
    const GridResult<bool> result = cell_has_land(nodes, over(nodes.grid(), lon, lat, rule), rule);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.value();
}

TEST(CellHasLandWindow, CellsOutsideTheGridFindNothing) {
    // A regional grid from (10, 10) to (15, 15), land everywhere.
    auto grid = make_grid(21, 21, 10.0, 0.25, 10.0, 0.25, constant(100.0f));
    NodeWindow nodes(*grid);
    for (CellWindowRule rule : {whole, legacy}) {
        EXPECT_FALSE(land(nodes, 8.5, 12.5, rule));   // wholly west
        EXPECT_FALSE(land(nodes, 12.5, 8.5, rule));   // wholly south
        EXPECT_FALSE(land(nodes, 16.5, 12.5, rule));  // wholly east
        EXPECT_FALSE(land(nodes, 12.5, 16.5, rule));  // wholly north
        EXPECT_TRUE(land(nodes, 12.5, 12.5, rule));
    }
    // Cells whose west (south) edge lies on the grid's last column (row):
    // the whole cell holds the nodes on that edge, the legacy window stops
    // two nodes before it.
    EXPECT_TRUE(land(nodes, 15.5, 12.5));
    EXPECT_TRUE(land(nodes, 12.5, 15.5));
    EXPECT_FALSE(land(nodes, 15.5, 12.5, legacy));
    EXPECT_FALSE(land(nodes, 12.5, 15.5, legacy));
}

TEST(CellHasLandWindow, CellOverlappingTheWestAndSouthBorderStartsAtTheFirstNode) {
    auto grid = make_grid(21, 21, 10.0, 0.25, 10.0, 0.25, constant(-1.0f));
    grid->values[0][0] = 3.0f;
    NodeWindow nodes(*grid);
    EXPECT_TRUE(land(nodes, 10.0, 10.0));
    EXPECT_TRUE(land(nodes, 10.0, 10.0, legacy));
    grid->values[0][0] = -3.0f;
    grid->values[2][0] = 3.0f;  // the node at the cell's east edge
    EXPECT_TRUE(land(nodes, 10.0, 10.0));
    EXPECT_FALSE(land(nodes, 10.0, 10.0, legacy));
    grid->values[2][0] = -3.0f;
    grid->values[3][0] = 3.0f;  // beyond it
    EXPECT_FALSE(land(nodes, 10.0, 10.0));
}

TEST(CellHasLandWindow, EastmostGlobalCellReachesTheLastColumnOnlyInTheWholeCell) {
    auto grid = make_grid(1441, 8, -180.0, 0.25, 0.0, 0.25, constant(-1.0f));
    NodeWindow nodes(*grid);
    grid->values[1440][1] = 5.0f;  // longitude 180, on the cell's east edge
    EXPECT_TRUE(land(nodes, 179.5, 0.5));
    EXPECT_FALSE(land(nodes, 179.5, 0.5, legacy));
    grid->values[1440][1] = -1.0f;
    // Longitude 179.75: inside the cell, but the legacy window stops at the
    // last-but-two column.
    grid->values[1439][1] = 5.0f;
    EXPECT_TRUE(land(nodes, 179.5, 0.5));
    EXPECT_FALSE(land(nodes, 179.5, 0.5, legacy));
    grid->values[1438][1] = 5.0f;
    EXPECT_TRUE(land(nodes, 179.5, 0.5, legacy));
}

// The scan of spans of nodes, in every form this processor runs, against the
// rule node by node (strictly above 0 and not blank), over lengths on both
// sides of the vector widths, every alignment of the first node within a
// cache line, a gap between spans, and one node of each kind at every place.
TEST(SpansHaveLand, EveryFormMatchesTheRuleAtEveryLengthAlignmentAndPlace) {
    using Scan = bool (*)(const float*, std::ptrdiff_t, std::int64_t, std::int64_t);
    std::vector<std::pair<const char*, Scan>> forms = {{"baseline", land_detail::spans_have_land_baseline}};
    if (land_detail::avx2_available()) forms.push_back({"widest", land_detail::spans_have_land});
    const float kinds[] = {0.5f,    std::numeric_limits<float>::denorm_min(), highest, 1.7e38f, 0.0f, -0.0f, -3.0f,
                           lowest_blank, blank_marker, 2e38f,  inf_f, -inf_f, nan_f, -nan_f,
                           -std::numeric_limits<float>::denorm_min()};
    const auto is_land = [](float v) { return v > 0.0f && !is_blank(v); };
    const std::int64_t lengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 24, 60, 61, 64, 65};
    constexpr std::int64_t spans = 3;
    for (const std::int64_t count : lengths) {
        const std::int64_t stride = count + 5;  // nodes between spans are never scanned
        std::vector<float> store(static_cast<std::size_t>(16 + spans * stride + 16), 7.0f);
        for (std::int64_t offset = 0; offset < 16; ++offset) {
            float* first = store.data() + offset;
            for (std::int64_t k = 0; k < spans; ++k)
                for (std::int64_t j = 0; j < count; ++j) first[k * stride + j] = -1.0f;
            for (const auto& [name, scan] : forms) {
                SCOPED_TRACE(::testing::Message() << name << " count " << count << " offset " << offset);
                EXPECT_FALSE(scan(first, stride, count, spans));
                EXPECT_FALSE(scan(first, stride, count, 0));
            }
            for (const float kind : kinds) {
                for (std::int64_t k = 0; k < spans; ++k) {
                    for (std::int64_t j = 0; j < count; ++j) {
                        float& node = first[k * stride + j];
                        node = kind;
                        for (const auto& [name, scan] : forms) {
                            ASSERT_EQ(scan(first, stride, count, spans), is_land(kind))
                                << name << " count " << count << " offset " << offset << " value " << kind << " span "
                                << k << " node " << j;
                            // The spans before the node's never see it.
                            ASSERT_FALSE(scan(first, stride, count, k)) << name << " count " << count << " offset "
                                                                        << offset << " span " << k << " node " << j;
                        }
                        node = -1.0f;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace crustdens
