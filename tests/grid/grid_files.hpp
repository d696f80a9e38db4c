// Fixture writers and helpers for the grid tests: every grid file a test
// reads is written by the test itself, byte by byte, little-endian, into
// the running test's scratch folder.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/message_sink.hpp"
#include "grid/memory_status.hpp"
#include "recording_sink.hpp"
#include "scratch_files.hpp"

namespace crustdens::test_support {

// A path in the running test's own scratch folder.  The folder is made on
// the test's first call and removed when another test makes its own or the
// program ends.
inline std::string temp_path(std::string_view name) {
    static std::unique_ptr<ScratchDir> dir;
    static const ::testing::TestInfo* owner = nullptr;
    const ::testing::TestInfo* running = ::testing::UnitTest::GetInstance()->current_test_info();
    if (dir == nullptr || owner != running) {
        dir.reset();
        dir = std::make_unique<ScratchDir>("crustdens_grid");
        owner = running;
    }
    return (*dir / std::string(name)).string();
}

// Sets the memory the grid import sees for the life of the object.
class AvailableMemory {
public:
    explicit AvailableMemory(std::uint64_t bytes) { set_available_memory_for_testing(bytes); }
    ~AvailableMemory() { set_available_memory_for_testing(std::nullopt); }
    AvailableMemory(const AvailableMemory&) = delete;
    AvailableMemory& operator=(const AvailableMemory&) = delete;
};

class Bytes {
public:
    Bytes& raw(std::string_view s) {
        for (char ch : s) data.push_back(ch);
        return *this;
    }
    template <typename U>
    Bytes& le(U u) {
        for (std::size_t i = 0; i < sizeof(U); ++i) data.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& i16(std::int16_t v) { return le(static_cast<std::uint16_t>(v)); }
    Bytes& i32(std::int32_t v) { return le(static_cast<std::uint32_t>(v)); }
    Bytes& u32(std::uint32_t v) { return le(v); }
    Bytes& f32(float v) { return le(std::bit_cast<std::uint32_t>(v)); }
    Bytes& f64(double v) { return le(std::bit_cast<std::uint64_t>(v)); }
    Bytes& zeros(std::size_t n) {
        data.resize(data.size() + n, '\0');
        return *this;
    }
    std::vector<char> data;
};

inline void write_file(const std::string& path, const std::vector<char>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline void write_text(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Surfer 6: values row after row from the south.
inline Bytes surfer6(std::int16_t nx, std::int16_t ny, double xmin, double xmax, double ymin, double ymax,
                     double zmin, double zmax, const std::vector<float>& values) {
    Bytes b;
    b.raw("DSBB").i16(nx).i16(ny).f64(xmin).f64(xmax).f64(ymin).f64(ymax).f64(zmin).f64(zmax);
    for (float v : values) b.f32(v);
    return b;
}

struct Surfer7Header {
    std::int32_t nx = 3, ny = 2;
    double xmin = 10, ymin = 20, dx = 0.5, dy = 0.25, zmin = -1, zmax = 1, rotation = 0, blank = 1.70141e38;
};

// Surfer 7: header section, grid section, data section of doubles.
inline Bytes surfer7(const Surfer7Header& h, const std::vector<double>& values, bool with_data_tag = true) {
    Bytes b;
    b.u32(0x42525344u).i32(4).i32(2);
    b.u32(0x44495247u).i32(72).i32(h.ny).i32(h.nx);
    b.f64(h.xmin).f64(h.ymin).f64(h.dx).f64(h.dy).f64(h.zmin).f64(h.zmax).f64(h.rotation).f64(h.blank);
    if (with_data_tag) b.u32(0x41544144u).i32(static_cast<std::int32_t>(values.size() * 8));
    for (double v : values) b.f64(v);
    return b;
}

struct GeosoftHeader {
    std::int32_t es = 2, sf = 1, ne = 3, nv = 2, kx = 1;
    double de = 0.5, dv = 0.25, x0 = 10, y0 = 20, rot = 0, zbase = 0, zmult = 1;
};

inline Bytes geosoft(const GeosoftHeader& h, const std::vector<std::int16_t>& elements) {
    Bytes b;
    b.i32(h.es).i32(h.sf).i32(h.ne).i32(h.nv).i32(h.kx);
    b.f64(h.de).f64(h.dv).f64(h.x0).f64(h.y0).f64(h.rot).f64(h.zbase).f64(h.zmult);
    b.zeros(512 - 76);
    for (auto s : elements) b.i16(s);
    return b;
}

inline std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

}  // namespace crustdens::test_support
