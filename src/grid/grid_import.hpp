// The relief grid: one regular grid read from a grid file, its geometry, its
// node values in single precision and a few statistics of them.
//
// Node layout: values[c][r] is the node of column c and row r, at
// x = xmin + c*dx and y = ymin + r*dy.  Column 0 is the smallest x (west),
// row 0 the smallest y (south).  Each column is an array of ny floats.
//
// States: empty (after construction), loaded (in_memory true, values
// complete, no file open), header only (a binary grid that does not fit into
// memory: geometry valid, no values, the file stays open in file_handle and
// the nodes are read on demand through NodeWindow), not loaded (format_kind 5).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/message_sink.hpp"
#include "grid/blank.hpp"

namespace crustdens {

// The codes of format_kind: the reader that accepted the file.
namespace grid_format {
inline constexpr std::int32_t surfer7 = 0;
inline constexpr std::int32_t surfer6 = 1;
inline constexpr std::int32_t geosoft = 2;
inline constexpr std::int32_t surfer_text = 3;
inline constexpr std::int32_t esri_text = 4;
inline constexpr std::int32_t none = 5;
}  // namespace grid_format

// Results of a reader.
inline constexpr int reader_accepted = 0;      // the file is of this format and was read
inline constexpr int reader_not_accepted = 1;  // not this format, or it cannot be opened
inline constexpr int reader_unusable = 2;      // of this format, but it cannot serve a
                                               // calculation; a message named the file and why

// Byte positions of the first node value of the formats whose position is fixed.
inline constexpr std::int64_t surfer6_data_offset = 56;
inline constexpr std::int64_t geosoft_data_offset = 512;

// The user-visible texts of the grid import.
namespace grid_message {
inline constexpr const char* opening = "Error by opening file ";       // + file name
inline constexpr const char* reading = "Error by reading grid";        // run reads
inline constexpr const char* reading_named = "Error by reading grid ";  // + file name (Geosoft)
inline constexpr const char* too_big_binary = "Grid is too big to fit in memory - data will be read from HDD";
inline constexpr const char* too_big_text = "ASCII Grid is too big to fit in memory - program will be terminated";
// After every failed load, when no reader accepted the file or the one that
// did could not read it.
inline std::string not_loaded(const std::string& path) {
    return "The relief grid \"" + path + "\" could not be loaded";
}
}  // namespace grid_message

class TGridImport {
public:
    TGridImport() = default;
    ~TGridImport();
    TGridImport(const TGridImport&) = delete;
    TGridImport& operator=(const TGridImport&) = delete;

    int file_handle = -1;          // POSIX descriptor of an open binary grid, -1 when none
    double z_base = 0.0;           // Geosoft ZBASE
    double z_mult = 1.0;           // Geosoft ZMULT
    std::int64_t data_offset = 0;  // byte position of the first node value
    bool in_memory = false;        // values holds every node
    std::int32_t format_kind = grid_format::none;
    float** values = nullptr;      // values[column][row], valid while in_memory
    double blank_value = 0.0;
    std::uint32_t blank_count = 0;
    std::uint32_t nx = 0;
    std::uint32_t ny = 0;
    double xmin = 0.0;
    double xmax = 0.0;
    double x_extent = 0.0;
    double dx = 0.0;
    double ymin = 0.0;
    double ymax = 0.0;
    double y_extent = 0.0;
    double dy = 0.0;
    double zmin = 0.0;
    double zmax = 0.0;
    double z_extent = 0.0;
    double mean = 0.0;
    double std_dev = 1.0;
    // How the nodes sit in the grid's area.  false: the nodes are the
    // extent, the first and last columns (rows) lie on the area's edges, as
    // in the five formats read here.  true: each node is the centre of a
    // pixel of dx x dy, so the area reaches half a spacing beyond the outer
    // nodes; a cell whose edge lies in that half spacing is still covered
    // by the grid (cell_covered, geometry/cell_window.hpp).
    bool pixel_registered = false;

    // The file this object was loaded from, for messages.
    std::string file_name;
    // Geosoft only: true when the file's vectors are columns (KX = -1).
    bool vectors_are_columns = false;
    // The decimal separator of numbers in text grid headers (the user's).
    char header_decimal_separator = '.';
    // How the binary readers (Surfer 6, Surfer 7) fill the values.  With
    // node_statistics false they leave out the statistics of the values
    // (blank_count, mean, std_dev, and the range that Surfer 6 widens from
    // the values): those fields then keep what the header or construction
    // gave them.  A calculation reads none of them, and without the scan the
    // rows are cut into `load_threads` ranges (0: one per core) converted
    // by up to one thread per core; the node values are the same bits
    // either way.
    bool node_statistics = true;
    unsigned load_threads = 1;

    // The memory blocks that hold the columns: each block holds whole
    // columns and is at most a few tens of megabytes, so no single block of
    // nx*ny*4 bytes is needed.  Managed by prepare_storage and release_values.
    struct ColumnBlock {
        void* start;
        std::size_t bytes;
    };
    std::vector<ColumnBlock> column_blocks;

    // Reads a grid file, trying the five readers in a fixed order by content.
    // True when one accepted the file; format_kind names it.
    bool load(const std::string& name, MessageSink& messages);

    // Geometry completion from the limits (xmax, ymax) or from the spacings
    // (dx, dy); both end with prepare_storage.
    bool complete_from_limits(MessageSink& messages);
    bool complete_from_spacing(MessageSink& messages);
    // The geometry part of the two above, without the memory decision.
    void derive_from_limits();
    void derive_from_spacing();

    // The memory decision: true when values is allocated and ready to be filled.
    bool prepare_storage(MessageSink& messages);

    // Read `count` nodes from (column, row) of a Surfer 6 (floats) or Surfer 7
    // (doubles) file whose rows hold row_length nodes.  A position before the
    // start of the file gives false silently; a short read shows "Error by
    // reading grid" and gives false.
    bool read_float_run(int handle, float* buffer, std::int32_t count, std::int32_t column,
                        std::int32_t row, std::int32_t row_length, MessageSink& messages) const;
    bool read_double_run(int handle, double* buffer, std::int32_t count, std::int32_t column,
                         std::int32_t row, std::int32_t row_length, MessageSink& messages) const;

    // Releases the node values (in_memory false).
    void release_values();
    // Closes the file left open by a header-only grid.
    void close_file();
};

// Running sums of the non-blank node values, in the order a reader scans them.
struct NodeStatistics {
    double sum = 0.0;
    double sum_sq = 0.0;
    std::uint64_t n = 0;  // exact as a double up to 2^53
    std::uint32_t blanks = 0;
    double zmin = 0.0;  // the range, for readers that widen or find it
    double zmax = 0.0;

    void add(double v) {
        sum += v;
        sum_sq += v * v;
        ++n;
    }
    // Writes blank_count, and mean and std_dev when more than one value was met.
    void finish(TGridImport& grid) const;
};

// The floats between the starts of two neighbouring columns in memory: ny
// rounded up to a whole number of 64-byte cache lines.
inline std::size_t column_stride(std::uint32_t ny) { return (static_cast<std::size_t>(ny) + 15) / 16 * 16; }

// Surfer 7 file value to node value: the file's blank value becomes
// blank_marker, any other value is stored in single precision.
inline float surfer7_node(double v, double file_blank) {
    return v == file_blank ? blank_marker : static_cast<float>(v);
}

// Geosoft 2-byte element to node value.
inline float geosoft_node(std::int16_t s, double z_mult, double z_base) {
    if (s <= -32767) return blank_marker;
    return static_cast<float>(static_cast<double>(s) / z_mult + z_base);
}

}  // namespace crustdens
