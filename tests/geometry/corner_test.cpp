/*
 * Checks the conversion of a cell corner from longitude, latitude and two heights into two
 * Cartesian points, one per height. The corner argument is both input and output: it brings the
 * degrees in and leaves as the upper point, while the lower point goes to a second argument. The
 * tests pin the orientation of the axes, the poles, the seam at 180 degrees and the handling of
 * the value field.
 */
#include "geometry/corner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "geometry/constants.hpp"
#include "geometry/solid.hpp"

namespace crustdens {
namespace {

constexpr double R = default_earth_radius;

// Wraps the in-place call so that a test can keep its degrees: the upper point is returned, the
// lower one copied out only on request.
Point3D convert(double lon, double lat, double upper, double lower, Point3D* lower_out = nullptr) {
    Point3D corner{lon, lat, 0, 0};
    Point3D lower_point;
    corner_to_xyz(R, upper, lower, corner, lower_point);
    if (lower_out) *lower_out = lower_point;
    return corner;
}

TEST(CornerToXyz, MatchesTheTurnedEarthCentredFrame) {
    // x = -r cos(lat) cos(lon), y = -r cos(lat) sin(lon), z = r sin(lat).
    struct Case {
        double lon, lat, height;
    };
    const Case cases[] = {{0, 0, 0},      {90, 0, 0},       {-90, 0, 500},   {180, 0, 0},
                          {12.5, 47.5, -3000}, {-70.5, -33.5, 1200}, {179.5, 89.5, 0}};
    for (const Case& c : cases) {
        const double r = R + c.height;
        const double lam = c.lon * std::numbers::pi / 180, phi = c.lat * std::numbers::pi / 180;
        const Point3D p = convert(c.lon, c.lat, c.height, 0);
        SCOPED_TRACE(::testing::Message() << "lon " << c.lon << " lat " << c.lat);
        EXPECT_NEAR(p.x, -r * std::cos(phi) * std::cos(lam), 1e-6);
        EXPECT_NEAR(p.y, -r * std::cos(phi) * std::sin(lam), 1e-6);
        EXPECT_NEAR(p.z, r * std::sin(phi), 1e-6);
    }
}

// Exact equality rules out a plain cos(lat): the cosine of the double nearest pi / 2 is about
// 6e-17, which times R would leave x near 4e-10 instead of 0.
TEST(CornerToXyz, NorthPoleCornersAreExactAndCoincide) {
    for (double lon : {-180.5, -37.0, 0.0, 0.5, 179.5, 180.5}) {
        const Point3D p = convert(lon, 90, 250, 0);
        EXPECT_EQ(p.x, 0.0) << lon;
        EXPECT_EQ(p.y, 0.0) << lon;
        EXPECT_EQ(p.z, R + 250) << lon;
    }
}

// The residue is 1.2246e-16 * R, about 7.8e-10 m, well inside the 1e-8 bound.
TEST(CornerToXyz, SouthPoleCornersMissByNanometres) {
    const Point3D a = convert(-0.5, -90, 0, 0);
    const Point3D b = convert(0.5, -90, 0, 0);
    EXPECT_EQ(a.z, -R);
    // sin of the double nearest pi is about 1.2246e-16, not 0.
    EXPECT_NE(a.x, 0.0);
    EXPECT_LT(std::abs(a.x), 1e-8);
    EXPECT_LT(std::abs(a.y), 1e-8);
    // The longitudes -0.5 and 0.5 give the residue in y opposite signs, so southern pole corners
    // must not be compared for equality.
    EXPECT_NE(a.y, b.y);
    EXPECT_LT(std::hypot(a.x - b.x, a.y - b.y), 1e-8);
}

// The frame is turned by half a circle, so longitude 0 falls on the negative x axis.
TEST(CornerToXyz, EquatorAtLongitude180IsOnThePositiveXAxis) {
    const Point3D p = convert(180, 0, 100, 0);
    EXPECT_NEAR(p.x, R + 100, 1e-6);
    EXPECT_NEAR(p.y, 0, 1e-6);
    EXPECT_NEAR(p.z, 0, 1e-6);
}

TEST(CornerToXyz, BothPointsLieOnOneRay) {
    Point3D lower;
    const Point3D upper = convert(23.5, -41.5, 2000, -35000, &lower);
    EXPECT_NEAR(vector_length(upper), R + 2000, 1e-6);
    EXPECT_NEAR(vector_length(lower), R - 35000, 1e-6);
    // Moving along the ray from the Earth's centre scales all three coordinates alike, here by
    // 6336001 / 6373001 = 0.9942.
    const double k = (R - 35000) / (R + 2000);
    EXPECT_NEAR(lower.x, upper.x * k, 1e-6);
    EXPECT_NEAR(lower.y, upper.y * k, 1e-6);
    EXPECT_NEAR(lower.z, upper.z * k, 1e-6);
}

// A layer of zero thickness must get bit-identical corners, so both points have to come from the
// same arithmetic.
TEST(CornerToXyz, EqualHeightsGiveIdenticalPoints) {
    Point3D lower;
    const Point3D upper = convert(-123.5, 17.5, 812.25, 812.25, &lower);
    EXPECT_EQ(upper.x, lower.x);
    EXPECT_EQ(upper.y, lower.y);
    EXPECT_EQ(upper.z, lower.z);
}

TEST(CornerToXyz, KeepsValueOfCornerAndLeavesLowerValueAlone) {
    Point3D corner{10.5, 20.5, 99, -4321.5};
    // 77.0 differs from the corner's value, so a copy from corner to lower would show.
    Point3D lower{0, 0, 0, 77.0};
    corner_to_xyz(R, 0, -1000, corner, lower);
    EXPECT_EQ(corner.value, -4321.5);
    EXPECT_EQ(lower.value, 77.0);
}

// Cells beside the seam may pass edges beyond 180 degrees without wrapping them; the sines of
// angles 360 degrees apart round differently, hence a tolerance.
TEST(CornerToXyz, UnwrappedLongitudesGiveTheSamePoint) {
    const Point3D east = convert(180.5, 10.5, 0, 0);
    const Point3D west = convert(-179.5, 10.5, 0, 0);
    EXPECT_NEAR(east.x, west.x, 1e-6);
    EXPECT_NEAR(east.y, west.y, 1e-6);
    EXPECT_NEAR(east.z, west.z, 1e-6);
    const Point3D west2 = convert(-180.5, 10.5, 0, 0);
    const Point3D east2 = convert(179.5, 10.5, 0, 0);
    EXPECT_NEAR(east2.x, west2.x, 1e-6);
    EXPECT_NEAR(east2.y, west2.y, 1e-6);
}

TEST(CornerToXyz, NonFiniteInputPropagates) {
    // Each NaN is looked for in a coordinate that depends on it: z = r sin(lat) has no longitude
    // in it, so that case reads x.
    EXPECT_TRUE(std::isnan(convert(NAN, 10, 0, 0).x));
    EXPECT_TRUE(std::isnan(convert(10, NAN, 0, 0).z));
    EXPECT_FALSE(std::isfinite(convert(10, 10, INFINITY, 0).z));
}

}  // namespace
}  // namespace crustdens
