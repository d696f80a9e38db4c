// The netCDF grid reader: small files made with ncgen, and the real ETOPO
// relief grids of Debian's ferret-datasets package.
#include <netcdf.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <thread>

#include "grid/netcdf_grid.hpp"
#include "raster_fixtures.hpp"

namespace crustdens {
namespace {

using test_support::CdlOptions;
using test_support::NodeSet;
using test_support::Packing;

// The fixture makes each case that inherits from it depend on ncgen, because those cases write
// their input as CDL text and have it compiled into a netCDF file. The parameterized fixtures
// below derive from it to get the same skip, while RealEtopo and DamagedNetcdf4 open files already
// on disk and do without it.
class NetcdfGrid : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp returns at once and googletest then leaves out the test body, so a
    // machine without ncgen reports skipped tests and not a row of failures.
    void SetUp() override {
        if (!test_support::have_ncgen()) GTEST_SKIP() << "ncgen (netcdf-bin) is not installed";
    }
};

// A regional grid, 0.5 degrees, 7 x 5 nodes from (10, -20).
NodeSet regional() { return test_support::sample_nodes(7, 5, 10.0, 0.5, -20.0, 0.5); }

// The success is checked with EXPECT and not ASSERT because ASSERT may only be used in a function
// that returns void. The test therefore goes on after a refusal, and callers have to check the
// returned pointer with ASSERT_TRUE before they use it.
std::unique_ptr<RasterSource> open_ok(const std::string& name) {
    RasterOpening o = open_netcdf_grid(name);
    EXPECT_TRUE(o.ok()) << o.error();
    return o.take();
}

// The counterpart of open_ok: an accepted file is recorded as a failure, and the error text is
// returned either way so that the caller can look for the file name and the reason in it.
std::string refused(const std::string& name) {
    RasterOpening o = open_netcdf_grid(name);
    EXPECT_FALSE(o.ok()) << name << " was accepted";
    return o.error();
}

// Describes the plainest case in full, so that the later tests need only check what differs from
// it. The origin and the spacing are multiples of 0.5, which binary floating point holds exactly,
// so they are compared with EXPECT_EQ and no tolerance.
TEST_F(NetcdfGrid, ClassicFloatGridIsDescribedAndReadSouthFirst) {
    const NodeSet s = regional();
    CdlOptions o;
    // The attribute declares the value that stands for a node without a height. The reader must
    // report it as fill_value and turn such nodes into blanks.
    o.var_attributes = "units = \"m\" ; _FillValue = -99999.f";
    const auto src = open_ok(test_support::ncgen(test_support::cdl_2d(s, {}, o), "classic", "g.nc"));
    ASSERT_TRUE(src);
    const RasterDescription& d = src->description();
    EXPECT_EQ(d.format, "netCDF classic");
    EXPECT_EQ(d.variable, "z");
    EXPECT_EQ(d.candidates, std::vector<std::string>{"z"});
    EXPECT_EQ(d.nx, 7);
    EXPECT_EQ(d.ny, 5);
    EXPECT_EQ(d.x0, 10.0);
    EXPECT_EQ(d.dx, 0.5);
    EXPECT_EQ(d.y0, -20.0);
    EXPECT_EQ(d.dy, 0.5);
    EXPECT_EQ(d.latitude_order, LatitudeOrder::south_first);
    EXPECT_EQ(d.registration, Registration::gridline);
    EXPECT_EQ(d.type, SampleType::float32);
    EXPECT_EQ(d.fill_value, -99999.0);
    EXPECT_EQ(d.units, "m");
    EXPECT_EQ(d.unit_factor, 1.0);
    // The seven longitudes run from 10 to 13 and would fit either convention; signed_180 is what
    // the reader reports for such a range. GlobalLongitudesGetTheExactSpacing holds the other
    // case, with longitudes up to 360.
    EXPECT_EQ(d.longitude_convention, LongitudeConvention::signed_180);
    EXPECT_FALSE(d.global);
    test_support::expect_nodes(s, test_support::read_all(*src), "classic float");
}

// The same nodes in every storage variant the reader knows.
struct Variant {
    // Serves both as the suffix of the test's name and as the stem of the file made for it.
    // Googletest accepts only letters, digits and underscores there, and the names have to differ
    // within the suite.
    const char* name;
    const char* kind;  // ncgen -k
    // Decides the stored type and its fill value; var_attributes has to declare that same value,
    // or the blank node would be read as a height.
    Packing packing;
    // Affects only the order of rows in the file. The reader hands out rows from the south in
    // either case, so the expected nodes do not change.
    bool north_first;
    bool transposed;
    const char* var_attributes;
    // Has a default so that entries which do not use a record dimension can leave it out.
    bool record_latitude = false;
};

// NetcdfGrid is already a testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class NetcdfVariants : public NetcdfGrid, public ::testing::WithParamInterface<Variant> {};

// One node set is written in each storage form and has to come back unchanged, first as the whole
// grid and then as a window, so a fault in the order of rows, in transposition or in unpacking
// shows as a wrong node.
TEST_P(NetcdfVariants, GiveTheSameNodes) {
    const Variant& v = GetParam();
    const NodeSet s = regional();
    CdlOptions o;
    o.north_first = v.north_first;
    o.transposed = v.transposed;
    o.var_attributes = v.var_attributes;
    o.record_latitude = v.record_latitude;
    const auto src = open_ok(test_support::ncgen(test_support::cdl_2d(s, v.packing, o), v.kind, std::string(v.name) + ".nc"));
    ASSERT_TRUE(src);
    const RasterDescription& d = src->description();
    EXPECT_EQ(d.x0, 10.0);
    // The origin is the southern row even when the file begins in the north; only latitude_order
    // tells the two kinds of file apart.
    EXPECT_EQ(d.y0, -20.0);
    EXPECT_EQ(d.dx, 0.5);
    EXPECT_EQ(d.dy, 0.5);
    EXPECT_EQ(d.latitude_order, v.north_first ? LatitudeOrder::north_first : LatitudeOrder::south_first);
    test_support::expect_nodes(s, test_support::read_all(*src), v.name);
    // A window inside the grid, into a wider buffer.
    std::vector<float> w(3 * 10, -1.0f);
    // Rows and columns are half-open ranges: rows 1 to 3 and columns 2 to 5, which is 3 x 4 nodes.
    // The last argument is the distance between rows in the buffer, 10 floats, so six floats after
    // each row do not belong to the window.
    ASSERT_TRUE(src->read_rows(1, 4, 2, 6, w.data(), 10).ok());
    for (int r = 1; r < 4; ++r)
        for (int c = 2; c < 6; ++c) {
            // The node set marks a blank with NaN and the reader with blank_marker. The test
            // translates one into the other because NaN compares unequal even to itself.
            const double z = s.at(c, r);
            // Node (2, 1) is at w[0] and node (5, 3) at w[2 * 10 + 3] = w[23].
            EXPECT_EQ(w[static_cast<std::size_t>((r - 1) * 10 + (c - 2))],
                      std::isnan(z) ? blank_marker : static_cast<float>(z))
                << v.name << " window node " << c << ", " << r;
        }
    // The window is four columns wide, so w[4] is the first float behind its first row and must
    // still hold the -1 the buffer was filled with.
    EXPECT_EQ(w[4], -1.0f) << "beyond the window's width";
}

// The last entry of a packing is the stored value for a blank node. The attribute strings of the
// cases below repeat it in the type of the variable, as in -99999.f, -32768s or -2147483647, and
// the two have to be changed together.
const Packing float_packing{"float", 1, 0, false, -99999};
const Packing double_packing{"double", 1, 0, false, -99999};
const Packing short_half{"short", 0.5, 0, true, -32768};
const Packing int_offset{"int", 0.25, -100.0, true, -2147483647};

// Names such as _ChunkSizes, _DeflateLevel and _Shuffle are instructions to ncgen on how to store
// the variable. Chunks of 2 x 3 do not divide the 5 x 7 nodes evenly, so the reader also meets
// chunks that reach over the edge of the grid.
INSTANTIATE_TEST_SUITE_P(
    Storage, NetcdfVariants,
    ::testing::Values(
        Variant{"classic_north_first", "classic", float_packing, true, false, "_FillValue = -99999.f"},
        Variant{"offset64_double", "64-bit offset", double_packing, false, false, "missing_value = -99999."},
        Variant{"cdf5_transposed", "cdf5", float_packing, false, true, "_FillValue = -99999.f"},
        Variant{"nc4_short_packed_deflate", "nc4", short_half, true, false,
                "_FillValue = -32768s ; _DeflateLevel = 5 ; _ChunkSizes = 2, 3"},
        Variant{"nc4_int_offset_transposed", "nc4", int_offset, true, true,
                "missing_value = -2147483647 ; _ChunkSizes = 4, 2 ; _Shuffle = \"true\" ; _DeflateLevel = 1"},
        Variant{"nc7_short", "nc7", short_half, false, false, "_FillValue = -32768s"},
        // Latitude the record dimension: the rows are records.
        Variant{"classic_records", "classic", short_half, true, false, "_FillValue = -32768s", true},
        Variant{"cdf5_records", "cdf5", float_packing, false, false, "_FillValue = -99999.f", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Values are unpacked in double and rounded once: (v*scale + offset)*factor.
TEST_F(NetcdfGrid, UnpacksInDoubleThenConvertsUnitsThenRoundsOnce) {
    // Repeats the z values of the CDL text below, in the same order; lat ascends there, so the
    // rows already run from the south. The scale 0.1 and the offset 0.3 have no exact binary form,
    // which makes a different order of operations or an early rounding to float visible.
    const std::vector<double> stored = {1, 7, 13, -29, 12345, 3};
    std::string cdl =
        "netcdf g {\ndimensions: lon = 3 ; lat = 2 ;\nvariables:\n double lon(lon) ; lon:units = \"degrees_east\" ;\n"
        " double lat(lat) ; lat:units = \"degrees_north\" ;\n int z(lat, lon) ; z:scale_factor = 0.1 ;"
        " z:add_offset = 0.3 ; z:units = \"ft\" ; z:positive = \"down\" ;\n"
        "data:\n lon = 0, 1, 2 ; lat = 0, 1 ;\n z = 1, 7, 13, -29, 12345, 3 ;\n}\n";
    const auto src = open_ok(test_support::ncgen(cdl, "classic", "packed_feet.nc"));
    ASSERT_TRUE(src);
    // A foot is 0.3048 m, and positive = "down" turns the sign, so both attributes end up in the
    // single factor -0.3048.
    EXPECT_EQ(src->description().unit_factor, -0.3048);
    const std::vector<float> v = test_support::read_all(*src);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // Volatile makes the compiler store each step as a double, so it cannot fuse the
        // multiplication and the addition or keep extra precision. For 12345 the steps are 1234.5,
        // 1234.8 and -376.36704, and only the last is rounded to float.
        const volatile double scaled = stored[i] * 0.1;
        const volatile double unpacked = scaled + 0.3;
        const volatile double metres = unpacked * -0.3048;
        EXPECT_EQ(v[i], static_cast<float>(metres)) << i;
    }
}

struct UnitCase {
    const char* name;
    const char* attributes;
    // Zero can stand for a refusal because no usable unit has that factor: it would flatten the
    // grid.
    double factor;  // 0: refused
};

class NetcdfUnits : public NetcdfGrid, public ::testing::WithParamInterface<UnitCase> {};

// Checks both outcomes with one body: a unit that is known gives its factor, and any other makes
// the opening fail instead of passing on heights in a wrong unit.
TEST_P(NetcdfUnits, AreConvertedWhenCertainElseRefused) {
    const UnitCase& u = GetParam();
    CdlOptions o;
    o.var_attributes = u.attributes;
    const std::string file = test_support::ncgen(test_support::cdl_2d(regional(), {}, o), "classic", std::string(u.name) + ".nc");
    RasterOpening opened = open_netcdf_grid(file);
    if (u.factor == 0.0) {
        ASSERT_FALSE(opened.ok());
        // The message has to name the file and say that metres are wanted, since it is all the
        // user gets to see.
        EXPECT_NE(opened.error().find(file), std::string::npos) << opened.error();
        EXPECT_NE(opened.error().find("metres"), std::string::npos) << opened.error();
    } else {
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(opened.value()->description().unit_factor, u.factor);
        const std::vector<float> v = test_support::read_all(*opened.value());
        // The expected height is multiplied in double and rounded once, as the reader does it.
        // Comparing node (0, 0) works only as long as that node of the sample is not the blank
        // one.
        EXPECT_EQ(v[0], static_cast<float>(regional().at(0, 0) * u.factor));
    }
}

// A variable without units is taken to be in metres. Depths in metres differ from heights only in
// sign, hence -1, and a temperature cannot be a height at all.
INSTANTIATE_TEST_SUITE_P(
    Heights, NetcdfUnits,
    ::testing::Values(UnitCase{"none", "long_name = \"z\"", 1.0}, UnitCase{"km", "units = \"km\"", 1000.0},
                      UnitCase{"depth", "units = \"m\" ; positive = \"down\"", -1.0},
                      UnitCase{"celsius", "units = \"degC\"", 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetcdfGrid, SeveralCandidatesTakeTheFirstAndQuestionMarkChoosesOne) {
    const NodeSet s = regional();
    CdlOptions o;
    o.var = "bed";
    // ice lies on the same two axes as bed and is a second candidate, while profile has one
    // dimension only and must not be offered as a grid.
    o.extra_variables = "  float ice(lat, lon) ;\n  float profile(lon) ;\n";
    std::string ice = "  ice = ";
    // Gives the 7 x 5 nodes the values 1000 to 1034 in file order, so that a value tells its own
    // position.
    for (int i = 0; i < 35; ++i) ice += (i ? ", " : "") + std::to_string(1000 + i);
    o.extra_data = ice + " ;\n  profile = 1, 2, 3, 4, 5, 6, 7 ;\n";
    const std::string file = test_support::ncgen(test_support::cdl_2d(s, {}, o), "classic", "two.nc");

    const auto first = open_ok(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->description().variable, "bed");
    // The list holds the usable variables, and the first of them is the one taken when the name
    // does not choose.
    EXPECT_EQ(first->description().candidates, (std::vector<std::string>{"bed", "ice"}));

    const auto chosen = open_ok(file + "?ice");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->description().variable, "ice");
    // The part from the question mark on selects the variable and does not belong to the file name
    // that is reported.
    EXPECT_EQ(chosen->description().file, file);
    // With seven nodes a row, element 8 is the second node of the second row, and it was written
    // as 1000 + 8.
    EXPECT_EQ(test_support::read_all(*chosen)[8], 1008.0f);

    // profile does exist in the file, but it is not a grid. The message therefore says that there
    // is no grid variable of that name and lists the ones that can be chosen.
    const std::string error = refused(file + "?profile");
    EXPECT_NE(error.find("no grid variable profile"), std::string::npos) << error;
    EXPECT_NE(error.find("bed, ice"), std::string::npos) << error;
}

TEST_F(NetcdfGrid, QuestionMarkInAnExistingFileNameIsPartOfTheName) {
    const std::string made = test_support::ncgen(test_support::cdl_2d(regional()), "classic", "plain.nc");
    const std::string odd = test_support::temp_path("odd?name.nc");
    // Overwriting lets the test run again in a directory that still holds the copy from an earlier
    // run.
    std::filesystem::copy_file(made, odd, std::filesystem::copy_options::overwrite_existing);
    // A file that exists under the whole name wins over the reading as file and variable, or such
    // a file could not be opened.
    EXPECT_EQ(split_netcdf_name(odd).file, odd);
    EXPECT_TRUE(open_ok(odd));
    // No file has this whole name, so the text is split at the question mark. The split itself
    // succeeds although the part before it does not exist either; that is left for the opening to
    // report.
    const NetcdfName n = split_netcdf_name("/no/such/file.grd?elevation");
    EXPECT_EQ(n.file, "/no/such/file.grd");
    EXPECT_EQ(n.variable, "elevation");
}

// Coordinates recognised by units, axis, standard_name or name.
struct AxisNaming {
    const char* name;
    const char* lon_name;
    const char* lat_name;
    const char* lon_attributes;
    const char* lat_attributes;
};

class NetcdfAxisNames : public NetcdfGrid, public ::testing::WithParamInterface<AxisNaming> {};

// Each case leaves the reader a different clue as to which dimension is longitude. The grid has 7
// x 5 nodes, so axes taken the wrong way round would show as 5 and 7.
TEST_P(NetcdfAxisNames, AreRecognised) {
    const AxisNaming& a = GetParam();
    CdlOptions o;
    o.lon_name = a.lon_name;
    o.lat_name = a.lat_name;
    o.lon_attributes = a.lon_attributes;
    o.lat_attributes = a.lat_attributes;
    const auto src = open_ok(test_support::ncgen(test_support::cdl_2d(regional(), {}, o), "classic", std::string(a.name) + ".nc"));
    ASSERT_TRUE(src);
    EXPECT_EQ(src->description().nx, 7);
    EXPECT_EQ(src->description().ny, 5);
}

// The names a and b say nothing, so the first three cases depend on the attribute alone. In
// mapping_tool the unit is plain degrees on both axes, which leaves x and y to tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Coordinates, NetcdfAxisNames,
    ::testing::Values(AxisNaming{"units", "a", "b", "units = \"degrees_east\"", "units = \"degrees_north\""},
                      AxisNaming{"axis", "a", "b", "axis = \"X\"", "axis = \"Y\""},
                      AxisNaming{"standard_name", "a", "b", "standard_name = \"longitude\"", "standard_name = \"latitude\""},
                      AxisNaming{"mapping_tool", "x", "y", "units = \"degrees\"", "units = \"degrees\""},
                      AxisNaming{"names", "longitude", "latitude", "long_name = \"Longitude\"", "long_name = \"Latitude\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetcdfGrid, RegistrationByNodeOffsetOrByHalfSpacingInsideWholeDegrees) {
    // Nodes at 10.25 .. 13.75, -19.75 .. -17.25: half a spacing inside 10..14, -20..-17.
    const NodeSet inside = test_support::sample_nodes(8, 6, 10.25, 0.5, -19.75, 0.5);
    // The file has no node_offset, so the registration must come from the coordinates: half of 0.5
    // degrees outside 10.25 and 13.75 gives 10 and 14, and outside -19.75 and -17.25 gives -20 and
    // -17, all whole degrees.
    const auto by_bounds = open_ok(test_support::ncgen(test_support::cdl_2d(inside), "classic", "inside.nc"));
    ASSERT_TRUE(by_bounds);
    EXPECT_EQ(by_bounds->description().registration, Registration::pixel);
    // Pixel registration does not move the origin to the pixel's edge at 10.0; x0 stays the centre
    // of the first node.
    EXPECT_EQ(by_bounds->description().x0, 10.25);

    CdlOptions stated;
    // A stated node_offset outranks the guess from the coordinates: the same nodes that were
    // pixels above become gridline nodes.
    stated.global_attributes = "  :node_offset = 0 ;";
    const auto gridline = open_ok(test_support::ncgen(test_support::cdl_2d(inside, {}, stated), "classic", "stated0.nc"));
    ASSERT_TRUE(gridline);
    EXPECT_EQ(gridline->description().registration, Registration::gridline);

    // The reverse case: the regional nodes start on whole degrees, and only the attribute makes
    // them pixels.
    stated.global_attributes = "  :node_offset = 1 ;";
    const auto pixel = open_ok(test_support::ncgen(test_support::cdl_2d(regional(), {}, stated), "classic", "stated1.nc"));
    ASSERT_TRUE(pixel);
    EXPECT_EQ(pixel->description().registration, Registration::pixel);
    EXPECT_EQ(pixel->description().x0, 10.0) << "the coordinates are the pixel centres";

    // Whole-degree nodes at an even spacing are also half a spacing inside
    // whole degrees, but not when the pixels would pass a pole.
    const NodeSet poles = test_support::sample_nodes(4, 3, 0, 2, -90, 90);
    // The latitudes are -90, 0 and 90. Half a spacing outside them is -135 and 135, whole degrees
    // too, but no pixel can reach there, so the nodes have to be gridline nodes.
    const auto at_poles = open_ok(test_support::ncgen(test_support::cdl_2d(poles), "classic", "poles.nc"));
    ASSERT_TRUE(at_poles);
    EXPECT_EQ(at_poles->description().registration, Registration::gridline);
}

// This older layout has no coordinate variables: the axes come from ranges, spacings and counts,
// and the heights form one long vector. The reader must nevertheless give the same nodes and the
// same description as for a 2-D variable.
TEST_F(NetcdfGrid, OneDimensionalLayoutGridlineAndPixel) {
    const NodeSet s = regional();
    const auto gridline =
        open_ok(test_support::ncgen(test_support::cdl_1d(s, float_packing, false, "_FillValue = -99999.f"), "classic", "one_d.nc"));
    ASSERT_TRUE(gridline);
    const RasterDescription& d = gridline->description();
    EXPECT_EQ(d.layout, "one-dimensional (x_range, y_range, z)");
    EXPECT_EQ(d.variable, "z");
    EXPECT_EQ(d.registration, Registration::gridline);
    // The vector begins with the northern row, so the reader has to turn the rows round to hand
    // them out from the south.
    EXPECT_EQ(d.latitude_order, LatitudeOrder::north_first);
    EXPECT_EQ(d.x0, 10.0);
    EXPECT_EQ(d.y0, -20.0);
    // This text names no real unit, yet the file is not refused as one in fathoms is; the
    // comparison of nodes below shows that the numbers are taken as they stand.
    EXPECT_EQ(d.units, "user_z_unit");
    test_support::expect_nodes(s, test_support::read_all(*gridline), "one-dimensional gridline");
    std::vector<float> w(2 * 3);
    // The window holds rows 3 and 4 and columns 4 to 6, three floats a row. Element 4 is therefore
    // the second column of the second row, node (5, 4).
    ASSERT_TRUE(gridline->read_rows(3, 5, 4, 7, w.data(), 3).ok());
    EXPECT_EQ(w[4], static_cast<float>(s.at(5, 4)));

    const auto pixel = open_ok(test_support::ncgen(test_support::cdl_1d(s, short_half, true, "_FillValue = -32768s"), "classic", "one_d_pixel.nc"));
    ASSERT_TRUE(pixel);
    EXPECT_EQ(pixel->description().registration, Registration::pixel);
    // The origin is again the centre of the first pixel, 10.0, and not its western edge a quarter
    // of a degree further west.
    EXPECT_EQ(pixel->description().x0, 10.0);
    EXPECT_EQ(pixel->description().dx, 0.5);
    EXPECT_EQ(pixel->description().y0, -20.0);
    test_support::expect_nodes(s, test_support::read_all(*pixel), "one-dimensional pixel");
}

TEST_F(NetcdfGrid, GlobalLongitudesGetTheExactSpacing) {
    // 0 .. 360 by 15 degrees with coordinates that drift by up to 0.5 %.
    NodeSet s = test_support::sample_nodes(25, 13, 0, 15, -90, 15);
    std::vector<double> lon = test_support::lon_of(s);
    // Every second longitude is moved east by 0.07 of 15 degrees, just under 0.5 % of the spacing,
    // which the reader has to accept as rounding in the file.
    for (std::size_t i = 0; i < lon.size(); ++i) lon[i] += (i % 2 ? 0.07 : 0.0);
    // The first and last longitude have to be exactly 360 degrees apart for the last column to
    // repeat the first.
    lon.back() = 360.0;
    const auto src = open_ok(test_support::ncgen(test_support::cdl_2d(s, {}, {}, lon, test_support::lat_of(s)), "classic", "global.nc"));
    ASSERT_TRUE(src);
    const RasterDescription& d = src->description();
    EXPECT_TRUE(d.global);
    EXPECT_TRUE(d.seam_repeated);
    // There are 25 columns but only 24 steps round the globe, because the seam is stored twice.
    // The spacing is computed from that count and not from two neighbouring coordinates, which
    // would give 15.07 or 14.93.
    EXPECT_EQ(d.dx, 360.0 / 24.0);
    EXPECT_EQ(d.longitude_convention, LongitudeConvention::positive_360);
}

// Files that cannot serve as a grid, and why.
struct Refusal {
    const char* name;
    const char* kind;
    const char* cdl;
    // A part of the expected message, long enough to show that the file was refused for this fault
    // and not for some other one.
    const char* reason;
};

class NetcdfRefusals : public NetcdfGrid, public ::testing::WithParamInterface<Refusal> {};

TEST_P(NetcdfRefusals, NameTheFileAndTheReason) {
    const Refusal& r = GetParam();
    const std::string file = test_support::ncgen(r.cdl, r.kind, std::string(r.name) + ".nc");
    const std::string error = refused(file);
    // rfind with position 0 can only match at the start, so this checks that the message begins
    // with the file name and the usual wording.
    EXPECT_EQ(error.rfind("Grid file " + file + " cannot be used: ", 0), 0u) << error;
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
}

// Adjacent string literals are joined by the compiler, so a case can put its own declarations
// after this head. The head ends inside the variables section, and lon and lat are complete by
// then.
#define GRID_HEAD                                                                                               \
    "netcdf g {\ndimensions: lon = 3 ; lat = 2 ;\nvariables:\n double lon(lon) ; lon:units = \"degrees_east\" ;\n" \
    " double lat(lat) ; lat:units = \"degrees_north\" ;\n"
// Opens the data section with the coordinates only. The case has to add the values of z and the
// closing brace.
#define GRID_DATA "data:\n lon = 0, 1, 2 ; lat = 0, 1 ;\n"

// The faults are small on purpose. In irregular, 2.1 is off by a tenth of the spacing, far above
// the 0.5 % accepted elsewhere. In spacing_disagrees the range 0 to 2 with three nodes gives 1,
// not the stated 1.5. In xysize_wrong five values face 3 x 2 = 6 nodes, and
// too_many_missing_values has one value above the limit of 16.
INSTANTIATE_TEST_SUITE_P(
    BadFiles, NetcdfRefusals,
    ::testing::Values(
        Refusal{"no_grid", "classic",
                "netcdf g {\ndimensions: t = 3 ;\nvariables:\n float v(t) ;\ndata:\n v = 1, 2, 3 ;\n}\n",
                "no 2-D variable whose dimensions have longitude and latitude coordinate variables"},
        Refusal{"no_coordinates", "classic",
                "netcdf g {\ndimensions: a = 3 ; b = 2 ;\nvariables:\n float z(b, a) ;\ndata:\n z = 1,2,3,4,5,6 ;\n}\n",
                "no 2-D variable"},
        Refusal{"irregular", "classic",
                "netcdf g {\ndimensions: lon = 4 ; lat = 2 ;\nvariables:\n double lon(lon) ; lon:units = \"degrees_east\" ;\n"
                " double lat(lat) ; lat:units = \"degrees_north\" ;\n float z(lat, lon) ;\n"
                "data:\n lon = 0, 1, 2.1, 3 ; lat = 0, 1 ;\n z = 1,2,3,4,5,6,7,8 ;\n}\n",
                "longitude coordinate lon is irregular"},
        Refusal{"one_node", "classic",
                "netcdf g {\ndimensions: lon = 3 ; lat = 1 ;\nvariables:\n double lon(lon) ; lon:units = \"degrees_east\" ;\n"
                " double lat(lat) ; lat:units = \"degrees_north\" ;\n float z(lat, lon) ;\n"
                "data:\n lon = 0, 1, 2 ; lat = 0 ;\n z = 1,2,3 ;\n}\n",
                "at least two a side"},
        Refusal{"east_to_west", "classic",
                "netcdf g {\ndimensions: lon = 3 ; lat = 2 ;\nvariables:\n double lon(lon) ; lon:units = \"degrees_east\" ;\n"
                " double lat(lat) ; lat:units = \"degrees_north\" ;\n float z(lat, lon) ;\n"
                "data:\n lon = 2, 1, 0 ; lat = 0, 1 ;\n z = 1,2,3,4,5,6 ;\n}\n",
                "runs from east to west"},
        Refusal{"projected", "classic",
                "netcdf g {\ndimensions: x = 3 ; y = 2 ;\nvariables:\n double x(x) ; x:units = \"m\" ;\n"
                " double y(y) ; y:units = \"m\" ;\n float z(y, x) ;\n"
                "data:\n x = 500000, 501000, 502000 ; y = 0, 1000 ;\n z = 1,2,3,4,5,6 ;\n}\n",
                "not in geographic coordinates"},
        Refusal{"beyond_poles", "classic",
                "netcdf g {\ndimensions: lon = 3 ; lat = 2 ;\nvariables:\n double lon(lon) ;\n double lat(lat) ;\n"
                " float z(lat, lon) ;\ndata:\n lon = 0, 1, 2 ; lat = 80, 100 ;\n z = 1,2,3,4,5,6 ;\n}\n",
                "beyond the poles"},
        Refusal{"strings", "nc4", GRID_HEAD " string z(lat, lon) ;\n" GRID_DATA " z = \"a\",\"b\",\"c\",\"d\",\"e\",\"f\" ;\n}\n",
                "holds string values"},
        Refusal{"text", "classic", GRID_HEAD " char z(lat, lon) ;\n" GRID_DATA " z = \"abcdef\" ;\n}\n",
                "holds char values"},
        Refusal{"scale_is_text", "classic",
                GRID_HEAD " short z(lat, lon) ; z:scale_factor = \"half\" ;\n" GRID_DATA " z = 1,2,3,4,5,6 ;\n}\n",
                "attribute scale_factor of variable z is not a number"},
        Refusal{"zero_scale", "classic",
                GRID_HEAD " short z(lat, lon) ; z:scale_factor = 0. ;\n" GRID_DATA " z = 1,2,3,4,5,6 ;\n}\n",
                "scale_factor of variable z is zero"},
        Refusal{"units_not_text", "classic",
                GRID_HEAD " float z(lat, lon) ; z:units = 3 ;\n" GRID_DATA " z = 1,2,3,4,5,6 ;\n}\n",
                "attribute units of variable z is not text"},
        Refusal{"node_offset_2", "classic",
                GRID_HEAD " float z(lat, lon) ;\n :node_offset = 2 ;\n" GRID_DATA " z = 1,2,3,4,5,6 ;\n}\n",
                "node_offset is neither 0"},
        Refusal{"huge_dimension", "nc4",
                "netcdf g {\ndimensions: lon = 3000000000 ; lat = 2 ;\nvariables:\n double lon(lon) ;"
                " lon:units = \"degrees_east\" ;\n double lat(lat) ; lat:units = \"degrees_north\" ;\n"
                " float z(lat, lon) ;\n}\n",
                "larger than a grid axis may be"},
        Refusal{"spacing_disagrees", "classic",
                "netcdf g {\ndimensions: side = 2 ; xysize = 6 ;\nvariables:\n double x_range(side) ;\n"
                " double y_range(side) ;\n double z_range(side) ;\n double spacing(side) ;\n int dimension(side) ;\n"
                " float z(xysize) ;\ndata:\n x_range = 0, 2 ; y_range = 0, 1 ; z_range = 1, 6 ;\n"
                " spacing = 1.5, 1 ; dimension = 3, 2 ;\n z = 1,2,3,4,5,6 ;\n}\n",
                "spacing disagrees"},
        Refusal{"xysize_wrong", "classic",
                "netcdf g {\ndimensions: side = 2 ; xysize = 5 ;\nvariables:\n double x_range(side) ;\n"
                " double y_range(side) ;\n double z_range(side) ;\n double spacing(side) ;\n int dimension(side) ;\n"
                " float z(xysize) ;\ndata:\n x_range = 0, 2 ; y_range = 0, 1 ; z_range = 1, 6 ;\n"
                " spacing = 1, 1 ; dimension = 3, 2 ;\n z = 1,2,3,4,5 ;\n}\n",
                "holds 5 values, not 3 x 2"},
        Refusal{"constant_longitudes", "classic",
                "netcdf g {\ndimensions: lon = 3 ; lat = 2 ;\nvariables:\n double lon(lon) ; lon:units = \"degrees_east\" ;\n"
                " double lat(lat) ; lat:units = \"degrees_north\" ;\n float z(lat, lon) ;\n"
                "data:\n lon = 1, 1, 1 ; lat = 0, 1 ;\n z = 1,2,3,4,5,6 ;\n}\n",
                "longitude coordinate lon does not advance: its first and last values are 1.000000 and 1.000000"},
        Refusal{"offset_not_finite", "classic",
                GRID_HEAD " short z(lat, lon) ; z:add_offset = NaN ;\n" GRID_DATA " z = 1,2,3,4,5,6 ;\n}\n",
                "the add_offset of variable z is not finite"},
        Refusal{"too_many_missing_values", "classic",
                GRID_HEAD " float z(lat, lon) ; z:missing_value = 1.f,2.f,3.f,4.f,5.f,6.f,7.f,8.f,9.f,10.f,11.f,12.f,"
                "13.f,14.f,15.f,16.f,17.f ;\n" GRID_DATA " z = 1,2,3,4,5,6 ;\n}\n",
                "attribute missing_value of variable z holds 17 values, not 1 to 16"},
        Refusal{"uncertain_units", "classic",
                GRID_HEAD " float z(lat, lon) ; z:units = \"fathom\" ;\n" GRID_DATA " z = 1,2,3,4,5,6 ;\n}\n",
                "heights in units \"fathom\", which cannot be converted to metres with certainty"},
        Refusal{"positive_sideways", "classic",
                GRID_HEAD " float z(lat, lon) ; z:positive = \"sideways\" ;\n" GRID_DATA " z = 1,2,3,4,5,6 ;\n}\n",
                "heights with positive = \"sideways\", neither up nor down"},
        Refusal{"lunar_radius", "classic",
                GRID_HEAD " float z(lat, lon) ; z:grid_mapping = \"crs\" ;\n int crs ; crs:semi_major_axis = 1737400. ;\n"
                GRID_DATA " z = 1,2,3,4,5,6 ;\n}\n",
                "has a radius or semi-major axis of 1737400 m"},
        Refusal{"fractional_dimension", "classic",
                "netcdf g {\ndimensions: side = 2 ; xysize = 6 ;\nvariables:\n double x_range(side) ;\n"
                " double y_range(side) ;\n double z_range(side) ;\n double spacing(side) ;\n double dimension(side) ;\n"
                " float z(xysize) ;\ndata:\n x_range = 0, 2 ; y_range = 0, 1 ; z_range = 1, 6 ;\n"
                " spacing = 1, 1 ; dimension = 2.5, 2 ;\n z = 1,2,3,4,5,6 ;\n}\n",
                "its dimension variable gives 2.500000 nodes for an axis"},
        Refusal{"ranges_reversed", "classic",
                "netcdf g {\ndimensions: side = 2 ; xysize = 6 ;\nvariables:\n double x_range(side) ;\n"
                " double y_range(side) ;\n double z_range(side) ;\n double spacing(side) ;\n int dimension(side) ;\n"
                " float z(xysize) ;\ndata:\n x_range = 2, 0 ; y_range = 0, 1 ; z_range = 1, 6 ;\n"
                " spacing = 1, 1 ; dimension = 3, 2 ;\n z = 1,2,3,4,5,6 ;\n}\n",
                "its x_range or y_range does not advance"},
        Refusal{"range_not_finite", "classic",
                "netcdf g {\ndimensions: side = 2 ; xysize = 6 ;\nvariables:\n double x_range(side) ;\n"
                " double y_range(side) ;\n double z_range(side) ;\n double spacing(side) ;\n int dimension(side) ;\n"
                " float z(xysize) ;\ndata:\n x_range = 0, NaN ; y_range = 0, 1 ; z_range = 1, 6 ;\n"
                " spacing = 1, 1 ; dimension = 3, 2 ;\n z = 1,2,3,4,5,6 ;\n}\n",
                "variable x_range holds a value that is not a finite number"},
        Refusal{"range_of_three", "classic",
                "netcdf g {\ndimensions: side = 2 ; three = 3 ; xysize = 6 ;\nvariables:\n double x_range(three) ;\n"
                " double y_range(side) ;\n double z_range(side) ;\n double spacing(side) ;\n int dimension(side) ;\n"
                " float z(xysize) ;\ndata:\n x_range = 0, 1, 2 ; y_range = 0, 1 ; z_range = 1, 6 ;\n"
                " spacing = 1, 1 ; dimension = 3, 2 ;\n z = 1,2,3,4,5,6 ;\n}\n",
                "variable x_range holds 3 values, not 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetcdfGrid, MissingFileGetsTheOpeningMessage) {
    const std::string missing = test_support::temp_path("missing.nc");
    // The text after the name is the system's own for a file that does not exist, so the user
    // reads the cause and not a netCDF error code.
    EXPECT_EQ(refused(missing), std::string(grid_message::opening) + missing + ": No such file or directory");
}

// A classic file cut short: libnetcdf would give zeros for the missing values.
TEST_F(NetcdfGrid, TruncatedClassicFilesAndOverlongHeadersAreRefused) {
    // The entry records is not a kind ncgen knows: it stands for a classic file with latitude as
    // the record dimension, whose rows are stored as records, and is translated two lines further
    // down.
    for (const char* kind : {"classic", "64-bit offset", "cdf5", "records"}) {
        CdlOptions o;
        o.record_latitude = std::string(kind) == "records";
        const std::string file = test_support::ncgen(test_support::cdl_2d(regional(), {}, o), o.record_latitude ? "classic" : kind, "whole.nc");
        const auto size = std::filesystem::file_size(file);
        // The first two cuts take away 4 and 60 bytes at the end, and the last leaves only 40
        // bytes, which ends inside the header. The cuts have to go from long to short, for the
        // reason given where the size is restored.
        for (std::uintmax_t cut : {size - 4, size - 60, std::uintmax_t{40}}) {
            std::filesystem::resize_file(file, cut);
            const std::string error = refused(file);
            EXPECT_NE(error.find(file), std::string::npos) << kind << " " << cut << ": " << error;
            // Either wording will do, because the place of the cut decides whether the header or
            // the values are found to be short.
            EXPECT_TRUE(error.find("truncated") != std::string::npos || error.find("header") != std::string::npos)
                << kind << " " << cut << ": " << error;
            // Growing the file fills the end with zeros and does not bring the old bytes back.
            // Since the next cut is always shorter, it removes those zeros again, and what is left
            // is a true beginning of the original file.
            std::filesystem::resize_file(file, size);
        }
    }
    // A header whose first dimension name claims almost 4 GB: refused
    // before libnetcdf would allocate the name.
    const std::string file = test_support::ncgen(test_support::cdl_2d(regional()), "classic", "long_name.nc");
    std::vector<char> bytes = test_support::read_file(file);
    // Byte 16 is the highest byte of the big-endian length of the first dimension's name, after
    // the signature, the record count, the list tag and the list length of four bytes each. With
    // 0xED there the length is at least 3976200192.
    bytes[16] = static_cast<char>(0xED);
    test_support::write_file(file, bytes);
    EXPECT_NE(refused(file).find("ends inside its header"), std::string::npos);
}

// Damaged netCDF-4 (HDF5) files: a few fixed cases, no fuzzing of HDF5.
TEST_F(NetcdfGrid, DamagedNetcdf4FilesAreRefusedOrFailToReadWithAMessage) {
    CdlOptions o;
    // Chunks of 5 x 7 divide the 50 x 70 nodes into 100 compressed pieces, enough for the search
    // below to find five of them to damage.
    o.var_attributes = "_DeflateLevel = 9 ; _ChunkSizes = 5, 7";
    const NodeSet big = test_support::sample_nodes(70, 50, 0, 0.1, 0, 0.1);
    const std::string file = test_support::ncgen(test_support::cdl_2d(big, short_half, o), "nc4", "deflate.nc");
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Guards the offsets used below: the cut 100 bytes before the end and the damage in the first
    // 40 bytes need a file clearly longer than that.
    ASSERT_GT(bytes.size(), 2000u);
    // Opens the damaged copy and, if that succeeds, reads the whole grid. It returns the message
    // of whichever step failed and an empty string when neither did, so a case need not know at
    // which step its damage is noticed.
    auto damaged = [&](const std::string& name, std::vector<char> b) {
        const std::string path = test_support::temp_path(name);
        test_support::write_file(path, b);
        RasterOpening o2 = open_netcdf_grid(path);
        if (!o2.ok()) return o2.error();
        std::vector<float> v(static_cast<std::size_t>(70 * 50));
        const Status s = o2.value()->read_rows(0, 50, 0, 70, v.data(), 70);
        return s.ok() ? std::string() : s.message();
    };
    // Cut in the middle, cut near the end, the superblock overwritten.
    std::vector<char> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    std::vector<char> near_end(bytes.begin(), bytes.end() - 100);
    std::vector<char> superblock = bytes;
    // The first eight bytes are the HDF5 signature and stay as they are, so the file is still
    // recognised as HDF5 and the damage is met only behind it.
    for (int i = 8; i < 40; ++i) superblock[static_cast<std::size_t>(i)] = static_cast<char>(0xA5);
    for (const auto& [name, b] : {std::pair<std::string, std::vector<char>>{"cut.nc", cut},
                                  {"near_end.nc", near_end},
                                  {"superblock.nc", superblock}}) {
        const std::string error = damaged(name, b);
        // An empty message means that the damaged file was opened and read as if it were whole.
        EXPECT_FALSE(error.empty()) << name << " was read without complaint";
        EXPECT_NE(error.find(test_support::temp_path(name)), std::string::npos) << error;
    }
    // The compressed bytes of some chunks (zlib streams, 78 DA at level 9)
    // overwritten: the header is whole, reading the nodes fails.
    std::vector<char> chunks = bytes;
    int streams = 0;
    // The margin of 40 bytes keeps the overwriting below within the vector, as it reaches at most
    // 29 bytes past i.
    for (std::size_t i = 0; i + 40 < chunks.size() && streams < 5; ++i)
        if (static_cast<unsigned char>(chunks[i]) == 0x78 && static_cast<unsigned char>(chunks[i + 1]) == 0xDA) {
            // The two bytes that mark the stream are kept and the next 28 inverted. Inverting
            // changes each byte for certain, which writing a fixed value would not.
            for (std::size_t k = i + 2; k < i + 30; ++k) chunks[k] = static_cast<char>(0xFF ^ chunks[k]);
            ++streams;
            // Goes on behind the damaged bytes, so a chance match within them is not counted as
            // another stream.
            i += 30;
        }
    // Without this a file with fewer matches would be damaged less than intended, and the test
    // could pass or fail for the wrong reason.
    ASSERT_EQ(streams, 5);
    const std::string error = damaged("chunks.nc", chunks);
    // The wording is that of a failed read and not the "cannot be used" of a refused opening,
    // which shows that the metadata was still good and the error came from the nodes.
    EXPECT_NE(error.find("Error by reading grid " + test_support::temp_path("chunks.nc")), std::string::npos) << error;
}

TEST_F(NetcdfGrid, ConcurrentReadsOfSeveralFilesGiveTheSameNodes) {
    const NodeSet s = test_support::sample_nodes(40, 30, 0, 0.25, 0, 0.25);
    CdlOptions o;
    o.var_attributes = "_FillValue = -32768s ; _DeflateLevel = 3 ; _ChunkSizes = 8, 8";
    const std::string nc4 = test_support::ncgen(test_support::cdl_2d(s, short_half, o), "nc4", "a.nc");
    o.var_attributes = "_FillValue = -99999.f";
    const std::string classic = test_support::ncgen(test_support::cdl_2d(s, {}, o), "classic", "b.nc");
    std::vector<std::unique_ptr<RasterSource>> sources;
    // One source for netCDF-4 with compressed chunks and one for a classic file, so that the
    // threads use both ways of reading at the same time.
    sources.push_back(open_ok(nc4));
    sources.push_back(open_ok(classic));
    ASSERT_TRUE(sources[0] && sources[1]);
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed; the main thread reads the
    // counts only after the joins.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Even threads take the first source and odd ones the second, so four threads at a
            // time call read_rows on the same object.
            RasterSource& src = *sources[static_cast<std::size_t>(t % 2)];
            for (int round = 0; round < 20; ++round)
                for (int r0 = 0; r0 < 30; r0 += 3) {
                    std::vector<float> w(3 * 40);
                    // A failed read counts as one mismatch and its buffer is not compared. The
                    // threads only count, and the main thread reports the sums.
                    if (!src.read_rows(r0, r0 + 3, 0, 40, w.data(), 40).ok()) {
                        ++mismatches[static_cast<std::size_t>(t)];
                        continue;
                    }
                    for (int i = 0; i < 3; ++i)
                        for (int c = 0; c < 40; ++c) {
                            const double z = s.at(c, r0 + i);
                            if (w[static_cast<std::size_t>(i * 40 + c)] != (std::isnan(z) ? blank_marker : static_cast<float>(z)))
                                ++mismatches[static_cast<std::size_t>(t)];
                        }
                }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

// Whole-grid loads in windows of whole chunks (4 x 6 here), many windows
// when the window size is small, into columns of any alignment and into the
// grid store's own columns (64-byte aligned, written a line at a time):
// every node lands in its column.
TEST_F(NetcdfGrid, LoadColumnsFillsColumnsSouthFirst) {
    // Neither side is a multiple of the chunk: 75 rows are 18 chunks of 4 and 3 rows more, 37
    // columns are 6 chunks of 6 and one more. The load therefore has to deal with partial chunks
    // on both axes.
    const NodeSet s = test_support::sample_nodes(37, 75, 0, 0.5, 0, 0.5);
    CdlOptions o;
    o.north_first = true;
    o.var_attributes = "_FillValue = -32768s ; _ChunkSizes = 4, 6";
    const auto src = open_ok(test_support::ncgen(test_support::cdl_2d(s, short_half, o), "nc4", "columns.nc"));
    ASSERT_TRUE(src);
    // The chunk size of the file is reported as the block size, which a load can use to keep its
    // windows to whole chunks.
    EXPECT_EQ(src->description().block_rows, 4);
    EXPECT_EQ(src->description().block_columns, 6);
    TGridImport store;
    // The size has to be set before prepare_storage, which lays out the columns from it.
    store.nx = 37;
    store.ny = 75;
    ASSERT_EQ(store.prepare_storage(true), TGridImport::Storage::in_memory);
    // Each column has one float more than its 75 nodes, so that it can begin at the second float
    // and still hold all of them.
    std::vector<std::vector<float>> plain(37, std::vector<float>(75 + 1));
    std::vector<float*> offset_columns;  // one float past the start: never 64-byte aligned with the store's
    for (auto& c : plain) offset_columns.push_back(c.data() + 1);
    // The casts give both tables of columns the same type, which the braced list needs to deduce
    // its element type.
    for (float* const* columns : {static_cast<float* const*>(store.values), static_cast<float* const*>(offset_columns.data())})
        for (std::int64_t window_nodes : {std::int64_t{1} << 22, std::int64_t{100}, std::int64_t{1}}) {
            // Both tables are used for three loads each. Without the reset a node that one load
            // leaves out would still hold the right value from the load before. Window sizes of
            // 4194304, 100 and 1 nodes cover the whole grid of 2775 nodes at once, a few chunks,
            // and less than one chunk of 24 nodes.
            for (int c = 0; c < 37; ++c) std::fill(columns[c], columns[c] + 75, -1.0f);
            ASSERT_TRUE(load_columns(*src, columns, window_nodes).ok());
            for (int c = 0; c < 37; ++c)
                for (int r = 0; r < 75; ++r) {
                    const double z = s.at(c, r);
                    ASSERT_EQ(columns[c][r], std::isnan(z) ? blank_marker : static_cast<float>(z))
                        << c << ", " << r << " in windows of " << window_nodes;
                }
        }
}

TEST_F(NetcdfGrid, ReadsFromMemory) {
    const NodeSet s = regional();
    CdlOptions o;
    o.var_attributes = "_FillValue = -99999.f";
    const std::string file = test_support::ncgen(test_support::cdl_2d(s, {}, o), "classic", "memory.nc");
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(has_netcdf_signature(bytes));
    // The name serves the messages here, as no file of that name is opened.
    RasterOpening opened = open_netcdf_grid_in_memory("memory grid", bytes);
    ASSERT_TRUE(opened.ok()) << opened.error();
    test_support::expect_nodes(s, test_support::read_all(*opened.value()), "in memory");
    // Takes away the last eight bytes. This comes after the last read through the first source, so
    // the test does not depend on whether that source keeps its own copy of the bytes.
    bytes.resize(bytes.size() - 8);
    RasterOpening cut = open_netcdf_grid_in_memory("memory grid", bytes);
    ASSERT_FALSE(cut.ok());
    EXPECT_NE(cut.error().find("memory grid"), std::string::npos);
}

// A classic file's fixed-size variable is read from the file directly and
// its bytes turned round as the values are converted; read from memory, the
// same file goes through libnetcdf.  Both must give the same nodes, bit for
// bit, whatever the type, packing, order and window.
struct DirectCase {
    const char* name;
    const char* kind;  // ncgen -k
    Packing packing;
    const char* var_attributes;
    bool north_first = false;
    bool transposed = false;
    // Selects the layout with ranges and one long vector. The row order, transposition and record
    // settings of the case are then not used.
    bool one_dimensional = false;
    bool record_latitude = false;  // a record variable: always read through libnetcdf
    bool as_made = true;           // the nodes are those of the node set (metres, its blank node blank)
};

class NetcdfDirectRead : public NetcdfGrid, public ::testing::WithParamInterface<DirectCase> {};

// Compares the bit patterns and not the values: 0.0 and -0.0 count as different, and equal NaNs as
// equal. It stops at the first difference, since one wrong conversion would otherwise report
// thousands of nodes.
void expect_same_bits(const std::vector<float>& direct, const std::vector<float>& library, const std::string& what) {
    ASSERT_EQ(direct.size(), library.size()) << what;
    for (std::size_t i = 0; i < direct.size(); ++i)
        if (std::bit_cast<std::uint32_t>(direct[i]) != std::bit_cast<std::uint32_t>(library[i])) {
            ADD_FAILURE() << what << ": value " << i << " is " << direct[i] << " read directly, " << library[i]
                          << " through libnetcdf";
            return;
        }
}

// The window rows [r0, r1) x columns [c0, c1) as rows, and as columns.
std::vector<float> window_rows(RasterSource& src, std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
    std::vector<float> v(static_cast<std::size_t>((r1 - r0) * (c1 - c0)));
    // The distance between rows is the width of the window, so the rows lie next to each other
    // without gaps and whole vectors can be compared.
    const Status s = src.read_rows(r0, r1, c0, c1, v.data(), c1 - c0);
    EXPECT_TRUE(s.ok()) << s.message();
    return v;
}

std::vector<float> window_columns(RasterSource& src, std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
    const std::int64_t h = r1 - r0;
    std::vector<float> v(static_cast<std::size_t>(h * (c1 - c0)));
    std::vector<float*> columns;
    // The columns lie one after another in a single vector. For rows 5 to 38 the height is 33, so
    // column 3 begins at 0, column 4 at 33, and the 18 columns fill 594 floats.
    for (std::int64_t c = c0; c < c1; ++c) columns.push_back(v.data() + (c - c0) * h);
    const Status s = src.read_columns(r0, r1, c0, c1, columns.data());
    EXPECT_TRUE(s.ok()) << s.message();
    return v;
}

// A whole load into columns that start on 64-byte lines (the vector path
// of the conversion), in windows of 16 full rows.
std::vector<float> loaded_columns(RasterSource& src) {
    const auto& d = src.description();
    // Rounds the column height up to a multiple of 16 floats, which is 64 bytes, so that all
    // columns are aligned once the first one is. A height of 48 stays 48, and 50 would become 64.
    const std::int64_t stride = (d.ny + 15) / 16 * 16;
    // The 16 extra floats leave room to move the start forward to the next 64-byte boundary, which
    // takes at most 15 steps.
    std::vector<float> store(static_cast<std::size_t>(d.nx * stride + 16));
    float* base = store.data();
    while (reinterpret_cast<std::uintptr_t>(base) % 64 != 0) ++base;
    std::vector<float*> columns;
    for (std::int64_t c = 0; c < d.nx; ++c) columns.push_back(base + c * stride);
    const Status s = load_columns(src, columns.data(), 16 * d.nx);
    EXPECT_TRUE(s.ok()) << s.message();
    std::vector<float> v;
    // Copies only the ny nodes of each column; the padding behind them is not part of the grid and
    // stays out of the comparison.
    for (float* column : columns) v.insert(v.end(), column, column + d.ny);
    return v;
}

TEST_P(NetcdfDirectRead, GivesTheNodesOfLibnetcdfBitForBit) {
    const DirectCase& k = GetParam();
    // 37 x 48 nodes: a load in windows of whole 16-row tiles from either
    // end, and windows that start and end inside tiles.
    const NodeSet s = test_support::sample_nodes(37, 48, 10.0, 0.5, -20.0, 0.5);
    std::string cdl;
    if (k.one_dimensional) {
        // The false asks for gridline registration, as in the test of this layout above.
        cdl = test_support::cdl_1d(s, k.packing, false, k.var_attributes);
    } else {
        CdlOptions o;
        o.var_attributes = k.var_attributes;
        o.north_first = k.north_first;
        o.transposed = k.transposed;
        o.record_latitude = k.record_latitude;
        cdl = test_support::cdl_2d(s, k.packing, o);
    }
    const std::string file = test_support::ncgen(cdl, k.kind, std::string(k.name) + ".nc");
    const auto direct = open_ok(file);
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The bytes get the name of the file they came from. Opening them from memory sends the same
    // content through libnetcdf, which makes it the reference for the direct read.
    RasterOpening library = open_netcdf_grid_in_memory(file, bytes);
    ASSERT_TRUE(direct);
    ASSERT_TRUE(library.ok()) << library.error();
    RasterSource& lib = *library.value();

    expect_same_bits(test_support::read_all(*direct), test_support::read_all(lib), "all rows");
    expect_same_bits(window_rows(*direct, 5, 33, 3, 21), window_rows(lib, 5, 33, 3, 21), "a window as rows");
    // Rows 5 to 37 begin inside the first tile of 16 rows, cover the second and end inside the
    // third, so the conversion has to deal with partial tiles at both ends.
    expect_same_bits(window_columns(*direct, 5, 38, 3, 21), window_columns(lib, 5, 38, 3, 21), "a window as columns");
    expect_same_bits(loaded_columns(*direct), loaded_columns(lib), "a load into columns");
    // Not only equal to each other: the nodes the file was made from.
    if (k.as_made) test_support::expect_nodes(s, test_support::read_all(*direct), k.name);

    // A record variable goes through libnetcdf from the file as well, so the check of the direct
    // read's own message does not apply to it.
    if (k.record_latitude) return;
    // Shrunk after it was opened: the direct read finds the end of the file
    // and says so, where libnetcdf would give zeros.
    std::filesystem::resize_file(file, bytes.size() - 4);
    std::vector<float> all(static_cast<std::size_t>(s.nx * s.ny));
    // The checks at the opening were passed while the file was whole, so the lost four bytes can
    // only be noticed by the read itself.
    const Status cut = direct->read_rows(0, s.ny, 0, s.nx, all.data(), s.nx);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.message(), "Error by reading grid " + file + ": the file ends before the node values");
    // All pointers start at the beginning of the buffer, and the loop below moves pointer c on by
    // c columns of ny floats.
    std::vector<float*> columns(static_cast<std::size_t>(s.nx), all.data());
    for (std::int64_t c = 0; c < s.nx; ++c) columns[static_cast<std::size_t>(c)] += c * s.ny;
    EXPECT_FALSE(load_columns(*direct, columns.data(), 16 * s.nx).ok());
    // This source reads from the bytes taken before the file was cut. Its success shows that the
    // failure above comes from the file and not from the window size or the column pointers.
    EXPECT_TRUE(load_columns(lib, columns.data(), 16 * s.nx).ok()) << "the copy in memory is whole";
}

const Packing byte_tens{"byte", 10, 0, true, -128};

// The last flag is false where the file does not give back the node set itself. Without a fill
// attribute the stored -99999 is an ordinary height, and with units in feet the stored numbers are
// scaled by 0.3048. Those cases are only compared with libnetcdf.
INSTANTIATE_TEST_SUITE_P(
    Types, NetcdfDirectRead,
    ::testing::Values(
        DirectCase{"direct_float_fill", "classic", float_packing, "_FillValue = -99999.f"},
        DirectCase{"direct_float_plain_north", "classic", float_packing, "", true, false, false, false, false},
        DirectCase{"direct_float_feet", "64-bit offset", float_packing, "units = \"ft\" ; _FillValue = -99999.f", false,
                   false, false, false, false},
        DirectCase{"direct_double_missing", "64-bit offset", double_packing, "missing_value = -99999.", true},
        DirectCase{"direct_short_packed_north", "classic", short_half, "_FillValue = -32768s", true},
        DirectCase{"direct_int_offset", "64-bit offset", int_offset, "missing_value = -2147483647"},
        DirectCase{"direct_byte_packed", "classic", byte_tens, "_FillValue = -128b", true, false, false, false, false},
        DirectCase{"direct_cdf5_float_transposed", "cdf5", float_packing, "_FillValue = -99999.f", false, true},
        DirectCase{"direct_short_transposed_north", "classic", short_half, "_FillValue = -32768s", true, true},
        DirectCase{"direct_one_dimensional_short", "classic", short_half, "_FillValue = -32768s", false, false, true},
        DirectCase{"library_records", "classic", short_half, "_FillValue = -32768s", true, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The real relief grids of ferret-datasets.
struct Etopo {
    const char* file;
    std::int64_t nx, ny;
    // Centres of the first node and the spacings. Values with an endless decimal form are given to
    // seven places, so they need a tolerance in the comparison.
    double x0, dx, y0, dy;
    Registration registration;
    bool seam_repeated;
};

// Does not derive from NetcdfGrid, because the files are already installed and the tests can run
// where ncgen is not.
class RealEtopo : public ::testing::TestWithParam<Etopo> {};

TEST_P(RealEtopo, IsDescribedAsTheGlobeAndReadInPlace) {
    const Etopo& e = GetParam();
    const std::string path = std::string("/usr/share/ferret-vis/data/") + e.file;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " missing (Debian package ferret-datasets)";
    RasterOpening o = open_netcdf_grid(path);
    ASSERT_TRUE(o.ok()) << o.error();
    const RasterDescription& d = o.value()->description();
    EXPECT_EQ(d.variable, "ROSE");
    EXPECT_EQ(d.nx, e.nx);
    EXPECT_EQ(d.ny, e.ny);
    EXPECT_NEAR(d.x0, e.x0, 1e-9);
    // The spacing is compared exactly because the reader derives it from the number of steps round
    // the globe, not from the rounded coordinates in the file.
    EXPECT_EQ(d.dx, e.dx) << "a global axis has the exact spacing 360/n";
    // The table's -89.8333333 is about 3e-8 away from the exact value, well within this tolerance.
    EXPECT_NEAR(d.y0, e.y0, 1e-6);
    EXPECT_NEAR(d.dy, e.dy, 1e-6);
    EXPECT_EQ(d.registration, e.registration);
    EXPECT_TRUE(d.global);
    EXPECT_EQ(d.seam_repeated, e.seam_repeated);
    EXPECT_EQ(d.unit_factor, 1.0);
    // Nodes against libnetcdf's own read at the file's indices (rows of
    // these files run from the south).
    ASSERT_EQ(d.latitude_order, LatitudeOrder::south_first);
    int ncid, varid;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, "ROSE", &varid), NC_NOERR);
    // The first row, one at a third of the height and the last: rows 0, 60 and 179 for a grid of
    // 180.
    for (std::int64_t r : {std::int64_t{0}, e.ny / 3, e.ny - 1}) {
        std::vector<float> row(static_cast<std::size_t>(d.nx));
        ASSERT_TRUE(o.value()->read_rows(r, r + 1, 0, d.nx, row.data(), d.nx).ok());
        for (std::int64_t c : {std::int64_t{0}, e.nx / 2, e.nx - 1}) {
            // Latitude comes first in the index, as the variable is stored by rows.
            const std::size_t at[2] = {static_cast<std::size_t>(r), static_cast<std::size_t>(c)};
            float v;
            // libnetcdf converts the type but applies no scale, offset or fill value, so this is
            // the stored number. It can be compared with the reader's value directly because the
            // heights are already in metres.
            ASSERT_EQ(nc_get_var1_float(ncid, varid, at, &v), NC_NOERR);
            EXPECT_EQ(row[static_cast<std::size_t>(c)], v) << e.file << " " << c << ", " << r;
        }
    }
    nc_close(ncid);
}

// In etopo20, 1081 nodes make 1080 steps, so the last column repeats the first and seam_repeated
// is true. The 360 nodes of etopo60 are 360 steps, since the step from the last node back to the
// first counts as well.
INSTANTIATE_TEST_SUITE_P(
    FerretDatasets, RealEtopo,
    ::testing::Values(Etopo{"etopo60.cdf", 360, 180, 20.5, 1.0, -89.5, 1.0, Registration::pixel, false},
                      Etopo{"etopo120.cdf", 180, 90, 21.0, 2.0, -89.0, 2.0, Registration::pixel, false},
                      Etopo{"etopo20.cdf", 1081, 540, 20.1666667, 360.0 / 1080.0, -89.8333333, 1.0 / 3.0,
                            Registration::pixel, true},
                      // x drifts by 12" from the 5' lattice: 0 .. 359.92 in 4320 steps.
                      Etopo{"etopo5.cdf", 4320, 2161, 0.0, 360.0 / 4320.0, -90.0, 1.0 / 12.0, Registration::gridline,
                            false}),
    [](const auto& info) {
        std::string n = info.param.file;
        // Cuts the name at the dot, which googletest does not allow in a test name: etopo60.cdf
        // becomes etopo60.
        return n.substr(0, n.find('.'));
    });

}  // namespace
}  // namespace crustdens

namespace crustdens {
namespace {

// A netCDF-4 file whose HDF5 global heap is corrupt crashes HDF5 while
// libnetcdf reads a variable's metadata: the load refuses it with that
// reason, and the program goes on.
TEST(DamagedNetcdf4, FileThatCrashesHdf5IsRefused) {
    // The file is looked for beside this source file, so the source tree has to be there when the
    // test runs. It is kept as data because ncgen writes only sound files.
    const std::string path =
        (std::filesystem::path(__FILE__).parent_path() / "data" / "hdf5_corrupt_heap.nc").string();
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    TGridImport grid;
    // Goes through the full load and not through open_netcdf_grid alone. That the next lines run
    // at all is part of the test: a crash that was not contained would end the whole test program
    // here.
    const GridLoad load = grid.load(path);
    EXPECT_FALSE(load.ok());
    EXPECT_NE(load.reason.find("the HDF5 library crashed reading its metadata"), std::string::npos) << load.reason;
    EXPECT_NE(load.reason.find(path), std::string::npos) << load.reason;
    // A refused load must not leave the grid marked as holding nodes, or a caller could go on to
    // use them.
    EXPECT_FALSE(grid.in_memory);
}

}  // namespace
}  // namespace crustdens
