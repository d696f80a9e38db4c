/*
 * Puts one positioned-read interface over two sources, an open descriptor or a byte vector. Both
 * are handed out as shared pointers, so a grid left on disk can keep its file open after the load.
 */
#include "grid/grid_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "grid/file_io.hpp"

namespace crustdens {

namespace {

class PosixGridFile final : public GridFile {
public:
    PosixGridFile(std::string name, int fd) : GridFile(std::move(name)), fd_(fd) {}
    // Copying is deleted in the base, so the descriptor has one owner and is closed once.
    ~PosixGridFile() override { grid_io::close_file(fd_); }

    std::int64_t size() const override { return grid_io::file_size(fd_); }
    std::int64_t read_at(void* buffer, std::size_t bytes, std::int64_t position, int* error) const override {
        return grid_io::read_at(fd_, buffer, bytes, position, error);
    }
    int descriptor() const override { return fd_; }

private:
    int fd_;
};

class MemoryGridFile final : public GridFile {
public:
    MemoryGridFile(std::string name, std::vector<unsigned char> bytes)
        : GridFile(std::move(name)), bytes_(std::move(bytes)) {}

    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t read_at(void* buffer, std::size_t bytes, std::int64_t position, int* error) const override {
        if (position < 0) {
            if (error) *error = EINVAL;
            return -1;
        }
        const auto start = static_cast<std::uint64_t>(position);
        // Must precede the unsigned subtraction below, which would wrap past the end. With 10
        // bytes held, reading 4 at position 8 copies 2; at 10 it returns 0.
        if (start >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(bytes, bytes_.size() - static_cast<std::size_t>(start));
        std::memcpy(buffer, bytes_.data() + start, n);
        return static_cast<std::int64_t>(n);
    }

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace

std::shared_ptr<const GridFile> open_grid_file(const std::string& name) {
    const int fd = grid_io::open_read_only(name);
    // TGridImport::load reads errno after a null result, so nothing here may change it.
    if (fd < 0) return nullptr;
    return std::make_shared<PosixGridFile>(name, fd);
}

std::shared_ptr<const GridFile> grid_file_in_memory(std::string name, std::vector<unsigned char> bytes) {
    return std::make_shared<MemoryGridFile>(std::move(name), std::move(bytes));
}

}  // namespace crustdens
