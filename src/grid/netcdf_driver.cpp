// netCDF relief grids (classic, 64-bit offset, CDF-5 and netCDF-4/HDF5),
// read with libnetcdf (netcdf_grid.hpp): COARDS/CF 2-D grids and the older
// one-dimensional layout of the mapping tools.  The only format whose files
// hold several grids: "FILE?VAR" chooses one.
#include "grid/grid_driver.hpp"
#include "grid/netcdf_grid.hpp"
#include "grid/raster_driver.hpp"

namespace crustdens {

namespace {

class NetcdfDriver final : public GridDriver {
public:
    GridFormat format() const override { return GridFormat::netcdf; }
    std::string_view name() const override { return "netCDF grid"; }
    std::string_view short_name() const override { return "netCDF"; }
    GridFileType file_type() const override { return {"netCDF Grid", "*.nc *.grd *.cdf *.nc4"}; }
    GridStatisticsRule statistics_rule() const override { return grid_detail::raster_statistics_rule(); }
    bool takes_variable() const override { return true; }

    // "CDF" and 1, 2 or 5 (classic, 64-bit offset, CDF-5) or HDF5's
    // signature (netCDF-4) at the start.
    bool identify(const GridProbe& probe) const override { return has_netcdf_signature(probe.head); }

    Status near_miss(const GridProbe& probe) const override {
        return grid_detail::missing_signature(probe, {".nc", ".nc4", ".cdf"}, "netCDF", "a netCDF (CDF) or HDF5 signature");
    }

    GridLoad load(const std::shared_ptr<const GridFile>& file, TGridImport& grid,
                  const LoadOptions& options) const override {
        grid.format_kind = GridFormat::netcdf;
        return grid_detail::load_raster(open_netcdf_grid(file->name(), options.variable), grid, options);
    }
};

}  // namespace

const GridDriver& netcdf_driver() {
    static const NetcdfDriver driver;
    return driver;
}

}  // namespace crustdens
