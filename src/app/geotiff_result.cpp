#include "app/geotiff_result.hpp"

#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

#include "app/staged_file.hpp"

namespace crustdens {

namespace {

// Collects GDAL's failures on this thread while it lives, instead of
// letting GDAL print them.
class GdalFailures {
public:
    GdalFailures() {
        CPLErrorReset();
        CPLPushErrorHandlerEx(&GdalFailures::handle, this);
    }
    ~GdalFailures() { CPLPopErrorHandler(); }
    GdalFailures(const GdalFailures&) = delete;
    GdalFailures& operator=(const GdalFailures&) = delete;

    bool any() const { return !first_.empty(); }
    // The first failure, or `fallback` when GDAL gave no text.
    std::string first(const char* fallback) const { return first_.empty() ? fallback : first_; }
    void note(const char* what) {
        if (first_.empty()) first_ = what;
    }

private:
    static void CPL_STDCALL handle(CPLErr kind, CPLErrorNum, const char* message) {
        auto* self = static_cast<GdalFailures*>(CPLGetErrorHandlerUserData());
        if (kind >= CE_Failure && self->first_.empty()) {
            self->first_ = message != nullptr && *message != '\0' ? message : "GDAL failure";
        }
    }

    std::string first_;
};

GDALDriver* geotiff_driver() {
    static std::once_flag registered;
    std::call_once(registered, [] { GDALAllRegister(); });
    return GetGDALDriverManager()->GetDriverByName("GTiff");
}

// A name in GDAL's in-memory file system no other call uses at the same time.
std::string memory_file_name() {
    static std::atomic<unsigned long> counter{0};
    return "/vsimem/crustdens_result_" + std::to_string(counter++) + ".tif";
}

}  // namespace

// The file is built in GDAL's in-memory file system and then written to disk
// by our own checked writes, so that a failing disk is noticed however the
// driver reports it.
SinkStatus write_geotiff_result(const std::string& path, const ResultGrid& grid, const RunDescription& run,
                                const RunOutcome& outcome, std::unique_ptr<StagedFile> staged, DensityUnit unit) {
    // The run as the file describes it: its densities in `unit`.
    RunDescription description = run;
    description.density_unit = density_unit_text(unit);
    const std::string what = "GeoTIFF result grid";
    auto failure = [&](const std::string& reason) {
        return SinkStatus::failure("Cannot write " + what + " " + path + ": " + reason);
    };
    GdalFailures failures;
    GDALDriver* driver = geotiff_driver();
    if (driver == nullptr) return failure("GDAL has no GeoTIFF driver");

    CPLStringList options;
    options.SetNameValue("COMPRESS", "DEFLATE");
    // The fastest deflate level: the higher ones save about 1 % of the file
    // at a third more time.
    options.SetNameValue("ZLEVEL", "1");
    // Horizontal differencing of the floats' bytes: smaller files for
    // smooth fields, readable by every libtiff since version 3.
    options.SetNameValue("PREDICTOR", "3");
    options.SetNameValue("INTERLEAVE", "BAND");
    const std::string memory_name = memory_file_name();
    const int bands = static_cast<int>(grid.field_count());
    const int columns = grid.columns();
    const int rows = grid.rows();
    GDALDatasetUniquePtr dataset(driver->Create(memory_name.c_str(), columns, rows, bands, GDT_Float32, options.List()));
    if (!dataset) {
        VSIUnlink(memory_name.c_str());
        return failure(failures.first("GDAL cannot create the file"));
    }

    // The outer edges of the lattice: the west edge of column 0, the north
    // edge of the last row.
    const CellLattice& lattice = grid.lattice();
    const double west = lattice.lon0 - 0.5 * lattice.step_lon;
    const double north = lattice.lat0 + (static_cast<double>(rows) - 0.5) * lattice.step_lat;
    std::array<double, 6> transform{west, lattice.step_lon, 0.0, north, 0.0, -lattice.step_lat};
    if (dataset->SetGeoTransform(transform.data()) != CE_None) failures.note("cannot set the geotransform");
    // Geographic coordinates on the sphere the volumes were computed on,
    // the same sphere as the netCDF result's crs.
    OGRSpatialReference sphere;
    const std::string sphere_name = "Sphere of radius " + number_text(description.earth_radius) + " m";
    if (sphere.SetGeogCS(sphere_name.c_str(), "Sphere", sphere_name.c_str(), description.earth_radius, 0.0) !=
        OGRERR_NONE) {
        failures.note("cannot define the sphere's coordinate system");
    }
    sphere.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (!failures.any() && dataset->SetSpatialRef(&sphere) != CE_None) {
        failures.note("cannot set the sphere's coordinate system");
    }
    dataset->SetMetadataItem("AREA_OR_POINT", "Area");
    dataset->SetMetadataItem("TIFFTAG_IMAGEDESCRIPTION", result_title(description).c_str());
    dataset->SetMetadataItem("TIFFTAG_SOFTWARE", program_text(description).c_str());
    if (!description.history.empty()) dataset->SetMetadataItem("history", description.history.c_str());
    dataset->SetMetadataItem("earth_radius", number_text(description.earth_radius).c_str());
    if (outcome.weighted_density) {
        dataset->SetMetadataItem("volume_weighted_density",
                                 number_text(density_in(unit, *outcome.weighted_density)).c_str());
        dataset->SetMetadataItem("volume_weighted_density_units", description.density_unit.c_str());
    }

    // The grid's rows run from the south, the image's from the north.
    std::vector<float> image(grid.cell_count());
    const auto row_length = static_cast<std::size_t>(columns);
    for (int k = 0; k < bands && !failures.any(); ++k) {
        GDALRasterBand* band = dataset->GetRasterBand(k + 1);
        const std::size_t field = grid.field_at(static_cast<std::size_t>(k));
        band->SetDescription(ResultGrid::field_name(field).c_str());
        band->SetMetadataItem("long_name", ResultGrid::field_description(field).c_str());
        if (band->SetUnitType(ResultGrid::field_unit(field, description).c_str()) != CE_None) {
            failures.note("cannot set a band's unit");
        }
        if (band->SetNoDataValue(std::numeric_limits<double>::quiet_NaN()) != CE_None) {
            failures.note("cannot set the NoData value");
        }
        const float* values = field == ResultGrid::density_field ? grid.density_values(unit) : grid.field(field);
        for (int row = 0; row < rows; ++row) {
            const float* from = values + static_cast<std::size_t>(rows - 1 - row) * row_length;
            std::copy(from, from + row_length, image.begin() + static_cast<std::ptrdiff_t>(row) * columns);
        }
        if (band->RasterIO(GF_Write, 0, 0, columns, rows, image.data(), columns, rows, GDT_Float32, 0, 0, nullptr) !=
            CE_None) {
            failures.note("cannot write a band");
        }
    }
    // Closing writes the compressed strips and the directory; whatever
    // fails there reaches the error handler.
    dataset->FlushCache(true);
    dataset.reset();
    vsi_l_offset length = 0;
    GByte* bytes = VSIGetMemFileBuffer(memory_name.c_str(), &length, TRUE);
    VSIUnlink(memory_name.c_str());
    if (failures.any() || bytes == nullptr) {
        VSIFree(bytes);
        return failure(failures.first("GDAL wrote no file"));
    }
    if (!staged) {
        staged = std::make_unique<StagedFile>(path, what);
        if (SinkStatus created = staged->create(); !created.ok()) {
            VSIFree(bytes);
            return created;
        }
    }
    SinkStatus written = staged->write(bytes, static_cast<std::size_t>(length));
    VSIFree(bytes);
    if (!written.ok()) return written;
    return staged->commit();
}

}  // namespace crustdens
