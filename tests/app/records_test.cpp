/*
 * Checks how a line of model input becomes a record. A raw line is first normalised to fields
 * parted by single spaces, then split and converted with the same decimal separator, so a comma is
 * either part of a number or a gap between fields. The parse functions return false for a line
 * that is no record, and the tests also pin down what such a failure leaves in the caller's
 * record.
 */
#include <gtest/gtest.h>

#include "app/records.hpp"

namespace crustdens {
namespace {

struct NormaliseCase {
    const char* input;
    char separator;
    const char* expected;
};

TEST(NormaliseLine, SeparatorsTrimAndCollapse) {
    // Semicolons, tabs and spaces part fields, and so does a comma unless it is the decimal
    // separator. Control characters at the ends are trimmed, and a line of separators alone
    // becomes empty.
    const NormaliseCase cases[] = {
        {"  12.5;\t-3.0 ,7", '.', "12.5 -3.0 7"},
        {"12,5;-3,0", ',', "12,5 -3,0"},
        {"1,2", '.', "1 2"},
        {"\x01 a  b \r", '.', "a b"},
        {"", '.', ""},
        {" \t ; , ", '.', ""},
        {"a;;;;b", '.', "a b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalise_line(std::string_view(c.input), c.separator), c.expected) << c.input;
    }
}

struct DecimalCase {
    const char* text;
    char separator;
    bool ok;
    double value;
};

TEST(ParseDecimal, LocaleNotation) {
    // The whole text must be one finite decimal number: a dangling exponent, a second point,
    // hexadecimal, nan, inf and the overflowing 1e999 are all refused.
    const DecimalCase cases[] = {
        {"12.5", '.', true, 12.5},     {"-3.0", '.', true, -3.0},    {"+7", '.', true, 7.0},
        {"1.2E3", '.', true, 1200.0},  {"1.2e-3", '.', true, 0.0012}, {".5", '.', true, 0.5},
        {"5.", '.', true, 5.0},        {"12,5", ',', true, 12.5},     {"12.5", ',', false, 0},
        {"12,5", '.', false, 0},       {"abc", '.', false, 0},        {"", '.', false, 0},
        {"1e", '.', false, 0},         {"nan", '.', false, 0},        {"inf", '.', false, 0},
        {"--1", '.', false, 0},        {"1.2.3", '.', false, 0},      {"1e999", '.', false, 0},
        {"0x10", '.', false, 0},       {".", '.', false, 0},
    };
    for (const auto& c : cases) {
        // No case expects -99, so a parse that reports success without storing a value is caught.
        double value = -99;
        EXPECT_EQ(parse_decimal(c.text, c.separator, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(ParseLine, BoundaryAndDensityFieldCounts) {
    TCellBoundaries b;
    // A boundary record needs 12 fields: lon, lat, top_water and nine bottoms. A density record
    // needs 11, having no top_water.
    EXPECT_TRUE(parse_boundary_line("1 2 3 4 5 6 7 8 9 10 11 12 13", b, '.'));
    EXPECT_EQ(b.lon, 1);
    EXPECT_EQ(b.bottom[layer::undermoho], 12);
    EXPECT_FALSE(parse_boundary_line("1 2 3 4 5 6 7 8 9 10 11", b, '.'));
    TCellDensities d;
    EXPECT_TRUE(parse_density_line("1 2 3 4 5 6 7 8 9 10 11", d, '.'));
    EXPECT_EQ(d.density[layer::undermoho], 11);
    EXPECT_FALSE(parse_density_line("", d, '.'));
}

// The fields beyond a record are ignored, but the caller learns of them.
TEST(ParseLine, ReportsFieldsBeyondTheRecord) {
    TCellBoundaries b;
    TCellDensities d;
    // Starting from true shows that the call itself clears the flag.
    bool more = true;
    EXPECT_TRUE(parse_boundary_line("1 2 3 4 5 6 7 8 9 10 11 12", b, '.', &more));
    EXPECT_FALSE(more);
    // The extra field is not converted, so even x does no harm.
    EXPECT_TRUE(parse_boundary_line("1 2 3 4 5 6 7 8 9 10 11 12 x", b, '.', &more));
    EXPECT_TRUE(more);
    more = true;
    EXPECT_TRUE(parse_density_line("1 2 3 4 5 6 7 8 9 10 11", d, '.', &more));
    EXPECT_FALSE(more);
    EXPECT_TRUE(parse_density_line("1 2 3 4 5 6 7 8 9 10 11 12", d, '.', &more));
    EXPECT_TRUE(more);
}

TEST(ParseLine, FailureKeepsConvertedPrefix) {
    TCellBoundaries b;
    b.top_water = 77;
    b.bottom[layer::water] = 88;
    // Too few fields: the record is not touched at all.
    EXPECT_FALSE(parse_boundary_line("5 6", b, '.'));
    EXPECT_EQ(b.top_water, 77);
    // A title field fails at once; lon and lat were zeroed first.
    b.lon = 9;
    // The line has 12 words, so it passes the field count and fails only at the conversion of the
    // first one.
    EXPECT_FALSE(parse_boundary_line("Lon Lat a b c d e f g h i j", b, '.'));
    EXPECT_EQ(b.lon, 0);
    // Fields before the failing one take their new values, later ones keep theirs.
    EXPECT_FALSE(parse_boundary_line("1 2 3 x 5 6 7 8 9 10 11 12", b, '.'));
    EXPECT_EQ(b.top_water, 3);
    EXPECT_EQ(b.bottom[layer::water], 88);
}

TEST(ParseLine, CommaLocaleLine) {
    TCellDensities d;
    // Normalising turns the semicolons into spaces and keeps the decimal commas, which leaves 11
    // fields.
    const std::string line = normalise_line(std::string_view("0,5;0,5;1,02;0,92;1,93;2;2,1;2,55;2,85;3,05;3,34"), ',');
    ASSERT_TRUE(parse_density_line(line, d, ','));
    EXPECT_EQ(d.density[layer::water], 1.02);
    EXPECT_EQ(d.density[layer::undermoho], 3.34);
}

}  // namespace
}  // namespace crustdens
