// The relief grid: one regular grid read from a grid file, its geometry, its
// node values in single precision and a few statistics of them.
//
// Node layout: values[c][r] is the node of column c and row r, at
// x = xmin + c*dx and y = ymin + r*dy.  Column 0 is the smallest x (west),
// row 0 the smallest y (south).  Each column is an array of ny floats.
//
// States: empty (after construction); loaded (in_memory true, values
// complete, no file open); on disk (a grid that does not fit into memory, of
// a format whose driver reads windows of nodes from the file: geometry
// valid, no values, the file stays open in disk_nodes and the nodes are read
// on demand through NodeWindow); not loaded (format_kind GridFormat::none).
//
// The drivers fill values; everything else reads nodes only through
// NodeWindow (node_window.hpp), whatever the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grid/blank.hpp"
#include "grid/disk_nodes.hpp"
#include "grid/grid_format.hpp"
#include "grid/grid_load.hpp"

namespace crustdens {

class GridFile;

// A labelled fact about a grid that its driver knows and grid-info prints
// after the common figures ("variable", "scale_factor", ...).
struct GridFact {
    std::string label;
    std::string value;
};

class TGridImport {
public:
    TGridImport() = default;
    ~TGridImport();
    TGridImport(const TGridImport&) = delete;
    TGridImport& operator=(const TGridImport&) = delete;

    double z_base = 0.0;           // Geosoft ZBASE
    double z_mult = 1.0;           // Geosoft ZMULT
    std::int64_t data_offset = 0;  // byte position of the first node value (Surfer 7)
    bool in_memory = false;        // values holds every node
    GridFormat format_kind = GridFormat::none;
    float** values = nullptr;      // values[column][row], valid while in_memory
    double blank_value = 0.0;
    std::uint64_t blank_count = 0;  // a global 15" grid has more than 2^32 nodes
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
    // Whether the columns are a global grid presented from -180 to +180
    // degrees (global_columns.hpp): a cell's longitude is then taken modulo
    // 360 into that span, so that cells given from 0 to 360 degrees find
    // their nodes too.
    bool longitudes_wrap = false;

    // The file this object was loaded from, for messages.
    std::string file_name;
    // True when the file stores the grid column after column (Geosoft with
    // KX = -1): the file's order for a scan of its nodes.  Set by each load.
    bool vectors_are_columns = false;
    // On disk: the driver's reader of node windows, which keeps the file open.
    std::unique_ptr<DiskNodes> disk_nodes;
    // What the driver knows beyond the common figures, for grid-info.
    std::vector<GridFact> facts;

    // The memory blocks that hold the columns: each block holds whole
    // columns and is at most a few tens of megabytes, so no single block of
    // nx*ny*4 bytes is needed.  Managed by prepare_storage and release_values.
    struct ColumnBlock {
        void* start;
        std::size_t bytes;
    };
    std::vector<ColumnBlock> column_blocks;

    // Reads a grid file: opens it once, asks the drivers in registry order
    // whether it is theirs (grid_registry.hpp) and lets the first that
    // recognises it read it.  format_kind names it.  Nothing is shown: the
    // result carries the notices for the user.
    GridLoad load(const std::string& name, const LoadOptions& options = {});
    // The same for a file already open.
    GridLoad load(std::shared_ptr<const GridFile> file, const LoadOptions& options = {});

    // Geometry completion from the limits (xmax, ymax) or from the spacings
    // (dx, dy).
    void derive_from_limits();
    void derive_from_spacing();

    // The memory decision.  in_memory: values is allocated and ready to be
    // filled.  Otherwise the nodes do not fit into the available memory or
    // under `memory_limit` bytes (or could not be allocated after all):
    // on_disk when the format reads its nodes from the file
    // (`readable_from_file`), so the grid stays there; end_program when it
    // cannot.
    enum class Storage { in_memory, on_disk, end_program };
    Storage prepare_storage(bool readable_from_file, std::optional<std::uint64_t> memory_limit = std::nullopt);

    // Releases the node values (in_memory false).
    void release_values();
    // Closes the file kept by a grid on disk.
    void close_file();
};

// Running sums of the non-blank node values, in the order a reader scans them.
struct NodeStatistics {
    double sum = 0.0;
    double sum_sq = 0.0;
    std::uint64_t n = 0;  // exact as a double up to 2^53
    std::uint64_t blanks = 0;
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

}  // namespace crustdens
