// Arbitrary bytes as the files of a grid read through GDAL, written into
// GDAL's in-memory file system (/vsimem/), side-car files included: our
// open, description (bands, geotransform, coordinate system and its body,
// raw extent, types, no data, scale, units, blocks) and reads, over GDAL's
// GeoTIFF, EHdr and VRT drivers.
//
// The first byte chooses the files:
//   0  grid.tif                           the rest of the input
//   1  grid.bil and its grid.hdr          side-car first (below)
//   2  grid.flt and its grid.hdr
//   3  grid.vrt and tile.tif beside it    the VRT first, the tile as side-car
// Bytes 1 and 2 are the side-car's length (little-endian); the side-car's
// bytes follow, then the main file's.  A VRT sees only the in-memory
// folder: its sources are named relative to it.
//
// Whatever opens must be a usable grid: at least two nodes a side, finite
// positive spacings, a known sample type, blocks of at least one node, and
// reads of windows that give no NaN (no data is blank_marker) or fail with
// a message that names the file.  A refusal names the file.  The side-car
// header of an EHdr raster is read by our own header reader too.  Reads are
// left out for blocks beyond 64 MB: GDAL decodes whole blocks, and what it
// allocates for one is its own.
#include <cpl_vsi.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "grid/ehdr_header.hpp"
#include "grid/gdal_grid.hpp"
#include "grid/raster_source.hpp"

namespace crustdens::fuzz {
namespace {

void put(const std::string& path, const std::uint8_t* data, std::size_t size) {
    VSILFILE* f = VSIFileFromMemBuffer(path.c_str(), const_cast<GByte*>(data), static_cast<vsi_l_offset>(size), FALSE);
    if (f == nullptr) std::abort();
    VSIFCloseL(f);
}

void check_nodes(const std::vector<float>& v) {
    for (float f : v) FUZZ_CHECK(!std::isnan(f));
}

void check_source(RasterSource& src, const std::string& name) {
    const RasterDescription& d = src.description();
    FUZZ_CHECK(d.file == name);
    FUZZ_CHECK(d.nx >= 2 && d.ny >= 2 && d.nx <= max_axis_nodes && d.ny <= max_axis_nodes);
    FUZZ_CHECK(std::isfinite(d.dx) && d.dx > 0 && std::isfinite(d.dy) && d.dy > 0);
    FUZZ_CHECK(std::isfinite(d.x0) && std::isfinite(d.y0));
    FUZZ_CHECK(std::isfinite(d.scale_factor) && d.scale_factor != 0 && std::isfinite(d.add_offset));
    FUZZ_CHECK(d.unit_factor != 0 && std::isfinite(d.unit_factor));
    FUZZ_CHECK(d.block_rows >= 1 && d.block_columns >= 1 && d.block_rows <= d.ny && d.block_columns <= d.nx);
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
    FUZZ_CHECK(!src.read_rows(0, 1, d.nx, d.nx + 1, window.data(), 1).ok());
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
    if (size < 3) return 0;
    const unsigned kind = data[0] % 4;
    const std::size_t side = std::min<std::size_t>(size - 3, static_cast<std::size_t>(data[1] | (data[2] << 8)));
    const std::uint8_t* side_bytes = data + 3;
    const std::uint8_t* main_bytes = data + 3 + side;
    const std::size_t main_size = size - 3 - side;

    static const char* const names[] = {"/vsimem/fuzz/grid.tif", "/vsimem/fuzz/grid.bil", "/vsimem/fuzz/grid.flt",
                                        "/vsimem/fuzz/grid.vrt"};
    const std::string name = names[kind];
    put(name, main_bytes, main_size);
    const std::string side_name = kind == 3 ? "/vsimem/fuzz/tile.tif" : "/vsimem/fuzz/grid.hdr";
    if (kind != 0) put(side_name, side_bytes, side);

    if (kind == 1 || kind == 2) {
        // Our own reading of the side-car header, which decides whether
        // the load hands the data file to GDAL at all: on disk, as the load
        // reads it.
        const std::string data_file = scratch_file(kind == 1 ? "grid.bil" : "grid.flt");
        write_bytes(data_file, main_bytes, main_size);
        write_bytes(scratch_file("grid.hdr"), side_bytes, side);
        const auto header = read_ehdr_header(data_file);
        FUZZ_CHECK(header.has_value());
        const Status mismatch = ehdr_mismatch(*header, static_cast<std::int64_t>(main_size));
        const std::string& why = mismatch.message();
        if (!header->well_formed()) FUZZ_CHECK(!mismatch.ok() && why == header->problem && !why.empty());
        if (mismatch.ok())
            FUZZ_CHECK(header->rows >= 2 && header->columns >= 2 && header->implied_bytes == main_size);
    }
    {
        RasterOpening opened = open_gdal_grid_in_vsimem(name);
        if (opened.ok())
            check_source(*opened.value(), name);
        else
            FUZZ_CHECK(opened.error().find(name) != std::string::npos);
    }
    VSIUnlink(name.c_str());
    if (kind != 0) VSIUnlink(side_name.c_str());
    // GDAL's side-car files of its own (.aux.xml) that a read may have
    // left.
    VSIRmdirRecursive("/vsimem/fuzz");
    return 0;
}
