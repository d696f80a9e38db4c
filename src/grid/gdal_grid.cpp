#include "grid/gdal_grid.hpp"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <sstream>
#include <utility>

#include "grid/ehdr_header.hpp"
#include "grid/grid_import.hpp"
#include "grid/reader_support.hpp"

namespace crustdens {

namespace {

// GDAL's failures reported on threads of its own (the decoding of GeoTIFF
// blocks on several threads), which no handler of the reading thread sees:
// the latest few, numbered, so that a read can tell those of its own time.
struct WorkerErrors {
    std::mutex mutex;
    std::uint64_t count = 0;
    std::deque<std::pair<std::uint64_t, std::string>> latest;
};

WorkerErrors& worker_errors() {
    static WorkerErrors errors;
    return errors;
}

// The process's handler: nothing of GDAL's goes to standard error; failures
// are kept for the read that meets them.
void CPL_STDCALL keep_worker_error(CPLErr level, CPLErrorNum, const char* message) {
    if (level < CE_Failure || message == nullptr) return;
    WorkerErrors& e = worker_errors();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.latest.emplace_back(++e.count, message);
    if (e.latest.size() > 8) e.latest.pop_front();
}

void set_up_gdal() {
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        CPLSetErrorHandler(keep_worker_error);
        if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr && GDALGetCacheMax64() > (GIntBig{64} << 20))
            GDALSetCacheMax64(GIntBig{64} << 20);
    });
}

// GDAL's messages go to the caller instead of standard error while one of
// these lives (the handler stack is the thread's own), and with them those
// of GDAL's own threads in the meantime.
class QuietErrors {
public:
    QuietErrors() {
        {
            WorkerErrors& e = worker_errors();
            std::lock_guard<std::mutex> lock(e.mutex);
            first_worker_error_ = e.count + 1;
        }
        CPLPushErrorHandlerEx(keep, this);
        CPLErrorReset();
    }
    ~QuietErrors() { CPLPopErrorHandler(); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

    // " (GDAL: MESSAGE)" for the first failure met on this thread, else the
    // first of GDAL's threads since; empty when there was none.
    std::string last() const {
        std::string message = first_;
        if (message.empty()) {
            WorkerErrors& e = worker_errors();
            std::lock_guard<std::mutex> lock(e.mutex);
            for (const auto& [number, text] : e.latest)
                if (number >= first_worker_error_) {
                    message = text;
                    break;
                }
        }
        return message.empty() ? std::string() : " (GDAL: " + message + ")";
    }

private:
    static void CPL_STDCALL keep(CPLErr level, CPLErrorNum, const char* message) {
        auto* self = static_cast<QuietErrors*>(CPLGetErrorHandlerUserData());
        if (level >= CE_Failure && message != nullptr && self != nullptr && self->first_.empty()) self->first_ = message;
    }

    std::string first_;
    std::uint64_t first_worker_error_ = 0;
};

struct DatasetCloser {
    void operator()(GDALDataset* d) const { GDALClose(GDALDataset::ToHandle(d)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

std::string format_of(GDALDataset& ds) {
    const std::string driver = ds.GetDriver() != nullptr ? ds.GetDriver()->GetDescription() : "";
    if (driver == "GTiff") return "GeoTIFF";
    if (driver == "EHdr") return "ESRI EHdr";
    if (driver == "VRT") return "VRT mosaic";
    return driver;
}

std::optional<SampleType> sample_type_of(GDALRasterBand& band) {
    switch (band.GetRasterDataType()) {
        case GDT_Byte: {
            const char* p = band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
            return p != nullptr && EQUAL(p, "SIGNEDBYTE") ? SampleType::int8 : SampleType::uint8;
        }
        case GDT_UInt16: return SampleType::uint16;
        case GDT_Int16: return SampleType::int16;
        case GDT_UInt32: return SampleType::uint32;
        case GDT_Int64: return SampleType::int64;
        case GDT_UInt64: return SampleType::uint64;
        case GDT_Int32: return SampleType::int32;
        case GDT_Float32: return SampleType::float32;
        case GDT_Float64: return SampleType::float64;
        default: return std::nullopt;
    }
}

GDALDataType buffer_type(SampleType t) {
    switch (t) {
        case SampleType::int8: case SampleType::uint8: return GDT_Byte;
        case SampleType::int16: return GDT_Int16;
        case SampleType::uint16: return GDT_UInt16;
        case SampleType::int32: return GDT_Int32;
        case SampleType::uint32: return GDT_UInt32;
        case SampleType::int64: return GDT_Int64;
        case SampleType::uint64: return GDT_UInt64;
        case SampleType::float32: return GDT_Float32;
        case SampleType::float64: return GDT_Float64;
    }
    return GDT_Float64;
}

// The coordinate system: none (taken as degrees), or geographic in degrees
// from Greenwich; success when acceptable, else the reason as a failure.
Status check_crs(const GDALDataset& ds) {
    const OGRSpatialReference* srs = ds.GetSpatialRef();
    if (srs == nullptr || srs->IsEmpty()) return Status::success();
    if (!srs->IsGeographic()) {
        const char* name = srs->GetName();
        return Status::failure(std::string("it is not in geographic coordinates (its coordinate system is ") +
                               (name != nullptr ? name : "not geographic") + ")");
    }
    const double unit = srs->GetAngularUnits(static_cast<const char**>(nullptr));
    if (std::fabs(unit - 0.017453292519943295) > 1e-12)
        return Status::failure("its coordinates are geographic but not in degrees");
    if (srs->GetPrimeMeridian(static_cast<const char**>(nullptr)) != 0.0)
        return Status::failure("its longitudes are counted from a prime meridian other than Greenwich");
    OGRErr error = OGRERR_NONE;
    const double radius = srs->GetSemiMajor(&error);
    if (error == OGRERR_NONE) {
        const char* datum = srs->GetAttrValue("DATUM");
        if (Status why = earth_body_problem(radius, datum != nullptr ? datum : ""); !why) return why;
    }
    return Status::success();
}

// Whether the file behind a raw raster (an EHdr .bil or .flt, an
// uncompressed GeoTIFF) holds every node its header places there.  GDAL
// opens many such files that are too short (it refuses only some large
// shortfalls) and fails when a read reaches beyond the end; a header whose
// counts or offsets run past the file, or past what 64 bits address, is
// refused here instead, before anything is allocated for its nodes.  Success
// when the nodes are there or the layout is not raw.
Status check_raw_extent(GDALDataset& ds, std::int64_t nx, std::int64_t ny) {
    GDALDataset::RawBinaryLayout raw;
    if (!ds.GetRawBinaryLayout(raw)) return Status::success();
    // The lowest and one past the highest byte of any node, in 128 bits:
    // no product of two 64-bit figures wraps there.
    const __int128 first = static_cast<__int128>(raw.nImageOffset);
    __int128 low = first;
    __int128 high = first + GDALGetDataTypeSizeBytes(raw.eDataType);
    for (const auto& [step, count] : {std::pair{raw.nPixelOffset, nx}, std::pair{raw.nLineOffset, ny}}) {
        const __int128 span = static_cast<__int128>(step) * (count - 1);
        (span < 0 ? low : high) += span;
    }
    // GDAL's raw drivers (EHdr) leave the name empty for the file they
    // opened.
    const std::string data_file = raw.osRawFilename.empty() ? std::string(ds.GetDescription()) : raw.osRawFilename;
    VSIStatBufL stat;
    if (VSIStatL(data_file.c_str(), &stat) != 0) return Status::success();  // its reads will say why
    if (low < 0 || high > static_cast<__int128>(stat.st_size)) return Status::failure(grid_reason::short_data);
    return Status::success();
}

class GdalSource final : public RasterSource {
public:
    GdalSource(DatasetPtr ds, RasterDescription d) : RasterSource(std::move(d), false), ds_(std::move(ds)) {}

    ~GdalSource() override {
        if (previous_cache_ >= 0) GDALSetCacheMax64(previous_cache_);
    }

    // GDAL's block cache is the process's: it is set back when the source
    // closes, and a GDAL_CACHEMAX the user set stays as it is.
    void set_block_cache(std::uint64_t bytes) override {
        if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) != nullptr) return;
        if (previous_cache_ < 0) previous_cache_ = GDALGetCacheMax64();
        GDALSetCacheMax64(static_cast<GIntBig>(std::min<std::uint64_t>(bytes, std::uint64_t{1} << 62)));
    }

protected:
    Status read_stored(std::int64_t fr0, std::int64_t h, std::int64_t c0, std::int64_t w, void* buf) override {
        // GDAL addresses a window with int: the window lies inside the
        // raster, whose sides GDAL itself keeps within int.
        constexpr auto most = static_cast<std::int64_t>(std::numeric_limits<int>::max());
        if (fr0 < 0 || c0 < 0 || w < 0 || h < 0 || fr0 > most - h || c0 > most - w)
            return read_failure("the node window lies beyond what GDAL can address");
        QuietErrors quiet;
        const CPLErr e = ds_->GetRasterBand(1)->RasterIO(
            GF_Read, static_cast<int>(c0), static_cast<int>(fr0), static_cast<int>(w), static_cast<int>(h), buf,
            static_cast<int>(w), static_cast<int>(h), buffer_type(description().type), 0, 0, nullptr);
        if (e == CE_Failure) return read_failure("the nodes cannot be read" + quiet.last());
        return Status::success();
    }

private:
    DatasetPtr ds_;  // used by one read at a time (the source's lock)
    GIntBig previous_cache_ = -1;
};

// Everything of the description but the file's name; success when the raster
// can serve as a grid, else the reason as a failure.
Status describe(GDALDataset& ds, RasterDescription& d) {
    d.format = format_of(ds);
    if (ds.GetRasterCount() != 1)
        return Status::failure("it has " + std::to_string(ds.GetRasterCount()) +
                               " bands; a relief grid has exactly one");
    GDALRasterBand& band = *ds.GetRasterBand(1);
    d.variable = "band 1";
    d.candidates = {"band 1"};
    double gt[6];
    if (ds.GetGeoTransform(gt) != CE_None) return Status::failure("it has no georeferencing (no geotransform)");
    if (gt[2] != 0.0 || gt[4] != 0.0)
        return Status::failure("it is rotated or sheared (its geotransform has rotation terms)");
    if (!(gt[1] > 0.0) || gt[5] == 0.0 || !std::isfinite(gt[1]) || !std::isfinite(gt[5]))
        return Status::failure("its pixel size is not usable (geotransform " + std::to_string(gt[1]) + ", " +
                               std::to_string(gt[5]) + ")");
    if (Status why = check_crs(ds); !why) return why;
    d.nx = ds.GetRasterXSize();
    d.ny = ds.GetRasterYSize();
    if (d.nx < 2 || d.ny < 2) return Status::failure("it has fewer than two nodes a side");
    if (Status why = check_raw_extent(ds, d.nx, d.ny); !why) return why;
    const char* aop = ds.GetMetadataItem(GDALMD_AREA_OR_POINT);
    d.registration = aop != nullptr && EQUAL(aop, GDALMD_AOP_POINT) ? Registration::gridline : Registration::pixel;
    // Nodes at the pixel centres.
    const LongitudeCover cover = longitude_cover(d.nx, gt[1]);
    d.x0 = gt[0] + 0.5 * gt[1];
    d.dx = cover.global ? cover.spacing : gt[1];
    if (gt[5] < 0.0) {
        d.latitude_order = LatitudeOrder::north_first;
        d.dy = -gt[5];
        d.y0 = gt[3] + (static_cast<double>(d.ny) - 0.5) * gt[5];
    } else {
        d.latitude_order = LatitudeOrder::south_first;
        d.dy = gt[5];
        d.y0 = gt[3] + 0.5 * gt[5];
    }
    const auto type = sample_type_of(band);
    if (!type)
        return Status::failure(std::string("its band holds ") + GDALGetDataTypeName(band.GetRasterDataType()) +
                               " values; a grid must hold 8-, 16-, 32- or 64-bit integers or 32- or 64-bit floats");
    d.type = *type;
    int has = 0;
    // A 64-bit integer band keeps its no-data value as an integer of its own.
    if (d.type == SampleType::int64) {
        const std::int64_t nodata = band.GetNoDataValueAsInt64(&has);
        if (has) d.fill_value = static_cast<double>(nodata);
    } else if (d.type == SampleType::uint64) {
        const std::uint64_t nodata = band.GetNoDataValueAsUInt64(&has);
        if (has) d.fill_value = static_cast<double>(nodata);
    } else {
        const double nodata = band.GetNoDataValue(&has);
        if (has) d.fill_value = nodata;
    }
    const double scale = band.GetScale(&has);
    if (has) {
        if (!std::isfinite(scale) || scale == 0.0) return Status::failure("its scale is zero or not finite");
        d.scale_factor = scale;
    }
    const double offset = band.GetOffset(&has);
    if (has) {
        if (!std::isfinite(offset)) return Status::failure("its offset is not finite");
        d.add_offset = offset;
    }
    d.units = band.GetUnitType() != nullptr ? band.GetUnitType() : "";
    const Result<double> factor = height_unit_factor(d.units, "");
    if (!factor.ok()) return factor.status();
    d.unit_factor = factor.value();
    int bx = 0, by = 0;
    band.GetBlockSize(&bx, &by);
    d.block_columns = std::clamp<std::int64_t>(bx, 1, d.nx);
    d.block_rows = std::clamp<std::int64_t>(by, 1, d.ny);
    const char* compression = band.GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
    if (compression == nullptr) compression = ds.GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
    d.layout = "blocks of " + std::to_string(bx) + " x " + std::to_string(by) +
               (compression != nullptr ? std::string(", ") + compression + " compressed" : std::string());
    return finish_geographic(d);
}


}  // namespace

bool has_gdal_signature(std::span<const unsigned char> b) {
    if (b.size() >= 4) {
        if (b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) return true;
        if (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)) return true;
    }
    std::size_t i = 0;
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;
    while (i < b.size() && std::isspace(b[i])) ++i;
    static constexpr std::string_view tag = "<VRTDataset";
    return b.size() - i >= tag.size() && std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(i));
}

bool has_ehdr_header(const std::string& file) {
    const auto header = read_ehdr_header(file);
    return header && header->well_formed();
}

namespace {

// Opens `path` (as GDAL names it) with the three drivers; `file` is the
// name in messages.
RasterOpening open_with_gdal(const std::string& path, const std::string& file) {
    static const char* const drivers[] = {"GTiff", "EHdr", "VRT", nullptr};
    RasterDescription d;
    d.file = file;
    DatasetPtr ds;
    Status described;
    {
        QuietErrors quiet;
        // GeoTIFF blocks are decoded on all cores when a read spans several.
        static const char* const threads[] = {"NUM_THREADS=ALL_CPUS", nullptr};
        GDALDriverH driver = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, drivers, nullptr);
        const bool gtiff = driver != nullptr && EQUAL(GDALGetDriverShortName(driver), "GTiff");
        ds.reset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, gtiff ? threads : nullptr,
                                   nullptr));
        if (!ds)
            return Status::failure(refusal(file, "GDAL cannot read it as GeoTIFF, ESRI EHdr or VRT" + quiet.last()));
        described = describe(*ds, d);
    }
    if (!described) return Status::failure(refusal(file, described.message()));
    return RasterOpening(std::make_unique<GdalSource>(std::move(ds), std::move(d)));
}

}  // namespace

RasterOpening open_gdal_grid(const std::string& file) {
    set_up_gdal();
    std::error_code ec;
    if (file.empty() || !std::filesystem::exists(file, ec)) return grid_detail::opening_failure(file, ENOENT);
    // An absolute path: a relative name is never taken as one of GDAL's
    // special forms (subdatasets, virtual file systems).
    const std::string path = std::filesystem::absolute(file, ec).string();
    if (ec) return Status::failure(std::string(grid_message::opening) + file);
    return open_with_gdal(path, file);
}

RasterOpening open_gdal_grid_in_vsimem(const std::string& path) {
    set_up_gdal();
    if (path.rfind("/vsimem/", 0) != 0) return Status::failure(std::string(grid_message::opening) + path);
    return open_with_gdal(path, path);
}

}  // namespace crustdens
