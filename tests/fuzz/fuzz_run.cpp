// A whole run on a small fuzzed boundary file, density file and relief grid.
//
// Input: two option bytes, then the boundary file, a NUL byte, the density
// file, a NUL byte and the grid file (the rest of the input, NULs included).
// Option byte 0:
//   bit 0  crust density (else topo density)
//   bit 1  relief grid as upper boundary (else the model's bottom of water)
//   bit 2  decimal comma in the input files
//   bit 3  no memory available for the grid (header-only binary grids)
//   bit 4  plain evaluation of the relief-grid volumes
//   bit 5  the ninth layer box (undermoho)
// Option byte 1: the other eight layer boxes, water first.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/run.hpp"
#include "fuzz_support.hpp"
#include "grid/memory_status.hpp"

namespace crustdens::fuzz {
namespace {

std::string_view take_part(std::string_view& rest) {
    const std::size_t nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

void write_part(const std::string& path, std::string_view part) {
    write_bytes(path, reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
}

std::string head(const std::string& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string text(n, '\0');
    in.read(text.data(), static_cast<std::streamsize>(n));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace
}  // namespace crustdens::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace crustdens;
    using namespace crustdens::fuzz;
    namespace fs = std::filesystem;
    if (size < 2) return 0;
    const std::uint8_t o0 = data[0];
    const std::uint8_t o1 = data[1];
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string_view bnd = take_part(rest);
    const std::string_view rho = take_part(rest);
    const std::string_view grid = rest;
    if (decoded_by_another_library(reinterpret_cast<const std::uint8_t*>(grid.data()), grid.size())) return 0;

    RunSettings settings;
    settings.boundary_path = scratch_file("bnd.dat");
    settings.density_path = scratch_file("rho.dat");
    settings.output_path = scratch_file("out.dat");
    settings.volume_path = scratch_file("vol.dat");
    settings.grid_path = scratch_file("relief.grd");
    settings.density_type = (o0 & 1) ? DensityType::crust : DensityType::topo;
    settings.upper_boundary = (o0 & 2) ? UpperBoundary::relief_grid : UpperBoundary::bottom_water;
    LayerSelection& l = settings.layers;
    for (std::size_t k = 0; k < layer::undermoho; ++k) l[k] = (o1 >> k) & 1;
    l[layer::undermoho] = (o0 & 32) != 0;

    write_part(settings.boundary_path, bnd);
    write_part(settings.density_path, rho);
    write_part(settings.grid_path, grid);
    std::error_code ec;
    fs::remove(settings.output_path, ec);
    fs::remove(settings.volume_path, ec);
    set_available_memory_for_testing((o0 & 8) ? 0 : std::uint64_t{256} << 20);

    RunOptions options;
    options.decimal_separator = (o0 & 4) ? ',' : '.';
    options.threads = 1;
    options.plain_evaluation = (o0 & 16) != 0;
    options.legacy_window = (o0 & 64) != 0;
    RecordingSink sink;
    double earth_radius = 0;
    RunResult r;
    try {
        r = run_calculation(settings, earth_radius, sink, options);
    } catch (const ProgramTerminated&) {
        // A text grid too big for memory ends the program before any output.
        FUZZ_CHECK((o0 & 8) && settings.upper_boundary == UpperBoundary::relief_grid);
        FUZZ_CHECK(!fs::exists(settings.output_path) && !fs::exists(settings.volume_path));
        set_available_memory_for_testing(std::nullopt);
        return 0;
    }
    set_available_memory_for_testing(std::nullopt);

    FUZZ_CHECK(earth_radius == 6371001.0);
    FUZZ_CHECK(!sink.shown.empty());
    FUZZ_CHECK(r.completed == (sink.shown.back() == message::calculated));
    FUZZ_CHECK(r.cells_written + r.pairs_skipped + r.cells_not_covered <= r.pairs_read);
    FUZZ_CHECK(r.cells_not_covered == 0 ||
               (settings.upper_boundary == UpperBoundary::relief_grid && !options.legacy_window));
    if (settings.upper_boundary == UpperBoundary::relief_grid &&
        sink.shown.back().find("could not be loaded") != std::string::npos) {
        // The grid is loaded before any output is opened.
        FUZZ_CHECK(!fs::exists(settings.output_path) && !fs::exists(settings.volume_path));
    }
    if (r.completed) {
        FUZZ_CHECK(head(settings.output_path, 15) == "       Lon[deg]");
        FUZZ_CHECK(fs::exists(settings.volume_path) == (settings.density_type == DensityType::crust));
        FUZZ_CHECK(r.weighted_density.has_value() == (r.cells_written > 0));
    }
    return 0;
}
