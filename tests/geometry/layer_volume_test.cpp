#include "geometry/layer_volume.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "geometry/corner.hpp"
#include "geometry/constants.hpp"
#include "geometry/solid.hpp"

namespace crustdens {
namespace {

// The edges of the CRUST1.0 cell centred at (lon, lat).
CellEdges cell(double lon, double lat) { return CellLattice::crust1().edges_of(lon, lat); }

constexpr double R = default_earth_radius;

// Volume of the spherical shell between heights bottom and top over a
// 1 deg x 1 deg cell centred at latitude lat.
double exact_shell(double lat, double top, double bottom) {
    const double deg = std::numbers::pi / 180;
    const double rt = R + top, rb = R + bottom;
    // The radial integral of r^2 gives the difference of cubes over 3, the longitude width gives
    // one factor deg, and integrating cos(latitude) gives the difference of sines.
    return (rt * rt * rt - rb * rb * rb) / 3 * deg * (std::sin((lat + 0.5) * deg) - std::sin((lat - 0.5) * deg));
}

// Upper minus lower tetrahedron volume of one flat triangle of corners (lon, lat).
double triangle_share(double top, double bottom, const double (&lon)[3], const double (&lat)[3]) {
    Point3D u[3], l[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = {lon[k], lat[k], 0, 0};
        // u[k] goes in holding longitude and latitude and comes back as the Cartesian corner on
        // the upper sphere; l[k] receives the lower one.
        corner_to_xyz(R, top, bottom, u[k], l[k]);
    }
    return tetra_volume(u[0], u[1], u[2]) - tetra_volume(l[0], l[1], l[2]);
}

TEST(LayerVolume, ReferenceCell) {
    EXPECT_NEAR(layer_volume(R, cell(0.5, 0.5), 0, 1000), 1.23602e13, 0.00001e13);
}

TEST(LayerVolume, FlatTrianglesLieSlightlyBelowTheExactShellAtEveryLatitude) {
    for (double lat : {-89.5, -60.5, -0.5, 0.5, 23.5, 45.5, 75.5, 89.5}) {
        for (auto [top, thickness] : {std::pair{0.0, 1000.0}, {-5000.0, 30000.0}, {8000.0, 250.0}}) {
            const double v = layer_volume(R, cell(10.5, lat), top, thickness);
            const double exact = exact_shell(lat, top, top - thickness);
            SCOPED_TRACE(::testing::Message() << "lat " << lat << " top " << top << " thickness " << thickness);
            EXPECT_NEAR((exact - v) / exact, 1.27e-4, 0.01e-4);
        }
    }
}

TEST(LayerVolume, ZeroThicknessIsExactlyZero) {
    for (double lat : {-89.5, 0.5, 42.5, 89.5}) {
        EXPECT_EQ(layer_volume(R, cell(100.5, lat), -2345.5, 0), 0.0) << lat;
    }
}

TEST(LayerVolume, SwappingTheSpheresWithWholeMetresGivesTheSameBits) {
    struct Case {
        double lon, lat, top, thickness;
    };
    for (const Case& c : {Case{0.5, 0.5, 0, 1000}, Case{-120.5, -33.5, -4000, 12000}, Case{179.5, 71.5, 2500, 3000},
                          Case{45.5, -89.5, -35000, 8000}}) {
        const double v = layer_volume(R, cell(c.lon, c.lat), c.top, c.thickness);
        EXPECT_EQ(layer_volume(R, cell(c.lon, c.lat), c.top - c.thickness, -c.thickness), v);
        // A negative thickness measures the shell above top.
        EXPECT_EQ(layer_volume(R, cell(c.lon, c.lat), c.top, -c.thickness),
                  layer_volume(R, cell(c.lon, c.lat), c.top + c.thickness, c.thickness));
        EXPECT_GT(v, 0.0);
    }
}

TEST(LayerVolume, NorthPolarCellIsTriangleAAlone) {
    // The two northern corners of triangle B are exactly the pole.
    const double a = triangle_share(0, -1000, {-0.5, -0.5, 0.5}, {89, 90, 89});
    const double b = triangle_share(0, -1000, {-0.5, 0.5, 0.5}, {90, 90, 89});
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(layer_volume(R, cell(0, 89.5), 0, 1000), std::abs(a));
}

TEST(LayerVolume, SouthPolarCellTriangleAIsNegligible) {
    const double a = triangle_share(0, -1000, {-0.5, -0.5, 0.5}, {-90, -89, -90});
    EXPECT_LT(std::abs(a), 0.001);
    EXPECT_NEAR(layer_volume(R, cell(0, -89.5), 0, 1000), 1.08e11, 0.01e11);
}

TEST(LayerVolume, CellsBeyondThePolesSkipATriangle) {
    // latS = 90 skips triangle A; latN = -90 skips triangle B.
    const double b = triangle_share(0, -1000, {-0.5, 0.5, 0.5}, {91, 91, 90});
    EXPECT_EQ(layer_volume(R, cell(0, 90.5), 0, 1000), std::abs(b));
    const double a = triangle_share(0, -1000, {-0.5, -0.5, 0.5}, {-91, -90, -91});
    EXPECT_EQ(layer_volume(R, cell(0, -90.5), 0, 1000), std::abs(a));
}

TEST(LayerVolume, OneCellsCornersServeEveryLayerOfItsColumnBitForBit) {
    // The corners' directions formed once for the cell, then each layer at its
    // own radii, against each layer's corners converted on their own.
    const CellLattice half{-179.75, -89.75, 0.5, 0.5, 720, 360};
    // A row of cells first (what they share is remembered from cell to cell).
    const CellEdges cells[] = {cell(0.5, 0.5),     cell(1.5, 0.5),    cell(2.5, 0.5), cell(3.5, 1.5),
                               cell(-120.5, -33.5), cell(179.5, 71.5), cell(180.5, 12.5), cell(-179.5, -0.5),
                               cell(0, 89.5),       cell(0, -89.5),    cell(0, 90.5),  cell(0, -90.5),
                               half.edges_of(10.25, -45.75)};
    struct Layer {
        double top, thickness;
    };
    const Layer layers[] = {{0, 1000}, {-4000, 12000}, {2500.5, 3000.25}, {-35000, -8000}, {-7.125, 0}};
    for (const CellEdges& e : cells) {
        const CellCorners corners = cell_corners(e);
        for (const Layer& l : layers) {
            const double bottom = l.top - l.thickness;
            double acc = 0;
            if (e.lat_s < 90)
                acc = triangle_share(l.top, bottom, {e.lon_w, e.lon_w, e.lon_e}, {e.lat_s, e.lat_n, e.lat_s});
            if (e.lat_n > -90)
                acc = triangle_share(l.top, bottom, {e.lon_w, e.lon_e, e.lon_e}, {e.lat_n, e.lat_n, e.lat_s}) + acc;
            SCOPED_TRACE(::testing::Message() << "cell " << e.lon_w << " " << e.lat_s << " top " << l.top);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(layer_volume(R, corners, l.top, l.thickness)),
                      std::bit_cast<std::uint64_t>(std::abs(acc)));
        }
    }
}

TEST(LayerVolume, NonFiniteInputs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(layer_volume(R, cell(0.5, nan), 0, 1000), 0.0);  // both triangle tests fail
    EXPECT_TRUE(std::isnan(layer_volume(R, cell(0.5, 0.5), nan, 1000)));
    EXPECT_TRUE(std::isnan(layer_volume(R, cell(0.5, 0.5), 0, nan)));
}

}  // namespace
}  // namespace crustdens
