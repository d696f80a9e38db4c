// The result grid as a CF-1.7 netCDF file (netCDF-4 classic model, deflate),
// readable as it is by the common mapping tools.
//
// Dimensions lat and lon, the result grid's rows and columns (180 and 360 for
// CRUST1.0), and nv (2), with coordinate variables of the cell centres,
// ascending, whose actual_range is the grid's outer edges and whose bounds
// lat_bnds and lon_bnds hold each cell's edges; float variables density (the
// run's density unit) and bot_water (m), for the crust density vol_<layer>
// (m3), area_<layer> (m2) and mass_<layer> (kg) for the nine layers, for the
// topo density mass (kg), each with long_name, units, _FillValue NaN for
// cells not written, grid_mapping "crs" and actual_range of the written
// cells; crs is a latitude_longitude mapping on the sphere of the run's
// radius.  Global attributes Conventions, title, history, source, comment,
// node_offset = 1 (values belong to cells, not nodes), when there is one the
// run's volume-weighted density, and the inputs and options of the run.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/cell_sink.hpp"
#include "app/result_grid.hpp"

namespace crustdens {

// Writes the file through a temporary name in its folder (`staged`, when
// given, is one created for `path` before); on any failure nothing is left
// at `path` that was not there before, and the message names the file and
// the reason.
SinkStatus write_netcdf_result(const std::string& path, const ResultGrid& grid, const RunDescription& description,
                                const RunOutcome& outcome, std::unique_ptr<StagedFile> staged = nullptr,
                                DensityUnit unit = DensityUnit::g_cm3);

class NetcdfResultSink : public ResultGridSink {
public:
    // `unit`: the unit of the density variable.
    explicit NetcdfResultSink(std::string path, DensityUnit unit = DensityUnit::g_cm3)
        : path_(std::move(path)), unit_(unit) {}
    std::optional<RoleAndPath> output_file() const override { return RoleAndPath{"netCDF result grid", path_}; }

protected:
    SinkStatus finish(const ResultGrid& grid, const RunOutcome& outcome) override {
        return write_netcdf_result(path_, grid, description(), outcome, take_staged_file(), unit_);
    }
    std::string failure_prefix() const override { return "Cannot write netCDF result grid " + path_ + ": "; }

private:
    std::string path_;
    DensityUnit unit_;
};

}  // namespace crustdens
