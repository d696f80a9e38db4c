// Low-level file access shared by the binary readers and the node window:
// read-only descriptors and positioned reads at 64-bit positions.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace crustdens::grid_io {

// Opens `name` read-only; -1 when it cannot be opened (an empty name opens nothing).
int open_read_only(const std::string& name);
void close_file(int fd);

// The size of the open file in bytes, -1 when unknown.
std::int64_t file_size(int fd);

// Reads up to `bytes` bytes at `offset` without moving a shared file position,
// retrying interrupted and partial reads.  Returns the number of bytes read
// (less than `bytes` only at the end of the file) or -1 on an error; `error`
// then holds the system's reason.
std::int64_t read_at(int fd, void* buffer, std::size_t bytes, std::int64_t offset,
                     int* error = nullptr);

// Little-endian decoding, independent of the host's byte order.  Inline:
// the disk readers decode every node of a window with them (a compiler
// turns the byte loop into one load on a little-endian host).
namespace detail {
template <typename T, typename U>
inline T load_le(const unsigned char* p) {
    U u = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) u |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    return std::bit_cast<T>(u);
}
}  // namespace detail

inline std::int16_t le_i16(const unsigned char* p) { return detail::load_le<std::int16_t, std::uint16_t>(p); }
inline std::int32_t le_i32(const unsigned char* p) { return detail::load_le<std::int32_t, std::uint32_t>(p); }
inline std::uint32_t le_u32(const unsigned char* p) { return detail::load_le<std::uint32_t, std::uint32_t>(p); }
inline double le_f64(const unsigned char* p) { return detail::load_le<double, std::uint64_t>(p); }
inline float le_f32(const unsigned char* p) { return detail::load_le<float, std::uint32_t>(p); }

// Converts `count` little-endian values in place to the host's order (no-op
// on a little-endian host).
void le_to_host_f32(float* values, std::size_t count);
void le_to_host_f64(double* values, std::size_t count);
void le_to_host_i16(std::int16_t* values, std::size_t count);

}  // namespace crustdens::grid_io
