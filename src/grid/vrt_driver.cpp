// GDAL VRT documents: mosaics of GeoTIFF or EHdr tiles (gdalbuildvrt), read
// with GDAL (gdal_grid.hpp) as one grid.
#include "grid/gdal_grid.hpp"
#include "grid/grid_driver.hpp"
#include "grid/raster_driver.hpp"

namespace crustdens {

namespace {

class VrtDriver final : public GridDriver {
public:
    GridFormat format() const override { return GridFormat::vrt; }
    std::string_view name() const override { return "GDAL VRT mosaic"; }
    std::string_view short_name() const override { return "GDAL VRT"; }
    GridFileType file_type() const override { return {"GDAL Virtual Raster", "*.vrt"}; }
    GridStatisticsRule statistics_rule() const override { return grid_detail::raster_statistics_rule(); }
    bool reports_unopenable_file() const override { return false; }

    // An XML document whose root element is VRTDataset.
    bool identify(const GridProbe& probe) const override {
        const auto b = probe.head;
        const bool tiff = b.size() >= 2 && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'));
        return !tiff && has_gdal_signature(b);
    }

    GridLoad load(const std::shared_ptr<const GridFile>& file, TGridImport& grid,
                  const LoadOptions& options) const override {
        grid.format_kind = GridFormat::vrt;
        return grid_detail::load_raster(open_gdal_grid(file->name()), grid, options);
    }
};

}  // namespace

const GridDriver& vrt_driver() {
    static const VrtDriver driver;
    return driver;
}

}  // namespace crustdens
