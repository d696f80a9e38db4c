#include "geometry/cell_window.hpp"

#include <cmath>
#include <limits>

namespace crustdens {

namespace {

// The range a floor is saturated into: far beyond any node index, and
// exactly representable as a double.
constexpr std::int64_t index_lowest = -(std::int64_t{1} << 62);
constexpr std::int64_t index_highest = std::int64_t{1} << 62;

// An edge within this many spacings below a node lies on the node.
constexpr double node_tolerance = 1e-6;

// A cell whose edge lies at most this many spacings beyond the grid's area
// is still covered.  Files whose coordinates are single-precision floats
// (ETOPO20 as Debian's ferret-datasets ships it: 1/3-degree steps stored as
// 0.3333333) place the outer pixel edge some 5e-5 spacings short of the
// pole; the sliver left out, a thousandth of a spacing at most, is far below
// what the relief tells.
constexpr double coverage_tolerance = 1e-3;

// An index from a whole number of spacings, saturated beyond +-2^62
// (NaN to the lowest).
std::int64_t saturated_index(double f) {
    if (!(f >= static_cast<double>(index_lowest))) return index_lowest;  // also NaN
    if (f > static_cast<double>(index_highest)) return index_highest;
    return static_cast<std::int64_t>(f);
}

std::int64_t floor_index(double q) { return saturated_index(std::floor(q)); }
std::int64_t ceil_index(double q) { return saturated_index(std::ceil(q)); }

// A longitude moved by whole turns to within half a turn of `middle`: the
// same double when it is there already.  Far-away or NaN longitudes are
// left as they are (they cover nothing either way).
double near_longitude(double lon, double middle) {
    if (!std::isfinite(lon) || !std::isfinite(middle)) return lon;
    for (int turn = 0; turn < 8 && lon < middle - 180.0; ++turn) lon += 360.0;
    for (int turn = 0; turn < 8 && lon >= middle + 180.0; ++turn) lon -= 360.0;
    return lon;
}

// The edge positions of a cell in node spacings from the grid's first node.
struct EdgePositions {
    double q_west, q_east, p_south, p_north;
};

EdgePositions edge_positions(const TGridImport& grid, const CellEdges& e) {
    return EdgePositions{(e.lon_w - grid.xmin) / grid.dx, (e.lon_e - grid.xmin) / grid.dx,
                         (e.lat_s - grid.ymin) / grid.dy, (e.lat_n - grid.ymin) / grid.dy};
}

// The nodes from the one at or just below `from` to the one at or just below
// `to` (positions in spacings), both included, clamped into 0 .. count - 1;
// as a half-open range [first, end).  Empty when the range lies wholly
// beyond the nodes.
struct NodeRange {
    std::int64_t first = 0, end = 0;
};

NodeRange whole_range(double from, double to, std::int64_t count) {
    const std::int64_t last = static_cast<std::int64_t>(count) - 1;
    std::int64_t i0 = floor_index(from + node_tolerance);
    std::int64_t i1 = floor_index(to + node_tolerance);
    if (count == 0 || i1 < 0 || i0 > last) return NodeRange{};
    if (i0 < 0) i0 = 0;
    if (i1 > last) i1 = last;
    return NodeRange{i0, i1 + 1};
}

// The pixels that overlap the span from `from` to `to` (edge positions in
// spacings from the first pixel's centre) by more than node_tolerance of a
// spacing, clamped into 0 .. count - 1; as a half-open range.
NodeRange pixel_range(double from, double to, std::int64_t count) {
    const std::int64_t last = static_cast<std::int64_t>(count) - 1;
    std::int64_t i0 = floor_index((from + 0.5) + node_tolerance);
    std::int64_t i1 = ceil_index((to + 0.5) - node_tolerance) - 1;
    if (count == 0 || i1 < 0 || i0 > last || i1 < i0) return NodeRange{};
    if (i0 < 0) i0 = 0;
    if (i1 > last) i1 = last;
    return NodeRange{i0, i1 + 1};
}

}  // namespace

double placed_longitude(const TGridImport& grid, double lon, CellWindowRule rule) {
    // Over a global grid presented from -180 to +180 degrees, the cell's
    // longitude modulo 360 in [-180, 180].  The IEEE remainder is exact, and
    // a longitude already in that span is kept as it is, bit for bit.
    if (grid.longitudes_wrap) return std::remainder(lon, 360.0);
    if (rule == CellWindowRule::legacy) return lon;
    // Any other grid: the middle of its area, between its outer nodes (the
    // half pixels beyond them change no middle).
    const double middle = grid.xmin + 0.5 * (static_cast<double>(grid.nx) - 1.0) * grid.dx;
    return near_longitude(lon, middle);
}

CellEdges cell_edges(const TGridImport& grid, const CellLattice& lattice, double lon, double lat,
                     CellWindowRule rule) {
    return lattice.edges_of(placed_longitude(grid, lon, rule), lat);
}

bool integrates_pixels(const TGridImport& grid, CellWindowRule rule) {
    return grid.pixel_registered && rule == CellWindowRule::whole_cell;
}

CellWindow whole_cell_window(const TGridImport& grid, const CellEdges& edges) {
    const EdgePositions e = edge_positions(grid, edges);
    const bool pixels = grid.pixel_registered;
    const NodeRange columns =
        pixels ? pixel_range(e.q_west, e.q_east, grid.nx) : whole_range(e.q_west, e.q_east, grid.nx);
    const NodeRange rows =
        pixels ? pixel_range(e.p_south, e.p_north, grid.ny) : whole_range(e.p_south, e.p_north, grid.ny);
    return CellWindow{columns.first, columns.end, rows.first, rows.end};
}

CellWindow legacy_cell_window(const TGridImport& grid, const CellEdges& edges) {
    const EdgePositions e = edge_positions(grid, edges);

    std::int64_t c0 = floor_index(e.q_west);
    if (c0 < 0) c0 = 0;
    std::int64_t c1 = floor_index(e.q_east);
    const std::int64_t last_c = static_cast<std::int64_t>(grid.nx) - 2;
    if (c1 > last_c) c1 = last_c;

    std::int64_t r0 = floor_index(e.p_south);
    if (r0 < 0) r0 = 0;
    std::int64_t r1 = floor_index(e.p_north);
    const std::int64_t last_r = static_cast<std::int64_t>(grid.ny) - 2;
    if (r1 > last_r) r1 = last_r;

    return CellWindow{c0, c1, r0, r1};
}

CellWindow cell_window(const TGridImport& grid, const CellEdges& edges, CellWindowRule rule) {
    return rule == CellWindowRule::legacy ? legacy_cell_window(grid, edges) : whole_cell_window(grid, edges);
}

bool cell_covered(const TGridImport& grid, const CellEdges& edges) {
    const EdgePositions e = edge_positions(grid, edges);
    const double h = grid.pixel_registered ? 0.5 : 0.0;
    const double low = -h - coverage_tolerance;
    const double high_x = (static_cast<double>(grid.nx) - 1.0) + h + coverage_tolerance;
    const double high_y = (static_cast<double>(grid.ny) - 1.0) + h + coverage_tolerance;
    return e.q_west >= low && e.q_east <= high_x && e.p_south >= low && e.p_north <= high_y;
}

}  // namespace crustdens
