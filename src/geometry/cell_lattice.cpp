#include "geometry/cell_lattice.hpp"

#include <cmath>

namespace crustdens {

namespace {

// The whole number of steps from `origin` to `value`, or none when that is
// beyond what a long long holds (or not finite).
std::optional<long long> steps_to(double value, double origin, double step) {
    const double steps = std::nearbyint((value - origin) / step);
    if (!(std::fabs(steps) < 9.0e15)) return std::nullopt;
    return static_cast<long long>(steps);
}

// The whole number of steps from `origin` to the centre `value`, or none
// when `value` is no centre: beyond what a long long holds, not given back
// bit for bit by origin + step * n, or with no width between the edges
// value -/+ step / 2.
std::optional<long long> centre_steps(double value, double origin, double step) {
    const std::optional<long long> steps = steps_to(value, origin, step);
    if (!steps || origin + step * static_cast<double>(*steps) != value) return std::nullopt;
    const double half = 0.5 * step;
    if (!(value - half < value && value < value + half)) return std::nullopt;
    return steps;
}

}  // namespace

LatticePlacement CellLattice::place_of(double lon, double lat) const {
    if (!std::isfinite(lon) || !std::isfinite(lat)) return {LatticePlace::not_finite, 0};
    if (columns <= 0 || rows <= 0) return {LatticePlace::beyond_rows, 0};
    // A sub-lattice's centres are those of the lattice it was cut from.
    const LatticeOrigin from = origin.value_or(LatticeOrigin{lon0, lat0, 0, 0});
    const std::optional<long long> steps_north = centre_steps(lat, from.lat0, step_lat);
    const std::optional<long long> steps = centre_steps(lon, from.lon0, step_lon);
    if (!steps_north || !steps) return {LatticePlace::off_centre, 0};
    const long long row = *steps_north - from.row;
    if (row < 0 || row >= rows) return {LatticePlace::beyond_rows, 0};
    long long column = *steps - from.column;
    if (global()) {
        column = (column % columns + columns) % columns;
    } else if (column < 0 || column >= columns) {
        if (turn_columns > 0) column = (column % turn_columns + turn_columns) % turn_columns;
        if (column < 0 || column >= columns) return {LatticePlace::beyond_columns, 0};
    }
    return {LatticePlace::centre, static_cast<std::size_t>(row * columns + column)};
}

std::optional<std::size_t> CellLattice::index_of(double lon, double lat) const {
    const LatticePlacement placement = place_of(lon, lat);
    if (placement.place != LatticePlace::centre) return std::nullopt;
    return placement.index;
}

}  // namespace crustdens
