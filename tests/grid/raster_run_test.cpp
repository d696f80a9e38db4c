// Runs over relief grids read through libnetcdf and GDAL, end to end: the
// same nodes in every format give the same node values and the same output
// files, in memory and on disk; global grids are presented from -180 to
// +180 degrees, so that the cells along the seam have their whole window;
// grids that cannot serve stop the run before any output.
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

#include "app/run.hpp"
#include "grid/node_window.hpp"
#include "cell_runs.hpp"
#include "raster_fixtures.hpp"

namespace crustdens {
namespace {

namespace fs = std::filesystem;
using test_support::Cell;
using test_support::NodeSet;
using test_support::RunFiles;

// 0 .. 360 by 5 degrees (the seam column repeated), -90 .. 90 by 5.
NodeSet global_nodes() {
    NodeSet s = test_support::sample_nodes(73, 37, 0.0, 5.0, -90.0, 5.0);
    for (std::int64_t r = 0; r < s.ny; ++r)
        s.z[static_cast<std::size_t>(r * s.nx + s.nx - 1)] = s.z[static_cast<std::size_t>(r * s.nx)];
    return s;
}

const test_support::Packing float_fill{"float", 1, 0, false, -99999};
const test_support::Packing short_half{"short", 0.5, 0, true, -32768};

struct StoredAs {
    const char* name;
    std::function<std::string(const NodeSet&)> write;
    bool needs_ncgen = false;
    bool pixels = false;  // the file says its nodes are pixel centres
};

// The nodes as pixel centres in a netCDF file (node_offset = 1): the
// reference run of the pixel-registered formats.
std::string pixel_netcdf(const NodeSet& s, const std::string& name) {
    test_support::CdlOptions o;
    o.var_attributes = "_FillValue = -99999.f ; node_offset = 1";
    return test_support::ncgen(test_support::cdl_2d(s, float_fill, o), "classic", name);
}

std::vector<StoredAs> formats() {
    test_support::CdlOptions classic;
    classic.var_attributes = "_FillValue = -99999.f ; units = \"m\"";
    test_support::CdlOptions packed;
    packed.north_first = true;
    packed.var_attributes = "_FillValue = -32768s ; _DeflateLevel = 6 ; _ChunkSizes = 8, 16 ; _Shuffle = \"true\"";
    test_support::GdalOptions point;
    point.registration = Registration::gridline;
    return {
        {"surfer7", [](const NodeSet& s) { return test_support::write_surfer7(s, "grid.grd"); }},
        {"netcdf_classic_float",
         [=](const NodeSet& s) { return test_support::ncgen(test_support::cdl_2d(s, float_fill, classic), "classic", "classic.nc"); },
         true},
        {"netcdf4_int16_packed",
         [=](const NodeSet& s) { return test_support::ncgen(test_support::cdl_2d(s, short_half, packed), "nc4", "packed.nc"); },
         true},
        {"one_dimensional",
         [](const NodeSet& s) {
             return test_support::ncgen(test_support::cdl_1d(s, float_fill, false, "_FillValue = -99999.f"), "classic",
                                        "one_d.nc");
         },
         true},
        {"netcdf_pixels", [](const NodeSet& s) { return pixel_netcdf(s, "pixels.nc"); }, true, true},
        {"geotiff_area", [](const NodeSet& s) { return test_support::write_gdal(s, "GTiff", "area.tif"); }, true, true},
        {"geotiff_point", [=](const NodeSet& s) { return test_support::write_gdal(s, "GTiff", "point.tif", point); }},
        {"ehdr", [](const NodeSet& s) { return test_support::write_gdal(s, "EHdr", "grid.flt"); }, true, true},
    };
}

// Every node as the calculation reads it, column after column.
std::vector<float> presented_nodes(const std::string& path, const LoadOptions& options = {}) {
    TGridImport g;
    test_support::RecordingSink sink;
    EXPECT_TRUE(g.load(path, options).show(sink)) << (sink.messages.empty() ? "" : sink.messages.back());
    std::vector<float> out;
    if (g.format_kind == GridFormat::none) return out;
    NodeWindow window(g);
    EXPECT_TRUE(window.load(0, g.nx, 0, g.ny).ok());
    for (std::int64_t c = 0; c < g.nx; ++c)
        for (std::int64_t r = 0; r < g.ny; ++r) out.push_back(window.at(c, r));
    return out;
}

// Cells along the seam and the poles and elsewhere.
const std::vector<Cell> global_cells = {{-179.5, 0.5}, {179.5, 0.5},   {-179.5, -44.5}, {179.5, 60.5},
                                        {-0.5, -30.5}, {0.5, 45.5},    {90.5, -60.5},   {-90.5, 10.5},
                                        {-179.5, 89.5}, {179.5, -89.5}, {2.5, 0.5}};

// A crust density run over the grid (or "FILE?VAR") for `cells`.
RunFiles run_over(const std::string& grid, const std::vector<Cell>& cells, bool legacy_window = false,
                  DensityType type = DensityType::crust) {
    RunOptions options;
    options.threads = 2;
    options.legacy_window = legacy_window;
    return test_support::run_cells(grid, cells, type, options);
}

void expect_same_files(const RunFiles& got, const RunFiles& want) {
    ASSERT_TRUE(got.result.completed) << (got.messages.empty() ? "" : got.messages.back());
    EXPECT_EQ(got.result.cells_written, want.result.cells_written);
    EXPECT_EQ(got.result.cells_not_covered, want.result.cells_not_covered);
    EXPECT_FALSE(got.out.empty());
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.vol, want.vol);
}

class SameNodesInEveryFormat : public ::testing::TestWithParam<StoredAs> {};

// Node values are those of the Surfer 7 grid of the same nodes, and run
// outputs those of the same nodes in the same registration (the Surfer 7
// grid for nodes on grid lines, a netCDF grid of pixel centres for pixels),
// in memory and with the grid left on disk.
TEST_P(SameNodesInEveryFormat, GiveTheSurfer7NodesAndOutputs) {
    const StoredAs& f = GetParam();
    if (f.needs_ncgen && !test_support::have_ncgen()) GTEST_SKIP() << "ncgen is not installed";
    const NodeSet s = global_nodes();
    const std::string reference_path = test_support::write_surfer7(s, "reference.grd");
    const std::string path = f.write(s);

    const std::vector<float> want = presented_nodes(reference_path);
    ASSERT_EQ(want.size(), static_cast<std::size_t>(s.nx * s.ny));
    auto expect_bits = [&](const std::vector<float>& got, const char* state) {
        ASSERT_EQ(got.size(), want.size()) << state;
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(test_support::bits(got[i]), test_support::bits(want[i])) << state << ": node " << i;
    };
    expect_bits(presented_nodes(path), "in memory");

    const RunFiles reference =
        run_over(f.pixels ? pixel_netcdf(s, "reference_pixels.nc") : reference_path, global_cells);
    ASSERT_TRUE(reference.result.completed);
    EXPECT_EQ(reference.result.cells_written, global_cells.size());
    EXPECT_EQ(reference.result.cells_not_covered, 0u);
    expect_same_files(run_over(path, global_cells), reference);

    test_support::AvailableMemory none(1);
    expect_bits(presented_nodes(path), "on disk");
    const RunFiles on_disk = run_over(path, global_cells);
    EXPECT_EQ(on_disk.messages.front(), grid_message::too_big_binary);
    expect_same_files(on_disk, reference);
}

// The load reports its progress up to the whole grid, and a progress hook
// that says stop leaves a cancelled load that holds nothing.
TEST_P(SameNodesInEveryFormat, LoadReportsProgressAndCanBeCancelled) {
    const StoredAs& f = GetParam();
    if (f.needs_ncgen && !test_support::have_ncgen()) GTEST_SKIP() << "ncgen is not installed";
    const std::string path = f.write(global_nodes());
    LoadOptions options;
    options.node_statistics = false;
    options.load_threads = 2;
    std::vector<double> fractions;
    options.progress = [&](double fraction) {
        fractions.push_back(fraction);
        return true;
    };
    TGridImport grid;
    ASSERT_TRUE(grid.load(path, options).ok());
    ASSERT_FALSE(fractions.empty());
    for (std::size_t k = 1; k < fractions.size(); ++k) EXPECT_LE(fractions[k - 1], fractions[k]);
    EXPECT_EQ(fractions.back(), 1.0);

    options.progress = [](double) { return false; };
    TGridImport cancelled;
    const GridLoad load = cancelled.load(path, options);
    EXPECT_EQ(load.outcome, GridLoad::Outcome::cancelled);
    EXPECT_TRUE(load.notices.empty());
    EXPECT_FALSE(cancelled.in_memory);
    EXPECT_EQ(cancelled.values, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Formats, SameNodesInEveryFormat, ::testing::ValuesIn(formats()),
                         [](const auto& info) { return std::string(info.param.name); });

// Over a global grid, cells given from 0 to 360 degrees find the nodes of
// the same cells given from -180 to 180: the same densities.
TEST(GlobalGridRun, CellsFrom0To360FindTheirNodes) {
    const NodeSet s = global_nodes();
    NodeSet rotated = s;
    rotated.x0 = -180.0;
    rotated.dx = 360.0 / static_cast<double>(s.nx - 1);
    for (std::int64_t r = 0; r < s.ny; ++r)
        for (std::int64_t c = 0; c < s.nx; ++c)
            rotated.z[static_cast<std::size_t>(r * s.nx + c)] =
                s.z[static_cast<std::size_t>(r * s.nx + (c + (s.nx - 1) / 2) % (s.nx - 1))];
    const std::string path = test_support::write_surfer7(rotated, "west_first.grd");
    const std::vector<Cell> east = {{180.5, 0.5}, {359.5, -44.5}, {270.5, 89.5}, {180.5, -89.5}, {540.5, 10.5}};
    const std::vector<Cell> west = {{-179.5, 0.5}, {-0.5, -44.5}, {-89.5, 89.5}, {-179.5, -89.5}, {-179.5, 10.5}};
    auto without_longitudes = [](const std::string& text) {
        std::string out;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            out += text.substr(std::min(at + 15, end), end - std::min(at + 15, end)) + '\n';
            at = end + 1;
        }
        return out;
    };
    const RunFiles from_east = run_over(path, east);
    const RunFiles from_west = run_over(path, west);
    ASSERT_TRUE(from_east.result.completed);
    EXPECT_EQ(from_east.result.cells_written, east.size());
    EXPECT_EQ(from_east.result.cells_not_covered, 0u);
    EXPECT_EQ(without_longitudes(from_east.out), without_longitudes(from_west.out));
    EXPECT_NE(from_east.out, from_west.out);
    // The layer volumes agree but for the last digits: a cell's own volume
    // is computed from its edges in radians, which round differently at
    // 180.5 and -179.5 degrees (a relative 1e-16 or so), and a thin layer's
    // volume is the difference of two shells' (which makes it 1e-11).  The
    // grid's part is the same nodes either way.
    std::istringstream east_volumes(without_longitudes(from_east.vol).substr(from_east.vol.find('\n') + 1));
    std::istringstream west_volumes(without_longitudes(from_west.vol).substr(from_west.vol.find('\n') + 1));
    std::size_t compared = 0;
    for (double e = 0, w = 0; east_volumes >> e && west_volumes >> w; ++compared)
        EXPECT_NEAR(e, w, 1e-9 * std::fabs(w)) << "number " << compared;
    EXPECT_EQ(compared, east.size() * 19);
}

// A 0 .. 360 grid gives, byte for byte, what its nodes give as a -180 .. 180
// Surfer 7 grid with the seam column repeated.
TEST(GlobalGridRun, ZeroTo360GivesTheOutputsOfItsRotation) {
    if (!test_support::have_ncgen()) GTEST_SKIP() << "ncgen is not installed";
    const NodeSet s = global_nodes();
    test_support::CdlOptions classic;
    classic.var_attributes = "_FillValue = -99999.f";
    const std::string positive = test_support::ncgen(test_support::cdl_2d(s, float_fill, classic), "classic", "positive.nc");
    NodeSet rotated = s;
    rotated.x0 = -180.0;
    rotated.dx = 360.0 / static_cast<double>(s.nx - 1);
    for (std::int64_t r = 0; r < s.ny; ++r)
        for (std::int64_t c = 0; c < s.nx; ++c)
            rotated.z[static_cast<std::size_t>(r * s.nx + c)] = s.at((c + (s.nx - 1) / 2) % (s.nx - 1), r);
    const std::string signed_path = test_support::write_surfer7(rotated, "signed.grd");
    EXPECT_EQ(presented_nodes(positive), presented_nodes(signed_path));

    const RunFiles reference = run_over(signed_path, global_cells);
    ASSERT_TRUE(reference.result.completed);
    EXPECT_EQ(reference.result.cells_not_covered, 0u);
    expect_same_files(run_over(positive, global_cells), reference);
    {
        test_support::AvailableMemory none(1);
        expect_same_files(run_over(positive, global_cells), reference);
    }
    const RunFiles topo_reference = run_over(signed_path, global_cells, false, DensityType::topo);
    expect_same_files(run_over(positive, global_cells, false, DensityType::topo), topo_reference);
}

// --legacy-window: the grid as stored, the cells west of 0 degrees outside
// it.
TEST(GlobalGridRun, LegacyWindowTurnsThePresentationOff) {
    if (!test_support::have_ncgen()) GTEST_SKIP() << "ncgen is not installed";
    const NodeSet s = global_nodes();
    test_support::CdlOptions classic;
    classic.var_attributes = "_FillValue = -99999.f";
    const std::string path = test_support::ncgen(test_support::cdl_2d(s, float_fill, classic), "classic", "positive.nc");

    LoadOptions stored;
    stored.present_global = false;
    TGridImport g;
    test_support::RecordingSink sink;
    ASSERT_TRUE(g.load(path, stored).show(sink));
    EXPECT_EQ(g.xmin, 0.0);
    EXPECT_EQ(g.xmax, 360.0);
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_EQ(g.xmin, -180.0);
    EXPECT_EQ(g.xmax, 180.0);
    EXPECT_EQ(g.x_extent, 360.0);

    // The legacy run over the netCDF file is that over a Surfer 7 file of the
    // same 0 .. 360 nodes, which the legacy window leaves as stored too, and
    // differs from the presented run.
    const RunFiles legacy = run_over(path, global_cells, true);
    ASSERT_TRUE(legacy.result.completed);
    expect_same_files(legacy, run_over(test_support::write_surfer7(s, "positive.grd"), global_cells, true));
    EXPECT_NE(legacy.vol, run_over(path, global_cells).vol);
}

// A pixel-registered global grid (nodes at 2.5 .. 357.5): every cell along
// the seam, up to the poles, is covered and gets the window that an
// explicit grid reaching across the seam (-182.5 .. 182.5) gives it.
TEST(GlobalGridRun, PixelRegisteredGridGivesTheSeamCellsTheirWholeWindow) {
    if (!test_support::have_ncgen()) GTEST_SKIP() << "ncgen is not installed";
    const NodeSet s = test_support::sample_nodes(72, 36, 2.5, 5.0, -87.5, 5.0);
    test_support::CdlOptions pixel;
    pixel.var_attributes = "_FillValue = -99999.f";
    pixel.global_attributes = "  :node_offset = 1 ;";
    const std::string path = test_support::ncgen(test_support::cdl_2d(s, float_fill, pixel), "classic", "pixel.nc");

    std::vector<Cell> seam;
    for (double lat = -89.5; lat < 90.0; lat += 10.0) {
        seam.push_back({-179.5, lat});
        seam.push_back({179.5, lat});
    }
    seam.push_back({-179.5, 89.5});
    seam.push_back({179.5, 89.5});
    const RunFiles all = run_over(path, seam);
    ASSERT_TRUE(all.result.completed) << all.messages.back();
    EXPECT_EQ(all.result.cells_written, seam.size());
    EXPECT_EQ(all.result.cells_not_covered, 0u);

    NodeSet across = test_support::sample_nodes(74, 36, -182.5, 5.0, -87.5, 5.0);
    for (std::int64_t r = 0; r < across.ny; ++r)
        for (std::int64_t c = 0; c < across.nx; ++c)
            across.z[static_cast<std::size_t>(r * across.nx + c)] = s.at((c + 35) % 72, r);
    // The same pixels stored from -182.5 to 182.5, a regional grid.
    const std::string explicit_path = pixel_netcdf(across, "across.nc");
    const RunFiles want = run_over(explicit_path, seam);
    ASSERT_TRUE(want.result.completed) << want.messages.back();
    EXPECT_EQ(want.result.cells_not_covered, 0u);
    expect_same_files(all, want);
    test_support::AvailableMemory none(1);
    expect_same_files(run_over(path, seam), want);
}

// Whole-metre terraces around the levels of the model's layers (-200 m and
// 0 m): many crossed triangles have two corners of the same height or one on
// a bottom level.  The same nodes in every format, and with their origin
// moved by 1e-12 deg, give the same data files: which triangle is crossed,
// and where, follows from the heights, not from the last bits of the nodes'
// positions that each format stores in its own way.
NodeSet terraces(double x0, double y0) {
    NodeSet s{121, 73, x0, 1.0 / 12, y0, 1.0 / 12, {}};
    for (std::int64_t r = 0; r < s.ny; ++r)
        for (std::int64_t c = 0; c < s.nx; ++c)
            s.z.push_back(100.0 * std::round(4.0 * std::sin(0.31 * static_cast<double>(c)) *
                                             std::cos(0.23 * static_cast<double>(r))) -
                          100.0);
    return s;
}

TEST(ReliefRule, TerracesGiveTheSameDataFilesInEveryFormat) {
    const NodeSet s = terraces(20.0, -30.0);
    NodeSet moved = s;
    moved.x0 += 1e-12;
    moved.y0 += 1e-12;
    test_support::GdalOptions point;
    point.registration = Registration::gridline;
    std::vector<std::string> paths = {test_support::write_surfer7(moved, "moved.grd"),
                                      test_support::write_gdal(s, "GTiff", "terraces.tif", point)};
    if (test_support::have_ncgen())
        paths.push_back(test_support::ncgen(test_support::cdl_2d(s, float_fill), "classic", "terraces.nc"));
    std::vector<Cell> cells;
    for (double lon = 20.5; lon < 30.0; lon += 1.0)
        for (double lat = -29.5; lat < -24.0; lat += 1.0) cells.push_back({lon, lat});
    const std::string reference = test_support::write_surfer7(s, "terraces.grd");
    for (DensityType type : {DensityType::crust, DensityType::topo}) {
        const RunFiles want = run_over(reference, cells, false, type);
        ASSERT_TRUE(want.result.completed);
        EXPECT_GT(want.result.cells_written, 10u);
        for (const std::string& path : paths) {
            const RunFiles got = run_over(path, cells, false, type);
            ASSERT_TRUE(got.result.completed) << path;
            EXPECT_EQ(got.result.cells_written, want.result.cells_written) << path;
            EXPECT_EQ(got.out, want.out) << path;
        }
    }
}

// A regional grid cut from a 0 .. 360 grid east of 180 deg covers the cells
// given from -180 to 180 that fall in it, as the same nodes stored from
// -76 deg do.
TEST(ReliefRule, RegionalGridIn0To360CoversItsCells) {
    NodeSet east = terraces(284.0, 78.0);
    east.nx = 37;
    east.ny = 37;
    east.z.clear();
    for (std::int64_t r = 0; r < east.ny; ++r)
        for (std::int64_t c = 0; c < east.nx; ++c) east.z.push_back(terraces(284.0, 78.0).at(c, r) + 300.0);
    NodeSet west = east;
    west.x0 = -76.0;
    std::vector<Cell> cells;
    for (double lon = -76.5; lon < -72.0; lon += 1.0)
        for (double lat = 78.5; lat < 81.0; lat += 1.0) cells.push_back({lon, lat});
    for (DensityType type : {DensityType::crust, DensityType::topo}) {
        const RunFiles want = run_over(test_support::write_surfer7(west, "west.grd"), cells, false, type);
        const RunFiles got = run_over(test_support::write_surfer7(east, "east.grd"), cells, false, type);
        ASSERT_TRUE(got.result.completed);
        EXPECT_EQ(got.result.cells_not_covered, 6u);  // the columns at -76.5 and -72.5
        EXPECT_EQ(got.result.cells_written, type == DensityType::crust ? 9u : want.result.cells_written);
        EXPECT_EQ(got.out, want.out);
    }
}

// A grid object loaded again keeps nothing of the layout of its last grid:
// pixels from a netCDF file, then grid lines from a Surfer 7 file.
TEST(ReliefRule, ReloadedGridForgetsTheRegistrationOfTheLastOne) {
    if (!test_support::have_ncgen()) GTEST_SKIP() << "ncgen is not installed";
    const NodeSet s = terraces(20.0, -30.0);
    TGridImport grid;
    ASSERT_TRUE(grid.load(pixel_netcdf(s, "reload_pixels.nc")).ok());
    EXPECT_TRUE(grid.pixel_registered);
    ASSERT_TRUE(grid.load(test_support::write_surfer7(s, "reload_lines.grd")).ok());
    EXPECT_FALSE(grid.pixel_registered);
}

// "FILE?VAR" reads VAR; a variable asked of a format without variables is
// refused.
TEST(RasterRun, VariableIsChosenByName) {
    if (!test_support::have_ncgen()) GTEST_SKIP() << "ncgen is not installed";
    const NodeSet s = global_nodes();
    test_support::CdlOptions two;
    two.var_attributes = "_FillValue = -99999.f";
    two.extra_variables = "  float zero(lat, lon) ;\n";
    std::string zeros;
    for (std::int64_t i = 0; i < s.nx * s.ny; ++i) zeros += (i ? ", " : "") + std::string("0");
    two.extra_data = "  zero = " + zeros + " ;\n";
    const std::string path = test_support::ncgen(test_support::cdl_2d(s, float_fill, two), "classic", "two.nc");
    const RunFiles first = run_over(path, global_cells);
    expect_same_files(run_over(path + "?z", global_cells), first);
    const RunFiles zero = run_over(path + "?zero", global_cells);
    ASSERT_TRUE(zero.result.completed);
    EXPECT_NE(zero.vol, first.vol);
    EXPECT_EQ(presented_nodes(path + "?zero"), std::vector<float>(static_cast<std::size_t>(s.nx * s.ny), 0.0f));

    const std::string surfer = test_support::write_surfer7(s, "plain.grd");
    const RunFiles refused = run_over(surfer + "?z", global_cells);
    EXPECT_FALSE(refused.result.completed);
    ASSERT_FALSE(refused.messages.empty());
    EXPECT_EQ(refused.messages.back(), "Grid file " + surfer +
                                           " cannot be used: it is a Surfer 7 binary grid, which has no "
                                           "variable z to choose (FILE?VAR chooses a netCDF variable)\n" +
                                           grid_message::not_loaded(surfer + "?z"));
    EXPECT_TRUE(refused.out.empty());
}

// A GeoTIFF written through GDAL with the given geotransform and EPSG code.
std::string geotiff_with(const std::string& name, const std::vector<double>& gt, int epsg) {
    GDALAllRegister();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("MEM")->Create("", 6, 5, 1, GDT_Float32, nullptr);
    double t[6];
    std::copy(gt.begin(), gt.end(), t);
    ds->SetGeoTransform(t);
    OGRSpatialReference srs;
    srs.importFromEPSG(epsg);
    ds->SetSpatialRef(&srs);
    const std::string path = test_support::temp_path(name);
    GDALDataset* copy =
        GetGDALDriverManager()->GetDriverByName("GTiff")->CreateCopy(path.c_str(), ds, FALSE, nullptr, nullptr, nullptr);
    EXPECT_NE(copy, nullptr);
    if (copy != nullptr) GDALClose(copy);
    GDALClose(ds);
    return path;
}

struct Refusal {
    const char* name;
    std::function<std::string()> write;
    const char* reason;
};

class RefusedGrid : public ::testing::TestWithParam<Refusal> {};

// The run stops before any output with one message: the reason, naming
// the file, then that the grid could not be loaded.
TEST_P(RefusedGrid, StopsTheRunWithTheReason) {
    if (!test_support::have_ncgen()) GTEST_SKIP() << "ncgen is not installed";
    const std::string path = GetParam().write();
    const RunFiles r = run_over(path, {{0.5, 0.5}});
    EXPECT_FALSE(r.result.completed);
    ASSERT_EQ(r.messages.size(), 1u);
    const std::string& message = r.messages.back();
    EXPECT_EQ(message.rfind("Grid file " + path + " cannot be used: ", 0), 0u) << message;
    const std::size_t end_of_reason = message.find('\n');
    ASSERT_NE(end_of_reason, std::string::npos) << message;
    EXPECT_NE(message.substr(0, end_of_reason).find(GetParam().reason), std::string::npos) << message;
    EXPECT_EQ(message.substr(end_of_reason + 1), grid_message::not_loaded(path));
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(r.vol.empty());
}

const NodeSet small = test_support::sample_nodes(6, 5, 0.0, 1.0, 0.0, 1.0);

INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusedGrid,
    ::testing::Values(
        Refusal{"irregular_axis",
                [] {
                    return test_support::ncgen(test_support::cdl_2d(small, float_fill, {}, {0, 1, 2, 3.5, 4, 5},
                                                                    test_support::lat_of(small)),
                                               "classic", "irregular.nc");
                },
                "irregular"},
        Refusal{"unsupported_units",
                [] {
                    test_support::CdlOptions o;
                    o.var_attributes = "units = \"fathoms\"";
                    return test_support::ncgen(test_support::cdl_2d(small, float_fill, o), "classic", "fathoms.nc");
                },
                "heights in units \"fathoms\""},
        Refusal{"projected_geotiff",
                [] { return geotiff_with("projected.tif", {500000, 1000, 0, 5000000, 0, -1000}, 32632); },
                "not in geographic coordinates"},
        Refusal{"rotated_geotiff", [] { return geotiff_with("rotated.tif", {10, 0.5, 0.1, 20, 0.1, -0.5}, 4326); },
                "rotated"}),
    [](const auto& info) { return std::string(info.param.name); });

// A relief whose heights all lie within +-12 m (kilometres read as metres,
// most likely) is used as it stands, with a warning that gives the range;
// the same relief in metres gets none.
TEST(FlatRelief, IsWarnedAboutAndStillComputed) {
    NodeSet metres = test_support::sample_nodes(6, 5, 0.0, 0.25, 0.0, 0.25);
    NodeSet kilometres = metres;
    for (double& z : kilometres.z)
        if (z != test_support::no_node) z *= 0.001;
    const std::string km_path = test_support::write_surfer7(kilometres, "km.grd");
    const RunFiles km = run_over(km_path, {{0.5, 0.5}});
    ASSERT_TRUE(km.result.completed);
    ASSERT_TRUE(km.result.flat_relief.has_value());
    // The nodes run from -1000 m (column 0, row 0) to -705.5 m (column 5,
    // row 4), here divided by 1000.
    EXPECT_EQ(km.result.flat_relief->first, -1.0);
    EXPECT_EQ(km.result.flat_relief->second, static_cast<double>(-0.7055f));
    EXPECT_EQ(km.messages.front(), "Warning: the heights of the relief grid \"" + km_path +
                                       "\" all lie within -12 m .. 12 m (from -1 m to -0.7055 m in a sample of 29 "
                                       "nodes): heights in kilometres read as metres? They are taken as metres");
    EXPECT_FALSE(km.out.empty());

    const RunFiles m = run_over(test_support::write_surfer7(metres, "m.grd"), {{0.5, 0.5}});
    ASSERT_TRUE(m.result.completed);
    EXPECT_FALSE(m.result.flat_relief.has_value());
    for (const std::string& text : m.messages) EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
}

}  // namespace
}  // namespace crustdens
