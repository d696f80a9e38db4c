// Relief grids built in memory for the tests of the land test and the
// topographic volume.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/message_sink.hpp"
#include "grid/grid_import.hpp"

namespace crustdens::testing_grids {

class RecordingSink : public MessageSink {
public:
    void show(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

// Relief at a node from its longitude x and latitude y.
using Relief = std::function<float(double x, double y)>;

// A grid of nx x ny nodes at xmin + c*dx, ymin + r*dy, held in memory.
inline std::unique_ptr<TGridImport> make_grid(std::uint32_t nx, std::uint32_t ny, double xmin, double dx, double ymin,
                                              double dy, const Relief& relief) {
    auto grid = std::make_unique<TGridImport>();
    RecordingSink sink;
    grid->format_kind = grid_format::surfer6;
    grid->nx = nx;
    grid->ny = ny;
    grid->xmin = xmin;
    grid->dx = dx;
    grid->ymin = ymin;
    grid->dy = dy;
    EXPECT_TRUE(grid->complete_from_spacing(sink));
    EXPECT_TRUE(sink.shown.empty());
    for (std::uint32_t c = 0; c < nx; ++c)
        for (std::uint32_t r = 0; r < ny; ++r)
            grid->values[c][r] = relief(xmin + c * dx, ymin + r * dy);
    return grid;
}

// The one-arc-minute global layout: columns from -180 to 180 at 360/21600.
inline constexpr double arc_minute = 360.0 / 21600.0;
inline constexpr std::uint32_t global_nx = 21601;
inline constexpr std::uint32_t global_ny = 10801;

// A band of that layout: every column of the global grid, rows from ymin.
inline std::unique_ptr<TGridImport> make_band(double ymin, std::uint32_t ny, const Relief& relief) {
    return make_grid(global_nx, ny, -180.0, arc_minute, ymin, arc_minute, relief);
}

inline Relief constant(float v) {
    return [v](double, double) { return v; };
}

}  // namespace crustdens::testing_grids
