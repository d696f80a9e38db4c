// The results of a run on the lattice of its model's cells, for the outputs
// that are grids (netCDF, GeoTIFF, the map).
//
// The grid has the lattice's columns and rows of cells (CellLattice): for
// CRUST1.0 360 columns and 180 rows, column 0 the cell at longitude -179.5,
// column 359 the one at 179.5, row 0 the cell at latitude -89.5 (south),
// row 179 the one at 89.5.  On a global lattice a cell's column comes from
// its longitude modulo 360, so inputs from 0 to 360 degrees land where
// inputs from -180 to 180 do.  Each field holds the cells' values as float;
// cells that were not written hold NaN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cell_sink.hpp"
#include "app/density_unit.hpp"
#include "app/staged_file.hpp"
#include "geometry/cell_lattice.hpp"

namespace crustdens {

class ResultGrid {
public:
    // The fields, in the order the grid outputs write them: the density, the
    // bottom of water, then with layers (crust density) the nine volumes,
    // the nine areas and the nine masses, without (topo density) the mass.
    static constexpr std::size_t density_field = 0;
    static constexpr std::size_t bot_water_field = 1;
    static constexpr std::size_t volume_field(std::size_t layer) { return 2 + layer; }
    static constexpr std::size_t area_field(std::size_t layer) { return 2 + layer_count + layer; }
    static constexpr std::size_t layer_mass_field(std::size_t layer) { return 2 + 2 * layer_count + layer; }
    static constexpr std::size_t mass_field = 2 + 3 * layer_count;

    // The masses, kg, from a volume in m3 and a density in g cm-3, always in
    // this order: volume * (density * 1000.0).  The crust density's
    // mass_<layer> is the layer's volume times the layer's density of the
    // density file, the topo density's mass the cell's volume times its
    // weighted density.
    static double mass_of(double volume, double density) { return volume * (density * 1000.0); }

    // `with_layers`: keep the nine volumes, areas and masses (crust
    // density); without, the cell's mass (topo density).
    // `lattice`: the cells of the model the run is on.
    explicit ResultGrid(bool with_layers = false, const CellLattice& lattice = CellLattice::crust1());

    const CellLattice& lattice() const { return lattice_; }
    int columns() const { return lattice_.columns; }
    int rows() const { return lattice_.rows; }
    std::size_t cell_count() const { return lattice_.cell_count(); }

    // The place of a cell, row * columns + column, or the reason why the
    // cell has none: its position is not finite, its centre is not one of
    // the lattice's (for CRUST1.0 a whole degree plus 0.5), or its latitude
    // (on a regional lattice also its longitude) is beyond the lattice's.
    std::optional<std::size_t> index_of(double lon, double lat, std::string* reason = nullptr) const;
    double lon_of_column(int column) const { return lattice_.lon_of_column(column); }
    double lat_of_row(int row) const { return lattice_.lat_of_row(row); }

    // Stores the cell's values.  Fails, storing nothing, for a cell that is
    // not on the lattice or whose place was written before; the reason
    // names the cell.
    SinkStatus put(const CellValues& cell);

    bool with_layers() const { return with_layers_; }
    // The number of fields the grid holds, and the field at each position
    // of the grid outputs' order, 0 .. field_count() - 1.
    std::size_t field_count() const { return with_layers_ ? 2 + 3 * layer_count : 3; }
    std::size_t field_at(std::size_t position) const {
        return with_layers_ || position < 2 ? position : mass_field;
    }
    // One of the grid's fields, cell_count values in the order of index_of.
    const float* field(std::size_t which) const { return values_.data() + slot(which) * cell_count(); }
    float value(std::size_t which, std::size_t index) const { return field(which)[index]; }
    bool written(std::size_t index) const { return written_[index] != 0; }
    std::size_t written_count() const { return written_count_; }

    // Smallest and largest finite density of the written cells; empty when
    // there is none.
    std::optional<std::pair<float, float>> density_range() const { return range(density_field); }
    // The same of any of the grid's fields.
    std::optional<std::pair<float, float>> range(std::size_t which) const;
    // The density field in `unit`: for g cm-3 field(density_field), for
    // kg m-3 each cell's density * 1000.0 in double, then as float; and
    // their range.
    const float* density_values(DensityUnit unit) const {
        return unit == DensityUnit::kg_m3 ? density_kg_m3_.data() : field(density_field);
    }
    std::optional<std::pair<float, float>> density_range(DensityUnit unit) const {
        return range_of(density_values(unit));
    }

    // The variable (and band) name of a field: "density", "bot_water",
    // "vol_<layer>", "area_<layer>", "mass_<layer>", "mass".
    static std::string field_name(std::size_t which);
    // What a field holds, in words.
    static std::string field_description(std::size_t which);
    // The unit of a field; the density's is the run's density unit.
    static std::string field_unit(std::size_t which, const RunDescription& description);

private:
    // Where a field is stored: the topo density's mass after the two first.
    std::size_t slot(std::size_t which) const { return which == mass_field ? 2 : which; }
    std::optional<std::pair<float, float>> range_of(const float* values) const;

    bool with_layers_;
    CellLattice lattice_;
    std::vector<float> values_;
    std::vector<float> density_kg_m3_;
    std::vector<std::uint8_t> written_;
    std::size_t written_count_ = 0;
};

// "Topo density" or "Crust density".
std::string density_type_text(DensityType type);
// "Etopo1 grid (bed or ice)" or "Bottom water (CRUST1)".
std::string upper_boundary_text(UpperBoundary boundary);
// One line naming the density type, the upper boundary and, for the relief
// grid, the grid file's name, e.g.
// "Crust density, upper boundary Etopo1 grid (bed or ice): etopo1_bed.grd".
std::string result_title(const RunDescription& description);
// The netCDF result's title, from what the run used: the density type and the
// relief grid's file name or the model's bottom of water, e.g.
// "Crust density over the relief grid etopo1_bed.grd".
std::string grid_title(const RunDescription& description);
// "<program> <version>", or the program alone without a version.
std::string program_text(const RunDescription& description);
// A number for people: the shortest text that reads back to `value`, with a
// point as decimal mark.
std::string number_text(double value);

// A sink that collects the written cells into a result grid and makes its
// output from the complete grid at the end.  A cell that cannot be placed
// makes end() fail with the reason (the rest of the run goes on).
class ResultGridSink : public CellSink {
public:
    // Creates the temporary file of the output that output_file() names, so
    // that a folder that cannot take it stops the run before its first
    // cell, with the file and the reason.  A sink that is not opened makes
    // its file at the end all the same.
    SinkStatus open() override;
    void begin(const RunDescription& description) override;
    void cell(const CellValues& values) override;
    SinkStatus end(const RunOutcome& outcome) override;
    void abandon() override;

    const RunDescription& description() const { return description_; }

protected:
    // Makes the output from the complete grid.  Called only when the run
    // completed and every cell was placed.
    virtual SinkStatus finish(const ResultGrid& grid, const RunOutcome& outcome) = 0;
    // Prefix of a placement failure, e.g. "Cannot write netCDF result grid
    // out.nc: ".
    virtual std::string failure_prefix() const = 0;
    // The temporary file open() created, for finish() to write and commit;
    // empty when the sink was not opened.  What finish() does not take is
    // removed at the end.
    std::unique_ptr<StagedFile> take_staged_file() { return std::move(staged_); }

private:
    std::unique_ptr<StagedFile> staged_;
    RunDescription description_;
    std::optional<ResultGrid> grid_;
    std::string first_error_;
};

// Keeps the grid of a completed run for whoever shows it afterwards (the
// map window).
class ResultGridCollector : public ResultGridSink {
public:
    void begin(const RunDescription& description) override;
    // The grid and outcome of the last completed run, empty otherwise.
    const std::optional<ResultGrid>& grid() const { return grid_; }
    const RunOutcome& outcome() const { return outcome_; }

protected:
    SinkStatus finish(const ResultGrid& grid, const RunOutcome& outcome) override;
    std::string failure_prefix() const override { return "Cannot make the result grid: "; }

private:
    std::optional<ResultGrid> grid_;
    RunOutcome outcome_;
};

}  // namespace crustdens
