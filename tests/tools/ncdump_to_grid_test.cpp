// tools/ncdump_to_grid.py: a small netCDF file, written with ncgen, becomes
// a Surfer 6 grid with the file's node positions, south to north, and with
// --wrap a global axis from -180 to 180 with the seam column repeated.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "common/message_sink.hpp"
#include "grid/grid_import.hpp"
#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using crustdens::test_support::read_file;
using crustdens::test_support::ScratchDir;
using crustdens::test_support::write_file;

class QuietSink : public crustdens::MessageSink {
public:
    void show(std::string_view) override {}
};

int shell(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool have(const char* program) { return shell(std::string("command -v ") + program + " >/dev/null 2>&1") == 0; }

// A global grid of 12 x 7 nodes at 30 degrees, rows from north to south as
// many files store them: the node of file column c and file row r holds
// 100 * r + c, but one fill value.  The x values are 0, 30, ... 330, or
// drift by `x_drift` per column.
std::string cdl(double x_drift) {
    std::ostringstream out;
    out << "netcdf relief {\ndimensions:\n X = 12 ;\n Y = 7 ;\nvariables:\n double X(X) ;\n double Y(Y) ;\n"
           " float ROSE(Y, X) ;\n  ROSE:_FillValue = -1.e+34f ;\ndata:\n X = ";
    for (int c = 0; c < 12; ++c) out << c * (30 + x_drift) << (c < 11 ? ", " : " ;\n");
    out << " Y = 90, 60, 30, 0, -30, -60, -90 ;\n ROSE = ";
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 12; ++c) {
            if (r == 2 && c == 5) {
                out << "_";
            } else {
                out << 100 * r + c;
            }
            out << (r == 6 && c == 11 ? " ;\n" : ", ");
        }
    out << "}\n";
    return out.str();
}

class NcdumpToGrid : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("ncgen") || !have("ncdump") || !have("python3")) GTEST_SKIP() << "needs ncgen, ncdump and python3";
    }

    // Writes the netCDF file and runs the script with `options`; its exit status.
    int convert(double x_drift, const std::string& options) {
        write_file(dir / "relief.cdl", cdl(x_drift));
        if (shell("ncgen -o '" + (dir / "relief.nc").string() + "' '" + (dir / "relief.cdl").string() + "'") != 0)
            return -1;
        return shell(std::string("python3 '") + CRUSTDENS_NCDUMP_TO_GRID + "' " + options + " '" +
                     (dir / "relief.nc").string() + "' '" + (dir / "relief.grd").string() + "' >'" +
                     (dir / "out.txt").string() + "' 2>&1");
    }

    ScratchDir scratch{"crustdens_ncdump"};
    const fs::path& dir = scratch.path();
};

TEST_F(NcdumpToGrid, GlobalGridIsWrappedToStartAtMinus180WithTheSeamRepeated) {
    ASSERT_EQ(convert(0, "--wrap"), 0) << read_file(dir / "out.txt");
    crustdens::TGridImport grid;
    QuietSink sink;
    ASSERT_TRUE(grid.load((dir / "relief.grd").string()).show(sink));
    EXPECT_EQ(grid.format_kind, crustdens::GridFormat::surfer6);
    ASSERT_EQ(grid.nx, 13u);
    ASSERT_EQ(grid.ny, 7u);
    EXPECT_EQ(grid.xmin, -180.0);
    EXPECT_EQ(grid.xmax, 180.0);
    EXPECT_EQ(grid.ymin, -90.0);
    EXPECT_EQ(grid.ymax, 90.0);
    for (std::uint32_t c = 0; c < 13; ++c) {
        for (std::uint32_t r = 0; r < 7; ++r) {
            // Longitude -180 + 30 c is file column (c + 6) mod 12; latitude
            // -90 + 30 r is file row 6 - r.
            const std::uint32_t file_c = (c + 6) % 12, file_r = 6 - r;
            if (file_c == 5 && file_r == 2) {
                EXPECT_GE(grid.values[c][r], 1.70141e38f) << c << " " << r;
            } else {
                EXPECT_EQ(grid.values[c][r], static_cast<float>(100 * file_r + file_c)) << c << " " << r;
            }
        }
    }
}

TEST_F(NcdumpToGrid, DriftingAxisIsRefusedUnlessItsLatticeIsGiven) {
    EXPECT_NE(convert(0.001, "--wrap"), 0);
    EXPECT_NE(read_file(dir / "out.txt").find("--x-lattice"), std::string::npos) << read_file(dir / "out.txt");
    ASSERT_EQ(convert(0.001, "--wrap --x-lattice 0 30"), 0) << read_file(dir / "out.txt");
    // The largest drift, 11 x 0.001 degrees, is reported in spacings.
    EXPECT_NE(read_file(dir / "out.txt").find("0.000367 spacings"), std::string::npos) << read_file(dir / "out.txt");
    crustdens::TGridImport grid;
    QuietSink sink;
    ASSERT_TRUE(grid.load((dir / "relief.grd").string()).show(sink));
    EXPECT_EQ(grid.xmin, -180.0);
    EXPECT_EQ(grid.xmax, 180.0);
}

}  // namespace
