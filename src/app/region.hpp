// A region of the model, W/E/S/N in degrees, and the cells it holds.
//
// A cell belongs to the region when its centre does:
//
//     W <= lon < E  and  S <= lat < N
//
// with the longitude first moved by whole turns of 360 degrees into
// W .. W + 360, so that a region may cross 180 degrees (170/190 holds the
// cells from 170.5 to 179.5 and those from -179.5 to -170.5, however the
// model's file writes their longitudes).  A cell on the west or south edge
// is in, one on the east or north edge is out, so that adjacent regions
// share no cell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/status.hpp"
#include "geometry/cell_lattice.hpp"

namespace crustdens {

struct Region {
    double west = 0, east = 0, south = 0, north = 0;
};

// Reads "W/E/S/N": four numbers with a decimal point (read the same in any
// locale), W < E, S < N, longitudes within -180 .. 360, latitudes within
// -90 .. 90, and at most one turn (E - W <= 360).  A failure says what is
// wrong, without naming the option.
Result<Region> parse_region(std::string_view text);

// The region as W/E/S/N, each number in its shortest form.
std::string region_text(const Region& region);

// Whether the cell centred at (lon, lat) belongs to the region (the rule
// above).  Not finite: no.
bool region_holds(const Region& region, double lon, double lat);

// The cells of `lattice` that the region holds, as a sub-lattice
// (CellLattice::sub_lattice): on a global lattice the columns from the
// first centre at or east of W, counted on around the globe, to the last
// west of E; on a regional one the columns whose centre the region holds,
// from the first to the last.  None when the region holds no centre.
std::optional<CellLattice> region_lattice(const CellLattice& lattice, const Region& region);

}  // namespace crustdens
