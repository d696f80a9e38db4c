// One set of nodes, a global 15-degree grid from 0 to 360 with the seam
// column repeated, stored in every format the netCDF and GDAL readers know
// and as a Surfer 7 grid read by the existing reader: every file must give
// the same node values, bit for bit, at the same node positions, and the
// same global presentation.
#include <functional>

#include "grid/gdal_grid.hpp"
#include "grid/global_wrap.hpp"
#include "grid/netcdf_grid.hpp"
#include "raster_fixtures.hpp"

namespace crustdens {
namespace {

using test_support::NodeSet;

// Writes one node set in seven formats and checks that each file reads back as the Surfer 7 reader
// returns it. formats() only builds a table of closures; no file is written or opened until the
// test calls an entry's open. The test takes its reference from surfer7_nodes() first, then for
// each entry checks the description, loads the columns and compares them, both sides ordered
// column by column from the south. Column 24 (360 degrees) takes column 0's values here because
// both lie on one meridian, while sample_nodes() gives them different heights.
NodeSet global_nodes() {
    NodeSet s = test_support::sample_nodes(25, 13, 0.0, 15.0, -90.0, 15.0);
    for (std::int64_t r = 0; r < s.ny; ++r) s.z[static_cast<std::size_t>(r * 25 + 24)] = s.z[static_cast<std::size_t>(r * 25)];
    return s;
}

// registration is what the reader must report; the writer's own setting is inside open, so the two
// have to be changed together.
struct Stored {
    const char* name;
    std::function<RasterOpening(const NodeSet&)> open;
    Registration registration;
};

const test_support::Packing float_fill{"float", 1, 0, false, -99999};
// Heights run from -1000 to 1000 in steps of 0.5, so the stored values run from -2000 to 2000:
// they fit int16, scale back without rounding and cannot meet the fill. Node (1, 0) is -981.5 and
// is stored as -1963.
const test_support::Packing short_half{"short", 0.5, 0, true, -32768};

RasterOpening netcdf(const std::string& cdl, const char* kind, const char* name) {
    if (!test_support::have_ncgen()) return Status::failure("ncgen is not installed");
    return open_netcdf_grid(test_support::ncgen(cdl, kind, name));
}

std::vector<Stored> formats() {
    test_support::CdlOptions classic;
    // This value must equal float_fill.fill, which stored_text() writes for the blank node;
    // otherwise that node would read as a height.
    classic.var_attributes = "_FillValue = -99999.f ; units = \"m\"";
    test_support::CdlOptions packed;
    packed.north_first = true;
    // Chunks of 5 by 8 do not divide 13 rows by 25 columns, so the last ones hold only 3 rows or 1
    // column of nodes.
    packed.var_attributes = "_FillValue = -32768s ; _DeflateLevel = 6 ; _ChunkSizes = 5, 8 ; _Shuffle = \"true\"";
    test_support::GdalOptions point;
    point.registration = Registration::gridline;
    test_support::GdalOptions int16_deflate;
    int16_deflate.type = GDT_Int16;
    int16_deflate.scale = 0.5;
    int16_deflate.write_packing = true;
    int16_deflate.nodata = -32768;
    int16_deflate.creation = {"COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"};
    // The closures copy the options they use, because they run after formats() has returned and
    // its locals are gone.
    return {
        {"netcdf_classic_float", [=](const NodeSet& s) { return netcdf(test_support::cdl_2d(s, float_fill, classic), "classic", "classic.nc"); },
         Registration::gridline},
        {"netcdf4_int16_packed_deflate", [=](const NodeSet& s) { return netcdf(test_support::cdl_2d(s, short_half, packed), "nc4", "packed.nc"); },
         Registration::gridline},
        {"one_dimensional", [](const NodeSet& s) { return netcdf(test_support::cdl_1d(s, float_fill, false, "_FillValue = -99999.f"), "classic", "one_d.nc"); },
         Registration::gridline},
        {"geotiff_area", [](const NodeSet& s) { return open_gdal_grid(test_support::write_gdal(s, "GTiff", "area.tif")); },
         Registration::pixel},
        {"geotiff_point", [=](const NodeSet& s) { return open_gdal_grid(test_support::write_gdal(s, "GTiff", "point.tif", point)); },
         Registration::gridline},
        {"geotiff_int16_deflate", [=](const NodeSet& s) { return open_gdal_grid(test_support::write_gdal(s, "GTiff", "deflate.tif", int16_deflate)); },
         Registration::pixel},
        {"ehdr", [](const NodeSet& s) { return open_gdal_grid(test_support::write_gdal(s, "EHdr", "grid.flt")); },
         Registration::pixel},
    };
}

// The Surfer 7 reader's nodes, column after column.
std::vector<float> surfer7_nodes(const NodeSet& s) {
    const std::string path = test_support::write_surfer7(s, "grid.grd");
    test_support::RecordingSink sink;
    TGridImport g;
    // The stored columns, not the calculation's presentation of them.
    LoadOptions stored;
    stored.present_global = false;
    EXPECT_TRUE(g.load(path, stored).show(sink));
    std::vector<float> out;
    // An empty result makes the caller's size check fail before anything is indexed.
    if (!g.in_memory) return out;
    for (std::uint32_t c = 0; c < g.nx; ++c)
        for (std::uint32_t r = 0; r < g.ny; ++r) out.push_back(g.values[c][r]);
    return out;
}

TEST(RasterCrossCheck, EveryFormatGivesTheSameNodesBitForBit) {
    const NodeSet s = global_nodes();
    const std::vector<float> reference = surfer7_nodes(s);
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(s.nx * s.ny));
    for (const Stored& f : formats()) {
        SCOPED_TRACE(f.name);
        RasterOpening o = f.open(s);
        ASSERT_TRUE(o.ok()) << o.error();
        const RasterDescription& d = o.value()->description();
        EXPECT_EQ(d.nx, s.nx);
        EXPECT_EQ(d.ny, s.ny);
        EXPECT_EQ(d.x0, 0.0);
        EXPECT_EQ(d.dx, 15.0);
        EXPECT_EQ(d.y0, -90.0);
        EXPECT_EQ(d.dy, 15.0);
        EXPECT_EQ(d.registration, f.registration);
        EXPECT_TRUE(d.global);
        EXPECT_TRUE(d.seam_repeated);
        std::vector<std::vector<float>> columns(static_cast<std::size_t>(d.nx), std::vector<float>(static_cast<std::size_t>(d.ny)));
        std::vector<float*> starts;
        for (auto& c : columns) starts.push_back(c.data());
        // Small windows: several of them, read and converted in turn.
        const Status loaded = load_columns(*o.value(), starts.data(), 60);
        ASSERT_TRUE(loaded.ok()) << loaded.message();
        int wrong = 0;
        for (std::int64_t c = 0; c < d.nx && wrong < 3; ++c)
            for (std::int64_t r = 0; r < d.ny; ++r) {
                const float got = columns[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)];
                const float want = reference[static_cast<std::size_t>(c * d.ny + r)];
                if (test_support::bits(got) != test_support::bits(want)) {
                    ADD_FAILURE() << "node " << c << ", " << r << ": " << got << " != Surfer 7's " << want;
                    ++wrong;
                }
            }
        const LongitudePresentation p = present_longitudes(d.nx, d.x0, d.dx, d.registration);
        EXPECT_EQ(p.xmin, -180.0);
        EXPECT_EQ(p.nx, 25);
        EXPECT_EQ(p.first_stored, 12);
    }
}

}  // namespace
}  // namespace crustdens
