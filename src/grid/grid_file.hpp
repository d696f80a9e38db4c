// A grid file open for reading.
//
// The load opens the file once, hands its first bytes to every driver's
// identification and the file itself to the driver that reads it; a grid
// left on disk keeps it open for its node windows.  Positions and sizes are
// 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crustdens {

class GridFile {
public:
    virtual ~GridFile() = default;
    GridFile(const GridFile&) = delete;
    GridFile& operator=(const GridFile&) = delete;

    // The file as the user named it, for messages.
    const std::string& name() const { return name_; }

    // The size in bytes, -1 when unknown.
    virtual std::int64_t size() const = 0;

    // Reads up to `bytes` bytes at `position`, retrying interrupted and
    // partial reads.  Returns the number of bytes read (fewer than `bytes`
    // only at the end of the file) or -1 on an error, `error` then holding
    // the system's error number.  May be called from several threads at
    // once.
    virtual std::int64_t read_at(void* buffer, std::size_t bytes, std::int64_t position,
                                 int* error = nullptr) const = 0;

    // The open descriptor of a file on disk (for a mapping of it); -1 for
    // bytes held in memory.
    virtual int descriptor() const { return -1; }

protected:
    explicit GridFile(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
};

// Opens `name` read-only; null when it cannot be opened (a directory and an
// empty name open nothing).
std::shared_ptr<const GridFile> open_grid_file(const std::string& name);

// Bytes held in memory, read like a file named `name`.
std::shared_ptr<const GridFile> grid_file_in_memory(std::string name, std::vector<unsigned char> bytes);

}  // namespace crustdens
