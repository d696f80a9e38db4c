#include "geometry/cell_window.hpp"

#include <cmath>
#include <limits>

namespace crustdens {

namespace {

constexpr std::int64_t int32_lowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t int32_highest = std::numeric_limits<std::int32_t>::max();

std::int64_t floor_index(double q) {
    const double f = std::floor(q);
    if (!(f >= static_cast<double>(int32_lowest))) return int32_lowest;  // also NaN
    if (f > static_cast<double>(int32_highest)) return int32_highest;
    return static_cast<std::int64_t>(f);
}

}  // namespace

CellWindow cell_window(const TGridImport& grid, double lon, double lat) {
    const double lat_s = lat - 0.5;
    const double lat_n = lat + 0.5;
    const double lon_w = lon - 0.5;
    const double lon_e = lon + 0.5;

    std::int64_t c0 = floor_index((lon_w - grid.xmin) / grid.dx);
    if (c0 < 0) c0 = 0;
    std::int64_t c1 = floor_index((lon_e - grid.xmin) / grid.dx);
    const std::int64_t last_c = static_cast<std::int64_t>(grid.nx) - 2;
    if (c1 > last_c) c1 = last_c;

    std::int64_t r0 = floor_index((lat_s - grid.ymin) / grid.dy);
    if (r0 < 0) r0 = 0;
    std::int64_t r1 = floor_index((lat_n - grid.ymin) / grid.dy);
    const std::int64_t last_r = static_cast<std::int64_t>(grid.ny) - 2;
    if (r1 > last_r) r1 = last_r;

    // All four now lie within the 32-bit range: the start indices between 0
    // and the saturation limit, the end indices below it.
    return CellWindow{static_cast<std::int32_t>(c0), static_cast<std::int32_t>(c1), static_cast<std::int32_t>(r0),
                      static_cast<std::int32_t>(r1)};
}

}  // namespace crustdens
