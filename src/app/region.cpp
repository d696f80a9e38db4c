/*
 * Reads a region's four edges from text, checks them, and tells which cell centres and which block
 * of a lattice lie inside. Single points go through holds_latitude and holds_longitude, which
 * region_lattice also applies to rows and to the columns of a regional lattice. On a global
 * lattice it counts columns directly, because the block may run past the last column. The
 * longitude test relies on what parse_region enforces: east lies above west by at most 360.
 */
#include "app/region.hpp"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "common/number_format.hpp"

namespace crustdens {

namespace {

// The longitude moved by whole turns into west .. west + 360.
double within_turn(double lon, double west) {
    // For lon -175 and west 170 the quotient is about -0.96, so turns is -1 and the longitude
    // becomes 185.
    const double turns = std::floor((lon - west) / 360.0);
    double moved = lon - 360.0 * turns;
    // A quotient rounded up or down across a whole number.
    if (moved < west) moved += 360.0;
    // Keeps the upper end open: with west 0 and lon -1e-20, the turn added rounds to exactly 360,
    // and this brings it back to 0.
    if (moved >= west + 360.0) moved -= 360.0;
    return moved;
}

bool holds_longitude(const Region& region, double lon) {
    // The west edge needs no test of its own, since within_turn returns nothing below it.
    return std::isfinite(lon) && within_turn(lon, region.west) < region.east;
}

// A NaN latitude fails both comparisons. The north edge stays out even at 90.
bool holds_latitude(const Region& region, double lat) { return region.south <= lat && lat < region.north; }

}  // namespace

Result<Region> parse_region(std::string_view text) {
    const auto malformed = [&] {
        std::string message = "\"";
        message.append(text);
        message += "\" is not W/E/S/N (four numbers in degrees separated by /, such as 170/190/-60/-30)";
        return Status::failure(message);
    };
    std::vector<double> numbers;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        // Without a further slash the length is npos, which takes the rest. After a trailing
        // slash, start equals the text's size and the part is empty, which is refused below.
        const std::string_view part = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
        double value = 0;
        const char* first = part.data();
        const char* last = part.data() + part.size();
        // from_chars takes no leading '+'.
        if (first != last && *first == '+') ++first;
        const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
        // from_chars stops at the first character it cannot use, so end != last refuses "10x" or a
        // trailing space. It also reads "inf" and "nan", hence the finite test.
        if (part.empty() || error != std::errc() || end != last || !std::isfinite(value)) return malformed();
        numbers.push_back(value);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (numbers.size() != 4) return malformed();
    const Region region{numbers[0], numbers[1], numbers[2], numbers[3]};
    const auto refuse = [&](const std::string& why) { return Status::failure(region_text(region) + ": " + why); };
    for (const double lon : {region.west, region.east}) {
        if (lon < -180.0 || lon > 360.0) return refuse("longitudes must lie within -180 .. 360");
    }
    for (const double lat : {region.south, region.north}) {
        if (lat < -90.0 || lat > 90.0) return refuse("latitudes must lie within -90 .. 90");
    }
    // A region across 180 degrees needs its east edge written above 180: 170/190 passes, 170/-170
    // is refused.
    if (!(region.west < region.east)) return refuse("the west edge must be less than the east edge");
    if (!(region.south < region.north)) return refuse("the south edge must be less than the north edge");
    // Edges can each be in range and still span too much: -180/360 is 540 degrees.
    if (region.east - region.west > 360.0) return refuse("a region spans at most 360 degrees of longitude");
    return region;
}

std::string region_text(const Region& region) {
    return shortest_text(region.west) + "/" + shortest_text(region.east) + "/" + shortest_text(region.south) + "/" +
           shortest_text(region.north);
}

bool region_holds(const Region& region, double lon, double lat) {
    return holds_latitude(region, lat) && holds_longitude(region, lon);
}

std::optional<CellLattice> region_lattice(const CellLattice& lattice, const Region& region) {
    if (lattice.columns <= 0 || lattice.rows <= 0) return std::nullopt;
    int first_row = -1;
    int rows = 0;
    for (int row = 0; row < lattice.rows; ++row) {
        if (!holds_latitude(region, lattice.lat_of_row(row))) continue;
        if (first_row < 0) first_row = row;
        rows = row - first_row + 1;
    }
    if (first_row < 0) return std::nullopt;
    int first_column = -1;
    int columns = 0;
    if (lattice.global()) {
        // The first centre at or east of W, on the lattice extended around
        // the globe, then the centres west of E, at most one turn of them.
        int column = static_cast<int>(std::ceil((region.west - lattice.lon0) / lattice.step_lon));
        while (lattice.lon_of_column(column) < region.west) ++column;
        while (lattice.lon_of_column(column - 1) >= region.west) --column;
        while (columns < lattice.columns && lattice.lon_of_column(column + columns) < region.east) ++columns;
        // A narrow region can fall between two centres, as 10.6/10.9 does between 10.5 and 11.5.
        if (columns == 0) return std::nullopt;
        // This may lie outside 0 .. columns - 1, or the block may run past the end: with lon0
        // -179.5 and step 1, region 170/190 gives column 350 and 20 columns, up to 369.
        first_column = column;
    } else {
        for (int column = 0; column < lattice.columns; ++column) {
            if (!holds_longitude(region, lattice.lon_of_column(column))) continue;
            if (first_column < 0) first_column = column;
            // Columns between the first and last held ones count too. With centres 0.5 to 349.5,
            // region -20/20 holds both ends of the lattice, so all 350 columns are taken.
            columns = column - first_column + 1;
        }
        if (first_column < 0) return std::nullopt;
    }
    return lattice.sub_lattice(first_column, columns, first_row, rows);
}

}  // namespace crustdens
