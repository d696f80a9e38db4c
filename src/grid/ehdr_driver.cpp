// ESRI EHdr rasters: raw node values (.bil, .flt) described by a sibling
// .hdr header, read with GDAL (gdal_grid.hpp).  The data file has no
// signature of its own, so the load asks this driver only after every
// format that has one (a netCDF or ESRI ASCII file beside a .hdr of the same
// name is what its bytes say), and the header claims the file only when it
// is well formed and the file's size is exactly what it describes
// (ehdr_header.hpp).  It is asked before the Geosoft grid, whose weak magic
// (a first int32 of 2) a .bil starting with the heights 2 and 0 would pass.
#include "grid/ehdr_header.hpp"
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

    bool identify(const GridProbe& probe) const override {
        const auto header = read_ehdr_header(probe.file.name());
        return header && ehdr_mismatch(*header, probe.file.size()).ok();
    }

    // A header beside the file that is damaged, or that describes another
    // number of bytes (the wrong NBITS, counts or SKIPBYTES).
    Status near_miss(const GridProbe& probe) const override {
        const auto header = read_ehdr_header(probe.file.name());
        return header ? ehdr_mismatch(*header, probe.file.size()) : Status::success();
    }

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
