// A layered model in one CF netCDF file (docs/model_format.md): the cell
// centres lat and lon on a regular lattice, top_water(lat, lon) and
// bottom(layer, lat, lon) in metres positive up, density(layer, lat, lon)
// in g cm-3 or kg m-3, with a layer dimension of the nine layers.
//
// The file is checked whole when the source is made (its layout, units,
// lattice, the order of every cell's boundaries and its densities), so that
// a model that cannot serve is refused before anything is read or written.
// The run then reads it a latitude row at a time, from the north, each row
// from the west, as the text files list their cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/model_source.hpp"

namespace crustdens {

// How a variable's stored numbers become values: `missing` holds its
// _FillValue (or the type's default fill) and its missing_value numbers,
// which, like NaN, mark a missing value; others are unpacked by
// scale_factor and add_offset when the variable has them.
struct NetcdfValueCoding {
    std::vector<double> missing;
    bool packed = false;
    double scale = 1.0;
    double offset = 0.0;
};

// Where the file's values for the lattice's cells are found, and how they
// are turned into records.
struct NetcdfModelLayout {
    std::string path;
    CellLattice lattice;
    // The file's rows run from the north (latitudes decreasing).
    bool north_first = false;
    // The lattice's column c is the file's column (c + column_shift) %
    // columns: a global model stored from 0 to 360 degrees is presented
    // from -180.
    int column_shift = 0;
    // Densities are multiplied by nothing (g cm-3) or divided by 1000
    // (kg m-3).
    bool density_in_kg = false;
    int top_water_id = -1;
    int bottom_id = -1;
    int density_id = -1;
    NetcdfValueCoding top_water_coding, bottom_coding, density_coding;
};

class NetcdfModelSource final : public ModelSource {
public:
    explicit NetcdfModelSource(NetcdfModelLayout layout);
    ~NetcdfModelSource() override;
    NetcdfModelSource(const NetcdfModelSource&) = delete;
    NetcdfModelSource& operator=(const NetcdfModelSource&) = delete;

    const CellLattice& lattice() const override { return layout_.lattice; }
    std::vector<RoleAndPath> input_files() const override { return {{"model file", layout_.path}}; }
    std::optional<std::string> open() override;
    bool at_end() override { return next_ >= layout_.lattice.cell_count() || read_error_.has_value(); }
    PairRead next(TCellBoundaries& boundaries, TCellDensities& densities) override;
    std::optional<std::string> problem() const override { return check_.problem(); }
    std::optional<std::string> read_error() const override { return read_error_; }
    std::uint64_t pair_total() override { return layout_.lattice.cell_count(); }
    void close() override;

    // The file this source reads.
    const std::string& path() const { return layout_.path; }

private:
    NetcdfModelLayout layout_;
    int ncid_ = -1;
    InputCheck check_;
    std::size_t next_ = 0;
    int row_ = -1;  // the lattice row held in the buffers
    // One row of the file: the top of the water, then nine rows of bottoms
    // and nine of densities (layer-major), NaN for a missing value.
    std::vector<double> top_, bottom_, density_;
    std::optional<std::string> read_error_;
};

// The model file at `path` as a source, or the reason it is refused (the
// message names the file and what is wrong).
SourceMade make_netcdf_model(const std::string& path);

// Writes a model in this layout (netCDF-4, float64 values, CF attributes):
// the cells of `lattice`, each record placed at the cell of its centre;
// cells without a record, and records whose centre is no cell of the
// lattice, are missing (NaN, the variables' _FillValue).  `title` goes to
// the global attribute of that name.  The reason when the file cannot be
// written.
std::optional<std::string> write_netcdf_model(const std::string& path, const CellLattice& lattice,
                                              std::span<const TCellBoundaries> boundaries,
                                              std::span<const TCellDensities> densities, const std::string& title);

// The "netcdf" kind of model_source.hpp: the file SourceRequest::model_path.
SourceMade make_netcdf_model_source(const SourceRequest& request);

}  // namespace crustdens
