// Arbitrary bytes as a classic netCDF file (CDF-1, CDF-2, CDF-5) held in
// memory: our side of the netCDF reader, the header walk that finds where
// the values lie, the choice of variable, the axis, attribute, unit and
// registration rules, and the row reads.  The first three bytes are forced
// to "CDF" so that every input is a classic header: HDF5 (netCDF-4) decoding
// is libhdf5's business and is not fuzzed here.
//
// Whatever opens must be a usable grid: at least two nodes a side, finite
// positive spacings, node reads that give no NaN (no data is blank_marker),
// and a presentation of at most two columns beyond the globe's whose
// columns all map to stored ones.  A refusal names the file.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "grid/global_wrap.hpp"
#include "grid/grid_import.hpp"
#include "grid/netcdf_classic_layout.hpp"
#include "grid/netcdf_grid.hpp"

namespace crustdens::fuzz {
namespace {

constexpr const char* name = "fuzzed.nc";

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
    FUZZ_CHECK(d.unit_factor != 0 && std::isfinite(d.unit_factor));
    FUZZ_CHECK(d.block_rows >= 1 && d.block_columns >= 1);

    const LongitudePresentation p = present_longitudes(d.nx, d.x0, d.dx, d.registration);
    FUZZ_CHECK(p.nx >= 1);
    if (p.global) FUZZ_CHECK(p.nx <= p.period + 2);
    for (std::int64_t c = 0; c < std::min<std::int64_t>(p.nx, 4096); ++c) {
        const std::int64_t s = p.stored_column(c);
        FUZZ_CHECK(s >= 0 && s < d.nx);
    }

    // A classic file holds every value it declares (the header walk refuses
    // the others), so a grid here has at most a few thousand nodes; a
    // record grid of a streaming file is the exception, read in part.
    const std::int64_t rows = std::min<std::int64_t>(d.ny, std::max<std::int64_t>(1, 65536 / d.nx));
    const std::int64_t cols = std::min<std::int64_t>(d.nx, 65536);
    std::vector<float> band(static_cast<std::size_t>(rows * cols));
    const Status s = src.read_rows(d.ny - rows, d.ny, 0, cols, band.data(), cols);
    if (s.ok())
        check_nodes(band);
    else
        FUZZ_CHECK(s.message().find(name) != std::string::npos);
    // Windows outside the grid are refused without a read.
    FUZZ_CHECK(!src.read_rows(0, 1, d.nx, d.nx + 1, band.data(), 1).ok());
    FUZZ_CHECK(!src.read_rows(-1, 1, 0, 1, band.data(), 1).ok());
    if (d.nx * d.ny <= 65536) {
        std::vector<std::vector<float>> columns(static_cast<std::size_t>(d.nx), std::vector<float>(static_cast<std::size_t>(d.ny)));
        std::vector<float*> starts;
        for (auto& c : columns) starts.push_back(c.data());
        if (load_columns(src, starts.data()).ok())
            for (const auto& c : columns) check_nodes(c);
    }
}

}  // namespace
}  // namespace crustdens::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace crustdens;
    using namespace crustdens::fuzz;
    if (size < 4) return 0;
    std::vector<unsigned char> bytes(data, data + size);
    bytes[0] = 'C';
    bytes[1] = 'D';
    bytes[2] = 'F';
    if (bytes[3] != 1 && bytes[3] != 2 && bytes[3] != 5) bytes[3] = static_cast<unsigned char>(bytes[3] % 2 + 1);

    // The header walk alone: complete, short or corrupt, never out of bounds.
    const ClassicLayout layout = walk_classic_header(bytes);
    if (layout.outcome != ClassicLayout::Outcome::complete) FUZZ_CHECK(layout.variables.empty());

    RasterOpening opened = open_netcdf_grid_in_memory(name, bytes);
    if (opened.ok()) {
        FUZZ_CHECK(layout.outcome == ClassicLayout::Outcome::complete);
        check_source(*opened.value());
    } else {
        FUZZ_CHECK(opened.error().find(name) != std::string::npos);
    }
    return 0;
}
