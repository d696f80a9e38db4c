// The result grid as a GeoTIFF written through GDAL: Float32, geographic
// coordinates on the sphere of the run's radius (the netCDF result's crs),
// one pixel a cell of the grid's lattice, north up, geotransform from the
// lattice's outer edges and steps (for CRUST1.0 360 x 180 pixels and
// (-180, 1, 0, 90, 0, -1)), AREA_OR_POINT=Area, NoData NaN, DEFLATE.  Band 1
// density, band 2 bot_water, then for the crust density the nine volumes,
// the nine areas and the nine masses, for the topo density the mass, each
// band described by its variable name and carrying its unit.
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
SinkStatus write_geotiff_result(const std::string& path, const ResultGrid& grid, const RunDescription& description,
                                const RunOutcome& outcome, std::unique_ptr<StagedFile> staged = nullptr,
                                DensityUnit unit = DensityUnit::g_cm3);

class GeotiffResultSink : public ResultGridSink {
public:
    // `unit`: the unit of the density variable.
    explicit GeotiffResultSink(std::string path, DensityUnit unit = DensityUnit::g_cm3)
        : path_(std::move(path)), unit_(unit) {}
    std::optional<RoleAndPath> output_file() const override { return RoleAndPath{"GeoTIFF result grid", path_}; }

protected:
    SinkStatus finish(const ResultGrid& grid, const RunOutcome& outcome) override {
        return write_geotiff_result(path_, grid, description(), outcome, take_staged_file(), unit_);
    }
    std::string failure_prefix() const override { return "Cannot write GeoTIFF result grid " + path_ + ": "; }

private:
    std::string path_;
    DensityUnit unit_;
};

}  // namespace crustdens
