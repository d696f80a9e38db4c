// The lattice of a layered model's cells, and the edges of one cell.
//
// A lattice is `columns` x `rows` cells of step_lon x step_lat degrees,
// given by the centre of its south-west cell (lon0, lat0).  Column c, row r
// is the cell centred at
//
//     lon = lon0 + step_lon * c,   lat = lat0 + step_lat * r
//
// (one multiplication and one addition each, rounded to double); rows run
// from south to north, columns from west to east, and a cell's index is
// r * columns + c.  CRUST1.0 is the global 1 x 1 degree lattice: 360 x 180
// cells centred at whole degrees + 0.5, lon0 = -179.5, lat0 = -89.5, so that
// every centre and every edge is exact in binary.
//
// A cell's edges are its centre less and plus half a step, each one double
// subtraction or addition: for the 1 degree lattice lon - 0.5, lon + 0.5,
// lat - 0.5, lat + 0.5.  The geometry takes these edges; nothing below the
// lattice assumes a step.
#pragma once

#include <cstddef>
#include <optional>

namespace crustdens {

// The edges of a cell in degrees, west, east, south and north.
struct CellEdges {
    double lon_w, lon_e, lat_s, lat_n;
};

// Where a position falls on a lattice: on the centre of a cell, or why on
// none.
enum class LatticePlace {
    centre,
    not_finite,      // a longitude or latitude that is NaN or infinite
    off_centre,      // not at lon0 + a whole number of steps, lat likewise
    beyond_rows,     // a centre's latitude south or north of the rows
    beyond_columns,  // on a regional lattice, a centre's longitude west or east of the columns
};

struct LatticePlacement {
    LatticePlace place = LatticePlace::not_finite;
    std::size_t index = 0;  // r * columns + c, for a centre
};

// Where a sub-lattice lies on the lattice it was cut from (the first one,
// when it was cut more than once): that lattice's first centre, and the
// sub-lattice's first column and row on it.
struct LatticeOrigin {
    double lon0 = 0.0;
    double lat0 = 0.0;
    int column = 0;
    int row = 0;
};

struct CellLattice {
    double lon0 = -179.5;  // centre of column 0
    double lat0 = -89.5;   // centre of row 0, the southernmost row
    double step_lon = 1.0;
    double step_lat = 1.0;
    int columns = 360;
    int rows = 180;
    // On a regional lattice cut from a global one (sub_lattice): the columns
    // of the whole turn of that global lattice, so that longitudes are still
    // taken modulo 360 (a region across 180 degrees finds its cells whichever
    // convention the model's file gives them in); 0 on any other lattice.
    int turn_columns = 0;
    // On a sub-lattice: where it was cut from.  Its centres are then that
    // lattice's, origin.lon0 + step_lon * (origin.column + c), bit for bit
    // whatever the step (lon0, lat0 are its first centre all the same);
    // none on any other lattice.
    std::optional<LatticeOrigin> origin = std::nullopt;

    // The global 1 x 1 degree lattice of CRUST1.0.
    static constexpr CellLattice crust1() { return CellLattice{}; }

    std::size_t cell_count() const { return static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows); }
    // Whether the columns go once around the globe (step_lon * columns is
    // 360 exactly): longitudes are then taken modulo 360.
    bool global() const { return step_lon * static_cast<double>(columns) == 360.0; }

    double lon_of_column(int column) const {
        if (origin) return origin->lon0 + step_lon * static_cast<double>(origin->column + column);
        return lon0 + step_lon * static_cast<double>(column);
    }
    double lat_of_row(int row) const {
        if (origin) return origin->lat0 + step_lat * static_cast<double>(origin->row + row);
        return lat0 + step_lat * static_cast<double>(row);
    }

    // The lattice of `count_columns` x `count_rows` of this lattice's cells,
    // from column `first_column` and row `first_row`: its first centre is
    // (lon_of_column(first_column), lat_of_row(first_row)), its steps are
    // these.  On a global lattice the columns go on around the globe: any
    // first column may be given (columns + 10 is column 10 a turn further
    // east), and the sub-lattice keeps the turn (turn_columns).  Its centres
    // are this lattice's bit for bit (origin).
    CellLattice sub_lattice(int first_column, int count_columns, int first_row, int count_rows) const {
        CellLattice sub = *this;
        sub.lon0 = lon_of_column(first_column);
        sub.lat0 = lat_of_row(first_row);
        sub.columns = count_columns;
        sub.rows = count_rows;
        sub.turn_columns = global() ? columns : turn_columns;
        const LatticeOrigin from = origin.value_or(LatticeOrigin{lon0, lat0, 0, 0});
        sub.origin = LatticeOrigin{from.lon0, from.lat0, from.column + first_column, from.row + first_row};
        return sub;
    }

    // The edges of the cell centred at (lon, lat): lon -/+ step_lon / 2,
    // lat -/+ step_lat / 2, the half step formed first (0.5 * step, exact).
    CellEdges edges_of(double lon, double lat) const {
        const double half_lon = 0.5 * step_lon;
        const double half_lat = 0.5 * step_lat;
        return CellEdges{lon - half_lon, lon + half_lon, lat - half_lat, lat + half_lat};
    }

    // The index r * columns + c of the cell centred exactly at (lon, lat),
    // or none: a centre is one whose column and row, rounded to the nearest
    // whole numbers, give back lon and lat bit for bit by lon_of_column and
    // lat_of_row.  On a global lattice a longitude is first moved by whole
    // turns of 360 degrees (the column count taken modulo `columns`), so
    // cells given from 0 to 360 degrees land where those from -180 to 180 do.
    // A non-finite position, a row outside 0 .. rows - 1 or (on a regional
    // lattice) a column outside 0 .. columns - 1 has none; on a regional
    // lattice with turn_columns, the column is first taken modulo
    // turn_columns.
    // A position so far out that half a step is lost in its rounding (its
    // cell would have no width) is no centre either.
    std::optional<std::size_t> index_of(double lon, double lat) const;
    // The same test, telling which condition a position fails first: not
    // finite, then off the centres (longitude or latitude), then beyond the
    // rows, then beyond the columns.
    LatticePlacement place_of(double lon, double lat) const;
    // Whether (lon, lat) is the centre of one of the cells as a model file
    // gives it: index_of finds it and, on a global lattice, the longitude is
    // in either convention, -180 < lon < 360 (for CRUST1.0 whole degrees +
    // 0.5, latitude within +-89.5, longitude from -179.5 to 359.5).
    bool contains(double lon, double lat) const {
        return index_of(lon, lat).has_value() && (!global() || (lon > -180.0 && lon < 360.0));
    }
};

}  // namespace crustdens
