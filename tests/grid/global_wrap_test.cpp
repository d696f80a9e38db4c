// How the columns of a grid that covers all longitudes are presented to the
// calculation: rotated to start at or just west of -180 degrees and repeated
// across the seam to end at or just east of +180 degrees.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "grid/global_wrap.hpp"

namespace crustdens {
namespace {

struct WrapCase {
    const char* name;
    std::int64_t nx;
    double x0;
    double dx;
    Registration registration;
    bool global;
    bool seam;
    std::int64_t period;
    std::int64_t presented_nx;
    double xmin;
    std::int64_t first_stored;
};

class GlobalWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(GlobalWrap, PresentsTheColumns) {
    const WrapCase& w = GetParam();
    const LongitudePresentation p = present_longitudes(w.nx, w.x0, w.dx, w.registration);
    EXPECT_EQ(p.global, w.global);
    EXPECT_EQ(p.seam_repeated, w.seam);
    EXPECT_EQ(p.period, w.period);
    EXPECT_EQ(p.nx, w.presented_nx);
    EXPECT_EQ(p.xmin, w.xmin) << "presented xmin";
    EXPECT_EQ(p.first_stored, w.first_stored);
    if (!w.global) {
        EXPECT_EQ(p.dx, w.dx);
        for (std::int64_t c = 0; c < p.nx; ++c) ASSERT_EQ(p.stored_column(c), c);
        return;
    }
    EXPECT_EQ(p.dx, 360.0 / static_cast<double>(w.period));
    // The first node is at or just west of -180, the last at or just east of +180.
    EXPECT_LE(p.xmin, -180.0);
    EXPECT_GT(p.xmin + p.dx, -180.0);
    EXPECT_GE(p.xmin + static_cast<double>(p.nx - 1) * p.dx, 180.0);
    EXPECT_LT(p.xmin + static_cast<double>(p.nx - 2) * p.dx, 180.0);
    EXPECT_EQ(p.west_edge, p.xmin);
    // Every presented column shows the stored column of its meridian; the
    // repeated east copy of the seam is never used.
    for (std::int64_t c = 0; c < p.nx; ++c) {
        const std::int64_t s = p.stored_column(c);
        ASSERT_GE(s, 0);
        ASSERT_LT(s, p.period) << "column " << c;
        const double shown = p.xmin + static_cast<double>(c) * p.dx;
        const double stored = w.x0 + static_cast<double>(s) * p.dx;
        const double turns = (shown - stored) / 360.0;
        ASSERT_NEAR(turns, std::nearbyint(turns), 1e-9) << "column " << c << " shows stored column " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, GlobalWrap,
    ::testing::Values(
        WrapCase{"gridline_0_360", 361, 0.0, 1.0, Registration::gridline, true, true, 360, 361, -180.0, 180},
        WrapCase{"gridline_m180_180", 361, -180.0, 1.0, Registration::gridline, true, true, 360, 361, -180.0, 0},
        WrapCase{"gridline_m360_0", 361, -360.0, 1.0, Registration::gridline, true, true, 360, 361, -180.0, 180},
        WrapCase{"gridline_0_359", 360, 0.0, 1.0, Registration::gridline, true, false, 360, 361, -180.0, 180},
        WrapCase{"pixel_20_5_379_5", 360, 20.5, 1.0, Registration::pixel, true, false, 360, 362, -180.5, 159},
        WrapCase{"pixel_0_5_359_5", 360, 0.5, 1.0, Registration::pixel, true, false, 360, 362, -180.5, 179},
        WrapCase{"pixel_m179_5_179_5", 360, -179.5, 1.0, Registration::pixel, true, false, 360, 362, -180.5, 359},
        WrapCase{"start_west_of_m180", 360, -200.0, 1.0, Registration::gridline, true, false, 360, 361, -180.0, 20},
        // One arc minute, 0 .. 360: exactly the -180 .. 180 grid of
        // xmin = -180 and dx = 360/21600.
        WrapCase{"one_minute_0_360", 21601, 0.0, 360.0 / 21600.0, Registration::gridline, true, true, 21600, 21601,
                 -180.0, 10800},
        WrapCase{"fifteen_seconds_pixel", 86400, -180.0 + 1.0 / 480.0, 1.0 / 240.0, Registration::pixel, true, false,
                 86400, 86402, -180.0 + 1.0 / 480.0 + 86399.0 * (360.0 / 86400.0) - 360.0, 86399},
        // etopo20 of ferret-datasets: 20.1666667 .. 380.1666667, seam repeated.
        WrapCase{"seam_from_20_1667", 1081, 20.1666667, 1.0 / 3.0, Registration::pixel, true, true, 1080, 1082,
                 20.1666667 + 479.0 * (360.0 / 1080.0) - 360.0, 479},
        // ETOPO5's drifting coordinates: the spacing of its ends, 0.0833341.
        WrapCase{"drifting_spacing", 4320, 0.0, 359.92 / 4319.0, Registration::gridline, true, false, 4320, 4321,
                 -180.0, 2160},
        WrapCase{"regional", 21, 10.0, 0.5, Registration::gridline, false, false, 21, 21, 10.0, 0},
        WrapCase{"two_degrees_short", 358, 0.0, 1.0, Registration::gridline, false, false, 358, 358, 0.0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlobalWrapCover, NorNMinusOneStepsWithinATenthOfASpacing) {
    struct Case {
        std::int64_t nx;
        double dx;
        bool global;
        bool seam;
    };
    for (const Case& c : {Case{360, 1.0, true, false}, Case{361, 1.0, true, true}, Case{360, 1.00027, true, false},
                          Case{360, 1.0003, false, false}, Case{361, 0.99973, true, true}, Case{2, 360.0, false, false},
                          Case{360, 0.0, false, false}, Case{360, -1.0, false, false},
                          Case{360, std::nan(""), false, false}}) {
        const LongitudeCover cover = longitude_cover(c.nx, c.dx);
        EXPECT_EQ(cover.global, c.global) << c.nx << " x " << c.dx;
        EXPECT_EQ(cover.seam_repeated, c.seam) << c.nx << " x " << c.dx;
        if (cover.global) {
            EXPECT_EQ(cover.spacing, 360.0 / static_cast<double>(cover.period));
        }
    }
}

TEST(GlobalWrapEdges, PixelRegistrationCoversHalfASpacingBeyondTheOuterNodes) {
    const LongitudePresentation gridline = present_longitudes(21, 10.0, 0.5, Registration::gridline);
    EXPECT_EQ(gridline.west_edge, 10.0);
    EXPECT_EQ(gridline.east_edge, 20.0);
    const LongitudePresentation pixel = present_longitudes(21, 10.0, 0.5, Registration::pixel);
    EXPECT_EQ(pixel.west_edge, 9.75);
    EXPECT_EQ(pixel.east_edge, 20.25);
}

// Values presented from a 0 .. 360 grid equal those of the same nodes
// stored from -180 to 180 with the seam repeated.
TEST(GlobalWrapValues, ZeroTo360MatchesMinus180To180) {
    const std::int64_t n = 73;  // 5 degrees, seam repeated
    auto height = [](double lon) { return std::fmod(lon + 720.0, 360.0) * 3.0 + 1.0; };
    const LongitudePresentation p = present_longitudes(n, 0.0, 5.0, Registration::gridline);
    ASSERT_EQ(p.nx, n);
    ASSERT_EQ(p.xmin, -180.0);
    for (std::int64_t c = 0; c < p.nx; ++c) {
        const double stored_lon = 0.0 + static_cast<double>(p.stored_column(c)) * 5.0;
        const double other_lon = -180.0 + static_cast<double>(c) * 5.0;  // the -180 .. 180 file's column c
        EXPECT_EQ(height(stored_lon), height(other_lon)) << c;
    }
}

}  // namespace
}  // namespace crustdens
