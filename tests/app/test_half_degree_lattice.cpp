// A model on the global 0.5 degree lattice over a relief grid: CRUST1.0
// cells split into their four 0.5 degree cells, each with the records of
// its 1 degree cell, give volumes that add up to the 1 degree cell's.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/cell_sink.hpp"
#include "app/crust1_model.hpp"
#include "app/model_source.hpp"
#include "app/run.hpp"
#include "recording_sink.hpp"
#include "scratch_files.hpp"

namespace crustdens {
namespace {

namespace fs = std::filesystem;
using test_support::RecordingSink;
using test_support::ScratchDir;
using test_support::write_file;

const fs::path model_folder = fs::path(__FILE__).parent_path().parent_path().parent_path() / "data";

// The global 0.5 degree lattice: 720 x 360 cells, the south-west one
// centred at 179.75 W, 89.75 S.
constexpr CellLattice half_degree{-179.75, -89.75, 0.5, 0.5, 720, 360};

// Nodes a degree of the relief grid: a spacing exact in binary, so that the
// edges of every 0.5 degree cell fall on grid lines.
constexpr int per_degree = 16;

// A rectangle of whole degrees.
struct Region {
    const char* name;
    int west, south, width, height;
};

void PrintTo(const Region& region, std::ostream* out) { *out << region.name; }

// A relief that crosses the upper sediments' bottoms of the cells many
// times: waves of 0.8 x 0.6 degrees between -2000 and +3000 m, whole metres.
double relief_at(double lon, double lat) {
    const double two_pi = 2 * std::numbers::pi;
    return std::round(500 + 2500 * std::sin(two_pi * lon / 0.8 + 0.3) * std::cos(two_pi * lat / 0.6));
}

// A gridline Surfer ASCII grid over the region.
std::string relief_grid(const Region& region) {
    const int nx = region.width * per_degree + 1;
    const int ny = region.height * per_degree + 1;
    std::ostringstream values;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int r = 0; r < ny; ++r) {
        for (int c = 0; c < nx; ++c) {
            const double z = relief_at(region.west + static_cast<double>(c) / per_degree,
                                       region.south + static_cast<double>(r) / per_degree);
            lo = std::min(lo, z);
            hi = std::max(hi, z);
            values << z << (c + 1 < nx ? ' ' : '\n');
        }
    }
    std::ostringstream out;
    out << "DSAA\n"
        << nx << ' ' << ny << '\n'
        << region.west << ' ' << region.west + region.width << '\n'
        << region.south << ' ' << region.south + region.height << '\n'
        << lo << ' ' << hi << '\n'
        << values.str();
    return out.str();
}

// Records every cell handed to it.
class CellRecorder : public CellSink {
public:
    void begin(const RunDescription&) override {}
    void cell(const CellValues& values) override { cells.push_back(values); }
    SinkStatus end(const RunOutcome&) override { return SinkStatus::success(); }
    void abandon() override {}

    std::vector<CellValues> cells;
};

struct Model {
    std::vector<TCellBoundaries> boundaries;
    std::vector<TCellDensities> densities;
};

// Each cell of `one` as its four 0.5 degree cells.
Model split(const Model& one) {
    Model half;
    for (std::size_t k = 0; k < one.boundaries.size(); ++k) {
        for (const double dlat : {0.25, -0.25}) {
            for (const double dlon : {-0.25, 0.25}) {
                TCellBoundaries b = one.boundaries[k];
                TCellDensities d = one.densities[k];
                b.lon = d.lon = b.lon + dlon;
                b.lat = d.lat = b.lat + dlat;
                half.boundaries.push_back(b);
                half.densities.push_back(d);
            }
        }
    }
    return half;
}

class HalfDegreeLattice : public ::testing::TestWithParam<Region> {
protected:
    // A crust density run (relief volume and layer volumes) of `model` on
    // `lattice` through the arrays source.
    std::vector<CellValues> run(const Model& model, const CellLattice& lattice, RunResult& result) {
        SourceRequest request;
        request.boundaries = model.boundaries;
        request.densities = model.densities;
        request.lattice = lattice;
        SourceMade made = make_source("arrays", request);
        EXPECT_TRUE(made.source) << made.error;
        if (!made.source) return {};
        RunSettings settings;
        settings.density_type = DensityType::crust;
        settings.upper_boundary = UpperBoundary::relief_grid;
        settings.grid_path = grid_path.string();
        CellRecorder recorder;
        CellSink* const sinks[] = {&recorder};
        RecordingSink messages;
        double radius = 0;
        result = run_calculation(settings, *made.source, sinks, radius, messages, {});
        return std::move(recorder.cells);
    }

    ScratchDir scratch{"crustdens_half_degree"};
    fs::path grid_path = scratch.path() / "relief.grd";
};

// The four windows of a 1 degree cell's quarters hold exactly its squares,
// so their relief volumes are the pieces of the same polyhedral solid and
// differ from its volume only by the rounding of the sums: at most one unit
// of rounding of the total per piece added, for each of the two sides.  The
// layers are flat-triangle shells that lie about 1.27e-4 (relative) below
// the exact spherical shell of a 1 degree cell, and its quarters' less far
// below, so the two sides differ by less than that.
TEST_P(HalfDegreeLattice, QuartersAddUpToTheirDegreeCell) {
    const Region region = GetParam();
    write_file(grid_path, relief_grid(region));
    const crust1::Records read = crust1::read_records((model_folder / crust1::boundary_file_name).string(),
                                                      (model_folder / crust1::density_file_name).string());
    ASSERT_TRUE(read.records) << read.error.message;
    Model one;
    for (std::size_t k = 0; k < read.records->boundaries.size(); ++k) {
        const TCellBoundaries& b = read.records->boundaries[k];
        if (b.lon > region.west && b.lon < region.west + region.width && b.lat > region.south &&
            b.lat < region.south + region.height) {
            one.boundaries.push_back(b);
            one.densities.push_back(read.records->densities[k]);
        }
    }
    ASSERT_EQ(one.boundaries.size(), static_cast<std::size_t>(region.width * region.height));
    const Model half = split(one);

    RunResult one_result, half_result;
    const std::vector<CellValues> degree_cells = run(one, CellLattice::crust1(), one_result);
    const std::vector<CellValues> quarter_cells = run(half, half_degree, half_result);
    ASSERT_TRUE(one_result.completed);
    ASSERT_TRUE(half_result.completed);
    EXPECT_EQ(half_result.off_lattice_cells.count, 0u);
    ASSERT_EQ(degree_cells.size(), one.boundaries.size());
    ASSERT_EQ(quarter_cells.size(), half.boundaries.size());

    // The quarters' volumes summed by the 1 degree cell they lie in.
    std::map<std::pair<double, double>, std::array<double, layer_count>> sums;
    std::map<std::pair<double, double>, int> quarters;
    for (const CellValues& q : quarter_cells) {
        const std::pair<double, double> centre{std::floor(q.lon) + 0.5, std::floor(q.lat) + 0.5};
        std::array<double, layer_count>& sum = sums[centre];
        for (std::size_t k = 0; k < layer_count; ++k) sum[k] += q.volumes[k];
        ++quarters[centre];
    }

    const double squares = static_cast<double>(per_degree) * per_degree;
    // A crossed triangle adds up to three pieces.
    const double relief_pieces = 3 * 2 * squares;
    const double eps = std::numeric_limits<double>::epsilon();
    for (const CellValues& cell : degree_cells) {
        SCOPED_TRACE(std::to_string(cell.lon) + " " + std::to_string(cell.lat));
        const std::pair<double, double> centre{cell.lon, cell.lat};
        ASSERT_EQ(quarters[centre], 4);
        const std::array<double, layer_count>& sum = sums[centre];
        const double relief = cell.volumes[layer::upsed];
        EXPECT_GT(relief, 0);
        EXPECT_LE(std::abs(sum[layer::upsed] - relief), relief_pieces * eps * sum[layer::upsed])
            << sum[layer::upsed] << " against " << relief;
        for (std::size_t k = layer::midsed; k < layer_count; ++k) {
            EXPECT_LE(std::abs(sum[k] - cell.volumes[k]), 1.27e-4 * sum[k])
                << "layer " << k << ": " << sum[k] << " against " << cell.volumes[k];
        }
        EXPECT_GT(cell.volumes[layer::undermoho], 0);
    }
}

// The pairs of a finer lattice, read in larger batches, are checked where
// batches of the 1 degree lattice end: the same records stop the run at the
// same pair with the same message on either lattice.  Pairs 200 to 512 have
// their layers upside down: most of the first 512, few of all 1024.
TEST(HalfDegreeBatches, CheckedWhereDegreeBatchesEnd) {
    Model model;
    for (int k = 0; k < 1024; ++k) {
        TCellBoundaries b;
        b.lon = half_degree.lon_of_column(k % half_degree.columns);
        b.lat = half_degree.lat_of_row(half_degree.rows - 1 - k / half_degree.columns);
        b.top_water = 0;
        const bool upside_down = k + 1 >= 200 && k + 1 <= 512;
        for (std::size_t layer = 0; layer < layer_count; ++layer)
            b.bottom[layer] = (upside_down ? 1000.0 : -1000.0) * static_cast<double>(layer + 1);
        TCellDensities d;
        d.lon = b.lon;
        d.lat = b.lat;
        d.density = {1.02, 0.92, 2.0, 2.2, 2.4, 2.7, 2.8, 2.9, 3.3};
        model.boundaries.push_back(b);
        model.densities.push_back(d);
    }
    std::vector<std::string> stops;
    for (const CellLattice& lattice : {CellLattice::crust1(), half_degree}) {
        SourceRequest request;
        request.boundaries = model.boundaries;
        request.densities = model.densities;
        request.lattice = lattice;
        SourceMade made = make_source("arrays", request);
        ASSERT_TRUE(made.source) << made.error;
        RunSettings settings;
        settings.density_type = DensityType::crust;
        settings.upper_boundary = UpperBoundary::bottom_water;
        CellRecorder recorder;
        CellSink* const sinks[] = {&recorder};
        RecordingSink messages;
        double radius = 0;
        const RunResult r = run_calculation(settings, *made.source, sinks, radius, messages, {});
        EXPECT_FALSE(r.completed);
        EXPECT_TRUE(r.implausible_input);
        EXPECT_EQ(r.pairs_read, 512u);
        ASSERT_EQ(messages.messages.size(), 1u);
        stops.push_back(messages.messages.back());
    }
    EXPECT_NE(stops[0].find("in 313 of 512 cells"), std::string::npos) << stops[0];
    EXPECT_EQ(stops[1], stops[0]);
}

INSTANTIATE_TEST_SUITE_P(Regions, HalfDegreeLattice,
                         ::testing::Values(Region{"Alps", 6, 44, 3, 2}, Region{"NorthPole", -1, 88, 2, 2},
                                           Region{"SouthPole", 178, -90, 2, 2}),
                         [](const ::testing::TestParamInfo<Region>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace crustdens
