// Grids with more than 2^31 nodes.
//
// Headers whose counts overflow, or claim more than the file holds, are
// refused for that reason before anything is allocated.  And the 64-bit
// paths: a grid of 70000 x 31000 nodes (2.17e9, more than 2^31) kept in a
// sparse file, only the nodes of one cell written, loaded under a small
// memory limit so that it stays on disk; its node windows, past node 2^31
// and byte 2^32, give exactly the values written there, and so do the land
// test and the topographic volume of the cell.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <netcdf.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/cell_window.hpp"
#include "geometry/land.hpp"
#include "geometry/topo_volume.hpp"
#include "geometry/topo_volume_fast.hpp"
#include "grid/grid_import.hpp"
#include "grid/node_window.hpp"
#include "grid_files.hpp"

namespace crustdens {
namespace {

using test_support::Bytes;

constexpr const char* short_data = "the file holds fewer than nx*ny node values";
constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();

// ------------------------------------------------------------ bad headers

// A CDF-5 header of one float variable z(lat, lon) with the given
// dimensions, its values starting right after the header (none follow).
std::vector<char> cdf5_header(std::uint64_t lon, std::uint64_t lat) {
    Bytes b;
    auto be = [&b](std::uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) b.data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto name = [&](const std::string& s) {
        be(s.size(), 8);
        b.raw(s);
        b.zeros((4 - s.size() % 4) % 4);
    };
    b.raw("CDF");
    be(5, 1);
    be(0, 8);                  // numrecs
    be(0x0A, 4), be(2, 8);     // two dimensions
    name("lon"), be(lon, 8);
    name("lat"), be(lat, 8);
    be(0, 4), be(0, 8);        // no global attributes
    be(0x0B, 4), be(1, 8);     // one variable
    name("z"), be(2, 8), be(1, 8), be(0, 8);
    be(0, 4), be(0, 8);        // no attributes
    be(5, 4);                  // float
    be(4, 8);                  // vsize (not read)
    be(b.data.size() + 8, 8);  // begin: right after this field
    return b.data;
}

struct BadHeader {
    const char* name;
    const char* file;           // its name: EHdr needs .bil beside .hdr
    std::vector<char> data;
    std::string ehdr_header;    // the .hdr beside an EHdr file
    const char* reason;
};

std::string ehdr(const std::string& rows, const std::string& columns, const std::string& extra = {}) {
    return "nrows " + rows + "\nncols " + columns + "\nnbits 16\npixeltype signedint\nbyteorder I\nlayout bil\n" +
           "ulxmap 0\nulymap 10\nxdim 1\nydim 1\n" + extra;
}

std::vector<BadHeader> bad_headers() {
    std::vector<BadHeader> cases;
    test_support::Surfer7Header s7;
    s7.nx = most;
    s7.ny = most;  // 2^62 nodes, 2^65 bytes
    cases.push_back({"Surfer7ProductOverflows", "g.grd", test_support::surfer7(s7, {1, 2, 3, 4}).data, {}, short_data});
    s7.nx = 70000;
    s7.ny = 31000;  // 17 GB of doubles
    cases.push_back({"Surfer7BeyondTheFile", "g.grd", test_support::surfer7(s7, {1, 2, 3, 4}).data, {}, short_data});

    test_support::GeosoftHeader gs;
    gs.ne = most;
    gs.nv = most;
    cases.push_back({"GeosoftRowsProductOverflows", "g.grd", test_support::geosoft(gs, {1, 2, 3, 4}).data, {}, short_data});
    gs.kx = -1;
    cases.push_back({"GeosoftColumnsProductOverflows", "g.grd", test_support::geosoft(gs, {1, 2, 3, 4}).data, {}, short_data});
    gs.ne = 31000;
    gs.nv = 70000;
    cases.push_back({"GeosoftBeyondTheFile", "g.grd", test_support::geosoft(gs, {1, 2, 3, 4}).data, {}, short_data});

    auto text = [](const std::string& s) { return std::vector<char>(s.begin(), s.end()); };
    auto esri = [&](const std::string& n) {
        return text("ncols " + n + "\nnrows " + n + "\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9\n1 2 3 4\n");
    };
    auto dsaa = [&](const std::string& n) { return text("DSAA\n" + n + " " + n + "\n0 1\n0 1\n0 4\n1 2 3 4\n"); };
    cases.push_back({"EsriTwoBillionSquared", "g.asc", esri("2000000000"), {}, short_data});
    cases.push_back({"EsriFourBillionSquared", "g.asc", esri("4000000000"), {}, "exceed 2147483647"});
    cases.push_back({"SurferTextTwoBillionSquared", "g.grd", dsaa("2000000000"), {}, short_data});
    cases.push_back({"SurferTextFourBillionSquared", "g.grd", dsaa("4000000000"), {}, "exceed 2147483647"});

    const std::vector<char> sixteen(16, '\0');
    cases.push_back({"EhdrBeyondTheFile", "g.bil", sixteen, ehdr("100", "100"), "describes 20000 bytes"});
    cases.push_back({"EhdrRowStrideOverflows", "g.bil", sixteen, ehdr("100", "100", "bandrowbytes 9000000000000000000\n"),
                     "gives BANDROWBYTES 9000000000000000000"});

    cases.push_back({"NetcdfProductOverflows", "g.nc", cdf5_header(std::uint64_t{1} << 40, std::uint64_t{1} << 40), {},
                     "more values than 64-bit byte positions can address"});
    cases.push_back({"NetcdfBeyondTheFile", "g.nc", cdf5_header(70000, 31000), {}, "the file is truncated"});
    return cases;
}

class BadHeaders : public ::testing::TestWithParam<BadHeader> {};

TEST_P(BadHeaders, AreRefusedForTheirSizeBeforeAnyAllocation) {
    const BadHeader& c = GetParam();
    const std::string path = test_support::temp_path(c.file);
    test_support::write_file(path, c.data);
    if (!c.ehdr_header.empty()) test_support::write_text(test_support::temp_path("g.hdr"), c.ehdr_header);
    // Memory is no obstacle: only the header check can stop these (an
    // attempt to allocate would be a bad_alloc or the program's end, not
    // this refusal).
    test_support::AvailableMemory plenty(std::numeric_limits<std::uint64_t>::max());
    TGridImport g;
    const GridLoad load = g.load(path);
    EXPECT_EQ(load.outcome, GridLoad::Outcome::refused) << load.reason;
    EXPECT_EQ(load.reason.rfind("Grid file " + path + " cannot be used: ", 0), 0u) << load.reason;
    EXPECT_NE(load.reason.find(c.reason), std::string::npos) << load.reason;
    EXPECT_EQ(g.values, nullptr);
    EXPECT_TRUE(g.column_blocks.empty());
    EXPECT_EQ(g.disk_nodes, nullptr);
}

INSTANTIATE_TEST_SUITE_P(LargeGrid, BadHeaders, ::testing::ValuesIn(bad_headers()),
                         [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------- sparse large grids

constexpr std::int64_t big_nx = 70000;
constexpr std::int64_t big_ny = 31000;
static_assert(big_nx * big_ny > (std::int64_t{1} << 31));
constexpr double spacing = 1.0 / 240.0;  // 15 arc seconds
constexpr double big_xmin = 0.0;
constexpr double cell_lon = 289.5;
constexpr std::int64_t cell_c0 = 69360, cell_c1 = 69601;

enum class Layout { surfer7, geosoft_rows, geosoft_columns, ehdr, netcdf };

// Where the cell whose nodes are written lies: its columns are 69360 ..
// 69600 (289 to 290 E); its rows are chosen so that its first node lies
// past node 2^31 in the file's order.
struct Placement {
    double ymin;     // of the grid
    double lat;      // the cell's centre
    std::int64_t r0, r1;
    double sea_lat;  // a cell of holes only
};

Placement placement(Layout layout) {
    // Rows from the south (Surfer 7, Geosoft): the cell at 66.5 N, rows
    // 30720 .. 30960; its first node is node 2 150 469 360 in row order and
    // 2 150 190 720 in column order.
    if (layout != Layout::ehdr) return {-62.0, 66.5, 30720, 30961, 64.5};
    // Rows from the north (EHdr): the cell at 61.5 S, rows 60 .. 300, file
    // rows 30939 .. 30699; its first node in the file is node 2 148 999 360.
    return {-62.25, -61.5, 60, 301, -59.5};
}

// The relief written into the cell: heights from -500 to 1499 m, exact in
// every format.
std::int16_t height(std::int64_t c, std::int64_t r) { return static_cast<std::int16_t>((7 * c + 13 * r) % 2000 - 500); }

struct SparseCase {
    const char* name;
    Layout layout;
};

class SparseFile {
public:
    explicit SparseFile(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
    ~SparseFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    SparseFile(const SparseFile&) = delete;
    SparseFile& operator=(const SparseFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    void write(const std::vector<char>& bytes, std::int64_t at) {
        ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    }
    void size(std::int64_t bytes) { ASSERT_EQ(::ftruncate(fd_, bytes), 0); }

private:
    int fd_;
};

// The large grid as netCDF: a 64-bit offset file, coordinate variables,
// then z(lat, lon) of shorts from the south, written without fill values so
// that the holes stay holes.
void write_netcdf(const std::string& path, const Placement& at) {
    const std::int64_t cell_r0 = at.r0, cell_r1 = at.r1;
    int nc = -1, lon_dim = -1, lat_dim = -1, lon_var = -1, lat_var = -1, z_var = -1;
    ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, &nc), NC_NOERR);
    int old_fill = 0;
    ASSERT_EQ(nc_set_fill(nc, NC_NOFILL, &old_fill), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "lon", static_cast<std::size_t>(big_nx), &lon_dim), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "lat", static_cast<std::size_t>(big_ny), &lat_dim), NC_NOERR);
    ASSERT_EQ(nc_def_var(nc, "lon", NC_DOUBLE, 1, &lon_dim, &lon_var), NC_NOERR);
    ASSERT_EQ(nc_def_var(nc, "lat", NC_DOUBLE, 1, &lat_dim, &lat_var), NC_NOERR);
    const int dims[2] = {lat_dim, lon_dim};
    ASSERT_EQ(nc_def_var(nc, "z", NC_SHORT, 2, dims, &z_var), NC_NOERR);
    ASSERT_EQ(nc_put_att_text(nc, lon_var, "units", 12, "degrees_east"), NC_NOERR);
    ASSERT_EQ(nc_put_att_text(nc, lat_var, "units", 13, "degrees_north"), NC_NOERR);
    ASSERT_EQ(nc_enddef(nc), NC_NOERR);
    std::vector<double> lon(static_cast<std::size_t>(big_nx)), lat(static_cast<std::size_t>(big_ny));
    for (std::size_t c = 0; c < lon.size(); ++c) lon[c] = big_xmin + static_cast<double>(c) * spacing;
    for (std::size_t r = 0; r < lat.size(); ++r) lat[r] = at.ymin + static_cast<double>(r) * spacing;
    ASSERT_EQ(nc_put_var_double(nc, lon_var, lon.data()), NC_NOERR);
    ASSERT_EQ(nc_put_var_double(nc, lat_var, lat.data()), NC_NOERR);
    std::vector<short> cell;
    for (std::int64_t r = cell_r0; r < cell_r1; ++r)
        for (std::int64_t c = cell_c0; c < cell_c1; ++c) cell.push_back(height(c, r));
    const std::size_t start[2] = {static_cast<std::size_t>(cell_r0), static_cast<std::size_t>(cell_c0)};
    const std::size_t count[2] = {static_cast<std::size_t>(cell_r1 - cell_r0), static_cast<std::size_t>(cell_c1 - cell_c0)};
    ASSERT_EQ(nc_put_vara_short(nc, z_var, start, count, cell.data()), NC_NOERR);
    const std::size_t last[2] = {static_cast<std::size_t>(big_ny - 1), static_cast<std::size_t>(big_nx - 1)};
    const short value = 1234;
    ASSERT_EQ(nc_put_var1_short(nc, z_var, last, &value), NC_NOERR);
    ASSERT_EQ(nc_close(nc), NC_NOERR);
}

// Writes the large grid in `layout`: the header, the cell's nodes and the
// grid's last node (1234 m); every other node lies in a hole and reads as
// zero.
void write_sparse_grid(const std::string& path, Layout layout) {
    const Placement at = placement(layout);
    const std::int64_t cell_r0 = at.r0, cell_r1 = at.r1;
    if (layout == Layout::netcdf) {
        write_netcdf(path, at);
        return;
    }
    SparseFile file(path);
    ASSERT_TRUE(file.ok());
    if (layout == Layout::surfer7) {
        test_support::Surfer7Header h;
        h.nx = static_cast<std::int32_t>(big_nx);
        h.ny = static_cast<std::int32_t>(big_ny);
        h.xmin = big_xmin;
        h.ymin = at.ymin;
        h.dx = h.dy = spacing;
        h.zmin = -500;
        h.zmax = 1500;
        const std::vector<char> header = test_support::surfer7(h, {}).data;
        const auto base = static_cast<std::int64_t>(header.size());
        file.write(header, 0);
        file.size(base + 8 * big_nx * big_ny);
        for (std::int64_t r = cell_r0; r < cell_r1; ++r) {
            Bytes row;
            for (std::int64_t c = cell_c0; c < cell_c1; ++c) row.f64(height(c, r));
            file.write(row.data, base + 8 * (r * big_nx + cell_c0));
        }
        file.write(Bytes().f64(1234).data, base + 8 * (big_nx * big_ny - 1));
        return;
    }
    if (layout == Layout::ehdr) {
        // Raw 16-bit rows from the north; the header beside the file gives
        // the centre of the north-west pixel (GDAL reads it).
        const std::string header = std::filesystem::path(path).replace_extension(".hdr").string();
        char north[32];
        std::snprintf(north, sizeof north, "%.17g", at.ymin + static_cast<double>(big_ny - 1) * spacing);
        char step[32];
        std::snprintf(step, sizeof step, "%.17g", spacing);
        test_support::write_text(header, "nrows " + std::to_string(big_ny) + "\nncols " + std::to_string(big_nx) +
                                             "\nnbits 16\npixeltype signedint\nbyteorder I\nlayout bil\nulxmap 0" +
                                             "\nulymap " + north + "\nxdim " + step + "\nydim " + step + "\n");
        file.size(2 * big_nx * big_ny);
        for (std::int64_t r = cell_r0; r < cell_r1; ++r) {
            Bytes row;
            for (std::int64_t c = cell_c0; c < cell_c1; ++c) row.i16(height(c, r));
            file.write(row.data, 2 * ((big_ny - 1 - r) * big_nx + cell_c0));
        }
        file.write(Bytes().i16(1234).data, 2 * (big_nx - 1));  // the north-east node
        return;
    }
    const bool by_columns = layout == Layout::geosoft_columns;
    test_support::GeosoftHeader h;
    h.kx = by_columns ? -1 : 1;
    h.ne = static_cast<std::int32_t>(by_columns ? big_ny : big_nx);
    h.nv = static_cast<std::int32_t>(by_columns ? big_nx : big_ny);
    h.de = h.dv = spacing;
    h.x0 = big_xmin;
    h.y0 = at.ymin;
    file.write(test_support::geosoft(h, {}).data, 0);
    constexpr std::int64_t base = 512;
    file.size(base + 2 * big_nx * big_ny);
    if (by_columns) {
        for (std::int64_t c = cell_c0; c < cell_c1; ++c) {
            Bytes column;
            for (std::int64_t r = cell_r0; r < cell_r1; ++r) column.i16(height(c, r));
            file.write(column.data, base + 2 * (c * big_ny + cell_r0));
        }
    } else {
        for (std::int64_t r = cell_r0; r < cell_r1; ++r) {
            Bytes row;
            for (std::int64_t c = cell_c0; c < cell_c1; ++c) row.i16(height(c, r));
            file.write(row.data, base + 2 * (r * big_nx + cell_c0));
        }
    }
    file.write(Bytes().i16(1234).data, base + 2 * (big_nx * big_ny - 1));
}

class SparseLargeGrid : public ::testing::TestWithParam<SparseCase> {
protected:
    void SetUp() override {
        const Layout layout = GetParam().layout;
        path_ = test_support::temp_path(layout == Layout::ehdr ? "large.bil" : layout == Layout::netcdf ? "large.nc" : "large.grd");
        write_sparse_grid(path_, GetParam().layout);
        if (HasFatalFailure()) return;
        struct stat st {};
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        // The premise: a file past 2^32 bytes whose nodes take next to no
        // disk.
        ASSERT_GT(st.st_size, std::int64_t{1} << 32);
        ASSERT_LT(st.st_blocks * 512, std::int64_t{16} << 20) << "the file system does not keep the file sparse";
        LoadOptions options;
        options.memory_limit = std::uint64_t{1} << 20;
        const GridLoad load = grid_.load(path_, options);
        ASSERT_TRUE(load.ok()) << load.reason;
        ASSERT_FALSE(grid_.in_memory);
        ASSERT_NE(grid_.disk_nodes, nullptr);
        EXPECT_EQ(grid_.values, nullptr);
        EXPECT_EQ(grid_.nx, static_cast<std::uint32_t>(big_nx));
        EXPECT_EQ(grid_.ny, static_cast<std::uint32_t>(big_ny));
    }

    std::string path_;
    TGridImport grid_;
};

TEST_P(SparseLargeGrid, NodeWindowsPastNode2To31ReadTheValuesWritten) {
    const Placement at = placement(GetParam().layout);
    const std::int64_t cell_r0 = at.r0, cell_r1 = at.r1;
    NodeWindow window(grid_);
    // The cell's nodes with a margin of holes on every side.
    const std::int64_t c0 = cell_c0 - 3, c1 = cell_c1 + 3, r0 = cell_r0 - 2, r1 = cell_r1 + 2;
    ASSERT_TRUE(window.load(c0, c1, r0, r1)) << path_;
    std::int64_t wrong = 0;
    for (std::int64_t c = c0; c < c1; ++c)
        for (std::int64_t r = r0; r < r1; ++r) {
            const bool in_cell = c >= cell_c0 && c < cell_c1 && r >= cell_r0 && r < cell_r1;
            const float expected = in_cell ? static_cast<float>(height(c, r)) : 0.0f;
            if (test_support::bits(window.at(c, r)) != test_support::bits(expected) && ++wrong <= 5)
                ADD_FAILURE() << "node (" << c << ", " << r << "): " << window.at(c, r) << ", written " << expected;
        }
    EXPECT_EQ(wrong, 0);

    // The last node of the grid, alone and with its neighbours.
    ASSERT_TRUE(window.load(big_nx - 1, big_nx, big_ny - 1, big_ny));
    EXPECT_EQ(window.at(big_nx - 1, big_ny - 1), 1234.0f);
    ASSERT_TRUE(window.load(big_nx - 2, big_nx, big_ny - 2, big_ny));
    EXPECT_EQ(window.at(big_nx - 1, big_ny - 1), 1234.0f);
    EXPECT_EQ(window.at(big_nx - 2, big_ny - 1), 0.0f);
    EXPECT_EQ(window.at(big_nx - 1, big_ny - 2), 0.0f);

    // A window that reaches past the grid names the file and why.
    const Status outside = window.load(big_nx - 1, big_nx + 1, 0, 1);
    EXPECT_FALSE(outside);
    EXPECT_NE(outside.message().find(path_), std::string::npos) << outside.message();
}

TEST_P(SparseLargeGrid, CellWindowLandTestAndVolumesAtThoseNodes) {
    const Placement at = placement(GetParam().layout);
    const double cell_lat = at.lat;
    const auto edges = [this](double lat) {
        return cell_edges(grid_, CellLattice::crust1(), cell_lon, lat, CellWindowRule::whole_cell);
    };
    const CellWindow w = cell_window(grid_, edges(cell_lat), CellWindowRule::whole_cell);
    EXPECT_EQ(w.c0, cell_c0);
    EXPECT_EQ(w.c1, cell_c1);
    EXPECT_EQ(w.r0, at.r0);
    EXPECT_EQ(w.r1, at.r1);

    NodeWindow nodes(grid_);
    const Result<bool> land = cell_has_land(nodes, edges(cell_lat));
    ASSERT_TRUE(land.ok()) << land.error();
    EXPECT_TRUE(land.value());
    // A cell two degrees away lies wholly in holes: sea level, no land, no
    // volume above the sea.
    const double sea_lat = at.sea_lat;
    const Result<bool> sea = cell_has_land(nodes, edges(sea_lat));
    ASSERT_TRUE(sea.ok()) << sea.error();
    EXPECT_FALSE(sea.value());

    const double radius = 6371000.0;
    TopoWorkspace workspace;
    for (const double lat : {cell_lat, sea_lat}) {
        const Result<double> plain = topo_volume(radius, nodes, edges(lat), 0.0);
        const Result<double> fast = topo_volume_fast(radius, nodes, edges(lat), 0.0, workspace);
        ASSERT_TRUE(plain.ok()) << plain.error();
        ASSERT_TRUE(fast.ok()) << fast.error();
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast.value()), std::bit_cast<std::uint64_t>(plain.value())) << lat;
        if (lat == cell_lat)
            EXPECT_GT(plain.value(), 0.0);
        else
            EXPECT_EQ(plain.value(), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(LargeGrid, SparseLargeGrid,
                         ::testing::Values(SparseCase{"Surfer7", Layout::surfer7},
                                           SparseCase{"GeosoftRows", Layout::geosoft_rows},
                                           SparseCase{"GeosoftColumns", Layout::geosoft_columns},
                                           SparseCase{"Ehdr", Layout::ehdr},
                                           SparseCase{"Netcdf", Layout::netcdf}),
                         [](const auto& info) { return std::string(info.param.name); });

// A global grid of 2^31 - 1 columns, each meridian once, is presented from
// the node just west of -180 degrees to the one just east of +180: 2^31 + 1
// columns, more than 32-bit signed indices reach.  The window of a cell at
// the seam ends past them, and its nodes are the stored ones.
TEST(LargeGrid, GlobalPresentationPast32BitColumns) {
    const std::string path = test_support::temp_path("global.grd");
    {
        SparseFile file(path);
        ASSERT_TRUE(file.ok());
        test_support::GeosoftHeader h;
        h.ne = most;
        h.nv = 2;
        h.de = 360.0 / most;
        h.dv = 1.0;
        h.x0 = -180.0 + h.de / 2;
        h.y0 = 0.0;
        file.write(test_support::geosoft(h, {}).data, 0);
        file.size(512 + 2 * std::int64_t{2} * most);
        for (std::int64_t r = 0; r < 2; ++r) {
            file.write(Bytes().i16(55).data, 512 + 2 * (r * most));                   // first stored column
            file.write(Bytes().i16(77).data, 512 + 2 * (r * most + most - 1));        // last stored column
        }
    }
    LoadOptions options;
    options.memory_limit = std::uint64_t{1} << 20;
    TGridImport g;
    const GridLoad load = g.load(path, options);
    ASSERT_TRUE(load.ok()) << load.reason;
    ASSERT_FALSE(g.in_memory);
    ASSERT_TRUE(g.longitudes_wrap);
    const std::int64_t nx = g.nx;
    ASSERT_GT(nx, std::int64_t{most});

    // The cell's east edge, 180 degrees, lies half a spacing west of the
    // last node: the window ends at the node before it, column 2^31.
    const CellEdges edges = cell_edges(g, CellLattice::crust1(), 179.5, 0.5, CellWindowRule::whole_cell);
    const CellWindow w = cell_window(g, edges, CellWindowRule::whole_cell);
    EXPECT_EQ(w.c1, nx - 1);
    EXPECT_EQ(w.c1, std::int64_t{1} << 31);
    EXPECT_GT(w.c0, 0);
    EXPECT_LT(w.c0, w.c1);
    EXPECT_EQ(w.r0, 0);
    EXPECT_EQ(w.r1, 2);

    // The last two presented columns: the last stored one (180 - dx/2) and
    // the first stored one again (180 + dx/2).
    NodeWindow window(g);
    ASSERT_TRUE(window.load(nx - 2, nx, 0, 2));
    for (std::int64_t r = 0; r < 2; ++r) {
        EXPECT_EQ(window.at(nx - 2, r), 77.0f) << r;
        EXPECT_EQ(window.at(nx - 1, r), 55.0f) << r;
    }
}

}  // namespace
}  // namespace crustdens
