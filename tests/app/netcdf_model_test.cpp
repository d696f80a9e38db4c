// The layered model in one netCDF file: its lattice recovered from the
// coordinates, its cells handed over as the text files' records, runs over
// it against runs over the text files and over finer and coarser lattices,
// missing cells, and the files it refuses.
#include <gtest/gtest.h>

#include <netcdf.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/crust1_model.hpp"
#include "app/layer_table.hpp"
#include "app/model_source.hpp"
#include "app/netcdf_model_source.hpp"
#include "app/netcdf_result.hpp"
#include "app/run.hpp"
#include "app/text_file_source.hpp"
#include "app/text_outputs.hpp"
#include "recording_sink.hpp"
#include "scratch_files.hpp"

namespace crustdens {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::RecordingSink;
using test_support::ScratchDir;
using test_support::write_file;

// Three parent steps lead from tests/app/netcdf_model_test.cpp to the root of the source tree,
// whose data folder holds the CRUST1.0 files. The path comes from __FILE__, so it is fixed when
// the test is compiled, and the source tree must still be there when it runs.
const fs::path model_folder = fs::path(__FILE__).parent_path().parent_path().parent_path() / "data";
const std::string model_bnds = (model_folder / crust1::boundary_file_name).string();
const std::string model_rho = (model_folder / crust1::density_file_name).string();

// Reads the two text files once, on the first call, and hands the same records to each later
// caller. The reference is const because the tests share them: a test that wants to change records
// copies them first, as crust1_file() and small_model() do.
const crust1::ModelRecords& crust1_records() {
    static const crust1::ModelRecords records = [] {
        crust1::Records read = crust1::read_records(model_bnds, model_rho);
        EXPECT_TRUE(read.records) << read.error.message;
        return std::move(*read.records);
    }();
    return *&records;
}

// The CRUST1.0 record of the cell centred at (lon, lat).
std::size_t crust1_index(double lon, double lat) {
    // The records run from the northernmost row southwards, 360 to a row, and eastwards from
    // -179.5 within it. For lon 20.5, lat 40.5: (89.5 - 40.5) * 360 + (20.5 + 179.5) = 17640 + 200
    // = 17840. Cell centres on half degrees are exact in binary, so the cast cuts nothing off; lon
    // must lie within -179.5 .. 179.5.
    return static_cast<std::size_t>((89.5 - lat) * 360 + (lon + 179.5));
}

// A model file as a test writes it: the lattice's cells in either latitude
// order, either longitude convention, float64 or float32 coordinates, and
// what a case changes.
struct ModelFile {
    CellLattice lattice = CellLattice::crust1();
    // boundaries[k] and densities[k] describe the same cell, and write_model takes its place from
    // the centre in boundaries[k]. The two may hold fewer cells than the lattice: a cell without a
    // record is written as NaN.
    std::vector<TCellBoundaries> boundaries;
    std::vector<TCellDensities> densities;
    bool north_first = false;
    // A global lattice stored from 0 to 360 degrees.
    bool from_zero = false;
    nc_type coordinate_type = NC_DOUBLE;
    // Looked up by variable name when the variable is defined. An empty string leaves the units
    // attribute out altogether, which is how a case gets a variable without units.
    std::map<std::string, std::string> units{{"lat", "degrees_north"},
                                             {"lon", "degrees_east"},
                                             {"top_water", "m"},
                                             {"bottom", "m"},
                                             {"density", "g cm-3"}};
    // Multiplies the stored densities only. The units text does not follow it, so a case that
    // wants a consistent file must also set units["density"], and one that wants a contradiction
    // leaves it alone.
    double density_factor = 1.0;  // 1000 for kg m-3
    std::string left_out;         // a variable not written
    // The length of the layer dimension. With records present it must not exceed layer_count,
    // because write_model reads that many entries of each record.
    std::size_t layers = layer_count;
    bool lat_2d = false;
    // The layer coordinate holds layer_1 .. layer_9 instead of the names.
    bool rename_layers = false;
    // A classic netCDF file, the layer names as a char array.
    bool classic = false;
    // Called after the records have been placed by the undisturbed lattice, so a case can bend the
    // axes without moving a cell's values or making its centre impossible to find.
    std::function<void(std::vector<double>& lat, std::vector<double>& lon)> edit_coordinates;
    // Extra attributes of the variables, as numbers.
    std::map<std::string, std::map<std::string, double>> number_attributes;
    // Values written into the file's arrays (file order) after the records.
    std::function<void(std::vector<double>& top, std::vector<double>& bottom, std::vector<double>& density)>
        edit_values;
};

// Turns a netCDF status into a fatal failure with the library's own text. ASSERT_EQ needs a
// function returning void, and it leaves only this function: the caller carries on with its next
// line.
void check(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

// Builds all arrays in memory in the order the file will have, lets the case edit them, then
// defines the variables and writes them. It returns void because it uses ASSERT_TRUE itself.
void write_model(const std::string& path, const ModelFile& m) {
    const CellLattice& lattice = m.lattice;
    const std::size_t rows = static_cast<std::size_t>(lattice.rows);
    const std::size_t columns = static_cast<std::size_t>(lattice.columns);
    const std::size_t n = rows * columns;
    // Rotates the columns by half the globe. With 360 columns from -179.5 the shift is 180: file
    // column 0 takes lattice column 180, at 0.5, and file column 180 takes lattice column 0, whose
    // -179.5 becomes 180.5 below. The longitudes thus rise without a break from 0.5 to 359.5.
    const std::size_t shift = m.from_zero ? columns / 2 : 0;
    std::vector<double> lat(rows), lon(columns);
    for (std::size_t r = 0; r < rows; ++r) {
        // Lattice rows count from the south, so a north-first file takes them from the last one
        // down.
        lat[r] = lattice.lat_of_row(static_cast<int>(m.north_first ? rows - 1 - r : r));
    }
    for (std::size_t c = 0; c < columns; ++c) {
        lon[c] = lattice.lon_of_column(static_cast<int>((c + shift) % columns));
        if (m.from_zero && lon[c] < 0) lon[c] += 360.0;
    }
    // Rounds to what a float32 variable can hold before the case's edits see the values. Centres
    // on half degrees are exact in float32, so for CRUST1.0 this loses nothing and the lattice can
    // still be compared bit for bit.
    if (m.coordinate_type == NC_FLOAT) {
        for (double& v : lat) v = static_cast<float>(v);
        for (double& v : lon) v = static_cast<float>(v);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Everything starts as NaN, so each cell that no record fills is a missing cell in the file.
    std::vector<double> top(n, nan), bottom(m.layers * n, nan), density(m.layers * n, nan);
    for (std::size_t k = 0; k < m.boundaries.size(); ++k) {
        const TCellBoundaries& b = m.boundaries[k];
        // A record whose centre is not on the lattice ends the writing here. Cases that move the
        // lattice away from their records must therefore clear the records.
        const auto index = lattice.index_of(b.lon, b.lat);
        ASSERT_TRUE(index);
        const std::size_t r = *index / columns;
        const std::size_t c = *index % columns;
        const std::size_t fr = m.north_first ? rows - 1 - r : r;
        // The inverse of the rotation used for the longitudes: with 360 columns and a shift of
        // 180, lattice column 0 goes to file column 180. Adding columns before subtracting keeps
        // the unsigned value from wrapping below zero.
        const std::size_t fc = (c + columns - shift) % columns;
        const std::size_t i = fr * columns + fc;
        top[i] = b.top_water;
        for (std::size_t j = 0; j < m.layers; ++j) {
            // Layer j is a whole block of n cells, matching the dimension order (layer, lat, lon)
            // with the longitude running fastest.
            bottom[j * n + i] = b.bottom[j];
            density[j * n + i] = m.densities[k].density[j] * m.density_factor;
        }
    }
    if (m.edit_coordinates) m.edit_coordinates(lat, lon);
    // The edits come last and see the file's order, not the lattice's, so an index in a case must
    // allow for north_first and from_zero.
    if (m.edit_values) m.edit_values(top, bottom, density);

    int ncid = -1;
    // NC_CLOBBER lets a test write the same name again for its next case. The string type used for
    // the layer names exists only in netCDF-4 files, so the classic file needs the character array
    // instead.
    check(nc_create(path.c_str(), m.classic ? NC_CLOBBER : NC_CLOBBER | NC_NETCDF4, &ncid));
    int layer_dim, lat_dim, lon_dim, name_dim;
    check(nc_def_dim(ncid, "layer", m.layers, &layer_dim));
    // The longest layer name, under_moho, fills all ten characters and leaves no room for a
    // terminating NUL; shorter names are padded with NULs.
    constexpr std::size_t name_length = 10;
    check(nc_def_dim(ncid, "name_length", name_length, &name_dim));
    check(nc_def_dim(ncid, "lat", rows, &lat_dim));
    check(nc_def_dim(ncid, "lon", columns, &lon_dim));
    std::map<std::string, int> ids;
    // Defines one variable with its attributes and remembers its id. A left-out variable gets no
    // id, and the put step below relies on that to skip its values too.
    const auto define = [&](const std::string& name, nc_type type, std::vector<int> dims) {
        if (name == m.left_out) return;
        int id = -1;
        check(nc_def_var(ncid, name.c_str(), type, static_cast<int>(dims.size()), dims.data(), &id));
        ids[name] = id;
        if (const auto u = m.units.find(name); u != m.units.end() && !u->second.empty())
            check(nc_put_att_text(ncid, id, "units", u->second.size(), u->second.c_str()));
        // The attributes are stored as doubles. A _FillValue must have the type of its variable,
        // so it can be given this way only to the NC_DOUBLE variables, and it has to be set before
        // any data are written.
        if (const auto a = m.number_attributes.find(name); a != m.number_attributes.end()) {
            for (const auto& [attribute, value] : a->second)
                check(nc_put_att_double(ncid, id, attribute.c_str(), NC_DOUBLE, 1, &value));
        }
    };
    if (m.classic) {
        define("layer", NC_CHAR, {layer_dim, name_dim});
    } else {
        define("layer", NC_STRING, {layer_dim});
    }
    if (m.lat_2d) {
        define("lat", m.coordinate_type, {lat_dim, lon_dim});
    } else {
        define("lat", m.coordinate_type, {lat_dim});
    }
    define("lon", m.coordinate_type, {lon_dim});
    define("top_water", NC_DOUBLE, {lat_dim, lon_dim});
    define("bottom", NC_DOUBLE, {layer_dim, lat_dim, lon_dim});
    define("density", NC_DOUBLE, {layer_dim, lat_dim, lon_dim});
    // A classic file accepts no data while it is in define mode, so all dimensions, variables and
    // attributes have to be complete before this call.
    check(nc_enddef(ncid));
    std::vector<const char*> names;
    std::vector<std::string> other_names;
    for (std::size_t j = 0; j < m.layers; ++j) other_names.push_back("layer_" + std::to_string(j + 1));
    // The pointers are taken only once other_names is complete: a growing vector moves its
    // strings, and a short string's characters move with it. The remainder keeps the index inside
    // the table whatever the layer count.
    for (std::size_t j = 0; j < m.layers; ++j)
        names.push_back(m.rename_layers ? other_names[j].c_str() : layer_table[j % layer_count].key.data());
    if (m.classic) {
        std::string characters(m.layers * name_length, '\0');
        // Each name overwrites as many NULs as it has characters, so the total length stays the
        // same. The second name, ice, takes positions 10 to 12 and leaves 13 to 19 as padding.
        for (std::size_t j = 0; j < m.layers; ++j) characters.replace(j * name_length, std::strlen(names[j]), names[j]);
        check(nc_put_var_text(ncid, ids["layer"], characters.data()));
    } else {
        check(nc_put_var_string(ncid, ids["layer"], names.data()));
    }
    const auto put = [&](const std::string& name, const std::vector<double>& values) {
        // Skips a variable that was never defined, so a left-out one does not turn into a write to
        // another variable's id.
        if (ids.count(name)) check(nc_put_var_double(ncid, ids[name], values.data()));
    };
    // The 2-D form of the latitudes repeats each row's latitude along all its columns; i / columns
    // is the row of cell i.
    std::vector<double> lat2(n);
    for (std::size_t i = 0; i < n; ++i) lat2[i] = lat[i / columns];
    put("lat", m.lat_2d ? lat2 : lat);
    put("lon", lon);
    put("top_water", top);
    put("bottom", bottom);
    put("density", density);
    // Closing completes the file on disk, and only after that do the tests open it through the
    // program's reader.
    check(nc_close(ncid));
}

// Copies the shared records, so each case can change its own file without touching those of the
// others.
ModelFile crust1_file() {
    ModelFile m;
    m.boundaries = crust1_records().boundaries;
    m.densities = crust1_records().densities;
    return m;
}

// Compares records as bit patterns instead of as numbers: 0.0 and -0.0 then count as different,
// and a NaN equals an identical NaN. The centre is taken from both records, so a mismatch between
// the two halves of a pair shows as well.
std::vector<std::uint64_t> bits(const TCellBoundaries& b, const TCellDensities& d) {
    std::vector<std::uint64_t> out{std::bit_cast<std::uint64_t>(b.lon), std::bit_cast<std::uint64_t>(b.lat),
                                   std::bit_cast<std::uint64_t>(b.top_water), std::bit_cast<std::uint64_t>(d.lon),
                                   std::bit_cast<std::uint64_t>(d.lat)};
    for (const double v : b.bottom) out.push_back(std::bit_cast<std::uint64_t>(v));
    for (const double v : d.density) out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
}

bool same_lattice(const CellLattice& a, const CellLattice& b) {
    // The four doubles must agree to the last bit, because an origin or step recovered from the
    // coordinates that is off by one rounding would shift the computed cell centres.
    return std::bit_cast<std::uint64_t>(a.lon0) == std::bit_cast<std::uint64_t>(b.lon0) &&
           std::bit_cast<std::uint64_t>(a.lat0) == std::bit_cast<std::uint64_t>(b.lat0) &&
           std::bit_cast<std::uint64_t>(a.step_lon) == std::bit_cast<std::uint64_t>(b.step_lon) &&
           std::bit_cast<std::uint64_t>(a.step_lat) == std::bit_cast<std::uint64_t>(b.step_lat) &&
           a.columns == b.columns && a.rows == b.rows;
}

class NetcdfModel : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir / name).string(); }

    ScratchDir scratch{"crustdens_netcdf_model"};
    // Refers to the path held by scratch, which is therefore declared first and constructed first.
    // GoogleTest builds a new fixture for each test, so tests do not see each other's files.
    const fs::path& dir = scratch.path();
};

// CRUST1.0 stored in any of the layouts the format allows comes out as the
// lattice CellLattice::crust1(), bit for bit, and hands over the records of
// the converted text files, in their order and with their doubles.
TEST_F(NetcdfModel, Crust1InEveryLayoutGivesTheTextFilesRecords) {
    struct Case {
        const char* name;
        bool north_first;
        bool from_zero;
        nc_type coordinates;
        double density_factor;
        // The default lets the netCDF-4 rows of the table leave this value out.
        bool classic = false;
    };
    const Case cases[] = {
        {"south-up, -180 .. 180, float64", false, false, NC_DOUBLE, 1.0},
        {"north-up, 0 .. 360, float64", true, true, NC_DOUBLE, 1.0},
        {"north-up, -180 .. 180, float32", true, false, NC_FLOAT, 1.0},
        {"south-up, 0 .. 360, float32, kg m-3", false, true, NC_FLOAT, 1000.0},
        {"classic netCDF, layer names as characters", false, false, NC_DOUBLE, 1.0, true},
    };
    const crust1::ModelRecords& expected = crust1_records();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFile m = crust1_file();
        m.north_first = c.north_first;
        m.from_zero = c.from_zero;
        m.coordinate_type = c.coordinates;
        m.density_factor = c.density_factor;
        m.classic = c.classic;
        // The unit goes with the factor, so the reader has to bring the stored values back to g
        // cm-3. The comparison below demands the original bits after that round trip.
        if (c.density_factor != 1.0) m.units["density"] = "kg m-3";
        write_model(path("model.nc"), m);
        SourceRequest request;
        request.model_path = path("model.nc");
        // Goes through the choice of a source by name, as a run would; the later tests call
        // make_netcdf_model directly.
        SourceMade made = make_source("netcdf", request);
        ASSERT_TRUE(made.source) << made.error;
        ModelSource& source = *made.source;
        EXPECT_TRUE(same_lattice(source.lattice(), CellLattice::crust1()));
        EXPECT_EQ(source.pair_total(), crust1::cells);
        // open() returns something that tests false when it succeeded.
        ASSERT_FALSE(source.open());
        std::size_t k = 0, differing = 0;
        while (!source.at_end()) {
            TCellBoundaries b;
            TCellDensities d;
            ASSERT_TRUE(source.next(b, d).parsed);
            // Stops before the expected records are indexed past their end, should the source hand
            // over too many.
            ASSERT_LT(k, crust1::cells);
            // The count rises only for a differing cell, and the message is added only for the
            // first one. Otherwise one systematic error would print a line for each of the 64800
            // cells.
            if (bits(b, d) != bits(expected.boundaries[k], expected.densities[k]) && differing++ == 0)
                ADD_FAILURE() << "cell " << k << " differs";
            ++k;
        }
        EXPECT_EQ(k, crust1::cells);
        EXPECT_EQ(differing, 0u);
        // Both are asked after the loop, since reaching the end alone does not show that the
        // source got there without an error.
        EXPECT_FALSE(source.read_error());
        EXPECT_FALSE(source.problem());
        source.close();
    }
}

// A Surfer text grid over 10..14 E, 40..42 N at 1/4 degree: a hill rising
// from -500 m in the west to 1500 m in the east.
std::string small_relief_grid() {
    std::ostringstream out;
    // The header gives columns and rows, the x range, the y range and the z range. At 1/4 degree,
    // 4 degrees of longitude need 4 / 0.25 + 1 = 17 nodes and 2 degrees of latitude need 9.
    out << "DSAA\n17 9\n10 14\n40 42\n-500 1500\n";
    for (int r = 0; r < 9; ++r) {
        // The heights climb 125 m a column, from -500 to -500 + 125 * 16 = 1500, matching the
        // header. All rows are alike, so the order of the rows does not affect the relief.
        for (int c = 0; c < 17; ++c) out << (-500 + 125 * c) << (c < 16 ? ' ' : '\n');
    }
    return out.str();
}

// The outcome of a run with the whole contents of its output files. volumes stays empty for a topo
// run.
struct RunFiles {
    RunResult result;
    std::string data, volumes;
};

// A run of `source` into out.dat and vol.dat of `dir`.
RunFiles run_into(const fs::path& dir, ModelSource& source, DensityType type, const std::string& grid,
                  const std::vector<CellSink*>& more = {}) {
    RunSettings settings;
    settings.output_path = (dir / "out.dat").string();
    settings.volume_path = (dir / "vol.dat").string();
    settings.density_type = type;
    // An empty grid path selects the model's own bottom of water as the upper boundary; any other
    // path selects the relief grid.
    settings.upper_boundary = grid.empty() ? UpperBoundary::bottom_water : UpperBoundary::relief_grid;
    settings.grid_path = grid;
    TextOutputs outputs(settings);
    std::vector<CellSink*> sinks = outputs.sinks();
    // The caller's sinks join the text outputs in the same run. They are passed as plain pointers,
    // so they must outlive this call.
    sinks.insert(sinks.end(), more.begin(), more.end());
    RecordingSink messages;
    double radius = 0;
    RunFiles files;
    files.result = run_calculation(settings, source, sinks, radius, messages, {});
    EXPECT_TRUE(files.result.completed) << (messages.messages.empty() ? "" : messages.messages.back());
    files.data = read_file(dir / "out.dat");
    // The volume file is read only for a crust run, so two topo runs compare equal on empty
    // strings.
    if (type == DensityType::crust) files.volumes = read_file(dir / "vol.dat");
    // Clears the fixed names for the next run in the same folder, so leftovers of one run cannot
    // be taken for the output of another. Removing a file that does not exist is no error for
    // fs::remove, so the topo case needs no branch.
    fs::remove(dir / "out.dat");
    fs::remove(dir / "vol.dat");
    return files;
}

// CRUST1.0 through the netCDF model writes the bytes of the run over its
// converted text files: both densities, over the model's bottom of water
// and over a small relief grid.
TEST_F(NetcdfModel, Crust1RunWritesTheTextFilesRunsBytes) {
    ModelFile m = crust1_file();
    m.north_first = true;  // stored otherwise than the cells are handed over
    write_model(path("crust1.nc"), m);
    write_file(dir / "relief.grd", small_relief_grid());
    // The conversion yields the two texts in memory; they are written out because TextFileSource
    // reads from files.
    const crust1::Conversion text = crust1::convert(model_bnds, model_rho);
    ASSERT_TRUE(text.texts);
    write_file(dir / "crust1.bnd", text.texts->boundaries);
    write_file(dir / "crust1.rho", text.texts->densities);
    for (const std::string& grid : {std::string(), path("relief.grd")}) {
        for (const DensityType type : {DensityType::topo, DensityType::crust}) {
            SCOPED_TRACE(grid + (type == DensityType::topo ? " topo" : " crust"));
            TextFileSource files(path("crust1.bnd"), path("crust1.rho"), '.');
            const RunFiles expected = run_into(dir, files, type, grid);
            // A source is made afresh for each run, as each run reads its model from the start.
            SourceMade made = make_netcdf_model(path("crust1.nc"));
            ASSERT_TRUE(made.source) << made.error;
            const RunFiles got = run_into(dir, *made.source, type, grid);
            // Two empty outputs would be equal too, so the run must first be shown to have written
            // something.
            EXPECT_GT(expected.result.cells_written, 0u);
            EXPECT_EQ(got.result.cells_written, expected.result.cells_written);
            EXPECT_EQ(got.result.pairs_read, crust1::cells);
            EXPECT_GT(got.data.size(), 100u);
            // The strings are compared inside EXPECT_TRUE so that a failure does not print two
            // whole output files.
            EXPECT_TRUE(got.data == expected.data);
            EXPECT_TRUE(got.volumes == expected.volumes);
            EXPECT_EQ(got.result.weighted_density, expected.result.weighted_density);
        }
    }
}

// Records every written cell's values, by its centre.
class CellValuesSink : public CellSink {
public:
    void begin(const RunDescription&) override {}
    // The key is the exact pair of doubles. Looking up a centre by arithmetic works in these tests
    // because their centres are multiples of 1/4 degree, which binary doubles hold exactly.
    void cell(const CellValues& values) override { cells[{values.lon, values.lat}] = values; }
    SinkStatus end(const RunOutcome&) override { return Status::success(); }
    void abandon() override {}
    std::map<std::pair<double, double>, CellValues> cells;
};

// Runs a netCDF model for the crust density without a relief grid and returns the written cells by
// centre. If the model is refused the map comes back empty, and the size check in the calling test
// then stops it.
std::map<std::pair<double, double>, CellValues> crust_cells(const fs::path& dir, const std::string& model) {
    SourceMade made = make_netcdf_model(model);
    EXPECT_TRUE(made.source) << made.error;
    if (!made.source) return {};
    CellValuesSink sink;
    run_into(dir, *made.source, DensityType::crust, {}, {&sink});
    return sink.cells;
}

// The records of a block of CRUST1.0 cells, each given to the `split` x
// `split` cells of step 1/split degrees it covers (split 2), or the record
// of each block's south-west cell given to the block of `1/split` x
// `1/split` cells and to its cell of 1/split degrees (split 1/2).
struct Block {
    std::vector<TCellBoundaries> boundaries;
    std::vector<TCellDensities> densities;
    // Keeps the record's boundaries and densities but moves both halves of the pair to the new
    // centre, so that one CRUST1.0 record can stand for cells of another size.
    void add(const TCellBoundaries& b, const TCellDensities& d, double lon, double lat) {
        boundaries.push_back(b);
        densities.push_back(d);
        boundaries.back().lon = densities.back().lon = lon;
        boundaries.back().lat = densities.back().lat = lat;
    }
};

// How far the flat triangles' volume of a cell of `step` degrees may lie
// from that of the same column cut into smaller cells: both lie below the
// spherical shell, the 1 degree cell by about 1.3e-4 of it (layer_volume.hpp,
// topo_volume.hpp), and the cap a flat triangle cuts grows with the square of
// its size, so the larger cell's own shortfall, 1.3e-4 * step^2, bounds the
// difference.
double flat_triangle_bound(double step) { return 1.3e-4 * step * step; }

void expect_layer_sums(const CellValues& large, const std::vector<CellValues>& parts, double step) {
    for (std::size_t k = 0; k < layer_count; ++k) {
        double sum = 0, area = 0;
        for (const CellValues& part : parts) {
            sum += part.volumes[k];
            area += part.areas[k];
        }
        SCOPED_TRACE(std::string(layer_table[k].key));
        // An absent layer has no volume in the parts and must have exactly none in the large cell.
        // A bound relative to the sum would say nothing here.
        if (sum == 0) {
            EXPECT_EQ(large.volumes[k], 0.0);
            continue;
        }
        // The larger cell's triangles lie deeper under the sphere.
        EXPECT_LE(large.volumes[k], sum);
        // The bound scales with the sum: for a 2 degree cell it is 1.3e-4 * 4 = 5.2e-4 of the
        // volume, for a 1 degree cell 1.3e-4. Together with the check above, the difference is
        // held to one side.
        EXPECT_LE(sum - large.volumes[k], flat_triangle_bound(step) * sum);
        EXPECT_NEAR(large.areas[k], area, flat_triangle_bound(step) * area);
    }
}

// A 2 degree model whose cells carry the boundaries of a block of four
// equal 1 degree cells: each layer's volume is the four cells' sum to
// within the flat triangles' difference of the 2 degree cell.
TEST_F(NetcdfModel, TwoDegreeCellsHoldTheirFourOneDegreeCells) {
    const crust1::ModelRecords& crust1 = crust1_records();
    const CellLattice coarse{-10.0, 31.0, 2.0, 2.0, 10, 8};  // 11 W .. 9 E, 30 .. 46 N
    // The same region at half the step: its west edge, -11, plus half a cell gives the first
    // centre -10.5, and twice the columns and rows cover the same extent.
    const CellLattice fine{-10.5, 30.5, 1.0, 1.0, 20, 16};
    Block two, one;
    for (int r = 0; r < coarse.rows; ++r) {
        for (int c = 0; c < coarse.columns; ++c) {
            const double lon = coarse.lon_of_column(c), lat = coarse.lat_of_row(r);
            // Takes the record of the south-west 1 degree cell in the block. For the first coarse
            // cell, centred at (-10, 31), that is the cell at (-10.5, 30.5).
            const std::size_t k = crust1_index(lon - 0.5, lat - 0.5);
            two.add(crust1.boundaries[k], crust1.densities[k], lon, lat);
            // All four small cells receive that same record, not their own, so the two models
            // differ only in cell size and any difference in volume comes from the geometry.
            for (const double dlon : {-0.5, 0.5})
                for (const double dlat : {-0.5, 0.5})
                    one.add(crust1.boundaries[k], crust1.densities[k], lon + dlon, lat + dlat);
        }
    }
    // This time the program's own writer makes the file, and it too returns something that tests
    // false on success. The small cells were collected block by block, not row by row, so their
    // centres must decide where they go.
    ASSERT_FALSE(write_netcdf_model(path("two.nc"), coarse, two.boundaries, two.densities, "2 degree"));
    ASSERT_FALSE(write_netcdf_model(path("one.nc"), fine, one.boundaries, one.densities, "1 degree"));
    const auto large = crust_cells(dir, path("two.nc"));
    const auto small = crust_cells(dir, path("one.nc"));
    // No cell may drop out: 80 large ones and 320 small ones, or the sums below would lack a part.
    ASSERT_EQ(large.size(), coarse.cell_count());
    ASSERT_EQ(small.size(), fine.cell_count());
    // Each large centre leads to its four parts by half a small step either way. A part that is
    // absent makes at() throw, which fails the test instead of lowering the sum.
    for (const auto& [centre, cell] : large) {
        std::vector<CellValues> parts;
        for (const double dlon : {-0.5, 0.5})
            for (const double dlat : {-0.5, 0.5})
                parts.push_back(small.at({centre.first + dlon, centre.second + dlat}));
        SCOPED_TRACE(std::to_string(centre.first) + " " + std::to_string(centre.second));
        expect_layer_sums(cell, parts, 2.0);
    }
}

// Reads the dimensions and the first and last coordinates of a netCDF
// result grid.
struct ResultAxes {
    std::size_t lat = 0, lon = 0;
    double lat_first = 0, lat_last = 0, lon_first = 0, lon_last = 0;
};

// Reads each axis through the dimension and the coordinate variable of the same name. First and
// last are given as stored, so the latitudes may run either way.
ResultAxes result_axes(const std::string& path) {
    ResultAxes axes;
    int ncid = -1;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    for (const char* name : {"lat", "lon"}) {
        int dim = -1, var = -1;
        std::size_t n = 0;
        EXPECT_EQ(nc_inq_dimid(ncid, name, &dim), NC_NOERR);
        nc_inq_dimlen(ncid, dim, &n);
        EXPECT_EQ(nc_inq_varid(ncid, name, &var), NC_NOERR);
        std::vector<double> values(n);
        nc_get_var_double(ncid, var, values.data());
        if (std::string(name) == "lat") {
            axes.lat = n;
            axes.lat_first = values.front();
            axes.lat_last = values.back();
        } else {
            axes.lon = n;
            axes.lon_first = values.front();
            axes.lon_last = values.back();
        }
    }
    nc_close(ncid);
    return axes;
}

// A 0.5 degree regional model made from CRUST1.0, each 1 degree cell split
// into four cells with its records: each 1 degree cell's layer volumes are
// its four cells' sum to within the flat triangles' difference of the 1
// degree cell, and its result grid covers the region only.
TEST_F(NetcdfModel, HalfDegreeRegionalModelSplitsTheOneDegreeCells) {
    const crust1::ModelRecords& crust1 = crust1_records();
    const CellLattice region{-19.5, 60.5, 1.0, 1.0, 24, 12};  // 20 W .. 4 E, 60 .. 72 N
    // Half the step moves the first centre to a quarter degree from the edge: -20 + 0.25 = -19.75
    // and 60 + 0.25 = 60.25. Twice the columns and rows keep the extent.
    const CellLattice half{-19.75, 60.25, 0.5, 0.5, 48, 24};
    Block one, quarter;
    for (int r = 0; r < region.rows; ++r) {
        for (int c = 0; c < region.columns; ++c) {
            const double lon = region.lon_of_column(c), lat = region.lat_of_row(r);
            const std::size_t k = crust1_index(lon, lat);
            one.add(crust1.boundaries[k], crust1.densities[k], lon, lat);
            // A quarter degree either way from the 1 degree centre gives the four half degree
            // centres, all with the record of the cell they divide.
            for (const double dlon : {-0.25, 0.25})
                for (const double dlat : {-0.25, 0.25})
                    quarter.add(crust1.boundaries[k], crust1.densities[k], lon + dlon, lat + dlat);
        }
    }
    ASSERT_FALSE(write_netcdf_model(path("one.nc"), region, one.boundaries, one.densities, "1 degree"));
    ASSERT_FALSE(write_netcdf_model(path("half.nc"), half, quarter.boundaries, quarter.densities, "0.5 degree"));
    const auto large = crust_cells(dir, path("one.nc"));
    const auto small = crust_cells(dir, path("half.nc"));
    // 24 * 12 = 288 large cells and four times as many, 1152, small ones.
    ASSERT_EQ(large.size(), region.cell_count());
    ASSERT_EQ(small.size(), half.cell_count());
    for (const auto& [centre, cell] : large) {
        std::vector<CellValues> parts;
        for (const double dlon : {-0.25, 0.25})
            for (const double dlat : {-0.25, 0.25})
                parts.push_back(small.at({centre.first + dlon, centre.second + dlat}));
        SCOPED_TRACE(std::to_string(centre.first) + " " + std::to_string(centre.second));
        expect_layer_sums(cell, parts, 1.0);
    }

    // A second run over the half degree model, with the netCDF result sink beside the text
    // outputs, checks the extent of the grid written for a region.
    SourceMade made = make_netcdf_model(path("half.nc"));
    ASSERT_TRUE(made.source) << made.error;
    EXPECT_FALSE(made.source->lattice().global());
    NetcdfResultSink grid(path("result.nc"));
    run_into(dir, *made.source, DensityType::crust, {}, {&grid});
    const ResultAxes axes = result_axes(path("result.nc"));
    EXPECT_EQ(axes.lon, 48u);
    EXPECT_EQ(axes.lat, 24u);
    EXPECT_EQ(axes.lon_first, -19.75);
    // The last of 48 centres lies at -19.75 + 47 * 0.5 = 3.75, and the last of 24 latitudes at
    // 60.25 + 23 * 0.5 = 71.75.
    EXPECT_EQ(axes.lon_last, 3.75);
    // Smallest and largest are compared because the test does not prescribe the direction in which
    // the result stores its latitudes.
    EXPECT_EQ(std::min(axes.lat_first, axes.lat_last), 60.25);
    EXPECT_EQ(std::max(axes.lat_first, axes.lat_last), 71.75);
}

// Missing cells, by NaN (the writer's _FillValue), by a _FillValue of the
// file's own or by missing_value, are passed over and counted so; the other
// cells are written as they are without the missing ones.
TEST_F(NetcdfModel, MissingCellsArePassedOverAndCounted) {
    const crust1::ModelRecords& crust1 = crust1_records();
    const CellLattice region{100.5, -40.5, 1.0, 1.0, 6, 5};
    Block cells;
    for (int r = 0; r < region.rows; ++r)
        for (int c = 0; c < region.columns; ++c) {
            const std::size_t k = crust1_index(region.lon_of_column(c), region.lat_of_row(r));
            cells.add(crust1.boundaries[k], crust1.densities[k], region.lon_of_column(c), region.lat_of_row(r));
        }
    // File order: south-up rows, so index r * 6 + c.
    struct Case {
        const char* name;
        std::map<std::string, std::map<std::string, double>> attributes;
        std::function<void(std::vector<double>&, std::vector<double>&, std::vector<double>&)> edit;
        std::vector<std::size_t> missing;  // file indices
    };
    // The lattice has 6 * 5 = 30 cells, so j * n + i in the edits below is layer j of file cell i.
    const std::size_t n = region.cell_count();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"NaN",
         {},
         [&](auto& top, auto& bottom, auto& density) {
             // One missing value is enough to lose a cell, so each of the three arrays gets a hole
             // in a different cell. The last one, 8 * 30 + 29 = 269, is the final value of the
             // density array.
             top[3] = nan;
             bottom[4 * n + 10] = nan;
             density[8 * n + 29] = nan;
         },
         {3, 10, 29}},
        {"_FillValue",
         {{"bottom", {{"_FillValue", -99999.0}}}, {"density", {{"_FillValue", -99999.0}}}},
         [&](auto&, auto& bottom, auto& density) {
             // The holes lie in the first layer of one cell and in a middle layer of the next, so
             // a check of one layer alone would not find both.
             bottom[0 * n + 7] = -99999.0;
             density[5 * n + 8] = -99999.0;
         },
         {7, 8}},
        {"missing_value",
         {{"top_water", {{"missing_value", 1e20}}}},
         [&](auto& top, auto&, auto&) { top[0] = 1e20; },
         {0}},
    };
    ModelFile whole;
    whole.lattice = region;
    whole.boundaries = cells.boundaries;
    whole.densities = cells.densities;
    // The model without holes is run once, and its cells serve as the reference for each case.
    write_model(path("whole.nc"), whole);
    const auto all = crust_cells(dir, path("whole.nc"));
    ASSERT_EQ(all.size(), n);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFile m = whole;
        m.number_attributes = c.attributes;
        m.edit_values = c.edit;
        write_model(path("holes.nc"), m);
        SourceMade made = make_netcdf_model(path("holes.nc"));
        ASSERT_TRUE(made.source) << made.error;
        CellValuesSink sink;
        const RunFiles run = run_into(dir, *made.source, DensityType::crust, {}, {&sink});
        // Missing cells still count as read. In the NaN case 30 pairs are read, 3 skipped and 27
        // written.
        EXPECT_EQ(run.result.pairs_read, n);
        EXPECT_EQ(run.result.pairs_skipped, c.missing.size());
        EXPECT_EQ(run.result.cells_written, n - c.missing.size());
        for (const std::size_t i : c.missing) {
            // Turns the file index back into a centre: index 10 is column 4 of row 1, so lon
            // 104.5, lat -39.5.
            const std::pair<double, double> centre{region.lon_of_column(static_cast<int>(i % 6)),
                                                   region.lat_of_row(static_cast<int>(i / 6))};
            EXPECT_EQ(sink.cells.count(centre), 0u) << centre.first << " " << centre.second;
        }
        // The densities must agree exactly, which shows that a hole does not disturb its
        // neighbours. at() also throws if a cell appears at a centre the whole model does not
        // have.
        for (const auto& [centre, values] : sink.cells) EXPECT_EQ(values.density, all.at(centre).density);
    }
}

// A model file that changes between its check and the run: replaced by a
// file that is no netCDF, the run cannot open it; by a model of fewer rows,
// it cannot read the rows it expects.  Either stops the run with the reason,
// and no output is left.
TEST_F(NetcdfModel, FileChangedAfterItsCheckStopsTheRun) {
    const CellLattice region{0.5, 0.5, 1.0, 1.0, 4, 4};
    // Same origin, step and columns but two rows instead of four, so the file still opens and the
    // trouble appears only when a row is read.
    const CellLattice fewer{0.5, 0.5, 1.0, 1.0, 4, 2};
    // The replacement needs no cells: its dimensions alone bring about the failure.
    const std::vector<TCellBoundaries> no_boundaries;
    const std::vector<TCellDensities> no_densities;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> replace;
        std::string message;
    };
    const std::string model = path("model.nc");
    // The second message names latitude 3.5, the northernmost row of the checked lattice. The run
    // reads from the north, so its first request is for row 3 of a file that now has rows 0 and 1.
    const Case cases[] = {
        {"no_netcdf", [](const std::string& p) { write_file(p, "no model\n"); },
         "Cannot open file \"" + model + "\". NetCDF: Unknown file format"},
        {"fewer_rows",
         [&](const std::string& p) { ASSERT_FALSE(write_netcdf_model(p, fewer, no_boundaries, no_densities, "")); },
         "Cannot read file \"" + model + "\". The values of the latitude 3.5 cannot be read (libnetcdf: NetCDF: "
         "Index exceeds dimension bound)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFile m;
        m.lattice = region;
        const crust1::ModelRecords& crust1 = crust1_records();
        for (int r = 0; r < region.rows; ++r)
            for (int col = 0; col < region.columns; ++col) {
                const std::size_t k = crust1_index(region.lon_of_column(col), region.lat_of_row(r));
                m.boundaries.push_back(crust1.boundaries[k]);
                m.densities.push_back(crust1.densities[k]);
            }
        write_model(model, m);
        SourceMade made = make_netcdf_model(model);
        ASSERT_TRUE(made.source) << made.error;
        // The order matters: the source has already passed its check and keeps the lattice found
        // then, while the file beneath it is exchanged before the run opens it.
        c.replace(model);
        // The run is set up here and not through run_into, which expects the run to complete and
        // then reads its outputs.
        RunSettings settings;
        settings.output_path = path("out.dat");
        settings.volume_path = path("vol.dat");
        settings.density_type = DensityType::crust;
        settings.upper_boundary = UpperBoundary::bottom_water;
        TextOutputs outputs(settings);
        RecordingSink messages;
        double radius = 0;
        const RunResult r = run_calculation(settings, *made.source, outputs.sinks(), radius, messages, {});
        EXPECT_FALSE(r.completed);
        // The whole list is compared, so the reason must be reported once and nothing else with
        // it.
        EXPECT_EQ(messages.messages, std::vector<std::string>{c.message});
        EXPECT_FALSE(fs::exists(path("out.dat")));
        EXPECT_FALSE(fs::exists(path("vol.dat")));
    }
}

struct Refusal {
    // Becomes part of the GoogleTest name, so it must be unique in the table and made of letters,
    // digits and underscores only.
    const char* name;
    // Applied to a fresh small_model() before the file is written. It may change anything
    // write_model looks at, including the edits that run later.
    std::function<void(ModelFile&)> change;
    std::string reason;  // after "The model file "PATH" cannot be used: "
};

// Two rows of three 1 degree cells of CRUST1.0 near 40 N, 20 E, changed by
// each case.
ModelFile small_model() {
    const crust1::ModelRecords& crust1 = crust1_records();
    ModelFile m;
    // Longitudes 20.5, 21.5, 22.5 and latitudes 40.5, 41.5. The records are added from the south,
    // so record r * 3 + c is the cell in row r and column c; record 4, which one case changes, is
    // the cell at lon 21.5, lat 41.5.
    m.lattice = CellLattice{20.5, 40.5, 1.0, 1.0, 3, 2};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            const double lon = m.lattice.lon_of_column(c), lat = m.lattice.lat_of_row(r);
            const std::size_t k = crust1_index(lon, lat);
            m.boundaries.push_back(crust1.boundaries[k]);
            m.densities.push_back(crust1.densities[k]);
        }
    return m;
}

// Takes the scratch folder from NetcdfModel and the refusal to test from the parameter interface.
class NetcdfModelRefusal : public NetcdfModel, public ::testing::WithParamInterface<Refusal> {};

// Each malformed model is refused, with its reason, when the source is made.
TEST_P(NetcdfModelRefusal, SaysWhy) {
    ModelFile m = small_model();
    GetParam().change(m);
    write_model(path("bad.nc"), m);
    const SourceMade made = make_netcdf_model(path("bad.nc"));
    EXPECT_FALSE(made.source);
    // The full text is compared, path included, so rewording a message means changing the table
    // too. Where many cells offend, the reason names the first from the north: with all densities
    // multiplied by 1000 it is the cell at lat 41.5, not the one at 40.5.
    EXPECT_EQ(made.error, "The model file \"" + path("bad.nc") + "\" cannot be used: " + GetParam().reason);
}

// Each case breaks one thing, and its reason shows which check must speak first. Cases that move
// the origin or change a step also clear the records, whose centres would no longer lie on the
// lattice; the file then has only missing cells, yet the reason expected is the one about the
// coordinates, so these are checked before the cells.
const Refusal refusals[] = {
    {"no_bottom", [](ModelFile& m) { m.left_out = "bottom"; },
     "it has no variable bottom (the nine layers' bottoms, m, dimensions (layer, lat, lon))"},
    {"no_lon", [](ModelFile& m) { m.left_out = "lon"; }, "it has no coordinate variable lon (the cells' centres)"},
    {"lat_2d", [](ModelFile& m) { m.lat_2d = true; },
     "the coordinate lat is not 1-D: it has the dimensions (lat, lon)"},
    {"irregular",
     [](ModelFile& m) {
         // Six columns make an axis long enough to bend in one place; the three columns without
         // records are just missing cells.
         m.lattice.columns = 6;
         // The longitudes run from 20.5 to 25.5, so lon[4] goes from 24.5 to 25 and the step from
         // 23.5 becomes 1.5.
         m.edit_coordinates = [](std::vector<double>&, std::vector<double>& lon) { lon[4] += 0.5; };
     },
     "lon is not regular: the step from 23.5 to 25 is 1.5, where the lattice's step is 1"},
    {"irregular_inside",
     [](ModelFile& m) {
         m.lattice.columns = 6;
         // Moves 22.5 to 22.75, so the step from 21.5 becomes 1.25 and the following one 0.75; the
         // first of the two is reported.
         m.edit_coordinates = [](std::vector<double>&, std::vector<double>& lon) { lon[2] += 0.25; };
     },
     "lon is not regular: the step from 21.5 to 22.75 is 1.25, where the lattice's step is 1"},
    {"not_monotonic",
     [](ModelFile& m) {
         m.lattice.rows = 4;
         // 40.5, 41.5, 42.5, 43.5 becomes 40.5, 41.5, 43.5, 42.5. The fall happens at the fourth
         // value, which the message counts from one.
         m.edit_coordinates = [](std::vector<double>& lat, std::vector<double>&) { std::swap(lat[2], lat[3]); };
     },
     "lat is not monotonic: 43.5 is followed by 42.5 (value 4)"},
    {"beyond_the_pole", [](ModelFile& m) { m.lattice.lat0 = 88.5; m.lattice.rows = 3; m.boundaries.clear(); },
     "the latitudes lie outside -90 .. 90: the cells reach from 88 to 91"},
    {"step_too_small", [](ModelFile& m) { m.lattice.step_lon = 0.05; m.boundaries.clear(); },
     "lon has the step 0.05 degrees, outside 0.1 .. 5"},
    {"step_too_large", [](ModelFile& m) { m.lattice.step_lat = 10; m.boundaries.clear(); },
     "lat has the step 10 degrees, outside 0.1 .. 5"},
    {"boundaries_in_km", [](ModelFile& m) { m.units["bottom"] = "km"; },
     "the variable bottom is in \"km\": the boundaries must be in metres (\"m\")"},
    {"no_units", [](ModelFile& m) { m.units["top_water"] = ""; },
     "the variable top_water has no units (metres, \"m\", expected)"},
    {"unknown_density_unit", [](ModelFile& m) { m.units["density"] = "lb ft-3"; },
     "the densities are in \"lb ft-3\", not in g cm-3 or kg m-3"},
    {"latitude_unit", [](ModelFile& m) { m.units["lat"] = "radians"; },
     "the coordinate lat is in \"radians\", not degrees_north"},
    {"eight_layers", [](ModelFile& m) { m.layers = 8; },
     "the layer dimension layer of bottom has 8 values, not the nine layers"},
    {"unordered",
     [](ModelFile& m) { std::swap(m.boundaries[4].bottom[layer::upcrust], m.boundaries[4].bottom[layer::midcrust]); },
     "the cell at lon 21.5, lat 41.5: the bottom of the middle crust (-12600 m) lies above the bottom of the upper "
     "crust (-25890 m); the boundaries must not rise downwards"},
    {"every_cell_missing", [](ModelFile& m) { m.boundaries.clear(); },
     "every one of its cells lacks a value (NaN, _FillValue or missing_value)"},
    {"implausible_density", [](ModelFile& m) { m.densities[0].density[layer::upcrust] = 27.0; },
     "the cell at lon 20.5, lat 40.5: the density 27 g cm-3 of the upper crust is not between 0.5 and 5 g cm-3 (or 0 "
     "for an absent layer)"},
    {"kg_read_as_grams", [](ModelFile& m) { m.density_factor = 1000.0; },
     "the cell at lon 20.5, lat 41.5: the density 1020 g cm-3 of the water is not between 0.5 and 5 g cm-3 (or 0 "
     "for an absent layer)"},
    {"wrong_layer_names", [](ModelFile& m) { m.rename_layers = true; },
     "its layer 1 is \"layer_1\": the layers must be water, ice, up_sed, mid_sed, low_sed, up_crust, mid_crust, "
     "low_crust, under_moho, in this order"},
    {"wrong_layer_names_as_characters",
     [](ModelFile& m) {
         // The same wrong names stored as characters: layer_1 is followed by three NULs, which
         // must not show up in the message.
         m.rename_layers = true;
         m.classic = true;
     },
     "its layer 1 is \"layer_1\": the layers must be water, ice, up_sed, mid_sed, low_sed, up_crust, mid_crust, "
     "low_crust, under_moho, in this order"},
};

// Makes one test per entry of the table and names it after the entry, so a failing refusal can be
// run alone by its name.
INSTANTIATE_TEST_SUITE_P(Malformed, NetcdfModelRefusal, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace crustdens
