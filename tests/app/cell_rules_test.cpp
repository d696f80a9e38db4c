/*
 * Checks how process_cell turns one cell's boundaries and densities into layer volumes, areas, an
 * average density and a verdict on whether the cell is written. Each test sets up a CellContext,
 * passes it with a cell to process_cell and inspects the CellResult, often against layer_volume,
 * cell_area or topo_volume called directly with the edges and thickness the rule should yield.
 * Many of those comparisons are exact, so a change in arithmetic order can fail a test even when
 * the rule still holds. The cases go from topo density clipped at sea level, through crust density
 * and layer selection, to other lattices and a relief grid.
 */
#include <gtest/gtest.h>

#include <memory>

#include "app/cell_rules.hpp"
#include "geometry/cell_area.hpp"
#include "geometry/constants.hpp"
#include "geometry/layer_volume.hpp"
#include "geometry/topo_volume.hpp"
#include "grid/grid_import.hpp"
#include "grid/node_window.hpp"

namespace crustdens {
namespace {

// The edges of the CRUST1.0 cell centred at (lon, lat).
CellEdges cell(double lon, double lat) { return CellLattice::crust1().edges_of(lon, lat); }

// Leaves the lattice and the layer selection at their defaults, so a test that depends on
// particular layers has to set them itself.
CellContext bottom_water(DensityType type) {
    CellContext ctx;
    ctx.earth_radius = default_earth_radius;
    ctx.density_type = type;
    ctx.upper_boundary = UpperBoundary::bottom_water;
    return ctx;
}

// A land cell: 800 m of topography above sea level, then sediments and crust.
TCellBoundaries land_cell() {
    // After lon and lat come the top of the water and then nine layer bottoms going down. Water
    // and ice both end at 800, so they have no thickness here.
    return TCellBoundaries{0.5, 0.5, 800, 800, 800, 600, 400, 200, -10000, -20000, -30000, -40000};
}

// With one density for all nine layers the cell's average has to come out as d, whatever the
// thicknesses are.
TCellDensities densities(double d) { return TCellDensities{0.5, 0.5, d, d, d, d, d, d, d, d, d}; }

TEST(TopoDensity, SelectsCellsAboveSeaLevel) {
    const CellContext ctx = bottom_water(DensityType::topo);
    TCellBoundaries b = land_cell();
    for (double bot_water : {0.0, -1.0}) {
        // The bottom of the ice stays at 800 in this loop and the cell is still refused, so the
        // choice rests on the water boundaries. Zero itself does not count as above sea level.
        b.bottom[layer::water] = b.top_water = bot_water;
        EXPECT_FALSE(process_cell(ctx, b, densities(2.67)).written) << bot_water;
    }
    b.bottom[layer::water] = b.top_water = b.bottom[layer::ice] = 0.001;
    EXPECT_TRUE(process_cell(ctx, b, densities(2.67)).written);
}

TEST(TopoDensity, ClipsTheColumnAtSeaLevel) {
    const CellContext ctx = bottom_water(DensityType::topo);
    const CellResult r = process_cell(ctx, land_cell(), TCellDensities{0.5, 0.5, 1, 0.9, 2.0, 2.2, 2.4, 2.7, 0, 0, 0});
    ASSERT_TRUE(r.written);
    // Up_sed 200, Mid_sed 200, Low_sed 200 fill 600 m; Up_crust is clipped
    // from 10200 m to the remaining 200 m above sea level.
    EXPECT_EQ(r.volumes[layer::upcrust], layer_volume(default_earth_radius, cell(0.5, 0.5), 200, 200));
    // The three sediment layers and the clipped upper crust count; the middle crust starts at
    // -10000 m and is left out.
    EXPECT_EQ(r.counted_size, 4);
    // The four shells are each 200 m thick but shrink slightly with depth, so the volume-weighted
    // density only comes close to the plain mean, 9.3 / 4 = 2.325.
    EXPECT_NEAR(r.cell_density, (2.0 + 2.2 + 2.4 + 2.7) / 4, 1e-3);
    EXPECT_EQ(r.volumes[layer::midcrust], 0.0);
}

TEST(TopoDensity, IceFillsTheColumn) {
    // top_water = bot_water = 500, bot_ice = -300: the ice is clipped to
    // 500 m and every layer below it gets no thickness and no count.
    CellContext ctx = bottom_water(DensityType::topo);
    const TCellBoundaries b{0.5, 0.5, 500, 500, -300, -400, -500, -600, -10000, -20000, -30000, -40000};
    ctx.layers[layer::ice] = true;
    const CellResult with_ice = process_cell(ctx, b, densities(2.5));
    ASSERT_TRUE(with_ice.written);
    // The ice supplies the cell's volume and density without entering the count, so the count can
    // be 0 in a written cell.
    EXPECT_EQ(with_ice.counted_size, 0);
    // The ice is 800 m thick, from 500 down to -300, and only the 500 m above sea level remain.
    EXPECT_EQ(with_ice.volumes[layer::ice], layer_volume(default_earth_radius, cell(0.5, 0.5), 500, 500));
    EXPECT_EQ(with_ice.cell_volume, with_ice.volumes[layer::ice]);
    EXPECT_EQ(with_ice.cell_density, 2.5);
    ctx.layers[layer::ice] = false;
    const CellResult without_ice = process_cell(ctx, b, densities(2.5));
    EXPECT_FALSE(without_ice.written);  // nothing else above sea level
    EXPECT_EQ(without_ice.volumes[layer::ice], 0.0);
}

TEST(TopoDensity, ZeroDensityLayerHasNoVolumeShare) {
    const CellContext ctx = bottom_water(DensityType::topo);
    const CellResult r = process_cell(ctx, land_cell(), TCellDensities{0.5, 0.5, 1, 0.9, 0.0, 2.2, 2.4, 2.7, 0, 0, 0});
    ASSERT_TRUE(r.written);
    EXPECT_GT(r.volumes[layer::upsed], 0.0);
    // The sum is grouped in layer order because floating-point addition is not associative and the
    // comparison is exact.
    EXPECT_EQ(r.cell_volume, ((r.volumes[layer::midsed] + r.volumes[layer::lowsed]) + r.volumes[layer::upcrust]));
    EXPECT_EQ(r.counted_size, 4);  // a layer of density 0 is still counted in the average
    EXPECT_EQ(r.counted[0], 0.0);
}

TEST(CrustDensity, LayerRuleAndSelection) {
    CellContext ctx = bottom_water(DensityType::crust);
    ctx.layers = LayerSelection{true, true, true, true, true, true, true, true, true};
    const TCellBoundaries b{0.5, 0.5, 0, -4000, -4000, -4200, -4500, -5000, -12000, -18000, -25000, -35000};
    const CellResult r = process_cell(ctx, b, densities(2.9));
    ASSERT_TRUE(r.written);
    // The column from the top of the water to the bottom under the Moho.
    const double whole = layer_volume(default_earth_radius, cell(0.5, 0.5), 0, 35000);
    // Neighbouring layers share a boundary, so their volumes add up to one 35000 m shell, apart
    // from rounding in the sum.
    EXPECT_NEAR(r.cell_volume / whole, 1.0, 1e-12);
    EXPECT_NEAR(r.cell_density, 2.9, 1e-12);
    // A layer's area is taken at its bottom: -4000 m for water against -35000 m under the Moho,
    // where the smaller radius gives a smaller area.
    EXPECT_GT(r.areas[layer::water], r.areas[layer::undermoho]);

    ctx.layers = LayerSelection{false, false, false, false, false, false, false, false, false};
    EXPECT_FALSE(process_cell(ctx, b, densities(2.9)).written);

    ctx.layers = LayerSelection{false, false, false, true, false, false, false, false, false};
    const CellResult mid = process_cell(ctx, b, densities(2.9));
    // The fourth flag is mid_sed; the other layers must keep both volume and area at zero.
    for (std::size_t k = 0; k < layer_count; ++k) {
        EXPECT_EQ(mid.volumes[k] > 0, k == layer::midsed) << k;
        EXPECT_EQ(mid.areas[k] > 0, k == layer::midsed) << k;
    }
}

TEST(CrustDensity, WaterAboveItsTopAndInvertedLayers) {
    CellContext ctx = bottom_water(DensityType::crust);
    ctx.layers = LayerSelection{true, false, true, false, false, false, false, false, false};
    // top_water below bot_water: raised to it, so no water volume.
    // Up_sed inverted (bottom above top): its volume stays positive.
    const TCellBoundaries b{0.5, 0.5, -5000, -4000, -4000, -3500, -4500, -5000, -12000, -18000, -25000, -35000};
    const CellResult r = process_cell(ctx, b, densities(2.0));
    ASSERT_TRUE(r.written);
    EXPECT_EQ(r.volumes[layer::water], 0.0);
    // Up_sed runs from -4000 to -3500, so the expected shell swaps the two: top -3500, thickness
    // 500.
    EXPECT_EQ(r.volumes[layer::upsed], layer_volume(default_earth_radius, cell(0.5, 0.5), -3500, 500));
}

TEST(CellContextLattice, CellsTakeTheirEdgesFromTheLattice) {
    // A lattice of 2 x 2 degree cells: the one centred at (1, 1) spans 0 .. 2.
    CellContext ctx = bottom_water(DensityType::crust);
    ctx.lattice = CellLattice{-179.0, -89.0, 2.0, 2.0, 180, 90};
    ctx.layers = LayerSelection{false, false, false, true, false, false, false, false, false};
    const TCellBoundaries b{1.0, 1.0, 0, -4000, -4000, -4200, -4500, -5000, -12000, -18000, -25000, -35000};
    const CellResult r = process_cell(ctx, b, densities(2.9));
    ASSERT_TRUE(r.written);
    const CellEdges wide{0.0, 2.0, 0.0, 2.0};
    const double top = b.top(layer::midsed);
    // Mid_sed reaches from -4200 to -4500, 300 m. Edges taken from the one-degree lattice would
    // give a clearly smaller volume.
    EXPECT_EQ(r.volumes[layer::midsed], layer_volume(default_earth_radius, wide, top, top - b.bottom[layer::midsed]));
    EXPECT_EQ(r.areas[layer::midsed], cell_area(default_earth_radius, wide, b.bottom[layer::midsed]));
}

// A regional relief grid from (10.25, 10) to (15.25, 15) at 0.25 deg, 1000 m.
std::unique_ptr<TGridImport> regional_grid() {
    auto grid = std::make_unique<TGridImport>();
    grid->nx = grid->ny = 21;
    grid->xmin = 10.25;
    grid->ymin = 10.0;
    grid->dx = grid->dy = 0.25;
    grid->derive_from_spacing();
    // The loop below writes straight into values, which needs the storage to be in memory and
    // already allocated.
    EXPECT_EQ(grid->prepare_storage(true), TGridImport::Storage::in_memory);
    for (std::uint32_t c = 0; c < grid->nx; ++c)
        for (std::uint32_t r = 0; r < grid->ny; ++r) grid->values[c][r] = 1000.0f;
    return grid;
}

TEST(ReliefCell, TheGeometryDecidesCoverageAndVolume) {
    const auto grid = regional_grid();
    NodeWindow nodes(*grid);
    CellContext ctx;
    ctx.earth_radius = default_earth_radius;
    ctx.density_type = DensityType::crust;
    ctx.upper_boundary = UpperBoundary::relief_grid;
    ctx.layers = LayerSelection{false, false, true, false, false, false, false, false, false};
    ctx.nodes = &nodes;
    const CellLattice lattice = CellLattice::crust1();
    // The cell centred at (10.5, 12.5) reaches west of the grid's first
    // column; the one at (12.5, 12.5) lies inside.
    for (const double lon : {10.5, 12.5}) {
        const TCellBoundaries b{lon, 12.5, 0, -100, -100, -200, -4500, -5000, -12000, -18000, -25000, -35000};
        for (const bool legacy : {false, true}) {
            for (const bool plain : {false, true}) {
                SCOPED_TRACE(::testing::Message() << lon << (legacy ? " legacy" : " whole cell")
                                                  << (plain ? " plain" : " fast"));
                ctx.geometry = make_cell_geometry(cell_geometry_kind(plain, legacy));
                const CellResult r = process_cell(ctx, b, densities(2.0));
                // The cell at 10.5 spans 10 to 11 and the grid starts at 10.25, so the whole-cell
                // rule refuses it while the legacy rule still computes it.
                const bool covered = legacy || lon == 12.5;
                EXPECT_EQ(r.not_covered, !covered);
                EXPECT_EQ(r.written, covered);
                if (!covered) continue;
                const CellWindowRule rule = legacy ? CellWindowRule::legacy : CellWindowRule::whole_cell;
                const CellEdges over = cell_edges(*grid, lattice, lon, 12.5, rule);
                const double expected =
                    topo_volume(default_earth_radius, nodes, over, b.bottom[layer::upsed], rule).value();
                // Guards the exact comparison below against passing with zero on both sides. The
                // expected value ignores plain, so both evaluations must agree to the last bit.
                EXPECT_GT(expected, 0.0);
                EXPECT_EQ(r.volumes[layer::upsed], expected);
            }
        }
    }
}

}  // namespace
}  // namespace crustdens
