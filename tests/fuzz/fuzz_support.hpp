// Shared pieces of the fuzz targets: a message sink that records, a scratch
// folder of the fuzzing process, and a check that turns a broken promise
// into a crash the fuzzer keeps.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/message_sink.hpp"
#include "grid/gdal_grid.hpp"
#include "grid/netcdf_grid.hpp"

namespace crustdens::fuzz {

class RecordingSink : public MessageSink {
public:
    void show(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

// A folder of this process below the temporary folder (TMPDIR), made once
// and removed at a normal exit.  libFuzzer ends without exit handlers, so
// tools/fuzz.sh points TMPDIR into the build folder.
inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("crustdens_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(scratch_dir(), ec); });
        return d;
    }();
    return dir;
}

inline std::string scratch_file(std::string_view name) { return (scratch_dir() / std::string(name)).string(); }

inline void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

// Whether the grid load would hand a file with these first bytes to HDF5
// (netCDF-4) or GDAL (TIFF, VRT) decoding.  The targets pass such inputs
// over: those libraries' parsers are not ours to fuzz.  Classic netCDF
// ("CDF" first) goes through our own header check before libnetcdf.
// (A VRT document may start with an XML declaration, comments or a
// document type: any first bytes that hold its root element's name count.)
// fuzz_gdal_grid and fuzz_netcdf4 are the targets of those files.
inline bool decoded_by_another_library(const std::uint8_t* data, std::size_t size) {
    const std::span<const unsigned char> head(data, size < 4096 ? size : 4096);
    const bool classic_netcdf = head.size() >= 3 && head[0] == 'C' && head[1] == 'D' && head[2] == 'F';
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    return has_gdal_signature(head) || text.find("<VRTDataset") != std::string_view::npos ||
           (has_netcdf_signature(head) && !classic_netcdf);
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what);
    std::abort();
}

}  // namespace crustdens::fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::crustdens::fuzz::fail(#condition, __FILE__, __LINE__))
