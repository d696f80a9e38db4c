// Synthetic runs for the result-grid outputs: cells handed to the sinks
// directly, as a run would hand them.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "app/cell_sink.hpp"
#include "app/result_grid.hpp"

namespace crustdens::test_support {

inline RunDescription test_description(DensityType type) {
    RunDescription description;
    description.density_type = type;
    description.upper_boundary = UpperBoundary::relief_grid;
    description.grid_path = "/data/grids/etopo1_bed.grd";
    description.earth_radius = 6371001.0;
    description.history = "2024-05-01T10:00:00Z: crustdens --density crust --upper-boundary grid";
    description.program = "crustdens";
    description.version = "9.8.7";
    description.density_unit = "g cm-3";
    return description;
}

// Every 7th cell of the globe in the input order of the model (north to
// south, west to east), some with longitudes given from 0 to 360, with
// values whose doubles are not floats.
inline std::vector<CellValues> test_cells(bool with_layers) {
    std::vector<CellValues> cells;
    int n = 0;
    for (int row = 179; row >= 0; --row) {
        for (int column = 0; column < 360; ++column, ++n) {
            if (n % 7 != 0) continue;
            CellValues cell;
            cell.lon = -179.5 + column;
            if (cell.lon < 0 && row % 2 == 0) cell.lon += 360.0;
            cell.lat = -89.5 + row;
            cell.density = 2.0 + 0.9 * std::sin(0.05 * n) + 1e-9 * n;
            cell.bot_water = -5000.123456 + 0.37 * n;
            cell.volume = 3.7e13 + 12345.678 * n;
            if (with_layers) {
                for (std::size_t k = 0; k < layer_count; ++k) {
                    cell.volumes[k] = 1.23456789e12 * static_cast<double>(k + 1) + 0.1 * n;
                    cell.areas[k] = 9.87654321e9 + 1000.0 * static_cast<double>(k) + n;
                    cell.densities[k] = 1.02 + 0.31 * static_cast<double>(k) + 1e-7 * n;
                }
            }
            cells.push_back(cell);
        }
    }
    return cells;
}

// The place of a cell in a result grid (row 0 south, column 0 at -179.5),
// worked out apart from ResultGrid.
inline std::size_t expected_index(const CellValues& cell) {
    const double lon = cell.lon >= 180.0 ? cell.lon - 360.0 : cell.lon;
    const auto column = static_cast<std::size_t>(lon + 179.5);
    const auto row = static_cast<std::size_t>(cell.lat + 89.5);
    return row * 360 + column;
}

// Each field's value of a cell, in the order of the grid outputs: with
// layers the volumes, areas and masses of the nine layers, without the
// cell's mass.  The masses in kg from m3 and g cm-3, in the order the result
// grids state: volume * (density * 1000.0).
inline std::vector<double> field_values(const CellValues& cell, bool with_layers) {
    std::vector<double> values{cell.density, cell.bot_water};
    if (with_layers) {
        values.insert(values.end(), cell.volumes.begin(), cell.volumes.end());
        values.insert(values.end(), cell.areas.begin(), cell.areas.end());
        for (std::size_t k = 0; k < layer_count; ++k) values.push_back(cell.volumes[k] * (cell.densities[k] * 1000.0));
    } else {
        values.push_back(cell.volume * (cell.density * 1000.0));
    }
    return values;
}

// The expected content of every field: the given value as float where a
// cell was written, NaN elsewhere.
inline std::vector<std::vector<float>> expected_fields(const std::vector<CellValues>& cells, bool with_layers) {
    const std::size_t count = with_layers ? 29 : 3;
    std::vector<std::vector<float>> fields(count, std::vector<float>(360 * 180, NAN));
    for (const CellValues& cell : cells) {
        const std::vector<double> values = field_values(cell, with_layers);
        for (std::size_t k = 0; k < count; ++k) fields[k][expected_index(cell)] = static_cast<float>(values[k]);
    }
    return fields;
}

// Same float, or both NaN.
inline bool same_value(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace crustdens::test_support
