/*
 * Checks how a ResultGrid turns a cell's centre into a slot, what it keeps there, and how the
 * sinks built on it treat a run. Slots are numbered row by row from the south-west corner, so
 * nearly every expected index has the form row * columns + column. The placing tests compare put()
 * and index_of() with hand-worked tables and with a second calculation done in halves of degrees.
 * The storage tests read values back as floats, ranges, names and units. The sink tests drive
 * begin, cell and end in that order, with abandon before end where a run is dropped, and look at
 * what end reports.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/result_grid.hpp"
#include "result_cells.hpp"

namespace crustdens {
namespace {

using namespace crustdens::test_support;

// One centre and the place it must get. The sign of column alone decides which branch of the test
// runs, so a refused case has to set it to -1 and should give a reason: the default empty text is
// found in any message.
struct PlaceCase {
    double lon, lat;
    int column, row;         // -1: refused
    const char* reason = "";  // part of the refusal
};

class ResultGridPlace : public ::testing::TestWithParam<PlaceCase> {};

// Each case starts with an empty grid, so a refusal can only come from the position, never from a
// cell put earlier.
TEST_P(ResultGridPlace, CellGoesToItsPlaceOrIsRefused) {
    const PlaceCase& c = GetParam();
    ResultGrid grid;
    CellValues cell;
    cell.lon = c.lon;
    cell.lat = c.lat;
    cell.density = 2.5;
    const SinkStatus status = grid.put(cell);
    if (c.column < 0) {
        EXPECT_FALSE(status.ok());
        EXPECT_NE(status.message().find(c.reason), std::string::npos) << status.message();
        // The message names the cell as given.
        EXPECT_NE(status.message().find("cell lon "), std::string::npos) << status.message();
        // A refused cell must leave no trace, not even in the count.
        EXPECT_EQ(grid.written_count(), 0u);
        return;
    }
    ASSERT_TRUE(status.ok()) << status.message();
    // Row 0 is the southernmost and column 0 the westernmost. Centre 0.5, 0.5 has row 90 and
    // column 180, hence index 90 * 360 + 180 = 32580.
    const std::size_t index = static_cast<std::size_t>(c.row) * 360 + static_cast<std::size_t>(c.column);
    EXPECT_TRUE(grid.written(index));
    // 2.5 has an exact float form, so equality holds without a tolerance.
    EXPECT_EQ(grid.value(ResultGrid::density_field, index), 2.5f);
    // The grid reports longitudes within -180 .. 180, so the expectation is turned back by one
    // revolution: 539.5 becomes 179.5 and -180.5 becomes 179.5. A case more than one turn out
    // would need a different formula here.
    EXPECT_EQ(grid.lon_of_column(c.column), c.lon >= 180 ? c.lon - 360 : c.lon < -180 ? c.lon + 360 : c.lon);
    EXPECT_EQ(grid.lat_of_row(c.row), c.lat);
}

// Only the start of the bracketed explanation; the test searches for it inside the longer message.
const char* const off_lattice = "is not a 1x1 degree cell of the global grid (its centre must lie at a whole degree";
const char* const beyond_pole = "latitude beyond -89.5 .. 89.5";

// The first two cases are the opposite corners, the next two lie on either side of the equator and
// the zero meridian. The sum 0.5 + 1e-15 is still distinct from 0.5 as a double, so it shows that
// centres are matched exactly and not to a tolerance.
INSTANTIATE_TEST_SUITE_P(
    Cells, ResultGridPlace,
    ::testing::Values(PlaceCase{-179.5, -89.5, 0, 0}, PlaceCase{179.5, 89.5, 359, 179},
                      PlaceCase{0.5, 0.5, 180, 90}, PlaceCase{-0.5, -0.5, 179, 89},
                      // Longitudes from 0 to 360 and beyond wrap around.
                      PlaceCase{180.5, 10.5, 0, 100}, PlaceCase{359.5, 10.5, 179, 100},
                      PlaceCase{-180.5, 10.5, 359, 100}, PlaceCase{539.5, 10.5, 359, 100},
                      PlaceCase{10.25, 5.5, -1, -1, off_lattice}, PlaceCase{10.5, 5.0, -1, -1, off_lattice},
                      PlaceCase{10.0, 5.5, -1, -1, off_lattice},
                      PlaceCase{0.5 + 1e-15, 5.5, -1, -1, off_lattice},
                      // Doubles this large are whole numbers.
                      PlaceCase{9007199254740993.0, 5.5, -1, -1, off_lattice},
                      PlaceCase{10.5, 90.5, -1, -1, beyond_pole}, PlaceCase{10.5, -90.5, -1, -1, beyond_pole},
                      PlaceCase{std::numeric_limits<double>::quiet_NaN(), 5.5, -1, -1, "not a position"},
                      PlaceCase{10.5, std::numeric_limits<double>::infinity(), -1, -1, "not a position"}));

// The rules of the 1 x 1 degree grid worked out from halves of degrees,
// apart from CellLattice: a cell's place and the reason it has none, and
// whether a model file's cell is a centre of the model (whole degrees + 0.5,
// latitude within +-89.5, longitude from -179.5 to 359.5).
std::optional<std::size_t> half_degree_place(double lon, double lat, std::string& reason) {
    const std::string cell = "cell lon " + number_text(lon) + ", lat " + number_text(lat);
    // This has to come first. For an infinity floor(x) == x holds and fmod gives NaN, which
    // differs from 0, so odd_half would accept it and the value would reach the integer cast
    // below.
    if (!std::isfinite(lon) || !std::isfinite(lat)) {
        reason = cell + " is not a position on the globe";
        return std::nullopt;
    }
    // Twice an odd whole number of halves; doubles of 2^53 and more are even.
    const auto odd_half = [](double twice) { return std::floor(twice) == twice && std::fmod(twice, 2.0) != 0.0; };
    // Doubling is exact, so this is a test without rounding: 10.5 gives 21, odd, and passes; 10.0
    // gives 20, even; 10.25 gives 20.5, not whole. For negative values fmod yields -1, which also
    // counts as odd.
    if (!odd_half(2.0 * lon) || !odd_half(2.0 * lat)) {
        reason = cell + " is not a 1x1 degree cell of the global grid (its centre must lie at a whole degree + 0.5)";
        return std::nullopt;
    }
    // Tested after the lattice rule, so the order settles which reason is given: 90.0 is refused
    // for not lying on a half degree, 90.5 (181 halves) for lying beyond the pole.
    if (2.0 * lat < -179.0 || 2.0 * lat > 179.0) {
        reason = cell + " is not a 1x1 degree cell of the global grid (latitude beyond -89.5 .. 89.5)";
        return std::nullopt;
    }
    // The cell's western edge in whole degrees: 10.5 gives (21 - 1) / 2 = 10. Only odd numbers of
    // halves get here, all below 2^53 in size, so the subtraction is exact and the cast fits.
    const auto west = static_cast<long long>((2.0 * lon - 1.0) / 2.0);
    // The second % is needed because C++ keeps the sign of the dividend. For -180.5 the edge is
    // -181, -181 + 180 = -1, and -1 % 360 stays -1; adding 360 gives column 359.
    const long long column = ((west + 180) % 360 + 360) % 360;
    // Latitude -89.5 gives (-179 + 179) / 2 = 0, and 5.5 gives (11 + 179) / 2 = 95.
    const auto row = static_cast<long long>((2.0 * lat + 179.0) / 2.0);
    return static_cast<std::size_t>(row * 360 + column);
}

// Narrower than half_degree_place, since nothing wraps here: -359.5 and 539.5 have a place in the
// grid but are no centres of the model. NaN and infinities fail the first comparison, because
// their difference from their floor is NaN.
bool model_file_centre(double lon, double lat) {
    return lon - std::floor(lon) == 0.5 && lat - std::floor(lat) == 0.5 && lat > -90 && lat < 90 && lon > -180 &&
           lon < 360;
}

// Runs every pairing of the longitudes and latitudes below through CellLattice, ResultGrid and the
// half-degree rules, which must agree on the index, and for refusals on the full wording.
TEST(ResultGrid, OneDegreeLatticeAgreesWithTheHalfDegreeRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The nextafter values are one representable step off a centre or a limit. Halves can be
    // represented only below 2^52 = 4503599627370496, so 2251799813685247.5 still has a place
    // while the larger values are whole numbers and have none.
    const double lons[] = {-540.5, -359.5, -180.5, -180.0, -179.5, std::nextafter(-179.5, -180.0), -0.5, -0.0, 0.0,
                           0.5, std::nextafter(0.5, 1.0), std::nextafter(0.5, 0.0), 0.5 + 1e-15, 10.25, 179.5,
                           180.0, 180.5, 359.5, std::nextafter(359.5, 360.0), 360.0, 360.5, 539.5, 719.5,
                           1e15 + 0.5, 2251799813685247.5, 4503599627370496.0, 4503599627370498.0,
                           -4503599627370496.0, 9007199254740992.0, 9e15, 1e300, -1e300,
                           std::numeric_limits<double>::denorm_min(), nan, inf, -inf};
    const double lats[] = {-90.5, -90.0, -89.5, std::nextafter(-89.5, 0.0), -0.5, 0.5, 45.5, 89.5,
                           std::nextafter(89.5, 90.0), 90.0, 90.5, 1e15 + 0.5, 4503599627370496.0, nan, -inf};
    const CellLattice crust1 = CellLattice::crust1();
    // Stays empty: index_of answers from the lattice and needs no cell to have been written.
    const ResultGrid grid;
    int placed = 0;
    int refused = 0;
    int model_centres = 0;
    for (const double lon : lons) {
        for (const double lat : lats) {
            SCOPED_TRACE("lon " + number_text(lon) + ", lat " + number_text(lat));
            std::string expected_reason;
            const std::optional<std::size_t> expected = half_degree_place(lon, lat, expected_reason);
            // Compares optionals, so two refusals are equal and a place never equals a refusal.
            EXPECT_EQ(crust1.index_of(lon, lat), expected);
            std::string reason;
            EXPECT_EQ(grid.index_of(lon, lat, &reason), expected);
            if (!expected) {
                EXPECT_EQ(reason, expected_reason);
            }
            EXPECT_EQ(crust1.contains(lon, lat), model_file_centre(lon, lat));
            // Both operands are int variables, so the conditional yields the variable itself and
            // the increment lands on the chosen counter.
            ++(expected ? placed : refused);
            if (model_file_centre(lon, lat)) ++model_centres;
        }
    }
    // The table holds both kinds, and places beyond the model files' range.
    EXPECT_GT(placed, model_centres);
    // Guards against a table that has lost a kind of case, in which the comparisons above would
    // pass while proving little.
    EXPECT_GT(model_centres, 0);
    EXPECT_GT(refused, 0);
}

// Lattices other than CRUST1.0's: places, coordinates and the refusals in
// the lattice's own terms.
TEST(ResultGrid, PlacesAndRefusesCellsOfOtherLattices) {
    // The first two numbers are the centre of the south-western cell, then come the steps and the
    // counts of columns and rows. The last centre is 11 + 4 * 2 = 19 E, 41 + 2 * 2 = 45 N.
    const CellLattice two_degree_region{11.0, 41.0, 2.0, 2.0, 5, 3};  // 10..20 E, 40..46 N
    // 720 columns of 0.5 degrees make the full 360, which is what sets this lattice apart from the
    // regional ones: its longitudes wrap.
    const CellLattice half_degree_global{-179.75, -89.75, 0.5, 0.5, 720, 360};
    const CellLattice one_degree_region{10.5, 40.5, 1.0, 1.0, 4, 2};
    struct Case {
        const CellLattice* lattice;
        double lon, lat;
        int column, row;    // -1: refused
        const char* error;  // the whole message
    };
    // Off-lattice cases fall between steps: (12 - 11) / 2 = 0.5. Longitude 21 would be column 5
    // where the last is 4. 379 is 19 plus a full turn and is refused all the same, whereas on the
    // global lattice 359.75 turns to -0.25 and gives (-0.25 + 179.75) / 0.5 = column 359.
    const Case cases[] = {
        {&two_degree_region, 11.0, 41.0, 0, 0, ""},
        {&two_degree_region, 19.0, 45.0, 4, 2, ""},
        {&two_degree_region, 12.0, 45.0, -1, -1,
         "cell lon 12, lat 45 is not a 2x2 degree cell of the regional grid (its centre must lie at lon 11 + a whole "
         "number of 2 degrees, lat 41 + a whole number of 2 degrees)"},
        {&two_degree_region, 21.0, 45.0, -1, -1,
         "cell lon 21, lat 45 is not a 2x2 degree cell of the regional grid (longitude beyond 11 .. 19)"},
        {&two_degree_region, 379.0, 45.0, -1, -1,
         "cell lon 379, lat 45 is not a 2x2 degree cell of the regional grid (longitude beyond 11 .. 19)"},
        {&two_degree_region, 13.0, 39.0, -1, -1,
         "cell lon 13, lat 39 is not a 2x2 degree cell of the regional grid (latitude beyond 41 .. 45)"},
        {&half_degree_global, -179.25, -89.75, 1, 0, ""},
        {&half_degree_global, 359.75, 89.75, 359, 359, ""},
        {&half_degree_global, 0.5, 0.25, -1, -1,
         "cell lon 0.5, lat 0.25 is not a 0.5x0.5 degree cell of the global grid (its centre must lie at lon -179.75 "
         "+ a whole number of 0.5 degrees, lat -89.75 + a whole number of 0.5 degrees)"},
        {&half_degree_global, 0.25, 90.25, -1, -1,
         "cell lon 0.25, lat 90.25 is not a 0.5x0.5 degree cell of the global grid (latitude beyond -89.75 .. 89.75)"},
        {&one_degree_region, 13.5, 41.5, 3, 1, ""},
        {&one_degree_region, 13.0, 41.5, -1, -1,
         "cell lon 13, lat 41.5 is not a 1x1 degree cell of the regional grid (its centre must lie at a whole degree "
         "+ 0.5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("lon " + number_text(c.lon) + ", lat " + number_text(c.lat));
        // A fresh grid for each case keeps the count at zero for refusals and rules out repeats.
        ResultGrid grid(false, *c.lattice);
        EXPECT_EQ(grid.columns(), c.lattice->columns);
        EXPECT_EQ(grid.rows(), c.lattice->rows);
        EXPECT_EQ(grid.cell_count(), c.lattice->cell_count());
        CellValues cell;
        cell.lon = c.lon;
        cell.lat = c.lat;
        cell.density = 2.5;
        const SinkStatus status = grid.put(cell);
        // A success carries an empty message, so one comparison covers both outcomes.
        EXPECT_EQ(status.message(), c.error);
        if (c.column < 0) {
            EXPECT_EQ(grid.written_count(), 0u);
            continue;
        }
        // The row stride is the lattice's own column count, not 360: 19 E, 45 N is 2 * 5 + 4 = 14.
        const std::size_t index = static_cast<std::size_t>(c.row * c.lattice->columns + c.column);
        EXPECT_TRUE(grid.written(index));
        EXPECT_EQ(grid.value(ResultGrid::density_field, index), 2.5f);
        // No case here lies west of -180, so only the eastern turn is undone.
        EXPECT_EQ(grid.lon_of_column(c.column), c.lon >= 180 ? c.lon - 360 : c.lon);
        EXPECT_EQ(grid.lat_of_row(c.row), c.lat);
    }

    // A global lattice's repeat across the turn names the cell it repeats.
    ResultGrid grid(false, half_degree_global);
    CellValues cell;
    cell.lon = 10.25;
    cell.lat = 5.75;
    ASSERT_TRUE(grid.put(cell).ok());
    // 370.25 - 360 = 10.25, the slot just filled. The message must give both the longitude as
    // passed and the one it falls on.
    cell.lon = 370.25;
    EXPECT_EQ(grid.put(cell).message(),
              "cell lon 370.25, lat 5.75 repeats an earlier cell (the same place as lon 10.25, lat 5.75)");
}

TEST(ResultGrid, RepeatedCellIsRefusedAndKeepsTheFirstValues) {
    ResultGrid grid;
    CellValues first;
    first.lon = 10.5;
    first.lat = 5.5;
    first.density = 2.25;
    ASSERT_TRUE(grid.put(first).ok());

    struct Case {
        double lon;
        const char* message;
    };
    // The first repeat uses the same longitude and gets the short message; the second is a turn
    // further east, so the message adds the place it shares.
    for (const Case& c : {Case{10.5, "cell lon 10.5, lat 5.5 repeats an earlier cell"},
                          Case{370.5, "cell lon 370.5, lat 5.5 repeats an earlier cell (the same place as lon 10.5, "
                                      "lat 5.5)"}}) {
        CellValues again = first;
        again.lon = c.lon;
        // Differs from the first density, so an overwrite would show in the value read at the end.
        again.density = 3.0;
        EXPECT_EQ(grid.put(again).message(), c.message);
    }
    // Longitude 10.5 is column 10.5 + 179.5 = 190 and latitude 5.5 is row 5.5 + 89.5 = 95.
    const std::size_t index = 95 * 360 + 190;
    EXPECT_EQ(grid.value(ResultGrid::density_field, index), 2.25f);
    EXPECT_EQ(grid.written_count(), 1u);
}

TEST(ResultGrid, StoresEachFieldAsFloatAndNaNWhereNothingWasWritten) {
    for (const bool layers : {false, true}) {
        ResultGrid grid(layers);
        const std::vector<CellValues> cells = test_cells(layers);
        for (const CellValues& cell : cells) ASSERT_TRUE(grid.put(cell).ok());
        ASSERT_EQ(grid.field_count(), layers ? 29u : 3u);
        const auto expected = expected_fields(cells, layers);
        // Differences are counted and reported once. With layers the loops make 29 * 64800
        // comparisons, and an expectation for each could flood the output.
        std::size_t mismatches = 0;
        for (std::size_t k = 0; k < grid.field_count(); ++k) {
            for (std::size_t i = 0; i < grid.cell_count(); ++i) {
                // field_at turns the position k into the field's identifier; expected is indexed
                // by position. Unwritten cells hold NaN, for which a plain == would be false even
                // when both sides agree.
                if (!same_value(grid.value(grid.field_at(k), i), expected[k][i])) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0u) << "layers " << layers;
        EXPECT_EQ(grid.written_count(), cells.size());
    }
}

TEST(ResultGrid, DensityRangeCoversTheWrittenCellsOnly) {
    ResultGrid grid;
    // Before any cell is written there is no range at all, rather than one of zeros.
    EXPECT_FALSE(grid.density_range());
    // The smallest density comes second, so a range that merely took the first and last cells
    // would fail.
    for (const auto& [lon, lat, density] :
         std::vector<std::tuple<double, double, double>>{{0.5, 0.5, 2.7}, {1.5, 0.5, 1.03}, {2.5, 0.5, 3.3}}) {
        CellValues cell;
        cell.lon = lon;
        cell.lat = lat;
        cell.density = density;
        ASSERT_TRUE(grid.put(cell).ok());
    }
    const auto range = grid.density_range();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 1.03f);
    EXPECT_EQ(range->second, 3.3f);
}

TEST(ResultGrid, FieldNamesAndUnits) {
    const RunDescription description = test_description(DensityType::crust);
    EXPECT_EQ(ResultGrid::field_name(ResultGrid::density_field), "density");
    EXPECT_EQ(ResultGrid::field_unit(ResultGrid::density_field, description), "g cm-3");
    EXPECT_EQ(ResultGrid::field_name(ResultGrid::bot_water_field), "bot_water");
    EXPECT_EQ(ResultGrid::field_unit(ResultGrid::bot_water_field, description), "m");
    const std::vector<std::string> layers{"water",    "ice",       "up_sed",    "mid_sed",   "low_sed",
                                          "up_crust", "mid_crust", "low_crust", "under_moho"};
    // The same k must select one layer in all three families, so the order of the names above is
    // part of what is tested.
    for (std::size_t k = 0; k < layers.size(); ++k) {
        EXPECT_EQ(ResultGrid::field_name(ResultGrid::volume_field(k)), "vol_" + layers[k]);
        EXPECT_EQ(ResultGrid::field_unit(ResultGrid::volume_field(k), description), "m3");
        EXPECT_EQ(ResultGrid::field_name(ResultGrid::area_field(k)), "area_" + layers[k]);
        EXPECT_EQ(ResultGrid::field_unit(ResultGrid::area_field(k), description), "m2");
        EXPECT_EQ(ResultGrid::field_name(ResultGrid::layer_mass_field(k)), "mass_" + layers[k]);
        EXPECT_EQ(ResultGrid::field_unit(ResultGrid::layer_mass_field(k), description), "kg");
    }
    EXPECT_EQ(ResultGrid::field_name(ResultGrid::mass_field), "mass");
    EXPECT_EQ(ResultGrid::field_unit(ResultGrid::mass_field, description), "kg");
    // The fields in the grid outputs' order.
    EXPECT_EQ(ResultGrid(false).field_at(2), ResultGrid::mass_field);
    // Positions count from 0, so 2 and 28 are the last of the 3 and 29 fields: the total mass
    // closes the short list and the lowest layer's mass the long one.
    EXPECT_EQ(ResultGrid(true).field_at(28), ResultGrid::layer_mass_field(layer::undermoho));
}

// Only volumes and densities are put in; the layer's mass is worked out by the grid as volume *
// (density * 1000).
TEST(ResultGrid, RangeOfAFieldCoversItsWrittenFiniteValues) {
    ResultGrid grid(true);
    EXPECT_FALSE(grid.range(ResultGrid::layer_mass_field(layer::upsed)));
    struct Cell {
        double lon, volume, density;
    };
    // The cell with no density has the largest volume, and it stands before the last cell, so the
    // range has to carry on past a NaN.
    for (const Cell& c : {Cell{0.5, 2.0e12, 2.1}, Cell{1.5, 1.0e12, 2.5}, Cell{2.5, 3.0e12, NAN}, Cell{3.5, 1.5e12, 1.9}}) {
        CellValues cell;
        cell.lon = c.lon;
        cell.lat = 10.5;
        cell.volumes[layer::upsed] = c.volume;
        cell.densities[layer::upsed] = c.density;
        ASSERT_TRUE(grid.put(cell).ok());
    }
    const auto range = grid.range(ResultGrid::layer_mass_field(layer::upsed));
    ASSERT_TRUE(range);
    // 2.5e15, 2.85e15 and 4.2e15 kg; the cell without a density is left out.
    EXPECT_EQ(range->first, static_cast<float>(1.0e12 * (2.5 * 1000.0)));
    // Keeps the multiplication in the order density * 1000 first, because another order may round
    // differently before the conversion to float.
    EXPECT_EQ(range->second, static_cast<float>(2.0e12 * (2.1 * 1000.0)));
}

TEST(ResultGrid, GridTitleNamesWhatTheRunUsed) {
    RunDescription description = test_description(DensityType::crust);
    EXPECT_EQ(grid_title(description), "Crust density over the relief grid etopo1_bed.grd");
    description.density_type = DensityType::topo;
    description.upper_boundary = UpperBoundary::bottom_water;
    // The grid's file name belongs only to runs over a relief grid; with the bottom of water as
    // boundary the title must do without it.
    description.grid_path.clear();
    EXPECT_EQ(grid_title(description), "Topo density over the model's bottom of water");
}

// result_title spells out the boundary's label and the file, where grid_title gives a shorter
// phrase for the same description.
TEST(ResultGrid, TitleNamesDensityTypeBoundaryAndGridFile) {
    RunDescription description = test_description(DensityType::crust);
    EXPECT_EQ(result_title(description), "Crust density, upper boundary Etopo1 grid (bed or ice): etopo1_bed.grd");
    description.density_type = DensityType::topo;
    description.upper_boundary = UpperBoundary::bottom_water;
    description.grid_path.clear();
    EXPECT_EQ(result_title(description), "Topo density, upper boundary Bottom water (CRUST1)");
}

// A grid sink that records what it was asked to finish.
class FinishRecorder : public ResultGridSink {
public:
    // A count and not a flag, so a second finish in one run would be noticed.
    int finished = 0;
    std::size_t cells = 0;

protected:
    // Reports success each time, so an error seen at end() must stem from the base class.
    SinkStatus finish(const ResultGrid& grid, const RunOutcome&) override {
        ++finished;
        cells = grid.written_count();
        return SinkStatus::success();
    }
    // Expected at the front of the message when a cell had no place.
    std::string failure_prefix() const override { return "Cannot write test grid t.grd: "; }
};

TEST(ResultGridSink, FinishesOnlyACompletedRunWhoseCellsAllHaveAPlace) {
    struct Case {
        const char* name;
        bool completed;
        bool bad_cell;
        bool abandon;
        int finished;
        const char* error;
    };
    // Finishing takes all three: a completed run, no abandon and a place for each cell. The last
    // case shows that a misplaced cell is not reported when the run did not complete.
    const Case cases[] = {
        {"completed", true, false, false, 1, ""},
        {"not completed", false, false, false, 0, ""},
        {"abandoned", true, false, true, 0, ""},
        {"cell off the lattice", true, true, false, 0,
         "Cannot write test grid t.grd: cell lon 3.25, lat 0.5 is not a 1x1 degree cell"},
        {"cell off the lattice, not completed", false, true, false, 0, ""},
    };
    for (const Case& c : cases) {
        FinishRecorder sink;
        sink.begin(test_description(DensityType::topo));
        CellValues cell;
        cell.lon = 2.5;
        cell.lat = 0.5;
        sink.cell(cell);
        // The misplaced cell is the second of three, so the good one after it must not clear the
        // error.
        cell.lon = c.bad_cell ? 3.25 : 3.5;
        sink.cell(cell);
        cell.lon = 4.5;
        sink.cell(cell);
        // The outcome passed to end() still says completed, so the abandon has to win over it.
        if (c.abandon) sink.abandon();
        const SinkStatus status = sink.end(RunOutcome{c.completed, 2.0});
        EXPECT_EQ(sink.finished, c.finished) << c.name;
        // Compares only the beginning of the message. With an empty expected text this holds for
        // any message, so the check of ok() that follows is what catches an unexpected error.
        EXPECT_EQ(status.message().substr(0, std::string(c.error).size()), c.error) << c.name;
        EXPECT_EQ(status.ok(), *c.error == '\0') << c.name;
        if (c.finished != 0) {
            EXPECT_EQ(sink.cells, 3u) << c.name;
        }
    }
}

// In kg m-3 a cell's density is its double density times 1000.0, rounded
// to float once; g cm-3 stays the field, and the masses stay from g cm-3.
TEST(ResultGrid, DensityInKilogramsPerCubicMetreIsTheDoubleTimesAThousand) {
    ResultGrid grid(false);
    CellValues cell;
    cell.lon = 10.5;
    cell.lat = -20.5;
    cell.density = 2.6702999999999997;
    cell.volume = 3.0e12;
    ASSERT_TRUE(grid.put(cell).ok());
    CellValues second = cell;
    second.lon = 11.5;
    second.density = 1.0000001;
    ASSERT_TRUE(grid.put(second).ok());
    // Dereferenced without a test because both cells were just accepted. Row 69 and column 190
    // give 69 * 360 + 190 = 25030, and the neighbour to the east is 25031.
    const std::size_t first = *grid.index_of(10.5, -20.5);
    const std::size_t next = *grid.index_of(11.5, -20.5);
    // The pointer is read again after the g cm-3 values are asked for, so that later request must
    // not disturb these values.
    const float* kg = grid.density_values(DensityUnit::kg_m3);
    EXPECT_EQ(kg[first], static_cast<float>(2.6702999999999997 * 1000.0));
    EXPECT_EQ(kg[next], static_cast<float>(1.0000001 * 1000.0));
    // This compares addresses, not numbers: asking for g cm-3 has to hand out the stored field
    // itself.
    EXPECT_EQ(grid.density_values(DensityUnit::g_cm3), grid.field(ResultGrid::density_field));
    EXPECT_EQ(grid.field(ResultGrid::density_field)[first], static_cast<float>(2.6702999999999997));
    EXPECT_EQ(grid.value(ResultGrid::mass_field, first), static_cast<float>(ResultGrid::mass_of(3.0e12, cell.density)));
    // Two columns east, at longitude 12.5, nothing was put, and NaN must survive the change of
    // unit.
    EXPECT_TRUE(std::isnan(kg[first + 2]));
    const auto range = grid.density_range(DensityUnit::kg_m3);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, kg[next]);
    EXPECT_EQ(range->second, kg[first]);
}

// The grid is available only between a completed end() and the next begin(); callers have to test
// grid() before using it.
TEST(ResultGridCollector, KeepsTheLastCompletedRunUntilTheNextBegins) {
    ResultGridCollector collector;
    collector.begin(test_description(DensityType::crust));
    for (const CellValues& cell : test_cells(true)) collector.cell(cell);
    ASSERT_TRUE(collector.end(RunOutcome{true, 2.81}).ok());
    ASSERT_TRUE(collector.grid());
    EXPECT_TRUE(collector.grid()->with_layers());
    EXPECT_EQ(collector.grid()->written_count(), test_cells(true).size());
    EXPECT_EQ(collector.outcome().weighted_density, 2.81);

    collector.begin(test_description(DensityType::topo));
    // The earlier result goes as soon as a run begins, even though this one is then abandoned and
    // brings no replacement.
    EXPECT_FALSE(collector.grid());
    collector.abandon();
    // An abandoned run is no failure: end() succeeds and there is simply no grid.
    EXPECT_TRUE(collector.end(RunOutcome{false, std::nullopt}).ok());
    EXPECT_FALSE(collector.grid());
}

TEST(ResultGridCollector, MakesItsGridOnTheLatticeOfTheRun) {
    RunDescription description = test_description(DensityType::topo);
    // The lattice travels in the run's description, so the collector must size its grid at begin()
    // and not assume 360 by 180.
    description.lattice = CellLattice{11.0, 41.0, 2.0, 2.0, 5, 3};
    ResultGridCollector collector;
    collector.begin(description);
    CellValues cell;
    cell.lon = 15.0;
    cell.lat = 43.0;
    collector.cell(cell);
    ASSERT_TRUE(collector.end(RunOutcome{true, 2.0}).ok());
    ASSERT_TRUE(collector.grid());
    EXPECT_EQ(collector.grid()->columns(), 5);
    EXPECT_EQ(collector.grid()->rows(), 3);
    // 15 E is column (15 - 11) / 2 = 2 and 43 N is row (43 - 41) / 2 = 1, with five columns to a
    // row.
    EXPECT_TRUE(collector.grid()->written(1 * 5 + 2));

    // A CRUST1.0 cell is none of this lattice's.
    collector.begin(description);
    cell.lon = 15.5;
    cell.lat = 43.5;
    collector.cell(cell);
    // (15.5 - 11) / 2 = 2.25 is no whole step. The refusal of the cell surfaces here at end(),
    // with the collector's own prefix before the grid's reason.
    EXPECT_EQ(collector.end(RunOutcome{true, 2.0}).message(),
              "Cannot make the result grid: cell lon 15.5, lat 43.5 is not a 2x2 degree cell of the regional grid "
              "(its centre must lie at lon 11 + a whole number of 2 degrees, lat 41 + a whole number of 2 degrees)");
}

}  // namespace
}  // namespace crustdens
