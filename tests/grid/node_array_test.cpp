// A grid handed over in memory loads as its file loads: the same geometry,
// the same presented columns and nodes, the same sample and refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "grid/grid_import.hpp"
#include "grid/node_array.hpp"
#include "scratch_files.hpp"

namespace crustdens {
namespace {

using test_support::ScratchDir;
using test_support::write_file;

// A global gridline grid every 10 degrees, 0 .. 360 (the seam repeated),
// -80 .. 80 degrees of latitude, one blank node: heights[r][c] from the
// south.
constexpr int nx = 37, ny = 9;
float height(int c, int r) { return static_cast<float>((c * 53 + r * 29) % 70) * 100.0f - 3000.25f; }

std::string surfer_text(double scale) {
    std::string text = "DSAA\n37 9\n0 360\n-80 80\n-3000.25 3899.75\n";
    for (int r = 0; r < ny; ++r) {
        for (int c = 0; c < nx; ++c) {
            const double v = r == 4 && c == 7 ? 1.70141e38 : height(c, r) * scale;
            text += std::to_string(v) + (c + 1 < nx ? " " : "\n");
        }
    }
    return text;
}

enum class Layout { columns, rows, rows_north_first, columns_float64 };

struct LayoutCase {
    const char* name;
    Layout layout;
    bool borrowed;
};

// The array's storage of the grid and its NodeArray.
struct Held {
    std::vector<float> f;
    std::vector<double> d;
    NodeArray nodes;
};

void fill(Held& held, Layout layout) {
    NodeArray& n = held.nodes;
    n.name = "relief array";
    n.nx = nx;
    n.ny = ny;
    n.xmin = 0.0;
    n.dx = 10.0;
    n.ymin = -80.0;
    n.dy = 20.0;
    auto value = [&](int c, int r) { return r == 4 && c == 7 ? std::bit_cast<float>(0x7FC00000u) : height(c, r); };
    const std::size_t count = static_cast<std::size_t>(nx) * ny;
    if (layout == Layout::columns_float64) {
        held.d.resize(count);
        for (int c = 0; c < nx; ++c)
            for (int r = 0; r < ny; ++r) held.d[static_cast<std::size_t>(c * ny + r)] = value(c, r);
        n.type = NodeArray::Type::float64;
        n.data = held.d.data();
        n.row_step = 1;
        n.column_step = ny;
        return;
    }
    held.f.resize(count);
    n.type = NodeArray::Type::float32;
    for (int c = 0; c < nx; ++c) {
        for (int r = 0; r < ny; ++r) {
            const std::size_t at = layout == Layout::columns ? static_cast<std::size_t>(c * ny + r)
                                   : layout == Layout::rows ? static_cast<std::size_t>(r * nx + c)
                                                            : static_cast<std::size_t>((ny - 1 - r) * nx + c);
            held.f[at] = value(c, r);
        }
    }
    if (layout == Layout::columns) {
        n.data = held.f.data();
        n.row_step = 1;
        n.column_step = ny;
    } else if (layout == Layout::rows) {
        n.data = held.f.data();
        n.row_step = nx;
        n.column_step = 1;
    } else {
        n.data = held.f.data() + static_cast<std::size_t>((ny - 1) * nx);
        n.row_step = -nx;
        n.column_step = 1;
    }
}

class NodeArrayLoad : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(NodeArrayLoad, GivesTheFilesPresentedGridAndSample) {
    ScratchDir dir("node_array");
    const std::string path = (dir.path() / "global.grd").string();
    write_file(path, surfer_text(1.0));
    TGridImport from_file;
    const GridLoad file_load = from_file.load(path);
    ASSERT_TRUE(file_load.ok()) << file_load.reason;

    Held held;
    fill(held, GetParam().layout);
    TGridImport from_array;
    const GridLoad array_load = load_node_array(from_array, held.nodes, LoadOptions{});
    ASSERT_TRUE(array_load.ok()) << array_load.reason;
    EXPECT_EQ(held.nodes.columns_borrowed, GetParam().borrowed);
    EXPECT_EQ(array_load.format, GridFormat::arrays);

    // The columns presented from -180 degrees, as for the file.
    ASSERT_TRUE(from_file.longitudes_wrap);
    EXPECT_TRUE(from_array.longitudes_wrap);
    ASSERT_EQ(from_array.nx, from_file.nx);
    ASSERT_EQ(from_array.ny, from_file.ny);
    for (double TGridImport::*field : {&TGridImport::xmin, &TGridImport::dx, &TGridImport::xmax,
                                       &TGridImport::x_extent, &TGridImport::ymin, &TGridImport::dy,
                                       &TGridImport::ymax})
        EXPECT_EQ(from_array.*field, from_file.*field);
    EXPECT_EQ(from_array.pixel_registered, from_file.pixel_registered);
    for (std::uint32_t c = 0; c < from_file.nx; ++c) {
        for (std::uint32_t r = 0; r < from_file.ny; ++r) {
            const float a = from_array.values[c][r], f = from_file.values[c][r];
            if (is_blank(f)) {
                EXPECT_TRUE(is_blank(a)) << c << ", " << r;
            } else {
                EXPECT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(f)) << c << ", " << r;
            }
        }
    }
    EXPECT_EQ(array_load.sampled_nodes, file_load.sampled_nodes);
    EXPECT_EQ(array_load.sampled_low, file_load.sampled_low);
    EXPECT_EQ(array_load.sampled_high, file_load.sampled_high);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, NodeArrayLoad,
    ::testing::Values(LayoutCase{"columns", Layout::columns, true}, LayoutCase{"rows", Layout::rows, false},
                      LayoutCase{"rows_north_first", Layout::rows_north_first, false},
                      LayoutCase{"columns_float64", Layout::columns_float64, false}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(NodeArrayRefusal, RefusesAsTheFileIsRefused) {
    ScratchDir dir("node_array");
    // Heights of 30 km: no relief of the Earth.  The reason is the file's.
    const std::string path = (dir.path() / "high.grd").string();
    write_file(path, surfer_text(10.0));
    TGridImport from_file;
    const GridLoad file_load = from_file.load(path);
    ASSERT_EQ(file_load.outcome, GridLoad::Outcome::refused);
    Held held;
    fill(held, Layout::columns);
    held.nodes.metres_per_unit = 10.0;  // the same heights in decametres
    TGridImport from_array;
    const GridLoad array_load = load_node_array(from_array, held.nodes, LoadOptions{});
    EXPECT_EQ(array_load.outcome, GridLoad::Outcome::refused);
    EXPECT_EQ(array_load.reason.substr(array_load.reason.find(':')), file_load.reason.substr(file_load.reason.find(':')));
    EXPECT_EQ(array_load.reason.rfind("Grid file relief array cannot be used: its heights reach from", 0), 0u)
        << array_load.reason;
    EXPECT_FALSE(from_array.in_memory);
    EXPECT_FALSE(held.nodes.columns_borrowed);

    // One row is no grid; nor is a spacing of zero.
    Held thin;
    fill(thin, Layout::columns);
    thin.nodes.ny = 1;
    EXPECT_EQ(load_node_array(from_array, thin.nodes, LoadOptions{}).reason,
              "Grid file relief array cannot be used: it has fewer than 2 columns or rows");
    thin.nodes.ny = ny;
    thin.nodes.dy = 0.0;
    EXPECT_EQ(load_node_array(from_array, thin.nodes, LoadOptions{}).reason,
              "Grid file relief array cannot be used: its node spacing is not a positive finite number");
    EXPECT_EQ(from_array.format_kind, GridFormat::none);
}

TEST(NodeArrayMemory, CopiesUnderTheMemoryLimitAndCanBeCancelled) {
    Held held;
    fill(held, Layout::rows);
    TGridImport grid;
    LoadOptions tight;
    tight.memory_limit = 1000;  // 37 x 9 nodes take 1332 bytes
    EXPECT_EQ(load_node_array(grid, held.nodes, tight).reason,
              "Grid file relief array cannot be used: there is not enough memory to read it");
    LoadOptions stopped;
    stopped.progress = [](double) { return false; };
    EXPECT_EQ(load_node_array(grid, held.nodes, stopped).outcome, GridLoad::Outcome::cancelled);
    EXPECT_FALSE(grid.in_memory);
    // In place no memory is taken: the limit does not apply.
    Held columns;
    fill(columns, Layout::columns);
    EXPECT_TRUE(load_node_array(grid, columns.nodes, tight).ok());
    EXPECT_TRUE(columns.nodes.columns_borrowed);
}

}  // namespace
}  // namespace crustdens
