/*
 * Checks the area of a grid cell in stages: the great-circle length of one edge, the trapezoid
 * formula that combines edge lengths, then the whole cell at a height above or below the sphere.
 * Expected values come from reference numbers, the closed spherical formula, and the same
 * functions composed by hand. The last test ties the stages together, comparing areas from arcs
 * prepared once per cell with areas built edge by edge.
 */
#include "geometry/cell_area.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "geometry/constants.hpp"

namespace crustdens {
namespace {

// The edges of the CRUST1.0 cell centred at (lon, lat).
CellEdges cell(double lon, double lat) { return CellLattice::crust1().edges_of(lon, lat); }

constexpr double R = default_earth_radius;

// Area on a sphere of a cell one degree wide and high centred at latitude lat: r squared times the
// width in radians times the difference of the sines of its bounding latitudes.
double exact_area(double lat, double r) {
    const double deg = std::numbers::pi / 180;
    return r * r * deg * (std::sin((lat + 0.5) * deg) - std::sin((lat - 0.5) * deg));
}

TEST(ArcLength, ReferenceEdges) {
    // Western edge of any cell, southern and northern edge of a cell at 0.5 N.
    EXPECT_NEAR(arc_length(1, 0, 0, 0, R), 111194.944, 0.001);
    // Both points share longitude 33, so this is one degree of meridian: R * pi / 180 =
    // 111194.944, whatever the latitude or direction.
    EXPECT_NEAR(arc_length(-44, 33, -45, 33, R), 111194.944, 0.001);
    EXPECT_NEAR(arc_length(0, 0, 0, 1, R), 111194.944, 0.001);
    EXPECT_NEAR(arc_length(1, 0, 1, 1, R), 111178.008, 0.001);
    // Latitude comes first: swapping it with longitude changes the edge.
    EXPECT_NEAR(arc_length(60, 0, 60, 1, R), 111194.944 / 2, 5);
}

TEST(ArcLength, EdgesAtThePolesAreExactlyZero) {
    EXPECT_EQ(arc_length(90, 0, 90, 1, R), 0.0);
    EXPECT_EQ(arc_length(-90, 0, -90, 1, R), 0.0);
    EXPECT_EQ(arc_length(90, -179.5, 90, 180.5, R), 0.0);
}

TEST(TrapezoidArea, IsHalfTheSumTimesTheHeightWithoutAbsoluteValue) {
    EXPECT_EQ(trapezoid_area(3, 5, 2), 8.0);
    EXPECT_EQ(trapezoid_area(-3, -5, 2), -8.0);
    // One parallel side of zero gives a triangle, (4 + 0) * 3 / 2 = 6, the case of a cell touching
    // a pole.
    EXPECT_EQ(trapezoid_area(4, 0, 3), 6.0);
}

TEST(CellArea, ReferenceCells) {
    EXPECT_NEAR(cell_area(R, cell(0.5, 0.5), 0), 1.23634e10, 0.00001e10);
    EXPECT_NEAR(cell_area(R, cell(0.5, 89.5), 0), 1.07892e8, 0.00001e8);
    EXPECT_NEAR(cell_area(R, cell(0.5, 0.5), -1000), 1.23595e10, 0.00001e10);
}

TEST(CellArea, PolarCellsAreTriangles) {
    // This one side serves both poles, since the meridian degree next to either has the same
    // length. The exact comparisons also need the edge at the pole to be exactly zero.
    const double west = arc_length(90, -0.5, 89, -0.5, R);
    EXPECT_EQ(cell_area(R, cell(0, 89.5), 0), arc_length(89, -0.5, 89, 0.5, R) * west * 0.5);
    EXPECT_EQ(cell_area(R, cell(0, -89.5), 0), arc_length(-89, -0.5, -89, 0.5, R) * west * 0.5);
}

TEST(CellArea, TrapezoidLiesSlightlyBelowTheSphericalArea) {
    for (double lat : {0.5, -0.5, 30.5, -45.5, 60.5, 85.5, -89.5, 89.5}) {
        // Relative shortfall, positive when the trapezoid is smaller. It grows from about 2.5e-5
        // at the equator to 3.8e-5 at the poles, and the bounds leave one percent of slack.
        const double deficit = (exact_area(lat, R) - cell_area(R, cell(7.5, lat), 0)) / exact_area(lat, R);
        EXPECT_GE(deficit, 2.5e-5 * 0.99) << lat;
        EXPECT_LE(deficit, 3.8e-5 * 1.01) << lat;
    }
    EXPECT_NEAR((exact_area(0.5, R) - cell_area(R, cell(7.5, 0.5), 0)) / exact_area(0.5, R), 2.5e-5, 0.05e-5);
    EXPECT_NEAR((exact_area(89.5, R) - cell_area(R, cell(7.5, 89.5), 0)) / exact_area(89.5, R), 3.8e-5, 0.05e-5);
}

TEST(CellArea, ScalesWithTheSquareOfTheRadiusAndIgnoresLongitude) {
    const double a0 = cell_area(R, cell(0.5, 37.5), 0);
    for (double h : {-35000.0, -1000.0, 8848.0}) {
        const double k = (R + h) / R;
        // Both side lengths and the height scale with k, so the area scales with k * k: at -35000
        // m, k is about 0.99451 and the area about 0.98904 of a0.
        EXPECT_NEAR(cell_area(R, cell(0.5, 37.5), h), a0 * k * k, a0 * 1e-12) << h;
    }
    for (double lon : {-179.5, -90.5, 45.5, 179.5}) {
        EXPECT_NEAR(cell_area(R, cell(lon, 37.5), 0), a0, a0 * 1e-9) << lon;
    }
}

TEST(CellArea, OneCellsArcsServeEveryHeightBitForBit) {
    // The edges' angles formed once for the cell, then the area at each
    // height, against each area's edges measured on their own.
    const CellLattice half{-179.75, -89.75, 0.5, 0.5, 720, 360};
    // A row of cells first (what they share is remembered from cell to cell).
    const CellEdges cells[] = {cell(0.5, 0.5),     cell(1.5, 0.5),    cell(2.5, 0.5), cell(3.5, 1.5),
                               cell(-120.5, -33.5), cell(179.5, 71.5), cell(180.5, 12.5), cell(0, 89.5),
                               cell(0, -89.5),      half.edges_of(10.25, -45.75)};
    for (const CellEdges& e : cells) {
        const CellArcs arcs = cell_arcs(e);
        for (double h : {0.0, -35000.0, -1000.25, 8848.0, 1e-3}) {
            const double r = R + h;
            // The southern and northern edges are the parallel sides and the western edge is the
            // height. The absolute value is taken here because trapezoid_area keeps the sign.
            const double literal = std::abs(trapezoid_area(arc_length(e.lat_s, e.lon_w, e.lat_s, e.lon_e, r),
                                                           arc_length(e.lat_n, e.lon_w, e.lat_n, e.lon_e, r),
                                                           arc_length(e.lat_n, e.lon_w, e.lat_s, e.lon_w, r)));
            SCOPED_TRACE(::testing::Message() << "cell " << e.lon_w << " " << e.lat_s << " height " << h);
            // Comparing bit patterns allows no rounding difference, so reordering the arithmetic
            // in either path can fail here.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(cell_area(R, arcs, h)), std::bit_cast<std::uint64_t>(literal));
        }
    }
}

}  // namespace
}  // namespace crustdens
