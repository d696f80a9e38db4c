// The result grid as a CF-1.7 netCDF file (netCDF-4 classic model, deflate),
// readable as it is by the common mapping tools.
//
// Dimensions lat and lon, the result grid's rows and columns (180 and 360 for
// CRUST1.0), with coordinate variables of the cell centres, ascending; float variables density (the run's density unit) and
// bot_water (m), and for the crust density vol_<layer> (m3) and
// area_<layer> (m2) for the nine layers, each with long_name, units,
// _FillValue NaN for cells not written and grid_mapping "crs"; crs is a
// latitude_longitude mapping on the sphere of the run's radius.  Global
// attributes Conventions, title, history, source, node_offset = 1 (values
// belong to cells, not nodes) and, when there is one, the run's volume-
// weighted density.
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
                                const RunOutcome& outcome, std::unique_ptr<StagedFile> staged = nullptr);

class NetcdfResultSink : public ResultGridSink {
public:
    explicit NetcdfResultSink(std::string path) : path_(std::move(path)) {}
    std::optional<RoleAndPath> output_file() const override { return RoleAndPath{"netCDF result grid", path_}; }

protected:
    SinkStatus finish(const ResultGrid& grid, const RunOutcome& outcome) override {
        return write_netcdf_result(path_, grid, description(), outcome, take_staged_file());
    }
    std::string failure_prefix() const override { return "Cannot write netCDF result grid " + path_ + ": "; }

private:
    std::string path_;
};

}  // namespace crustdens
