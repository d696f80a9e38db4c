/*
 * Wraps POSIX descriptors and reads at explicit offsets, reporting failure as -1. The descriptor
 * from open_read_only belongs to the caller, who passes it to file_size and read_at and finally to
 * close_file. Decoding is a separate step: the le_to_host functions reorder values in a buffer
 * already filled.
 */
#include "grid/file_io.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace crustdens::grid_io {

int open_read_only(const std::string& name) {
    if (name.empty()) return -1;
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    // Opening with O_RDONLY succeeds on a directory too, so the type is checked here, and the
    // descriptor is closed before the refusal or it would leak.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void close_file(int fd) {
    if (fd >= 0) ::close(fd);
}

std::int64_t file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t read_at(int fd, void* buffer, std::size_t bytes, std::int64_t offset, int* error) {
    if (offset < 0) {
        if (error) *error = EINVAL;
        return -1;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(fd, out + done, bytes - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR) continue;
            if (error) *error = errno;
            return -1;
        }
        // End of file keeps the count so far: 100 bytes asked at offset 50 of a 120-byte file give
        // 70.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

namespace {
template <typename T>
void swap_all(T* values, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        (void)values;
        (void)count;
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            unsigned char b[sizeof(T)];
            std::memcpy(b, &values[i], sizeof(T));
            // Stops at the middle, since going on would undo the swaps: for four bytes, 0 trades
            // with 3 and 1 with 2.
            for (std::size_t k = 0; k < sizeof(T) / 2; ++k) std::swap(b[k], b[sizeof(T) - 1 - k]);
            std::memcpy(&values[i], b, sizeof(T));
        }
    }
}
}  // namespace

void le_to_host_f32(float* values, std::size_t count) { swap_all(values, count); }
void le_to_host_f64(double* values, std::size_t count) { swap_all(values, count); }
void le_to_host_i16(std::int16_t* values, std::size_t count) { swap_all(values, count); }

}  // namespace crustdens::grid_io
