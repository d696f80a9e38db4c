// Arbitrary bytes as a netCDF-4 (HDF5) file held in memory: libnetcdf's
// netCDF-4 layer and HDF5 under it, with our side of the reader (the choice
// of variable among those with extra dimensions of length 1, the axis,
// attribute, grid mapping, unit and registration rules, chunks, the 64-bit
// integer check) and the window reads.  The first eight bytes are forced to
// HDF5's signature, so that every input goes that way.
//
// Whatever opens must be a usable grid: at least two nodes a side, finite
// positive spacings, node reads that give no NaN (no data is blank_marker)
// or fail with a message that names the file.  A refusal names the file
// too.  Reads are left out for chunks beyond 64 MB (HDF5 decodes whole
// chunks; what it allocates for one is its own).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "grid/netcdf_grid.hpp"

namespace crustdens::fuzz {
namespace {

constexpr const char* name = "fuzzed4.nc";

void check_nodes(const std::vector<float>& v) {
    for (float f : v) FUZZ_CHECK(!std::isnan(f));
}

void check_source(RasterSource& src) {
    const RasterDescription& d = src.description();
    FUZZ_CHECK(d.file == name);
    FUZZ_CHECK(d.nx >= 2 && d.ny >= 2 && d.nx <= max_axis_nodes && d.ny <= max_axis_nodes);
    FUZZ_CHECK(std::isfinite(d.dx) && d.dx > 0 && std::isfinite(d.dy) && d.dy > 0);
    FUZZ_CHECK(std::isfinite(d.x0) && std::isfinite(d.y0));
    FUZZ_CHECK(!d.variable.empty() && !d.candidates.empty());
    FUZZ_CHECK(std::isfinite(d.scale_factor) && d.scale_factor != 0 && std::isfinite(d.add_offset));
    FUZZ_CHECK(d.block_rows >= 1 && d.block_columns >= 1);
    if (static_cast<double>(d.block_rows) * static_cast<double>(d.block_columns) * 8.0 > 64.0 * (1 << 20)) return;

    const std::int64_t h = std::min<std::int64_t>(d.ny, 8), w = std::min<std::int64_t>(d.nx, 8);
    std::vector<float> window(static_cast<std::size_t>(h * w));
    for (const auto& [r0, c0] : {std::pair{std::int64_t{0}, std::int64_t{0}}, std::pair{d.ny - h, d.nx - w}}) {
        const Status s = src.read_rows(r0, r0 + h, c0, c0 + w, window.data(), w);
        if (s.ok())
            check_nodes(window);
        else
            FUZZ_CHECK(s.message().find(name) != std::string::npos);
    }
    FUZZ_CHECK(!src.read_rows(-1, 1, 0, 1, window.data(), 1).ok());
    if (d.nx * d.ny <= 65536) {
        std::vector<std::vector<float>> columns(static_cast<std::size_t>(d.nx), std::vector<float>(static_cast<std::size_t>(d.ny)));
        std::vector<float*> starts;
        for (auto& c : columns) starts.push_back(c.data());
        const Status s = load_columns(src, starts.data());
        if (s.ok())
            for (const auto& c : columns) check_nodes(c);
        else
            FUZZ_CHECK(s.message().find(name) != std::string::npos);
    }
}

}  // namespace
}  // namespace crustdens::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace crustdens;
    using namespace crustdens::fuzz;
    if (size < 8) return 0;
    std::vector<unsigned char> bytes(data, data + size);
    static constexpr unsigned char hdf5[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    std::copy(hdf5, hdf5 + 8, bytes.begin());
    RasterOpening opened = open_netcdf_grid_in_memory(name, std::move(bytes));
    if (opened.ok())
        check_source(*opened.value());
    else
        FUZZ_CHECK(opened.error().find(name) != std::string::npos);
    return 0;
}
