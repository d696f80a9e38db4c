// The region of a run: its text W/E/S/N, the cells it holds and the
// sub-lattice of them.
#include "app/region.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace crustdens {
namespace {

// The edges take a leading plus sign and an exponent, so "1.2e1" is 12. Both -180 .. 180 and 0 ..
// 360 are accepted and kept as written, without being brought to one range.
TEST(Region, ReadsFourNumbersInAnyLocale) {
    struct Case {
        const char* text;
        double west, east, south, north;
    };
    const Case cases[] = {
        {"170/190/-60/-30", 170, 190, -60, -30},
        {"-180/180/-90/90", -180, 180, -90, 90},
        {"0/360/-90/90", 0, 360, -90, 90},
        {"+10.25/1.2e1/-0.5/0.5", 10.25, 12, -0.5, 0.5},
    };
    for (const Case& c : cases) {
        const Result<Region> region = parse_region(c.text);
        // Stops the test on a refusal, because the lines below need the value.
        ASSERT_TRUE(region.ok()) << c.text << ": " << region.error();
        EXPECT_EQ(region.value().west, c.west) << c.text;
        EXPECT_EQ(region.value().east, c.east) << c.text;
        EXPECT_EQ(region.value().south, c.south) << c.text;
        EXPECT_EQ(region.value().north, c.north) << c.text;
    }
    // The text form writes whole degrees without a decimal part and keeps 190.5, so a region read
    // and written again gives the same text here.
    EXPECT_EQ(region_text(parse_region("170/190.5/-60/-30").value()), "170/190.5/-60/-30");
}

// A text of the wrong form is quoted and followed by the expected form; four readable numbers that
// break a rule are named with that rule instead. Whole messages are compared, so a change of
// wording must be made here too.
TEST(Region, RefusesWhatIsNoRegion) {
    const std::string form = "(four numbers in degrees separated by /, such as 170/190/-60/-30)";
    struct Case {
        const char* text;
        std::string message;
    };
    // Edges are not wrapped: an area across 180 is written 170/190, and 190/170 is refused. The
    // last case has both edges within -180 .. 360 but spans 370 degrees, so the span needs its own
    // check.
    const Case cases[] = {
        {"170/190/-60", "\"170/190/-60\" is not W/E/S/N " + form},
        {"170/190/-60/-30/5", "\"170/190/-60/-30/5\" is not W/E/S/N " + form},
        {"", "\"\" is not W/E/S/N " + form},
        {"170//-60/-30", "\"170//-60/-30\" is not W/E/S/N " + form},
        {"170,5/190/-60/-30", "\"170,5/190/-60/-30\" is not W/E/S/N " + form},
        {"a/190/-60/-30", "\"a/190/-60/-30\" is not W/E/S/N " + form},
        {"170 /190/-60/-30", "\"170 /190/-60/-30\" is not W/E/S/N " + form},
        {"nan/190/-60/-30", "\"nan/190/-60/-30\" is not W/E/S/N " + form},
        {"inf/190/-60/-30", "\"inf/190/-60/-30\" is not W/E/S/N " + form},
        {"190/170/-60/-30", "190/170/-60/-30: the west edge must be less than the east edge"},
        {"10/10/-60/-30", "10/10/-60/-30: the west edge must be less than the east edge"},
        {"170/190/-30/-60", "170/190/-30/-60: the south edge must be less than the north edge"},
        {"-181/10/0/10", "-181/10/0/10: longitudes must lie within -180 .. 360"},
        {"0/360.5/0/10", "0/360.5/0/10: longitudes must lie within -180 .. 360"},
        {"0/10/-91/10", "0/10/-91/10: latitudes must lie within -90 .. 90"},
        {"0/10/0/90.5", "0/10/0/90.5: latitudes must lie within -90 .. 90"},
        {"-180/190/0/10", "-180/190/0/10: a region spans at most 360 degrees of longitude"},
    };
    for (const Case& c : cases) {
        const Result<Region> region = parse_region(c.text);
        ASSERT_FALSE(region.ok()) << c.text;
        EXPECT_EQ(region.error(), c.message) << c.text;
    }
}

// The west and south edges are in, the east and north edges out; longitudes
// count modulo 360.
TEST(Region, HoldsTheCentresFromTheWestAndSouthEdges) {
    const Region across{170, 190, -60, -30};
    const Region small{10, 11, 0, 1};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        // Refers to the regions declared above, which outlive the table.
        const Region& region;
        double lon, lat;
        bool held;
    };
    // The longitude -170 is 190 after one turn, so it lies on the east edge and is out, while
    // -175.5 is 184.5 and is in. A turn can be needed in either direction: -184.5 stands for
    // 175.5, and 370.5 for 10.5. A longitude that is not a number lies in no region.
    const Case cases[] = {
        {"inside", across, 175.5, -45.5, true},
        {"east of 180 as -180 .. 180", across, -175.5, -45.5, true},
        {"east of 180 as 0 .. 360", across, 184.5, -45.5, true},
        {"a turn below", across, 175.5 - 360.0, -45.5, true},
        {"west edge", across, 170.0, -45.5, true},
        {"east edge", across, -170.0, -45.5, false},
        {"south edge", across, 175.5, -60.0, true},
        {"north edge", across, 175.5, -30.0, false},
        {"west of it", across, 169.5, -45.5, false},
        {"east of it", across, -169.5, -45.5, false},
        {"small region's cell", small, 10.5, 0.5, true},
        {"small region's cell a turn on", small, 370.5, 0.5, true},
        {"small region's neighbour", small, 11.5, 0.5, false},
        {"not finite", small, nan, 0.5, false},
    };
    for (const Case& c : cases) EXPECT_EQ(region_holds(c.region, c.lon, c.lat), c.held) << c.name;
}

TEST(Region, CutsTheSubLatticeOfItsCells) {
    const CellLattice crust1 = CellLattice::crust1();
    // The centres are 11, 13, 15, 17 and 19 E by 41, 43 and 45 N.
    const CellLattice two_degree_region{11.0, 41.0, 2.0, 2.0, 5, 3};  // 10..20 E, 40..46 N
    struct Case {
        const char* name;
        CellLattice lattice;
        const char* region;
        // Empty when no cell centre falls into the region, be it for want of a column or of a row.
        std::optional<CellLattice> cells;  // lon0, lat0, steps, columns, rows, turn
    };
    // Centres decide, not cell areas. 10.2/12.6 holds 10.5, 11.5 and 12.5, three columns, and
    // 0.5/1.5 holds only the row at 0.5, as the north edge is out. The region 14/18/40/44 takes
    // the centres 15 and 17 by 41 and 43. The first column follows the region's west edge, so the
    // globe from 0 starts at 0.5, and 170/190 runs on to 189.5 without a jump at 180. A part of
    // the global lattice keeps its turn of 360 columns.
    const Case cases[] = {
        {"across 180", crust1, "170/190/-60/-30", CellLattice{170.5, -59.5, 1, 1, 20, 30, 360}},
        {"in 0 .. 360", crust1, "200/220/0/10", CellLattice{200.5, 0.5, 1, 1, 20, 10, 360}},
        {"the whole globe", crust1, "-180/180/-90/90", CellLattice{-179.5, -89.5, 1, 1, 360, 180, 360}},
        {"the globe from 0", crust1, "0/360/-90/90", CellLattice{0.5, -89.5, 1, 1, 360, 180, 360}},
        {"edges between centres", crust1, "10.2/12.6/0.5/1.5", CellLattice{10.5, 0.5, 1, 1, 3, 1, 360}},
        {"no centre between its edges", crust1, "10.6/11.4/0/10", std::nullopt},
        {"no row", crust1, "10/20/0.6/1.4", std::nullopt},
        {"part of a regional lattice", two_degree_region, "14/18/40/44", CellLattice{15, 41, 2, 2, 2, 2, 0}},
        {"beyond a regional lattice", two_degree_region, "30/40/40/44", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<CellLattice> cells = region_lattice(c.lattice, parse_region(c.region).value());
        // Both must agree on being empty before either is read; after this, one empty side means
        // the other is empty as well.
        ASSERT_EQ(cells.has_value(), c.cells.has_value()) << c.name;
        if (!cells) continue;
        // Exact comparison works because the expected origins and steps are whole or half degrees,
        // which a double holds exactly.
        EXPECT_EQ(cells->lon0, c.cells->lon0) << c.name;
        EXPECT_EQ(cells->lat0, c.cells->lat0) << c.name;
        EXPECT_EQ(cells->step_lon, c.cells->step_lon) << c.name;
        EXPECT_EQ(cells->step_lat, c.cells->step_lat) << c.name;
        EXPECT_EQ(cells->columns, c.cells->columns) << c.name;
        EXPECT_EQ(cells->rows, c.cells->rows) << c.name;
        EXPECT_EQ(cells->turn_columns, c.cells->turn_columns) << c.name;
    }
}

}  // namespace
}  // namespace crustdens
