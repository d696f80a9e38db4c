/*
 * Checks how a lattice of cell centres turns a longitude and latitude into a flat cell index and
 * back into centres and edges. Lattices are built from literal values or cut from another lattice,
 * then queried, and the answers are compared exactly, without tolerance. Coordinates that name no
 * cell must give an empty optional, not the nearest cell. The last two tests look at lattices cut
 * from others, which must keep the wrapping and the exact centres of their source.
 */
#include "geometry/cell_lattice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace crustdens {
namespace {

// One lookup: the lattice, the point asked for and the answer. An empty index means that the point
// is no cell centre of that lattice.
struct IndexCase {
    const char* name;
    CellLattice lattice;
    double lon, lat;
    std::optional<std::size_t> index;
};

// The values are the south-west cell's centre, the steps in degrees, then the columns and rows.
// The first centre lies half a step inside the edge: -180 + 0.25 = -179.75.
constexpr CellLattice half_degree_global{-179.75, -89.75, 0.5, 0.5, 720, 360};
constexpr CellLattice two_degree_region{11.0, 41.0, 2.0, 2.0, 5, 3};  // 10..20 E, 40..46 N

TEST(CellLattice, IndexOfCentres) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CellLattice crust1 = CellLattice::crust1();
    // Indices run row by row from the south-west, so an expected value is row * columns + column.
    // For 190.5 a turn is taken off, giving -169.5, which is column 10. In the region, 19 is
    // column (19 - 11) / 2 = 4 and 45 is row 2, so the index is 14.
    const IndexCase cases[] = {
        {"south-west cell", crust1, -179.5, -89.5, 0},
        {"north-east cell", crust1, 179.5, 89.5, 179 * 360 + 359},
        {"row 100, column 190", crust1, 10.5, 10.5, 100 * 360 + 190},
        {"0..360 longitudes wrap", crust1, 190.5, 10.5, 100 * 360 + 10},
        {"a whole turn further", crust1, 10.5 + 720.0, 10.5, 100 * 360 + 190},
        {"a whole degree is an edge", crust1, 10.0, 10.5, std::nullopt},
        {"an ulp off the centre", crust1, std::nextafter(10.5, 11.0), 10.5, std::nullopt},
        {"beyond the pole", crust1, 10.5, 90.5, std::nullopt},
        {"NaN", crust1, nan, 10.5, std::nullopt},
        {"half degree", half_degree_global, -179.25, -89.75, 1},
        {"half degree, 0..360", half_degree_global, 359.75, 89.75, 359 * 720 + 359},
        {"regional lattice", two_degree_region, 19.0, 45.0, 2 * 5 + 4},
        {"regional lattice does not wrap", two_degree_region, 19.0 + 360.0, 45.0, std::nullopt},
        {"west of the region", two_degree_region, 9.0, 45.0, std::nullopt},
        {"between centres", two_degree_region, 12.0, 45.0, std::nullopt},
    };
    for (const IndexCase& c : cases) {
        EXPECT_EQ(c.lattice.index_of(c.lon, c.lat), c.index) << c.name;
    }
}

TEST(CellLattice, CentresAndEdgesOfTheOneDegreeLattice) {
    const CellLattice crust1 = CellLattice::crust1();
    EXPECT_TRUE(crust1.global());
    EXPECT_FALSE(two_degree_region.global());
    EXPECT_EQ(crust1.cell_count(), 64800u);
    for (int column = 0; column < crust1.columns; ++column) {
        // The centres are the model's: whole degrees + 0.5, and every one
        // finds its own column back.
        const double lon = crust1.lon_of_column(column);
        // Exact equality is fair here because whole degrees plus a half have no rounding in
        // binary.
        ASSERT_EQ(lon, -179.5 + column);
        // Latitude 0.5 is row 90, counted from -89.5.
        ASSERT_EQ(crust1.index_of(lon, 0.5), std::optional<std::size_t>(90 * 360 + column));
        // The edges are the centre -/+ 0.5, one rounding each.
        const CellEdges e = crust1.edges_of(lon, 0.5);
        ASSERT_EQ(e.lon_w, lon - 0.5);
        ASSERT_EQ(e.lon_e, lon + 0.5);
        ASSERT_EQ(e.lat_s, 0.0);
        ASSERT_EQ(e.lat_n, 1.0);
    }
    // With steps of 2 degrees the edges lie 1 degree from the centre, so a fixed half degree would
    // fail here.
    const CellEdges e = two_degree_region.edges_of(19.0, 45.0);
    EXPECT_EQ(e.lon_w, 18.0);
    EXPECT_EQ(e.lon_e, 20.0);
    EXPECT_EQ(e.lat_s, 44.0);
    EXPECT_EQ(e.lat_n, 46.0);
}

// A sub-lattice cut across 180 degrees from the global lattice finds its
// cells in either longitude convention, as the global lattice does; one cut
// from a regional lattice does not wrap.
TEST(CellLattice, SubLatticeKeepsTheGlobalTurn) {
    // The arguments are first column, column count, first row, row count. Column 350 is centred at
    // -179.5 + 350 = 170.5, and row 30 at -59.5.
    const CellLattice across = CellLattice::crust1().sub_lattice(350, 20, 30, 30);  // 170 .. 190 E, -60 .. -30 N
    EXPECT_EQ(across.lon0, 170.5);
    EXPECT_EQ(across.lat0, -59.5);
    EXPECT_EQ(across.columns, 20);
    EXPECT_EQ(across.rows, 30);
    // The part is not global itself, yet the cases below expect it to wrap, so wrapping cannot
    // hang on this answer alone. For example, -179.5 plus a turn is 180.5, ten columns east of
    // 170.5.
    EXPECT_FALSE(across.global());
    const CellLattice regional = two_degree_region.sub_lattice(1, 3, 1, 2);  // 12 .. 18 E, 42 .. 46 N
    EXPECT_EQ(regional.lon0, 13.0);
    EXPECT_EQ(regional.lat0, 43.0);
    const IndexCase cases[] = {
        {"first column", across, 170.5, -59.5, 0},
        {"west of 180 in -180 .. 180", across, 179.5, -59.5, 9},
        {"east of 180 in -180 .. 180", across, -179.5, -59.5, 10},
        {"east of 180 in 0 .. 360", across, 180.5, -59.5, 10},
        {"last cell", across, -170.5, -30.5, 29 * 20 + 19},
        {"a turn further", across, 170.5 + 360.0, -59.5, 0},
        {"east of the columns", across, -169.5, -59.5, std::nullopt},
        {"west of the columns", across, 169.5, -59.5, std::nullopt},
        {"north of the rows", across, 175.5, -29.5, std::nullopt},
        {"off the centres", across, 175.0, -59.5, std::nullopt},
        {"regional sub-lattice", regional, 17.0, 45.0, 1 * 3 + 2},
        {"regional sub-lattice does not wrap", regional, 17.0 + 360.0, 45.0, std::nullopt},
        {"outside the regional sub-lattice", regional, 11.0, 45.0, std::nullopt},
    };
    for (const IndexCase& c : cases) EXPECT_EQ(c.lattice.index_of(c.lon, c.lat), c.index) << c.name;
}

// The centres of a sub-lattice of a tenth-degree lattice, whose steps are
// not exact in binary, are the whole lattice's bit for bit and are found
// there; so are those of a sub-lattice cut from it in turn.
TEST(CellLattice, SubLatticeCentresAreTheWholeLatticesBitForBit) {
    const CellLattice tenth{-179.95, -89.95, 0.1, 0.1, 3600, 1800};
    const CellLattice part = tenth.sub_lattice(1000, 200, 900, 100);
    // The offsets are relative to the part, so they add up to column 1037 and row 911 of the whole
    // lattice.
    const CellLattice inner = part.sub_lattice(37, 50, 11, 20);
    struct Case {
        const char* name;
        // A reference, so the lattices must outlive the table.
        const CellLattice& lattice;
        int first_column, first_row;
    };
    const Case cases[] = {{"sub-lattice", part, 1000, 900}, {"sub-lattice of it", inner, 1037, 911}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.lattice.lon0, tenth.lon_of_column(c.first_column)) << c.name;
        EXPECT_EQ(c.lattice.lat0, tenth.lat_of_row(c.first_row)) << c.name;
        // Mismatches are counted so that a failure gives one message per lattice instead of up to
        // 20000.
        int misplaced = 0;
        for (int row = 0; row < c.lattice.rows; ++row) {
            for (int column = 0; column < c.lattice.columns; ++column) {
                const double lon = tenth.lon_of_column(c.first_column + column);
                const double lat = tenth.lat_of_row(c.first_row + row);
                const std::size_t index = static_cast<std::size_t>(row * c.lattice.columns + column);
                if (c.lattice.lon_of_column(column) != lon || c.lattice.lat_of_row(row) != lat ||
                    c.lattice.index_of(lon, lat) != std::optional<std::size_t>(index)) {
                    ++misplaced;
                }
            }
        }
        EXPECT_EQ(misplaced, 0) << c.name;
        // The column just west is a true centre of the whole lattice, but the part must still
        // reject it.
        EXPECT_EQ(c.lattice.index_of(tenth.lon_of_column(c.first_column - 1), c.lattice.lat0), std::nullopt) << c.name;
    }
}

}  // namespace
}  // namespace crustdens
