// Relief grids read through a library (libnetcdf, GDAL): what a file holds,
// described the same way for every format, and one way to read its nodes.
//
// Orientation: row 0 is the southernmost row, column 0 the first stored
// (westernmost) column, whatever the file's own order.  Node (c, r) lies at
// x0 + c*dx, y0 + r*dy.  Heights come out as single-precision metres:
//   float(((double(v) * scale_factor) + add_offset) * unit_factor)
// evaluated in double and rounded once; a stored value equal to a no-data
// value (compared in the file's packed units) or NaN becomes blank_marker.
//
// Counts and indices are 64-bit throughout: a 15-arc-second global grid
// has 86400 x 43200 nodes, more than 2^31.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.hpp"
#include "grid/global_wrap.hpp"

namespace crustdens {

// The type of the stored values.
// 64-bit integers are converted through double like the others; a stored
// value beyond +-2^53 (which a double does not hold exactly, and no height
// in any unit comes near) fails the read that meets it, unless it is a
// no-data value.
enum class SampleType { int8, uint8, int16, uint16, int32, uint32, int64, uint64, float32, float64 };
std::string_view sample_type_name(SampleType t);  // "int8" ... "float64

// The order of the rows in the file.
enum class LatitudeOrder { south_first, north_first };
std::string_view latitude_order_name(LatitudeOrder o);  // "south to north", "north to south"

// Which longitudes the grid's span uses: within -180..180, within 0..360, or
// neither (20..380, for example).
enum class LongitudeConvention { signed_180, positive_360, other };
std::string_view longitude_convention_name(LongitudeConvention c);  // "-180..180", "0..360", "other"

struct RasterDescription {
    std::string file;    // the file as named by the user, without a "?VAR" suffix
    std::string format;  // "netCDF classic", "netCDF-4", "GeoTIFF", "ESRI EHdr", "VRT", ...
    std::string layout;  // how the file lays the grid out (netCDF: 2-D or one-dimensional)
    std::string variable;                 // the variable read (GDAL: "band 1")
    std::vector<std::string> candidates;  // every variable that could have been read, in file order

    std::int64_t nx = 0;
    std::int64_t ny = 0;
    double x0 = 0.0;  // first (westernmost) node
    double dx = 0.0;  // > 0; exactly 360/period for a global grid
    double y0 = 0.0;  // southernmost node
    double dy = 0.0;  // > 0
    LatitudeOrder latitude_order = LatitudeOrder::south_first;
    Registration registration = Registration::gridline;
    LongitudeConvention longitude_convention = LongitudeConvention::other;
    bool global = false;         // the columns cover all 360 degrees
    bool seam_repeated = false;  // ... and the last one repeats the first one's meridian

    SampleType type = SampleType::float32;
    double scale_factor = 1.0;
    double add_offset = 0.0;
    std::optional<double> fill_value;   // packed units
    std::vector<double> missing_values; // packed units
    std::string units;                  // the heights' units as the file names them ("" when none)
    double unit_factor = 1.0;           // metres per stored unit after unpacking; negative for depths

    // The file's natural block of storage (a netCDF-4 chunk, a GeoTIFF tile
    // or strip, one row of a contiguous variable): reads of whole blocks
    // decode each block once.
    std::int64_t block_columns = 1;
    std::int64_t block_rows = 1;
};

// Where the nodes of a window [r0, r1) x [c0, c1) go: row after row into
// `rows` (node (c, r) at rows[(r - r0) * row_step + (c - c0)]), or column
// after column (node (c, r) at columns[c - c0][r - r0]) by way of `tile`,
// room for 16 rows of the window.
struct NodeTarget {
    float* rows = nullptr;
    std::int64_t row_step = 0;
    float* const* columns = nullptr;
    float* tile = nullptr;
};

// How stored values become metres: the conversion of the header's comment.
struct NodeUnpacking {
    double scale = 1.0;
    double offset = 0.0;
    double factor = 1.0;
    std::vector<double> no_data;  // in packed units, compared as the stored type's values
    // The stored values' bytes are in the reverse of the host's order (a
    // classic netCDF file's big-endian values read as they lie in the file):
    // each value is turned round as it is loaded, before anything else.
    bool swap_bytes = false;

    static NodeUnpacking from(const RasterDescription& d);
};

// Told the windows done and the windows in all of a whole-grid load;
// false stops the load.
using WindowsDone = std::function<bool(std::int64_t done, std::int64_t total)>;

// An open grid file.  read_rows and read_columns may be called from several
// threads at once; the reads of one source take turns.
class RasterSource {
public:
    virtual ~RasterSource() = default;
    RasterSource(const RasterSource&) = delete;
    RasterSource& operator=(const RasterSource&) = delete;

    const RasterDescription& description() const { return description_; }

    // Reads rows [r0, r1) and columns [c0, c1) (0 <= r0 <= r1 <= ny,
    // 0 <= c0 <= c1 <= nx) as metres into `out`: node (c, r) goes to
    // out[(r - r0) * row_step + (c - c0)], row r0 (the southernmost) first.
    Status read_rows(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1, float* out,
                     std::int64_t row_step);
    // The same window column after column: node (c, r) goes to
    // columns[c - c0][r - r0], each column's rows south first.
    Status read_columns(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1,
                        float* const* columns);

    // The bytes the source keeps for reads of windows of h x w nodes: the
    // stored values of a window and the converted rows on their way into
    // columns.
    std::uint64_t window_buffer_bytes(std::int64_t h, std::int64_t w) const;
    // A cache of the file's blocks that holds every block of a band of
    // `rows` whole rows, so that the blocks a band shares with the next one
    // are decoded once; 0 for a file stored in single whole rows.
    std::uint64_t band_cache_bytes(std::int64_t rows) const;
    // Sizes the library's cache of the file's blocks (libnetcdf's chunk
    // cache of the variable, GDAL's block cache); by default nothing.
    virtual void set_block_cache(std::uint64_t bytes) { (void)bytes; }

protected:
    // `stored_transposed`: the file stores the grid column after column
    // (longitude the slower dimension).
    RasterSource(RasterDescription d, bool stored_transposed);

    // Reads the stored values of a window (checked, not empty) into
    // `buffer`, h*w values of the stored type in the file's order: h rows of
    // w values from file row `file_row0` on (rows counted in the file's
    // order), or w columns of h values when the file is transposed.
    // Called under the source's lock.
    virtual Status read_stored(std::int64_t file_row0, std::int64_t h, std::int64_t c0, std::int64_t w,
                               void* buffer) = 0;

    // "Error by reading grid FILE: why"
    Status read_failure(const std::string& why) const;

    // Whether read_stored leaves the values with their bytes in the reverse
    // of the host's order (see NodeUnpacking::swap_bytes).  Set while the
    // source is made, before any read.
    void set_stored_bytes_swapped(bool swapped) { unpacking_.swap_bytes = swapped; }

private:
    friend Status load_columns(RasterSource& source, float* const* columns, std::int64_t window_nodes,
                               const WindowsDone& go_on);

    struct Buffer {
        std::unique_ptr<unsigned char[]> data;
        std::size_t bytes = 0;
        unsigned char* get(std::size_t n);
    };

    Status check_window(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) const;
    // For 64-bit integers: fails on a stored value beyond +-2^53 that is no
    // no-data value, among the `count` values read into `buffer`.
    Status check_exact_values(const void* buffer, std::size_t count) const;
    // The file row of window row 0 (the southernmost) of [r0, r1).
    std::int64_t file_row0(std::int64_t r0, std::int64_t r1) const;
    std::size_t stored_bytes(std::int64_t h, std::int64_t w) const;
    // Reads the window's stored values into `buffer` under the lock.
    Status read_stored_locked(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1, void* buffer);
    // Converts columns [j0, j1) of a window's stored values (h x w, as
    // read_stored left them); out's columns are those of j0 on.
    void unpack(const void* buffer, std::int64_t h, std::int64_t w, std::int64_t j0, std::int64_t j1,
                const NodeTarget& out) const;
    Status read_window(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1, NodeTarget out);

    RasterDescription description_;
    bool stored_transposed_;
    NodeUnpacking unpacking_;
    std::mutex read_mutex_;
    Buffer stored_;  // a window's stored values
    Buffer tile_;    // 16 rows of converted nodes on their way into columns
};

// Opening: the source, or the failure whose message says why the file is
// refused.
using RasterOpening = Result<std::unique_ptr<RasterSource>>;

// Reads every node into columns[c][r] (column c: ny floats, row 0 south
// first), in windows of whole storage blocks of about `window_nodes` nodes,
// so that no second copy of the grid is ever held.  One thread reads (and
// decompresses) the next window while the cores convert the last, each a
// range of its columns.
// After each window, `go_on` (when given) is told how many of how many
// windows are in their columns, on the calling thread; when it returns false
// the load stops there and load_columns fails with "the load was cancelled".
Status load_columns(RasterSource& source, float* const* columns,
                    std::int64_t window_nodes = std::int64_t{4} << 20, const WindowsDone& go_on = {});

// ---------------------------------------------------------------------------
// The rules the readers share.

// "Grid file NAME cannot be used: REASON"
std::string refusal(std::string_view file, std::string_view reason);

// A coordinate axis of n nodes from `first` to `last` (any direction).
struct AxisNodes {
    double first = 0.0;  // the smaller end
    double spacing = 0.0;
    bool descending = false;
    bool global = false;  // longitude axes only: the global rule held
    bool seam_repeated = false;
};

// The spacing of a regular axis: (last - first)/(n - 1), or for a
// longitude axis that covers the globe exactly 360/n or 360/(n - 1).
// Refuses n < 2 and equal ends.
std::optional<AxisNodes> axis_from_ends(std::int64_t n, double first, double last, bool longitude);

// Incremental check that consecutive coordinates agree with the spacing of
// their ends within 1 % of a spacing.  Feed every coordinate in order.
class AxisRegularity {
public:
    AxisRegularity(double first, double last, std::int64_t n);
    void add(double v);
    bool regular() const { return regular_; }
    // The first step that broke the rule, for the message.
    std::int64_t bad_step() const { return bad_step_; }

private:
    double spacing_;
    double previous_ = 0.0;
    std::int64_t seen_ = 0;
    std::int64_t bad_step_ = -1;
    bool regular_ = true;
};

// The registration rule for files that do not say: pixel when the nodes of
// both axes sit half a spacing inside whole-degree bounds (within 1 % of a
// spacing; a global longitude axis needs this at its first node only, and
// latitude bounds must not pass the poles).
Registration registration_from_bounds(const AxisNodes& x, std::int64_t nx, const AxisNodes& y, std::int64_t ny);

// Height units: metres per unit after unpacking for `units` (case and
// surrounding blanks ignored; no units are metres), negated when `positive`
// is "down".  Only units whose conversion is exact by definition: m, mm,
// cm, km, the international foot (0.3048 m) and the US survey foot
// (1200/3937 m), by their usual names.  A failure, whose message says why,
// when the conversion is not certain.
Result<double> height_unit_factor(std::string_view units, std::string_view positive);

// The rule of the body a geographic grid's coordinates are on: success when
// an ellipsoid or sphere of semi-major axis (or radius) `radius` metres is
// the Earth's (6.3e6 to 6.45e6 m: every terrestrial ellipsoid and sphere),
// else a failure whose message is the reason, naming `datum` when given.
Status earth_body_problem(double radius, std::string_view datum);

// Finishes a description whose axes are set: checks the extents are
// longitudes and latitudes and sets the longitude convention.  Success when
// all is well, else a failure whose message is the reason.
Status finish_geographic(RasterDescription& d);

// The most nodes one axis may have.
inline constexpr std::int64_t max_axis_nodes = (std::int64_t{1} << 31) - 1;

// Converts a window of stored values: the node of window row i and column
// j comes from src[i * src_row_step + j * src_col_step] (its bytes reversed
// first when u.swap_bytes).
template <typename T>
void unpack_window(const T* src, std::int64_t src_row_step, std::int64_t src_col_step, std::int64_t rows,
                   std::int64_t cols, const NodeTarget& out, const NodeUnpacking& u);

}  // namespace crustdens
