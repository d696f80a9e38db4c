// Pieces shared by the five grid readers (not part of the grid's interface).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/message_sink.hpp"
#include "grid/file_io.hpp"
#include "grid/grid_import.hpp"

namespace crustdens::grid_detail {

// Closes the descriptor it holds unless released.
class FileGuard {
public:
    explicit FileGuard(int fd) : fd_(fd) {}
    ~FileGuard() { grid_io::close_file(fd_); }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The range that the readers which find zmin and zmax among the values start
// from, and so the range of a grid without a non-blank node: ESRI ASCII
// starts from 1e38 and -1e38, Geosoft from 1e39 and -1e39.
inline constexpr double esri_range_seed = 1e38;
inline constexpr double geosoft_range_seed = 1e39;

// Opens a grid file for a reader, or shows "Error by opening file <name>".
int open_grid_file(const std::string& name, MessageSink& messages);

// Reasons why a grid cannot serve a calculation.
namespace reason {
inline constexpr const char* counts = "it has fewer than 2 columns or rows";
inline constexpr const char* counts_too_large = "its numbers of columns and rows exceed 2147483647";
inline constexpr const char* spacing = "its node spacing is not a positive finite number";
inline constexpr const char* limits = "its coordinate limits are not finite numbers";
inline constexpr const char* short_data = "the file holds fewer than nx*ny node values";
inline constexpr const char* short_header = "the file ends inside its header";
inline constexpr const char* not_a_number = "a node value is not a number";
inline constexpr const char* zmult = "its ZMULT is 0 or its ZMULT or ZBASE is not a finite number";
inline constexpr const char* no_grid_section = "it has no GRID section";
inline constexpr const char* no_data_section = "its GRID section is not followed by a DATA section";
inline constexpr const char* no_memory = "there is not enough memory to read it";
}  // namespace reason

// Shows "Grid file <name> cannot be used: <reason>", releases what the grid
// holds and gives reader_unusable.
int unusable(TGridImport& grid, const std::string& name, const char* why, MessageSink& messages);

// nullptr when nx, ny, the spacings and the limits can serve a calculation.
const char* geometry_problem(const TGridImport& grid);

// nullptr when a count taken from a header lies in [2, 2^32).
const char* count_problem(std::int64_t nx, std::int64_t ny);

// True when `available` bytes hold nx*ny values of `size` bytes.
bool holds_values(std::int64_t available, std::uint32_t nx, std::uint32_t ny, std::uint64_t size);

// Collects consecutive file rows as floats and moves them into the grid's
// columns a block at a time, so that each column is touched once per block
// rather than once per row.
class RowBlock {
public:
    static constexpr std::uint32_t rows_per_block = 16;

    // Rows of the file go to grid rows ascending from 0 (south first) or,
    // with `north_first`, descending from ny - 1.  The first row given is
    // file row `first_file_row`.
    RowBlock(TGridImport& grid, bool north_first, std::uint32_t first_file_row = 0);

    // The buffer for the next file row: nx floats.
    float* next_row() { return buffer_.data() + static_cast<std::size_t>(filled_) * nx_; }
    // The row returned by next_row() is complete.
    void commit() {
        if (++filled_ == rows_per_block) flush();
    }
    void flush();

private:
    TGridImport& grid_;
    std::size_t nx_;
    bool north_first_;
    std::uint32_t filled_ = 0;
    std::uint32_t file_row_ = 0;  // file row of the first row in the buffer
    std::vector<float> buffer_;
};

// Fills the columns of a grid whose file stores rows south first, without
// statistics: the rows are cut into grid.load_threads contiguous ranges (0:
// one per core), converted by at most one thread per core.
// read_row(r, out, scratch, quiet) reads and converts file row r into the nx
// floats at `out`; `scratch` is the worker's own buffer.  It may be called
// from several threads at once, so what it would show goes to `quiet`.
// Gives reader_accepted, or, when a call gave false, shows "Error by
// reading grid" once and refuses the grid as unusable (also when a worker's
// row buffer cannot be allocated, with that reason).
using RowReader = bool (*)(const TGridImport& grid, int fd, std::uint32_t row, float* out,
                           std::vector<double>& scratch, MessageSink& quiet);
int fill_rows(TGridImport& grid, int fd, RowReader read_row, const std::string& file_name, MessageSink& messages);

}  // namespace crustdens::grid_detail
