/*
 * Stores the cells of a run in flat arrays by lattice position and supplies the names, units,
 * ranges and titles that describe them. A sink stages its file in open, makes an empty grid in
 * begin, fills it through ResultGrid::put in cell, and passes the full grid to finish in end. The
 * first cell that cannot be placed stops the filling, and its message waits for end. Fields lie
 * one after another in one array, so a value sits at slot times cell count plus cell index.
 * Without begin, cells are ignored and end makes no output.
 */
#include "app/result_grid.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "common/number_format.hpp"

namespace crustdens {

namespace {

// The position of a cell as the messages name it.
std::string cell_text(double lon, double lat) {
    return "cell lon " + number_text(lon) + ", lat " + number_text(lat);
}

// What the messages call a cell of the lattice, e.g. "1x1 degree cell of
// the global grid".
std::string lattice_cell_text(const CellLattice& lattice) {
    return number_text(lattice.step_lon) + "x" + number_text(lattice.step_lat) + " degree cell of the " +
           (lattice.global() ? "global" : "regional") + " grid";
}

// Where the lattice's centres lie: "a whole degree + 0.5" for the 1 degree
// lattices of whole degrees + 0.5, otherwise the first centre and the steps.
std::string centre_rule_text(const CellLattice& lattice) {
    // The exact comparison works because 0.5 has an exact binary form. Negative centres pass too:
    // floor(-179.5) is -180, which leaves 0.5.
    const auto half_degree = [](double value) { return value - std::floor(value) == 0.5; };
    if (lattice.step_lon == 1.0 && lattice.step_lat == 1.0 && half_degree(lattice.lon0) && half_degree(lattice.lat0)) {
        return "a whole degree + 0.5";
    }
    return "lon " + number_text(lattice.lon0) + " + a whole number of " + number_text(lattice.step_lon) +
           " degrees, lat " + number_text(lattice.lat0) + " + a whole number of " + number_text(lattice.step_lat) +
           " degrees";
}

}  // namespace

std::string number_text(double value) { return shortest_text(value); }

// field_count() and cell_count() read with_layers_ and lattice_, so those two members must stay
// declared before the arrays. NaN marks a cell without a value, and written_ tells such a cell
// from one whose stored value is itself NaN.
ResultGrid::ResultGrid(bool with_layers, const CellLattice& lattice)
    : with_layers_(with_layers),
      lattice_(lattice),
      values_(field_count() * cell_count(), std::numeric_limits<float>::quiet_NaN()),
      density_kg_m3_(cell_count(), std::numeric_limits<float>::quiet_NaN()),
      written_(cell_count(), 0) {}

std::optional<std::size_t> ResultGrid::index_of(double lon, double lat, std::string* reason) const {
    auto refuse = [&](const std::string& why) -> std::optional<std::size_t> {
        // Callers that only want the index pass no reason, and no text is built for them.
        if (reason != nullptr) *reason = cell_text(lon, lat) + why;
        return std::nullopt;
    };
    const LatticePlacement placement = lattice_.place_of(lon, lat);
    switch (placement.place) {
        case LatticePlace::centre:
            return placement.index;
        case LatticePlace::not_finite:
            return refuse(" is not a position on the globe");
        case LatticePlace::off_centre:
            return refuse(" is not a " + lattice_cell_text(lattice_) + " (its centre must lie at " +
                          centre_rule_text(lattice_) + ")");
        case LatticePlace::beyond_rows:
            return refuse(" is not a " + lattice_cell_text(lattice_) + " (latitude beyond " +
                          number_text(lat_of_row(0)) + " .. " + number_text(lat_of_row(rows() - 1)) + ")");
        case LatticePlace::beyond_columns:
            // Leaves the switch for the return below, so that every path through the function
            // returns a value.
            break;
    }
    return refuse(" is not a " + lattice_cell_text(lattice_) + " (longitude beyond " +
                  number_text(lon_of_column(0)) + " .. " + number_text(lon_of_column(columns() - 1)) + ")");
}

// Both refusals come before the first store, so a failed put leaves the grid and its count as they
// were.
SinkStatus ResultGrid::put(const CellValues& cell) {
    std::string reason;
    const std::optional<std::size_t> index = index_of(cell.lon, cell.lat, &reason);
    if (!index) return SinkStatus::failure(reason);
    // Two different longitudes can share a place on a global lattice: 189.5 and -170.5 are the
    // same cell, and the second one is refused.
    if (written_[*index] != 0) {
        const std::size_t columns = static_cast<std::size_t>(lattice_.columns);
        // Undoes row * columns + column: with 360 columns, index 725 is column 5 of row 2.
        const int column = static_cast<int>(*index % columns);
        const int row = static_cast<int>(*index / columns);
        std::string text = cell_text(cell.lon, cell.lat) + " repeats an earlier cell";
        // The lattice's own position is added only when the longitude was given in another
        // convention, where the repeat would be hard to find in the input.
        if (lon_of_column(column) != cell.lon) {
            text += " (the same place as lon " + number_text(lon_of_column(column)) + ", lat " +
                    number_text(lat_of_row(row)) + ")";
        }
        return SinkStatus::failure(text);
    }
    written_[*index] = 1;
    ++written_count_;
    values_[density_field * cell_count() + *index] = static_cast<float>(cell.density);
    // Converted from the double, not from the float just stored, which would round twice. It has
    // its own array so that density_values can return a plain pointer for either unit.
    density_kg_m3_[*index] = static_cast<float>(density_in(DensityUnit::kg_m3, cell.density));
    values_[bot_water_field * cell_count() + *index] = static_cast<float>(cell.bot_water);
    if (with_layers_) {
        for (std::size_t k = 0; k < layer_count; ++k) {
            values_[volume_field(k) * cell_count() + *index] = static_cast<float>(cell.volumes[k]);
            values_[area_field(k) * cell_count() + *index] = static_cast<float>(cell.areas[k]);
            values_[layer_mass_field(k) * cell_count() + *index] =
                static_cast<float>(mass_of(cell.volumes[k], cell.densities[k]));
        }
    } else {
        // slot() is needed here: with nine layers mass_field is 29, but a grid without layers has
        // three fields and keeps the mass in the third.
        values_[slot(mass_field) * cell_count() + *index] = static_cast<float>(mass_of(cell.volume, cell.density));
    }
    return SinkStatus::success();
}

std::optional<std::pair<float, float>> ResultGrid::range(std::size_t which) const { return range_of(field(which)); }

// Takes a pointer rather than a field number so that it also serves the kg m-3 array, which is not
// a numbered field.
std::optional<std::pair<float, float>> ResultGrid::range_of(const float* values) const {
    std::optional<std::pair<float, float>> range;
    for (std::size_t i = 0, count = cell_count(); i < count; ++i) {
        // A NaN taken as the first value would stay, since every later comparison with it is
        // false.
        if (written_[i] == 0 || !std::isfinite(values[i])) continue;
        if (!range) {
            // Starts from a real value, not zero, so that a field with only negative values gets a
            // negative maximum.
            range.emplace(values[i], values[i]);
        } else {
            range->first = std::min(range->first, values[i]);
            range->second = std::max(range->second, values[i]);
        }
    }
    return range;
}

// The tests go up through the field numbers, each relying on those before it. With nine layers,
// areas start at 11 and layer masses at 20, so field 13 is the area of layer 2. field_description
// and field_unit use the same limits and must change along with the numbering.
std::string ResultGrid::field_name(std::size_t which) {
    if (which == density_field) return "density";
    if (which == bot_water_field) return "bot_water";
    if (which < area_field(0)) return "vol_" + std::string(layer_table[which - volume_field(0)].key);
    if (which < layer_mass_field(0)) return "area_" + std::string(layer_table[which - area_field(0)].key);
    if (which < mass_field) return "mass_" + std::string(layer_table[which - layer_mass_field(0)].key);
    return "mass";
}

std::string ResultGrid::field_description(std::size_t which) {
    if (which == density_field) return "volume-weighted density of the cell";
    if (which == bot_water_field) return "bottom of water (height above the sphere, positive upwards)";
    if (which < area_field(0)) return "volume of the " + std::string(layer_table[which - volume_field(0)].description) + " in the cell";
    if (which < layer_mass_field(0)) {
        return "area of the " + std::string(layer_table[which - area_field(0)].description) + " in the cell";
    }
    if (which < mass_field) {
        return "mass of the " + std::string(layer_table[which - layer_mass_field(0)].description) + " in the cell";
    }
    return "mass of the topographic masses in the cell";
}

std::string ResultGrid::field_unit(std::size_t which, const RunDescription& description) {
    if (which == density_field) return description.density_unit;
    if (which == bot_water_field) return "m";
    if (which < area_field(0)) return "m3";
    if (which < layer_mass_field(0)) return "m2";
    // Layer masses and the single mass share this unit.
    return "kg";
}

std::string density_type_text(DensityType type) {
    return type == DensityType::topo ? "Topo density" : "Crust density";
}

std::string upper_boundary_text(UpperBoundary boundary) {
    return boundary == UpperBoundary::relief_grid ? "Etopo1 grid (bed or ice)" : "Bottom water (CRUST1)";
}

std::string result_title(const RunDescription& description) {
    std::string title = density_type_text(description.density_type) + ", upper boundary " +
                        upper_boundary_text(description.upper_boundary);
    if (description.upper_boundary == UpperBoundary::relief_grid && !description.grid_path.empty()) {
        // Only the file name goes into the title, without its folders.
        title += ": " + std::filesystem::path(description.grid_path).filename().string();
    }
    return title;
}

std::string grid_title(const RunDescription& description) {
    std::string title = density_type_text(description.density_type);
    // Returns early because this title has no file to name.
    if (description.upper_boundary == UpperBoundary::bottom_water) return title + " over the model's bottom of water";
    title += " over the relief grid";
    if (!description.grid_path.empty()) {
        title += ' ';
        title += std::filesystem::path(description.grid_path).filename().string();
    }
    return title;
}

std::string program_text(const RunDescription& description) {
    return description.version.empty() ? description.program : description.program + " " + description.version;
}

// Runs before begin, which therefore leaves staged_ alone. A file staged by an earlier open is
// dropped first.
SinkStatus ResultGridSink::open() {
    staged_.reset();
    const std::optional<RoleAndPath> file = output_file();
    // An output without a file has nothing to stage, which is no failure.
    if (!file) return SinkStatus::success();
    auto staged = std::make_unique<StagedFile>(file->path, file->role);
    // staged_ is set only after create() succeeds, so take_staged_file() never hands out a file
    // that could not be made.
    if (SinkStatus created = staged->create(); !created.ok()) return created;
    staged_ = std::move(staged);
    return SinkStatus::success();
}

void ResultGridSink::begin(const RunDescription& description) {
    description_ = description;
    // Replaces any earlier grid with one full of NaN. Only the crust density keeps values for each
    // layer.
    grid_.emplace(description.density_type == DensityType::crust, description.lattice);
    first_error_.clear();
}

void ResultGridSink::cell(const CellValues& values) {
    // cell() returns nothing, so a failure is remembered for end(). Later cells are skipped, which
    // keeps the first message.
    if (!grid_ || !first_error_.empty()) return;
    SinkStatus placed = grid_->put(values);
    if (!placed.ok()) first_error_ = failure_prefix() + placed.message();
}

SinkStatus ResultGridSink::end(const RunOutcome& outcome) {
    // A run that did not complete makes no output, and this sink reports no failure of its own for
    // it.
    if (!grid_ || !outcome.completed) {
        abandon();
        return SinkStatus::success();
    }
    if (!first_error_.empty()) {
        // The status is made before abandon(), which clears first_error_.
        SinkStatus failed = SinkStatus::failure(first_error_);
        abandon();
        return failed;
    }
    SinkStatus status = finish(*grid_, outcome);
    // Released only now, because finish() works on a reference to this grid. This happens whether
    // or not finish() succeeded.
    grid_.reset();
    staged_.reset();
    return status;
}

// Afterwards cell() does nothing and end() succeeds without calling finish(), until the next
// begin().
void ResultGridSink::abandon() {
    grid_.reset();
    staged_.reset();
    first_error_.clear();
}

void ResultGridCollector::begin(const RunDescription& description) {
    // This is the collector's own grid_, separate from the private one of the same name in
    // ResultGridSink. Clearing it here keeps an earlier run's grid from showing after a run that
    // fails or stops.
    grid_.reset();
    outcome_ = RunOutcome{};
    ResultGridSink::begin(description);
}

SinkStatus ResultGridCollector::finish(const ResultGrid& grid, const RunOutcome& outcome) {
    // A copy is needed, since end() destroys the base's grid as soon as finish() returns.
    grid_ = grid;
    outcome_ = outcome;
    return SinkStatus::success();
}

}  // namespace crustdens
