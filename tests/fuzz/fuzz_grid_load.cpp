// Arbitrary bytes as a grid file: TGridImport::load asks every driver of the
// registry about them.  Whatever loads must be a usable grid whose nodes can
// be read through NodeWindow, in memory or, left on disk, from the file.
//
// The first input byte chooses the conditions, the rest is the file:
//   bit 0  no memory available: binary grids stay on disk, text grids
//          end the program (GridLoad::Outcome::end_program)
//   bit 1  decimal comma for text grid headers
//   bit 2  load the file a second time into the same object
//   bit 5  the grid as stored (no presentation of a global grid)
//   bit 6  ask for variable "z" ("FILE?z"): read from a netCDF file,
//          refused by every other format
//
// Classic netCDF files ("CDF" first) go through the registry to the netCDF
// driver: our header check, axis, attribute, registration and unit rules,
// then libnetcdf's classic reader.  Inputs that the registry would hand to
// HDF5 (netCDF-4) or GDAL (TIFF, VRT) decoding are passed over here:
// fuzz_netcdf4 and fuzz_gdal_grid take those through our readers.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "grid/grid_import.hpp"
#include "grid/grid_registry.hpp"
#include "grid/grid_statistics.hpp"
#include "grid/memory_status.hpp"
#include "grid/node_window.hpp"

namespace crustdens::fuzz {
namespace {

// Every node of the window [c0, c1) x [r0, r1), which lies inside the grid.
void read_window(const TGridImport& g, NodeWindow& window, std::int64_t c0, std::int64_t c1, std::int64_t r0,
                 std::int64_t r1) {
    FUZZ_CHECK(0 <= c0 && c0 <= c1 && c1 <= g.nx && 0 <= r0 && r0 <= r1 && r1 <= g.ny);
    if (const Status status = window.load(c0, c1, r0, r1); !status) {
        // Only a file read can fail, and it says which file.
        FUZZ_CHECK(!g.in_memory);
        FUZZ_CHECK(status.message().find(g.file_name) != std::string::npos);
        return;
    }
    volatile float sink = 0;
    for (std::int64_t c = c0; c < c1; ++c)
        for (std::int64_t r = r0; r < r1; ++r) sink = sink + window.at(c, r);
}

void check_loaded(const TGridImport& g, bool no_memory, const std::uint8_t* tail, std::size_t tail_size) {
    FUZZ_CHECK(find_grid_driver(g.format_kind) != nullptr);
    FUZZ_CHECK(g.nx >= 2 && g.ny >= 2);
    FUZZ_CHECK(std::isfinite(g.dx) && g.dx > 0 && std::isfinite(g.dy) && g.dy > 0);
    FUZZ_CHECK(std::isfinite(g.xmin) && std::isfinite(g.ymin));
    if (g.in_memory) {
        FUZZ_CHECK(!no_memory);
        FUZZ_CHECK(g.values != nullptr && g.disk_nodes == nullptr);
    } else {
        // On disk: a binary grid that did not fit keeps its file open.
        FUZZ_CHECK(g.format_kind == GridFormat::surfer7 || g.format_kind == GridFormat::surfer6 ||
                   g.format_kind == GridFormat::geosoft || g.format_kind == GridFormat::netcdf);
        FUZZ_CHECK(g.values == nullptr && g.disk_nodes != nullptr);
    }

    NodeWindow window(g);
    const std::int64_t nx = g.nx, ny = g.ny;
    const std::int64_t w = std::min<std::int64_t>(nx, 6), h = std::min<std::int64_t>(ny, 6);
    read_window(g, window, 0, w, 0, h);
    read_window(g, window, nx - w, nx, ny - h, ny);
    read_window(g, window, 0, 0, 0, ny);  // empty
    if (tail_size >= 4) {
        // A window chosen by the input's last bytes.
        const std::int64_t c0 = tail[0] % nx, r0 = tail[1] % ny;
        const std::int64_t c1 = std::min(nx, c0 + tail[2] % 17), r1 = std::min(ny, r0 + tail[3] % 17);
        read_window(g, window, c0, c1, r0, r1);
    }
    if (!g.in_memory) {
        // A window outside the grid is refused, not read.
        FUZZ_CHECK(!window.load(nx - 1, nx + 1, 0, 1).ok());
    }
}

}  // namespace
}  // namespace crustdens::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace crustdens;
    using namespace crustdens::fuzz;
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    if (decoded_by_another_library(data + 1, size - 1)) return 0;
    const bool no_memory = (mode & 1) != 0;
    const std::string path = scratch_file("grid.grd");
    write_bytes(path, data + 1, size - 1);
    // Never more than a modest amount: the readers must not allocate beyond
    // what the file can fill anyway.
    set_available_memory_for_testing(no_memory ? 0 : std::uint64_t{256} << 20);

    {
        TGridImport g;
        LoadOptions options;
        options.header_decimal_separator = (mode & 2) ? ',' : '.';
        if (mode & 16) {
            // A calculation's load: no statistics, rows on several threads.
            options.node_statistics = false;
            options.load_threads = 3;
        }
        options.present_global = (mode & 32) == 0;
        if (mode & 64) options.variable = "z";
        const int rounds = (mode & 4) ? 2 : 1;
        for (int round = 0; round < rounds; ++round) {
            const GridLoad load = g.load(path, options);
            if (load.outcome == GridLoad::Outcome::end_program) {
                // Only a text grid that does not fit ends the program.
                FUZZ_CHECK(no_memory);
                FUZZ_CHECK(load.format == GridFormat::surfer_text || load.format == GridFormat::esri_text);
                FUZZ_CHECK(g.format_kind == GridFormat::none && !g.in_memory);
                FUZZ_CHECK(!load.notices.empty() && load.notices.back() == grid_message::too_big_text);
                break;
            }
            if (load.ok()) {
                check_loaded(g, no_memory, data + 1, size - 1);
                if (!options.variable.empty()) FUZZ_CHECK(g.format_kind == GridFormat::netcdf);
            } else {
                FUZZ_CHECK(g.format_kind == GridFormat::none);
                FUZZ_CHECK(g.values == nullptr && !g.in_memory && g.disk_nodes == nullptr);
                // A refusal is silent or names the file.
                for (const std::string& m : load.notices) FUZZ_CHECK(m.find(path) != std::string::npos);
            }
        }
        if (no_memory && (mode & 8) && g.disk_nodes != nullptr) {
            // The statistics of a grid on disk are read through its node
            // window.
            const Status scan = scan_disk_statistics(g);
            FUZZ_CHECK(scan.ok() || scan.message().find(path) != std::string::npos);
        }
    }
    set_available_memory_for_testing(std::nullopt);
    return 0;
}
