#include "app/netcdf_result.hpp"

#include <hdf5.h>
#include <netcdf.h>
#include <sys/statvfs.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/staged_file.hpp"

namespace crustdens {

namespace {

// A netCDF-4 file whose write failed in HDF5 (a full disk, a file size
// limit) stays open inside HDF5 whatever libnetcdf does afterwards: HDF5
// cannot close a file it cannot flush.  HDF5's own clean-up at the end of the
// process then tries again and crashes (HDF5 1.10), so a program that once
// met a full disk would end with a segmentation fault instead of its exit
// status.  HDF5 is told before its first use, when the program starts, to
// leave that clean-up to the operating system; files that were closed are
// complete on disk either way.  (The temporary file of such a write is
// removed by its name; its space is freed when the process ends.)
const bool hdf5_cleanup_left_to_the_system = [] {
    H5dont_atexit();
    return true;
}();

// Deflate level of the variables: level 1 already finds most of what there
// is to find in smooth float fields after the shuffle filter, at a fraction
// of the time of the higher levels.
constexpr int deflate_level = 1;

// A netCDF file being written; each call remembers the first failure.
//
// After a failure the file is closed with nc_close, never nc_abort: after a
// failed nc_enddef (a full disk while the header is flushed) nc_abort of
// libnetcdf 4.9 crashes inside its report of open HDF5 objects, while
// nc_close returns the failure again and releases libnetcdf's part of the
// file (HDF5 keeps its own open, see above).
class NetcdfWriter {
public:
    explicit NetcdfWriter(const std::string& path) {
        errno = 0;
        check(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4 | NC_CLASSIC_MODEL, &id_));
        open_ = good();
    }
    ~NetcdfWriter() { close(); }
    NetcdfWriter(const NetcdfWriter&) = delete;
    NetcdfWriter& operator=(const NetcdfWriter&) = delete;

    bool good() const { return status_ == NC_NOERR; }
    // The reason of the first failure as the user can act on it.  Under
    // HDF5 a full disk or a read-only file system reaches libnetcdf as
    // "NetCDF: HDF error" or a bare "Permission denied"; the system's own
    // reason is the error number of the failing call or, when that was
    // lost on the way, what the file system of `folder` says of itself.
    std::string error(const std::string& folder) const {
        const std::string library = nc_strerror(status_);
        switch (errno_) {
            case ENOSPC:
            case EDQUOT:
            case EFBIG:
            case EROFS:
            case EIO:
                return std::string(std::strerror(errno_)) + " (" + library + ")";
            default:
                break;
        }
        struct statvfs system {};
        if (::statvfs(folder.c_str(), &system) == 0) {
            if ((system.f_flag & ST_RDONLY) != 0) return std::string(std::strerror(EROFS)) + " (" + library + ")";
            if (system.f_bavail == 0) return std::string(std::strerror(ENOSPC)) + " (" + library + ")";
        }
        if (errno_ != 0 && library.find(std::strerror(errno_)) == std::string::npos) {
            return std::string(std::strerror(errno_)) + " (" + library + ")";
        }
        return library;
    }

    // Called after every call of the library: the error number is cleared
    // after each success, so that at a failure it is the failing call's.
    void check(int status) {
        if (status_ != NC_NOERR) return;
        status_ = status;
        if (status == NC_NOERR) {
            errno = 0;
        } else {
            errno_ = errno;
        }
    }
    int define_dimension(const char* name, std::size_t length) {
        int dimension = -1;
        if (good()) check(nc_def_dim(id_, name, length, &dimension));
        return dimension;
    }
    int define_variable(const std::string& name, nc_type type, std::initializer_list<int> dimensions) {
        int variable = -1;
        const std::vector<int> ids(dimensions);
        if (good()) check(nc_def_var(id_, name.c_str(), type, static_cast<int>(ids.size()), ids.data(), &variable));
        return variable;
    }
    void text(int variable, const char* name, std::string_view value) {
        if (good()) check(nc_put_att_text(id_, variable, name, value.size(), value.data()));
    }
    void number(int variable, const char* name, double value) {
        if (good()) check(nc_put_att_double(id_, variable, name, NC_DOUBLE, 1, &value));
    }
    void number(int variable, const char* name, int value) {
        if (good()) check(nc_put_att_int(id_, variable, name, NC_INT, 1, &value));
    }
    void fill_value(int variable, float value) {
        if (good()) check(nc_put_att_float(id_, variable, "_FillValue", NC_FLOAT, 1, &value));
    }
    // Whole-grid chunks, shuffled and deflated.
    void compress(int variable, const std::array<std::size_t, 2>& chunk) {
        if (good()) check(nc_def_var_chunking(id_, variable, NC_CHUNKED, chunk.data()));
        if (good()) check(nc_def_var_deflate(id_, variable, 1, 1, deflate_level));
    }
    void end_definitions() {
        if (good()) check(nc_enddef(id_));
    }
    void put(int variable, const double* values) {
        if (good()) check(nc_put_var_double(id_, variable, values));
    }
    void put(int variable, const float* values) {
        if (good()) check(nc_put_var_float(id_, variable, values));
    }
    // Closes the file; the data reach the file here, so a failure to close
    // is a failure of the write.
    void close() {
        if (!open_) return;
        open_ = false;
        check(nc_close(id_));
    }

private:
    int id_ = -1;
    int status_ = NC_NOERR;
    int errno_ = 0;
    bool open_ = false;
};

}  // namespace

SinkStatus write_netcdf_result(const std::string& path, const ResultGrid& grid, const RunDescription& description,
                               const RunOutcome& outcome, std::unique_ptr<StagedFile> reserved) {
    std::unique_ptr<StagedFile> owned = std::move(reserved);
    if (!owned) {
        owned = std::make_unique<StagedFile>(path, "netCDF result grid");
        if (SinkStatus created = owned->create(); !created.ok()) return created;
    }
    StagedFile& staged = *owned;
    // libnetcdf opens the file by its name.
    staged.close_handle();
    NetcdfWriter file(staged.temporary_path());
    constexpr int global = NC_GLOBAL;
    file.text(global, "Conventions", "CF-1.7");
    file.text(global, "title", result_title(description));
    if (!description.history.empty()) file.text(global, "history", description.history);
    file.text(global, "source", program_text(description));
    file.number(global, "node_offset", 1);
    if (outcome.weighted_density) {
        file.number(global, "volume_weighted_density", *outcome.weighted_density);
        file.text(global, "volume_weighted_density_units", description.density_unit);
    }

    const auto rows = static_cast<std::size_t>(grid.rows());
    const auto columns = static_cast<std::size_t>(grid.columns());
    const int lat_dim = file.define_dimension("lat", rows);
    const int lon_dim = file.define_dimension("lon", columns);
    const int lat_var = file.define_variable("lat", NC_DOUBLE, {lat_dim});
    file.text(lat_var, "standard_name", "latitude");
    file.text(lat_var, "long_name", "latitude of the cell centre");
    file.text(lat_var, "units", "degrees_north");
    file.text(lat_var, "axis", "Y");
    const int lon_var = file.define_variable("lon", NC_DOUBLE, {lon_dim});
    file.text(lon_var, "standard_name", "longitude");
    file.text(lon_var, "long_name", "longitude of the cell centre");
    file.text(lon_var, "units", "degrees_east");
    file.text(lon_var, "axis", "X");

    const int crs_var = file.define_variable("crs", NC_INT, {});
    file.text(crs_var, "grid_mapping_name", "latitude_longitude");
    file.number(crs_var, "earth_radius", description.earth_radius);
    file.number(crs_var, "longitude_of_prime_meridian", 0.0);
    file.text(crs_var, "long_name", "sphere the volumes were computed on");

    std::vector<int> field_vars;
    for (std::size_t k = 0; k < grid.field_count(); ++k) {
        const int var = file.define_variable(ResultGrid::field_name(k), NC_FLOAT, {lat_dim, lon_dim});
        file.compress(var, {rows, columns});
        file.fill_value(var, std::numeric_limits<float>::quiet_NaN());
        file.text(var, "long_name", ResultGrid::field_description(k));
        file.text(var, "units", ResultGrid::field_unit(k, description));
        file.text(var, "grid_mapping", "crs");
        field_vars.push_back(var);
    }
    file.end_definitions();

    std::vector<double> lats(rows);
    for (int row = 0; row < grid.rows(); ++row) lats[static_cast<std::size_t>(row)] = grid.lat_of_row(row);
    std::vector<double> lons(columns);
    for (int column = 0; column < grid.columns(); ++column) {
        lons[static_cast<std::size_t>(column)] = grid.lon_of_column(column);
    }
    file.put(lat_var, lats.data());
    file.put(lon_var, lons.data());
    for (std::size_t k = 0; k < field_vars.size(); ++k) file.put(field_vars[k], grid.field(k));
    file.close();
    if (!file.good()) {
        const std::string folder = std::filesystem::path(staged.temporary_path()).parent_path().string();
        return staged.failure(file.error(folder.empty() ? "." : folder));
    }
    return staged.commit();
}

}  // namespace crustdens
