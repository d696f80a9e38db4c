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

}  // namespace

std::optional<std::size_t> CellLattice::index_of(double lon, double lat) const {
    if (!std::isfinite(lon) || !std::isfinite(lat) || columns <= 0 || rows <= 0) return std::nullopt;
    const std::optional<long long> row = steps_to(lat, lat0, step_lat);
    if (!row || *row < 0 || *row >= rows) return std::nullopt;
    if (lat0 + step_lat * static_cast<double>(*row) != lat) return std::nullopt;
    const std::optional<long long> steps = steps_to(lon, lon0, step_lon);
    if (!steps || lon0 + step_lon * static_cast<double>(*steps) != lon) return std::nullopt;
    long long column = *steps;
    if (global()) {
        column = (column % columns + columns) % columns;
    } else if (column < 0 || column >= columns) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(*row * columns + column);
}

}  // namespace crustdens
