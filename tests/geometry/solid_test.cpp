/*
 * Pins down the vector arithmetic behind the solid volumes: determinants, tetrahedron volumes with
 * one corner at the origin, the crossing of two segments, and vector length. Exact comparisons fix
 * the order of summation and the rounding, so a rearranged but algebraically equal formula can
 * fail here. The segment cases run through one parameterised test that checks both the returned
 * flag and whether the output point was touched.
 */
#include "geometry/solid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace crustdens {
namespace {

const Point3D origin{0, 0, 0, 0};
const Point3D ex{1, 0, 0, 0}, ey{0, 1, 0, 0}, ez{0, 0, 1, 0};

TEST(Determinant, TermsAreSummedInTheWrittenOrder) {
    // Exactly 1, but 1e16 + 1 rounds back to 1e16 before the cancelling term is
    // subtracted: the written order gives 0.
    const Point3D p1{0, 1, 1, 0}, p2{1, 0, 1, 0}, p3{1, 1e16, 1e16, 0};
    // The nonzero products are 1, 1e16 and a subtracted 1e16. Doubles near 1e16 are 2 apart, so
    // the 1 is lost when the first two are added.
    EXPECT_EQ(determinant(p1, p2, p3), 0.0);
    EXPECT_EQ(determinant(ex, ey, ez), 1.0);
    EXPECT_EQ(determinant(ey, ex, ez), -1.0);
}

TEST(TetraVolume, UnitTetrahedronUsesTheSixthFactor) {
    EXPECT_EQ(tetra_volume(ex, ey, ez), 0.16666666666666666);
    // Swapping two corners flips the sign of the determinant but not of the volume, which is a
    // magnitude.
    EXPECT_EQ(tetra_volume(ey, ex, ez), 0.16666666666666666);
    EXPECT_EQ(tetra_volume_difference(ex, ey, ez, origin, origin, origin), 0.16666666666666666);
    const Point3D a{2, 0, 0, 0}, b{0, 3, 0, 0}, c{0, 0, 4, 0};
    // 2 * 3 * 4 / 6 = 4, compared with a small tolerance because one sixth has no exact double.
    EXPECT_DOUBLE_EQ(tetra_volume(a, b, c), 4.0);
}

TEST(TetraVolumeDifference, IsSymmetricAndZeroForEqualTriples) {
    const Point3D a1{6371001, 12, -40, 5}, a2{-3, 6372000.5, 17, 0}, a3{0.25, 8, 6370000, 0};
    const Point3D b1{6371501, 14, -41, 0}, b2{-2, 6372600.5, 19, 0}, b3{0.5, 9, 6370900, 0};
    EXPECT_EQ(tetra_volume_difference(a1, a2, a3, a1, a2, a3), 0.0);
    // Exchanging the triples must give the same bits, so the result is the size of the difference,
    // whichever solid is larger.
    EXPECT_EQ(tetra_volume_difference(a1, a2, a3, b1, b2, b3), tetra_volume_difference(b1, b2, b3, a1, a2, a3));
    EXPECT_GT(tetra_volume_difference(a1, a2, a3, b1, b2, b3), 0.0);
    // The orientation of a triple does not change its volume beyond rounding.
    const double v = tetra_volume_difference(a1, a2, a3, b1, b2, b3);
    // Both triples are reordered, which changes the order of the products and so the last digits;
    // hence a relative tolerance.
    EXPECT_NEAR(tetra_volume_difference(a2, a1, a3, b3, b2, b1), v, v * 1e-12);
    // The value of a point takes no part.
    Point3D a1v = a1;
    a1v.value = 1e30;
    EXPECT_EQ(tetra_volume_difference(a1v, a2, a3, b1, b2, b3), v);
}

struct SegmentCase {
    // Becomes the test's name suffix, so it must be unique and made of letters and digits.
    const char* name;
    Point3D p1, p2, p3, p4;
    bool expected;
    // Separate from expected: a crossing outside the first segment returns false yet still writes
    // the point, while point-like or parallel segments leave the result alone.
    bool writes_result;
    Point3D point;  // expected result when written
};

class SegmentIntersection : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentIntersection, Case) {
    const SegmentCase& c = GetParam();
    // No case expects -7 as a written coordinate, so an untouched result can be told from a
    // written one, even one at zero.
    const Point3D sentinel{-7, -7, -7, -7};
    Point3D result = sentinel;
    EXPECT_EQ(segment_intersection(c.p1, c.p2, c.p3, c.p4, result), c.expected);
    const Point3D want = c.writes_result ? c.point : sentinel;
    EXPECT_DOUBLE_EQ(result.x, want.x);
    EXPECT_DOUBLE_EQ(result.y, want.y);
    EXPECT_DOUBLE_EQ(result.z, want.z);
    // A written point gets value 0, whatever the inputs carry; CrossingInside gives all four ends
    // the value 9 to show it.
    EXPECT_EQ(result.value, c.writes_result ? 0.0 : sentinel.value);
}

// The point written lies on the line of the first segment. In CrossingBeyondSecondEnd the lines
// meet at (1, 1, 0), but the first segment stops at 0.5, so the answer is false. For skew lines it
// is the point of the first line nearest the second: (1, 0, 0) although the other line runs at z =
// 1. Ends 5e-11 apart differ as doubles but count as one point.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentIntersection,
    ::testing::Values(
        SegmentCase{"CrossingInside", {0, 0, 0, 9}, {2, 2, 0, 9}, {0, 2, 0, 9}, {2, 0, 0, 9}, true, true, {1, 1, 0, 0}},
        SegmentCase{"CrossingAtFirstEnd", {1, 1, 0, 0}, {3, 3, 0, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}, true, true, {1, 1, 0, 0}},
        SegmentCase{"CrossingAtSecondEnd", {-1, -1, 0, 0}, {1, 1, 0, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}, true, true, {1, 1, 0, 0}},
        SegmentCase{"CrossingBeyondSecondEnd", {0, 0, 0, 0}, {0.5, 0.5, 0, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}, false, true, {1, 1, 0, 0}},
        SegmentCase{"CrossingBeforeFirstEnd", {1.5, 1.5, 0, 0}, {3, 3, 0, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}, false, true, {1, 1, 0, 0}},
        SegmentCase{"SkewLinesNearestPointInside", {0, 0, 0, 0}, {2, 0, 0, 0}, {1, -1, 1, 0}, {1, 1, 1, 0}, true, true, {1, 0, 0, 0}},
        SegmentCase{"SkewLinesNearestPointOutside", {0, 0, 0, 0}, {2, 0, 0, 0}, {3, -1, 1, 0}, {3, 1, 1, 0}, false, true, {3, 0, 0, 0}},
        SegmentCase{"FirstSegmentIsAPoint", {1, 1, 1, 0}, {1, 1, 1 + 5e-11, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}, false, false, {}},
        SegmentCase{"SecondSegmentIsAPoint", {0, 0, 0, 0}, {2, 2, 0, 0}, {1, 1, 0, 0}, {1 + 5e-11, 1, 0, 0}, false, false, {}},
        SegmentCase{"ParallelAlongOneAxis", {0, 0, 0, 0}, {5, 0, 0, 0}, {0, 1, 0, 0}, {3, 1, 0, 0}, false, false, {}},
        SegmentCase{"Collinear", {0, 0, 0, 0}, {0, 0, 5, 0}, {0, 0, 1, 0}, {0, 0, 3, 0}, false, false, {}}),
    [](const ::testing::TestParamInfo<SegmentCase>& info) { return std::string(info.param.name); });

TEST(SegmentIntersectionDetail, FlatEdgeKeepsItsZExactly) {
    // d21.z = 0: result.z = mu * 0 + p1.z, so the z test always passes.
    const Point3D p1{1000.125, -3, 6370000.3, 0}, p2{1040.5, 17, 6370000.3, 0};
    const Point3D p3{1020, -50, 6369000, 0}, p4{1021, 50, 6371000, 0};
    Point3D result;
    EXPECT_TRUE(segment_intersection(p1, p2, p3, p4, result));
    // 6370000.3 is not exact in binary, so an interpolation that rounded could move z by a bit and
    // drop it outside the range of the edge.
    EXPECT_EQ(result.z, p1.z);
}

TEST(SegmentIntersectionDetail, NotANumberFailsWithResultWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Point3D result{-7, -7, -7, -7};
    // Comparisons with NaN are false, so the range test cannot pass. The change of value from -7
    // to 0 shows that the point was written before that.
    EXPECT_FALSE(segment_intersection({0, 0, 0, 0}, {2, 2, nan, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}, result));
    EXPECT_EQ(result.value, 0.0);
}

TEST(VectorLength, IsTheEuclideanNorm) {
    EXPECT_EQ(vector_length({3, 4, 0, 0}), 5.0);
    // sqrt(144 + 25) = 13: the sign of y drops out and the value of 100 is not counted.
    EXPECT_EQ(vector_length({0, -12, 5, 100}), 13.0);
    EXPECT_EQ(vector_length(origin), 0.0);
    EXPECT_DOUBLE_EQ(vector_length({1, 1, 1, 0}), std::sqrt(3.0));
}

}  // namespace
}  // namespace crustdens
