#include "grid/global_wrap.hpp"

#include <cmath>

namespace crustdens {

std::string_view registration_name(Registration r) {
    return r == Registration::pixel ? "pixel" : "gridline";
}

LongitudeCover longitude_cover(std::int64_t nx, double dx) {
    LongitudeCover cover;
    cover.period = nx;
    cover.spacing = dx;
    if (nx < 2 || !std::isfinite(dx) || !(dx > 0.0)) return cover;
    const double tolerance = dx / 10.0;
    const double n = static_cast<double>(nx);
    if (std::fabs(n * dx - 360.0) <= tolerance) {
        cover.global = true;
        cover.spacing = 360.0 / n;
    } else if (nx >= 3 && std::fabs((n - 1.0) * dx - 360.0) <= tolerance) {
        cover.global = true;
        cover.seam_repeated = true;
        cover.period = nx - 1;
        cover.spacing = 360.0 / (n - 1.0);
    }
    return cover;
}

namespace {

// The node k columns east of x0, shifted by `turns` whole turns, evaluated
// as the presentation defines it: x0 + k*dx, then the turns.
double shifted_node(double x0, std::int64_t k, double dx, std::int64_t turns) {
    const double x = x0 + static_cast<double>(k) * dx;
    if (turns == 0) return x;
    return x + 360.0 * static_cast<double>(turns);
}

LongitudePresentation stored_as_is(std::int64_t nx, double x0, double dx, Registration registration) {
    LongitudePresentation p;
    p.nx = nx;
    p.xmin = x0;
    p.dx = dx;
    p.period = nx;
    const double last = x0 + static_cast<double>(nx - 1) * dx;
    const double half = registration == Registration::pixel ? dx / 2.0 : 0.0;
    p.west_edge = x0 - half;
    p.east_edge = last + half;
    return p;
}

}  // namespace

LongitudePresentation present_longitudes(std::int64_t nx, double x0, double dx, Registration registration) {
    const LongitudeCover cover = longitude_cover(nx, dx);
    // A first node beyond a few turns of the globe is no longitude: such a
    // grid is shown as it is stored.
    if (!cover.global || !std::isfinite(x0) || std::fabs(x0) > 1080.0)
        return stored_as_is(nx, x0, dx, registration);

    const std::int64_t period = cover.period;
    const double g = cover.spacing;
    // Estimate: -180 lies r degrees east of x0's meridian, r in [0, 360).
    double r = std::fmod(-180.0 - x0, 360.0);
    if (r < 0.0) r += 360.0;
    std::int64_t k = static_cast<std::int64_t>(std::floor(r / g));
    if (k >= period) k = period - 1;
    if (k < 0) k = 0;
    std::int64_t turns = static_cast<std::int64_t>(std::llround((-180.0 - x0 - r) / 360.0));
    // Settle on the evaluated positions: the first node is the last one
    // at or west of -180 degrees.
    auto step_west = [&] {
        if (k == 0) {
            k = period - 1;
            --turns;
        } else {
            --k;
        }
    };
    auto next_east = [&](std::int64_t& kk, std::int64_t& tt) {
        if (kk == period - 1) {
            kk = 0;
            ++tt;
        } else {
            ++kk;
        }
    };
    while (shifted_node(x0, k, g, turns) > -180.0) step_west();
    for (;;) {
        std::int64_t k2 = k, t2 = turns;
        next_east(k2, t2);
        if (shifted_node(x0, k2, g, t2) > -180.0) break;
        k = k2;
        turns = t2;
    }

    LongitudePresentation p;
    p.global = true;
    p.seam_repeated = cover.seam_repeated;
    p.period = period;
    p.dx = g;
    p.first_stored = k;
    p.xmin = shifted_node(x0, k, g, turns);
    // The last node is the first one at or east of +180 degrees, its
    // position evaluated as every node's: xmin + c*dx.
    std::int64_t last = static_cast<std::int64_t>(std::ceil((180.0 - p.xmin) / g));
    if (last < 1) last = 1;
    while (last > 1 && p.xmin + static_cast<double>(last - 1) * g >= 180.0) --last;
    while (p.xmin + static_cast<double>(last) * g < 180.0) ++last;
    p.nx = last + 1;
    p.west_edge = p.xmin;
    p.east_edge = p.xmin + static_cast<double>(last) * g;
    return p;
}

}  // namespace crustdens
