#include "geometry/cell_geometry.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "geometry/constants.hpp"
#include "geometry/topo_volume.hpp"
#include "grid/blank.hpp"
#include "relief_grids.hpp"

namespace crustdens {
namespace {

using namespace test_support;

constexpr double R = default_earth_radius;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The exact spherical shell between heights bottom and top over the lon/lat
// rectangle [lon0, lon1] x [lat0, lat1], and the exact area at height 0.
double exact_shell(double lon0, double lon1, double lat0, double lat1, double top, double bottom) {
    const double deg = std::numbers::pi / 180;
    const double rt = R + top, rb = R + bottom;
    return (rt * rt * rt - rb * rb * rb) / 3 * (lon1 - lon0) * deg * (std::sin(lat1 * deg) - std::sin(lat0 * deg));
}

double exact_area(const CellEdges& e) {
    const double deg = std::numbers::pi / 180;
    return R * R * (e.lon_e - e.lon_w) * deg * (std::sin(e.lat_n * deg) - std::sin(e.lat_s * deg));
}

// Every geometry of this version, from the run's two options.
struct Variant {
    const char* name;
    bool plain;
    bool legacy;
};

const Variant variants[] = {
    {"whole cell, fast", false, false},
    {"whole cell, plain", true, false},
    {"legacy window, fast", false, true},
    {"legacy window, plain", true, true},
};

// What a geometry answers for a cell over a relief grid.
struct Expected {
    bool covered;
    bool land;
    double volume;     // m^3 above the case's bottom level
    double tolerance;  // m^3; 0 asks for the exact value
};

using GridMaker = std::function<std::unique_ptr<TGridImport>()>;

struct GeometryCase {
    const char* name;
    GridMaker grid;
    double lon, lat, bottom;
    Expected whole;   // by the whole-cell rule
    Expected legacy;  // by the earlier window and crossing rule
};

void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }

GridMaker arc_minute_band(const Relief& relief) {
    return [relief] { return make_band(-1.0, 241, relief); };  // latitudes -1 .. 3
}

GridMaker quarter_degree(const Relief& relief) {
    return [relief] { return make_grid(9, 9, 0.0, 0.25, 0.0, 0.25, relief); };
}

// A quarter-degree grid at -5 m but for one node.
GridMaker quarter_degree_with(std::uint32_t c, std::uint32_t r, float value) {
    return [=] {
        auto grid = make_grid(9, 9, 0.0, 0.25, 0.0, 0.25, constant(-5.0f));
        grid->values[c][r] = value;
        return grid;
    };
}

// A regional grid from (10, 10) to (15, 15) at 0.25 deg, 1000 m.
GridMaker regional() {
    return [] { return make_grid(21, 21, 10.0, 0.25, 10.0, 0.25, constant(1000.0f)); };
}

GridMaker pixels() {
    return [] {
        auto grid = make_grid(20, 20, 10.125, 0.25, 10.125, 0.25, constant(1000.0f));
        grid->pixel_registered = true;
        return grid;
    };
}

float terraces(double x, double y) {
    return static_cast<float>(50.0 * std::round(8.0 * std::sin(9 * x) * std::cos(7 * y)));
}

// The terraces east of 180 deg, given in 0 .. 360 longitudes, and the same
// nodes given from -76 deg.
GridMaker terraces_east() {
    return [] {
        return make_grid(181, 181, 284.0, arc_minute, 78.0, arc_minute,
                         [](double x, double y) { return terraces(x - 360.0, y); });
    };
}

double terraces_west_volume(double lon, double lat) {
    const auto west = make_grid(181, 181, -76.0, arc_minute, 78.0, arc_minute, terraces);
    NodeWindow nodes(*west);
    return topo_volume(R, nodes, over(*west, lon, lat), 0.0).value();
}

float plane(double x, double y) { return static_cast<float>(2000 * (x - 0.5) + 700 * (y - 0.5) + 3.3); }

const std::vector<GeometryCase>& cases() {
    static const std::vector<GeometryCase> table = {
        // The reference figures of the one-arc-minute layout (topo_volume_test):
        // 60 x 60 squares in the whole cell, 59 x 59 in the legacy window.
        {"ArcMinuteConstant", arc_minute_band(constant(1000.0f)), 0.5, 0.5, 0.0,
         {true, true, 1.23656e13, 1e8}, {true, true, 1.19569e13, 1e8}},
        {"ArcMinuteConstantDeeper", arc_minute_band(constant(1000.0f)), 0.5, 0.5, -1000.0,
         {true, true, 2.47274e13, 1e8}, {true, true, 2.3910e13, 1e9}},
        {"ArcMinuteEastEdgeCell", arc_minute_band(constant(1000.0f)), 179.5, 0.5, 0.0,
         {true, true, 1.23656e13, 1e8}, {true, true, 1.1754e13, 1e9}},
        {"ArcMinutePlane", arc_minute_band(plane), 0.5, 0.5, 0.0,
         {true, true, 3.23788e12, 1e7}, {true, true, 2.9456e12, 1e8}},
        // Coarser spacings against the exact shell over the squares each
        // window holds.
        {"QuarterDegree", quarter_degree(constant(1000.0f)), 0.5, 0.5, 0.0,
         {true, true, exact_shell(0, 1, 0, 1, 1000, 0), 1.5e-5 * exact_shell(0, 1, 0, 1, 1000, 0)},
         {true, true, exact_shell(0, 0.75, 0, 0.75, 1000, 0), 1.5e-5 * exact_shell(0, 0.75, 0, 0.75, 1000, 0)}},
        {"CoarseSpacing", [] { return make_grid(10, 10, 0.0, 0.7, 0.0, 0.7, constant(1000.0f)); }, 0.5, 0.5, 0.0,
         {true, true, exact_shell(0, 0.7, 0, 0.7, 1000, 0), 1e-4 * exact_shell(0, 0.7, 0, 0.7, 1000, 0)},
         {true, true, 0.0, 0}},
        // Pixels as flat tops over the whole cell; the legacy window reads
        // the pixel centres as grid nodes.
        {"PixelRegistered", pixels(), 10.5, 10.5, 0.0,
         {true, true, exact_shell(10, 11, 10, 11, 1000, 0), 1.5e-5 * exact_shell(10, 11, 10, 11, 1000, 0)},
         {true, true, exact_shell(10.125, 10.625, 10.125, 10.625, 1000, 0),
          1.5e-5 * exact_shell(10.125, 10.625, 10.125, 10.625, 1000, 0)}},
        // Regional grids: the whole-cell rule covers only cells wholly inside;
        // the earlier rule evaluates every cell over the nodes it finds.
        {"WestOfARegionalGrid", regional(), 8.5, 12.5, 0.0, {false, false, 0.0, 0}, {true, false, 0.0, 0}},
        {"InsideARegionalGrid", regional(), 12.5, 12.5, 0.0,
         {true, true, exact_shell(12, 13, 12, 13, 1000, 0), 1.5e-5 * exact_shell(12, 13, 12, 13, 1000, 0)},
         {true, true, exact_shell(12, 12.75, 12, 12.75, 1000, 0), 1.5e-5 * exact_shell(12, 12.75, 12, 12.75, 1000, 0)}},
        {"OverTheWestBorder", regional(), 10.0, 12.5, 0.0,
         {false, true, exact_shell(10, 10.5, 12, 13, 1000, 0), 1.5e-5 * exact_shell(10, 10.5, 12, 13, 1000, 0)},
         {true, true, exact_shell(10, 10.25, 12, 12.75, 1000, 0), 1.5e-5 * exact_shell(10, 10.25, 12, 12.75, 1000, 0)}},
        // A grid in 0 .. 360 longitudes: the whole-cell rule moves the cell
        // by a turn onto it; the earlier rule takes the longitude as it is and
        // finds no nodes.
        {"RegionalGridIn0To360", terraces_east(), -74.5, 78.5, 0.0,
         {true, true, terraces_west_volume(-74.5, 78.5), 1e-6 * terraces_west_volume(-74.5, 78.5)},
         {true, false, 0.0, 0}},
        // Sea level and relief at the bottom level add exactly nothing.
        {"SeaLevel", quarter_degree(constant(0.0f)), 0.5, 0.5, 0.0, {true, false, 0.0, 0}, {true, false, 0.0, 0}},
        {"ReliefAtTheBottom", quarter_degree(constant(250.0f)), 0.5, 0.5, 250.0, {true, true, 0.0, 0},
         {true, true, 0.0, 0}},
        // The land test's windows (land_test): the whole cell includes the
        // nodes on its east and north edges, the legacy window leaves them
        // out; a blank is no land.
        {"LandOnTheEastEdge", quarter_degree_with(4, 1, 0.5f), 0.5, 0.5, 1000.0, {true, true, 0.0, 0},
         {true, false, 0.0, 0}},
        {"LandOnTheNorthEdge", quarter_degree_with(1, 4, 0.5f), 0.5, 0.5, 1000.0, {true, true, 0.0, 0},
         {true, false, 0.0, 0}},
        {"LandOnTheLastLegacyNode", quarter_degree_with(3, 3, 0.5f), 0.5, 0.5, 1000.0, {true, true, 0.0, 0},
         {true, true, 0.0, 0}},
        {"BlankIsNoLand", quarter_degree_with(2, 2, blank_marker), 0.5, 0.5, 1000.0, {true, false, 0.0, 0},
         {true, false, 0.0, 0}},
    };
    return table;
}

// The answers of one geometry for one case.
struct Answers {
    bool covered = false;
    bool land = false;
    double volume = 0;
    double area = 0;
    double layer = 0;
};

Answers evaluate(const CellGeometry& geometry, const TGridImport& grid, const GeometryCase& c) {
    const CellLattice lattice = CellLattice::crust1();
    const CellEdges over = geometry.edges_over(grid, lattice, c.lon, c.lat);
    const CellEdges own = lattice.edges_of(c.lon, c.lat);
    NodeWindow nodes(grid);
    Answers a;
    a.covered = geometry.covers(grid, over);
    const GridResult<bool> land = geometry.has_land(nodes, over);
    EXPECT_TRUE(land.ok()) << land.error();
    a.land = land.ok() && land.value();
    const GridResult<double> volume = geometry.relief_volume(R, nodes, over, c.bottom);
    EXPECT_TRUE(volume.ok()) << volume.error();
    a.volume = volume.ok() ? volume.value() : std::nan("");
    a.area = geometry.area(R, own, 0.0);
    a.layer = geometry.layer_volume(R, own, 0.0, 1000.0);
    return a;
}

class CellGeometryTable : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(CellGeometryTable, EveryGeometryGivesTheReferenceValues) {
    const GeometryCase& c = GetParam();
    const auto grid = c.grid();
    // The first answers of each window rule, which the other evaluation
    // must give bit for bit; the flat triangles' area and layer volume are
    // the same in every geometry.
    const Answers* by_rule[2] = {nullptr, nullptr};
    const Answers* first = nullptr;
    std::vector<Answers> answers;
    answers.reserve(std::size(variants));
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        const auto geometry = make_cell_geometry(cell_geometry_kind(variant.plain, variant.legacy));
        EXPECT_EQ(geometry->window_rule(), variant.legacy ? CellWindowRule::legacy : CellWindowRule::whole_cell);
        const Answers& a = answers.emplace_back(evaluate(*geometry, *grid, c));
        const Expected& e = variant.legacy ? c.legacy : c.whole;
        EXPECT_EQ(a.covered, e.covered);
        EXPECT_EQ(a.land, e.land);
        if (e.tolerance == 0) {
            EXPECT_EQ(a.volume, e.volume);
        } else {
            EXPECT_NEAR(a.volume, e.volume, e.tolerance);
        }
        // Area and layer volume of the cell's corners against the exact
        // sphere: the trapezoid lies 2.5e-5 to 3.8e-5 below the spherical
        // area, the flat triangles 1.27e-4 below the shell.
        const CellEdges own = CellLattice::crust1().edges_of(c.lon, c.lat);
        const double area_deficit = (exact_area(own) - a.area) / exact_area(own);
        EXPECT_GE(area_deficit, 2.5e-5 * 0.99);
        EXPECT_LE(area_deficit, 3.8e-5 * 1.01);
        const double shell = exact_shell(own.lon_w, own.lon_e, own.lat_s, own.lat_n, 0, -1000);
        EXPECT_NEAR((shell - a.layer) / shell, 1.27e-4, 0.01e-4);

        const Answers*& same_rule = by_rule[variant.legacy ? 1 : 0];
        if (same_rule) {
            EXPECT_EQ(a.covered, same_rule->covered);
            EXPECT_EQ(a.land, same_rule->land);
            EXPECT_EQ(bits(a.volume), bits(same_rule->volume));
        } else {
            same_rule = &a;
        }
        if (first) {
            EXPECT_EQ(bits(a.area), bits(first->area));
            EXPECT_EQ(bits(a.layer), bits(first->layer));
        } else {
            first = &a;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CellGeometryTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<GeometryCase>& info) {
                             return std::string(info.param.name);
                         });

// A cell of a 2 x 2 degree lattice over a quarter-degree grid: the windows
// and the coverage follow the lattice's edges, 8 x 8 squares in the whole
// cell, 7 x 7 in the legacy window.
TEST(CellGeometryLattice, TheLatticeGivesTheEdgesOverTheGrid) {
    const CellLattice lattice{-179.0, -89.0, 2.0, 2.0, 180, 90};
    const auto grid = make_grid(17, 17, 0.0, 0.25, 0.0, 0.25, constant(1000.0f));
    NodeWindow nodes(*grid);
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        const auto geometry = make_cell_geometry(cell_geometry_kind(variant.plain, variant.legacy));
        const CellEdges over = geometry->edges_over(*grid, lattice, 1.0, 1.0);
        EXPECT_EQ(over.lon_w, 0.0);
        EXPECT_EQ(over.lon_e, 2.0);
        EXPECT_EQ(over.lat_s, 0.0);
        EXPECT_EQ(over.lat_n, 2.0);
        EXPECT_TRUE(geometry->covers(*grid, over));
        const double span = variant.legacy ? 1.75 : 2.0;
        const double shell = exact_shell(0, span, 0, span, 1000, 0);
        EXPECT_NEAR(geometry->relief_volume(R, nodes, over, 0.0).value(), shell, 1.5e-5 * shell);
    }
    // By the whole-cell rule the cell from 2 to 4 ends on the grid's last
    // nodes and is covered; the one from 4 to 6 lies beyond them.
    const auto whole = make_cell_geometry(CellGeometryKind::whole_cell);
    EXPECT_TRUE(whole->covers(*grid, whole->edges_over(*grid, lattice, 3.0, 3.0)));
    EXPECT_FALSE(whole->covers(*grid, whole->edges_over(*grid, lattice, 5.0, 1.0)));
}

}  // namespace
}  // namespace crustdens
