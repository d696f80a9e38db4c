// GeoTIFF relief grids (tiled or striped, compressed, BigTIFF), read with
// GDAL (gdal_grid.hpp): one band in geographic coordinates.
#include "grid/gdal_grid.hpp"
#include "grid/grid_driver.hpp"
#include "grid/raster_driver.hpp"

namespace crustdens {

namespace {

class GeotiffDriver final : public GridDriver {
public:
    GridFormat format() const override { return GridFormat::geotiff; }
    std::string_view name() const override { return "GeoTIFF grid"; }
    std::string_view short_name() const override { return "GeoTIFF"; }
    GridFileType file_type() const override { return {"GeoTIFF Grid", "*.tif *.tiff"}; }
    GridStatisticsRule statistics_rule() const override { return grid_detail::raster_statistics_rule(); }

    // TIFF's or BigTIFF's byte-order mark and magic number, either order.
    bool identify(const GridProbe& probe) const override {
        // The number's two bytes follow the order mark: 42 is stored as 42, 0 after "II" and as 0,
        // 42 after "MM", so the zero byte changes sides. The size test comes first because a
        // shorter head has no fourth byte to look at.
        const auto b = probe.head;
        if (b.size() < 4) return false;
        if (b[0] == 'I' && b[1] == 'I') return (b[2] == 42 || b[2] == 43) && b[3] == 0;
        if (b[0] == 'M' && b[1] == 'M') return b[2] == 0 && (b[3] == 42 || b[3] == 43);
        return false;
    }

    Status near_miss(const GridProbe& probe) const override {
        return grid_detail::missing_signature(probe, {".tif", ".tiff"}, "GeoTIFF", "a TIFF or BigTIFF signature");
    }

    // Only the name of the open file is used: GDAL opens the raster again by itself, and
    // load_raster turns that opening into the result. The format is set beforehand, so it is in
    // the grid whatever the opening gives.
    GridLoad load(const std::shared_ptr<const GridFile>& file, TGridImport& grid,
                  const LoadOptions& options) const override {
        grid.format_kind = GridFormat::geotiff;
        return grid_detail::load_raster(open_gdal_grid(file->name()), grid, options);
    }
};

}  // namespace

// The driver has no state, so one instance, built on the first call, serves all callers for the
// life of the process.
const GridDriver& geotiff_driver() {
    static const GeotiffDriver driver;
    return driver;
}

}  // namespace crustdens
