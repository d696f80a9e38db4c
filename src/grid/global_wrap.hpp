// Global relief grids seen from the calculation: when the columns of a grid
// cover all 360 degrees of longitude, the calculation sees a grid whose first
// node is the one at or just west of -180 degrees and whose last node is the
// one at or just east of +180 degrees.  The stored columns are rotated to get
// there and repeated across the seam as needed, so every cell near the
// antimeridian has its whole window of nodes.
//
// A grid covers the globe when n or n - 1 of its steps make 360 degrees
// within a tenth of one step: n steps when the file holds each meridian
// once (0 .. 359, 0.5 .. 359.5), n - 1 steps when it repeats the seam
// column (0 .. 360, -180 .. 180, 20.1667 .. 380.1667).  Its spacing is then
// exactly 360/n or 360/(n - 1), whatever the file's coordinates say.
#pragma once

#include <cstdint>
#include <string_view>

namespace crustdens {

// Where a grid's nodes sit: gridline registration has nodes on the lines of
// the lattice (the coordinates are the nodes, the grid spans its outer
// nodes), pixel registration has nodes at the centres of the lattice's cells
// (the grid spans half a spacing beyond its outer nodes).
enum class Registration { gridline, pixel };

std::string_view registration_name(Registration r);  // "gridline", "pixel"

// Whether nx columns at spacing dx cover all longitudes.
struct LongitudeCover {
    bool global = false;
    bool seam_repeated = false;  // the last column repeats the first one's meridian
    std::int64_t period = 0;     // distinct columns: nx, or nx - 1 with a repeated seam
    double spacing = 0.0;        // 360/period when global, else dx unchanged
};

// The global rule: n steps or n - 1 steps of dx equal to 360 within dx/10
// (n steps is tried first).  nx < 2 or a spacing that is not a positive
// finite number is never global.
LongitudeCover longitude_cover(std::int64_t nx, double dx);

// The columns as the calculation sees them.  For a grid that is not global
// this is the stored grid itself.
struct LongitudePresentation {
    bool global = false;
    bool seam_repeated = false;
    std::int64_t nx = 0;            // presented columns
    double xmin = 0.0;              // presented first node
    double dx = 0.0;                // presented spacing (360/period when global)
    std::int64_t first_stored = 0;  // k: the stored column shown as column 0
    std::int64_t period = 0;        // distinct stored columns
    // The longitudes the columns cover: their outer nodes for gridline
    // registration, half a spacing beyond for pixel registration; a global
    // grid covers every longitude of its presented span.
    double west_edge = 0.0;
    double east_edge = 0.0;

    // The stored column that presented column p (0 <= p < nx) shows.
    std::int64_t stored_column(std::int64_t p) const {
        return global ? (first_stored + p) % period : p;
    }
};

// Presentation of a grid with nx stored columns, first node x0 and spacing
// dx.  For a global grid: k is the stored column whose meridian is the node
// at or just west of -180 degrees, and the presented first node is
// x0 + k*dx - 360 (or + 360, or nothing, as the meridian lies), evaluated
// in double in that order with dx = 360/period; the presented columns run to
// the node at or just east of +180 degrees, each showing stored column
// (k + p) mod period, so that where the file repeats the seam the western
// copy (column 0) is used.
LongitudePresentation present_longitudes(std::int64_t nx, double x0, double dx, Registration registration);

}  // namespace crustdens
