// The rules the netCDF and GDAL readers share: regular axes, registration
// by bounds, height units, geographic extents and the no-data comparison.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/grid_import.hpp"
#include "grid/raster_source.hpp"

namespace crustdens {
namespace {

// One pair of attribute texts and the factor to metres it must give. A factor of 0.0 can stand for
// a refusal because no accepted unit has it.
struct UnitCase {
    const char* units;
    const char* positive;
    double factor;  // 0: refused
};

TEST(HeightUnits, ExactConversionsOnly) {
    // The spellings pin three rules: case and surrounding blanks don't matter, empty units mean
    // metres, and "down" flips the sign, so feet counted downwards give -0.3048. An unknown unit
    // or an unknown direction is each enough for a refusal.
    const std::vector<UnitCase> cases = {
        {"m", "", 1.0},           {" Metres ", "", 1.0},   {"METERS", "up", 1.0},
        {"", "", 1.0},            {"KM", "", 1000.0},      {"kilometres", "", 1000.0},
        {"ft", "", 0.3048},       {"international_foot", "", 0.3048},
        {"US_survey_foot", "", 1200.0 / 3937.0},           {"m", "down", -1.0},
        {"", "DOWN", -1.0},       {"feet", "down", -0.3048},
        {"mm", "", 0.001},        {"centimetres", "down", -0.01},
        {"degC", "", 0.0},        {"fathom", "", 0.0},     {"m s-1", "", 0.0},
        {"m", "sideways", 0.0},
    };
    for (const UnitCase& c : cases) {
        const Result<double> f = height_unit_factor(c.units, c.positive);
        if (c.factor == 0.0) {
            EXPECT_FALSE(f.ok()) << c.units << " / " << c.positive;
            EXPECT_FALSE(f.error().empty());
        } else {
            ASSERT_TRUE(f.ok()) << c.units << ": " << f.error();
            // Compared without tolerance, so the conversion must yield the very same double as the
            // literal in the table.
            EXPECT_EQ(f.value(), c.factor) << c.units << " / " << c.positive;
        }
    }
}

// Steps count from 0, step k leading from values[k] to values[k + 1]; bad_step is the first one
// out of tolerance, or -1 for a regular axis.
struct AxisCase {
    const char* name;
    std::vector<double> values;
    bool regular;
    std::int64_t bad_step;
};

TEST(AxisRegularityRule, StepsWithinOnePercentOfTheMeanSpacing) {
    std::vector<double> drift;  // ETOPO5's x: steps of 0.0833341 ending at 359.92
    for (int i = 0; i < 4319; ++i) drift.push_back(i * 0.0833341051169252);
    drift.push_back(359.92);
    // The mean spacing of the five-node axes is 1 in size. A node at 1.009 makes steps of 1.009
    // and 0.991, both 0.9 percent off, which pass; a node at 2.02 makes step 1 equal to 1.02,
    // which fails. A repeated node makes a step of 0.
    const std::vector<AxisCase> cases = {
        {"even", {0, 1, 2, 3, 4}, true, -1},
        {"descending", {4, 3, 2, 1, 0}, true, -1},
        {"etopo5_drift", drift, true, -1},
        {"within_one_percent", {0, 1.009, 2, 3, 4}, true, -1},
        {"jump", {0, 1, 2.02, 3, 4}, false, 1},
        {"repeated_node", {0, 1, 1, 3, 4}, false, 1},
    };
    for (const AxisCase& c : cases) {
        // The ends and the count fix the mean spacing beforehand, so the values can then be passed
        // one at a time, in order.
        AxisRegularity rule(c.values.front(), c.values.back(), static_cast<std::int64_t>(c.values.size()));
        for (double v : c.values) rule.add(v);
        EXPECT_EQ(rule.regular(), c.regular) << c.name;
        EXPECT_EQ(rule.bad_step(), c.bad_step) << c.name;
    }
}

TEST(AxisEnds, SpacingOfTheEndsOrExactGlobalSpacing) {
    const auto regional = axis_from_ends(5, 10.0, 12.0, true);
    ASSERT_TRUE(regional);
    EXPECT_EQ(regional->spacing, 0.5);
    EXPECT_FALSE(regional->global);
    // The ends alone give 359.92 / 4319 = 0.0833341, and 4320 such steps make about 360.003
    // degrees. That is near enough to a full turn for the spacing to become exactly 360 / 4320.
    const auto etopo5 = axis_from_ends(4320, 0.0, 359.92, true);
    ASSERT_TRUE(etopo5);
    EXPECT_TRUE(etopo5->global);
    EXPECT_EQ(etopo5->spacing, 360.0 / 4320.0);
    // An axis stored from the north comes back with its southern end first and a positive spacing;
    // only the descending flag keeps the stored order.
    const auto latitudes = axis_from_ends(181, 90.0, -90.0, false);
    ASSERT_TRUE(latitudes);
    EXPECT_TRUE(latitudes->descending);
    EXPECT_EQ(latitudes->first, -90.0);
    EXPECT_EQ(latitudes->spacing, 1.0);
    const auto not_a_globe = axis_from_ends(361, 0.0, 360.0, false);  // latitudes never wrap
    ASSERT_TRUE(not_a_globe);
    EXPECT_FALSE(not_a_globe->global);
    // No spacing can be had from a single node, from two equal ends or from a NaN end, so no axis
    // is returned.
    EXPECT_FALSE(axis_from_ends(1, 0.0, 0.0, true));
    EXPECT_FALSE(axis_from_ends(3, 5.0, 5.0, true));
    EXPECT_FALSE(axis_from_ends(3, 0.0, std::nan(""), true));
}

// The first and last values are the coordinates of the outermost nodes, not the outer edges of the
// cells.
struct BoundsCase {
    const char* name;
    std::int64_t nx;
    double x_first, x_last;
    std::int64_t ny;
    double y_first, y_last;
    Registration expected;
};

TEST(RegistrationByBounds, HalfASpacingInsideWholeDegrees) {
    // Pixel registration needs both axes to reach whole degrees when widened by half a spacing. In
    // regional_pixel 10.25 .. 19.75 becomes 10 .. 20 and 40.25 .. 44.75 becomes 40 .. 45;
    // regional_x_only fails because its latitudes would start at 39.75. Nodes already at the poles
    // mean grid lines, although -91 .. 91 would be whole degrees too. The float_drift edges, about
    // 380.0002 and 90.0001, need a tolerance.
    const std::vector<BoundsCase> cases = {
        {"etopo1_gridline", 21601, -180, 180, 10801, -90, 90, Registration::gridline},
        {"gebco_pixel", 86400, -180 + 1.0 / 480, 180 - 1.0 / 480, 43200, -90 + 1.0 / 480, 90 - 1.0 / 480,
         Registration::pixel},
        {"etopo60_20_5", 360, 20.5, 379.5, 180, -89.5, 89.5, Registration::pixel},
        {"etopo120_two_degrees", 180, 21, 379, 90, -89, 89, Registration::pixel},
        {"two_degrees_to_the_poles", 180, 0, 358, 91, -90, 90, Registration::gridline},
        {"regional_pixel", 20, 10.25, 19.75, 10, 40.25, 44.75, Registration::pixel},
        {"regional_x_only", 20, 10.25, 19.75, 10, 40, 44.5, Registration::gridline},
        {"float_drift", 540, 20.333333, 379.666846, 270, -89.666667, 89.666756, Registration::pixel},
    };
    for (const BoundsCase& c : cases) {
        const auto x = axis_from_ends(c.nx, c.x_first, c.x_last, true);
        const auto y = axis_from_ends(c.ny, c.y_first, c.y_last, false);
        ASSERT_TRUE(x && y) << c.name;
        EXPECT_EQ(registration_from_bounds(*x, c.nx, *y, c.ny), c.expected) << c.name;
    }
}

// The refusal is a part of the expected message. The convention is compared for accepted grids
// only, so its value in a refused row has no effect.
struct ExtentCase {
    const char* name;
    std::int64_t nx;
    double x0, dx;
    std::int64_t ny;
    double y0, dy;
    Registration registration;
    const char* refusal;  // nullptr: accepted
    LongitudeConvention convention;
};

TEST(GeographicExtent, ConventionOrRefusal) {
    // The convention follows the outer edges for pixels: nodes 0.5 .. 359.5 span 0 .. 360 and
    // count as positive_360, while 20 .. 380 is other. Pixel edges may pass the poles if the
    // centres don't, as with 13 rows of 15 degrees from -90. The metres row breaks both limits and
    // must name the poles. At 5 degrees a turn takes 72 columns, so 74 are accepted and 76
    // refused.
    const std::vector<ExtentCase> cases = {
        {"signed", 361, -180, 1, 181, -90, 1, Registration::gridline, nullptr, LongitudeConvention::signed_180},
        {"positive", 361, 0, 1, 181, -90, 1, Registration::gridline, nullptr, LongitudeConvention::positive_360},
        {"pixel_positive", 360, 0.5, 1, 180, -89.5, 1, Registration::pixel, nullptr, LongitudeConvention::positive_360},
        {"from_20", 360, 20.5, 1, 180, -89.5, 1, Registration::pixel, nullptr, LongitudeConvention::other},
        {"pixels_beyond_the_poles", 25, 0, 15, 13, -90, 15, Registration::pixel, nullptr, LongitudeConvention::other},
        {"latitude_100", 10, 0, 1, 11, 0, 10, Registration::gridline, "beyond the poles", LongitudeConvention::other},
        {"metres", 100, 500000, 1000, 100, 0, 1000, Registration::gridline, "beyond the poles", LongitudeConvention::other},
        {"longitude_800", 10, 800, 1, 10, 0, 1, Registration::gridline, "outside -360..720", LongitudeConvention::other},
        {"two_turns", 500, 0, 1, 10, 0, 1, Registration::gridline, "more than 360", LongitudeConvention::other},
        // Regional grids reaching across the seam with a margin: two
        // columns at most.
        {"seam_margin", 74, -182.5, 5, 36, -87.5, 5, Registration::pixel, nullptr, LongitudeConvention::other},
        {"seam_margin_of_three", 76, -187.5, 5, 36, -87.5, 5, Registration::pixel, "by more than two columns",
         LongitudeConvention::other},
    };
    for (const ExtentCase& c : cases) {
        RasterDescription d;
        d.nx = c.nx;
        d.x0 = c.x0;
        d.dx = c.dx;
        d.ny = c.ny;
        d.y0 = c.y0;
        d.dy = c.dy;
        d.registration = c.registration;
        // The call also fills in the longitude convention of d, which is read below.
        const Status finished = finish_geographic(d);
        const std::string& why = finished.message();
        if (c.refusal == nullptr) {
            EXPECT_TRUE(finished.ok()) << c.name << ": " << why;
            EXPECT_EQ(why, "") << c.name;
            EXPECT_EQ(d.longitude_convention, c.convention) << c.name;
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.name << ": " << why;
        }
    }
}

// No-data values are compared as the stored type holds them.
TEST(NoData, ComparedInTheStoredType) {
    RasterDescription d;
    d.type = SampleType::float32;
    // The float nearest to -1e34 is a different number once widened to double, so the attribute
    // has to be rounded to float before the comparison, or the blank node would pass as a height.
    d.fill_value = -1e34;              // a double attribute on float data
    d.missing_values = {1e300, -5.0};  // 1e300: no float; -5: a float
    NodeUnpacking u = NodeUnpacking::from(d);
    // The last value is a NaN, which must come out blank although no attribute lists it.
    const float stored[4] = {static_cast<float>(-1e34), -5.0f, 7.0f, std::nanf("")};
    float out[4];
    NodeTarget target;
    target.rows = out;
    target.row_step = 4;
    unpack_window(stored, 4, 1, 1, 4, target, u);
    EXPECT_EQ(out[0], blank_marker);
    EXPECT_EQ(out[1], blank_marker);
    EXPECT_EQ(out[2], 7.0f);
    EXPECT_EQ(out[3], blank_marker);

    d.type = SampleType::int16;
    d.fill_value = -32768;
    // Forced into int16, 0.5 would be cut to 0 and 40000 would wrap to -25536, blanking real
    // heights; both must be dropped instead.
    d.missing_values = {0.5, 40000};  // no int16 value: never match
    // The no-data list is derived from the description as it stands at this call, so it has to be
    // built again after the type and values change.
    u = NodeUnpacking::from(d);
    EXPECT_EQ(u.no_data, std::vector<double>{-32768.0});
}

}  // namespace
}  // namespace crustdens
