// ESRI EHdr rasters: raw node values (.bil, .flt) described by a sibling
// .hdr header, read with GDAL (gdal_grid.hpp).  The data file has no
// signature of its own, so the sibling header decides; the registry asks
// this driver before the Geosoft grid, whose weak magic (a first int32 of
// 2) a .bil starting with the heights 2 and 0 would pass.
#include "grid/gdal_grid.hpp"
#include "grid/grid_driver.hpp"
#include "grid/raster_driver.hpp"

namespace crustdens {

namespace {

class EhdrDriver final : public GridDriver {
public:
    GridFormat format() const override { return GridFormat::ehdr; }
    std::string_view name() const override { return "ESRI EHdr grid"; }
    std::string_view short_name() const override { return "ESRI EHdr"; }
    GridFileType file_type() const override { return {"ESRI EHdr Grid", "*.bil *.flt"}; }
    GridStatisticsRule statistics_rule() const override { return grid_detail::raster_statistics_rule(); }
    bool reports_unopenable_file() const override { return false; }

    bool identify(const GridProbe& probe) const override { return has_ehdr_header(probe.file.name()); }

    GridLoad load(const std::shared_ptr<const GridFile>& file, TGridImport& grid,
                  const LoadOptions& options) const override {
        grid.format_kind = GridFormat::ehdr;
        return grid_detail::load_raster(open_gdal_grid(file->name()), grid, options);
    }
};

}  // namespace

const GridDriver& ehdr_driver() {
    static const EhdrDriver driver;
    return driver;
}

}  // namespace crustdens
