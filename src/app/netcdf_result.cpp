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

#include "app/layer_table.hpp"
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
    // A pair of numbers of the variable's type, such as actual_range.
    void pair(int variable, const char* name, float first, float second) {
        const std::array<float, 2> values{first, second};
        if (good()) check(nc_put_att_float(id_, variable, name, NC_FLOAT, 2, values.data()));
    }
    void pair(int variable, const char* name, double first, double second) {
        const std::array<double, 2> values{first, second};
        if (good()) check(nc_put_att_double(id_, variable, name, NC_DOUBLE, 2, values.data()));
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

// What the result grids name a model file: its path, or the built-in model.
std::string model_file_text(const std::string& path) { return path.empty() ? "CRUST1.0 (built in)" : path; }

// The keys of the included layers, separated by spaces.
std::string layers_text(const LayerSelection& layers) {
    std::string text;
    for (std::size_t k = 0; k < layer_count; ++k) {
        if (!layers[k]) continue;
        if (!text.empty()) text += ' ';
        text += layer_table[k].key;
    }
    return text;
}

}  // namespace

SinkStatus write_netcdf_result(const std::string& path, const ResultGrid& grid, const RunDescription& run,
                               const RunOutcome& outcome, std::unique_ptr<StagedFile> reserved, DensityUnit unit) {
    // The run as the file describes it: its densities in `unit`.
    RunDescription description = run;
    description.density_unit = density_unit_text(unit);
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
    file.text(global, "title", grid_title(description));
    if (!description.history.empty()) file.text(global, "history", description.history);
    file.text(global, "source", program_text(description));
    file.text(global, "comment",
              "Masses in kg from volumes in m3 and densities in g cm-3, evaluated as volume * (density * 1000.0); "
              "cells are bounded by lat_bnds and lon_bnds");
    file.number(global, "node_offset", 1);
    if (outcome.weighted_density) {
        file.number(global, "volume_weighted_density", density_in(unit, *outcome.weighted_density));
        file.text(global, "volume_weighted_density_units", description.density_unit);
    }
    // What the written cells count (RunResult::total_volume_km3, total_mass_kg).
    if (outcome.total_volume_km3) file.number(global, "total_volume_km3", *outcome.total_volume_km3);
    if (outcome.total_mass_kg) file.number(global, "total_mass_kg", *outcome.total_mass_kg);
    // What shaped the numbers: the inputs and the options, in the command
    // line's words.
    file.text(global, "density_type", description.density_type == DensityType::crust ? "crust" : "topo");
    file.text(global, "upper_boundary",
              description.upper_boundary == UpperBoundary::relief_grid ? "grid" : "bottom-water");
    file.text(global, "layers", layers_text(description.layers));
    file.text(global, "boundary_file", model_file_text(description.boundary_path));
    file.text(global, "density_file", model_file_text(description.density_path));
    if (!description.grid_path.empty()) file.text(global, "relief_grid_file", description.grid_path);
    file.text(global, "relief_rule", description.legacy_window ? "legacy" : "whole cell");
    file.text(global, "evaluation", description.plain_evaluation ? "plain" : "fast");

    const auto rows = static_cast<std::size_t>(grid.rows());
    const auto columns = static_cast<std::size_t>(grid.columns());
    const int lat_dim = file.define_dimension("lat", rows);
    const int lon_dim = file.define_dimension("lon", columns);
    const int bounds_dim = file.define_dimension("nv", 2);
    const int lat_var = file.define_variable("lat", NC_DOUBLE, {lat_dim});
    file.text(lat_var, "standard_name", "latitude");
    file.text(lat_var, "long_name", "latitude of the cell centre");
    file.text(lat_var, "units", "degrees_north");
    file.text(lat_var, "axis", "Y");
    file.text(lat_var, "bounds", "lat_bnds");
    // The coordinates' actual_range is the grid's extent, the outer edges of
    // the cells, as the mapping tools read and write it for grids whose
    // values belong to cells (node_offset 1); the data variables' is the
    // range of their values.
    const CellLattice& lattice = grid.lattice();
    const CellEdges south_west = lattice.edges_of(grid.lon_of_column(0), grid.lat_of_row(0));
    const CellEdges north_east = lattice.edges_of(grid.lon_of_column(grid.columns() - 1), grid.lat_of_row(grid.rows() - 1));
    file.pair(lat_var, "actual_range", south_west.lat_s, north_east.lat_n);
    const int lon_var = file.define_variable("lon", NC_DOUBLE, {lon_dim});
    file.text(lon_var, "standard_name", "longitude");
    file.text(lon_var, "long_name", "longitude of the cell centre");
    file.text(lon_var, "units", "degrees_east");
    file.text(lon_var, "axis", "X");
    file.text(lon_var, "bounds", "lon_bnds");
    file.pair(lon_var, "actual_range", south_west.lon_w, north_east.lon_e);

    const int crs_var = file.define_variable("crs", NC_INT, {});
    file.text(crs_var, "grid_mapping_name", "latitude_longitude");
    file.number(crs_var, "earth_radius", description.earth_radius);
    file.number(crs_var, "longitude_of_prime_meridian", 0.0);
    file.text(crs_var, "long_name", "sphere the volumes were computed on");

    std::vector<int> field_vars;
    for (std::size_t position = 0; position < grid.field_count(); ++position) {
        const std::size_t k = grid.field_at(position);
        const int var = file.define_variable(ResultGrid::field_name(k), NC_FLOAT, {lat_dim, lon_dim});
        file.compress(var, {rows, columns});
        file.fill_value(var, std::numeric_limits<float>::quiet_NaN());
        file.text(var, "long_name", ResultGrid::field_description(k));
        file.text(var, "units", ResultGrid::field_unit(k, description));
        file.text(var, "grid_mapping", "crs");
        const auto range = k == ResultGrid::density_field ? grid.density_range(unit) : grid.range(k);
        if (range) file.pair(var, "actual_range", range->first, range->second);
        field_vars.push_back(var);
    }
    // The cells' edges, after the fields, so that tools that take the first
    // two-dimensional variable take the density.
    const int lat_bounds_var = file.define_variable("lat_bnds", NC_DOUBLE, {lat_dim, bounds_dim});
    file.text(lat_bounds_var, "long_name", "south and north edges of the cell");
    file.text(lat_bounds_var, "units", "degrees_north");
    const int lon_bounds_var = file.define_variable("lon_bnds", NC_DOUBLE, {lon_dim, bounds_dim});
    file.text(lon_bounds_var, "long_name", "west and east edges of the cell");
    file.text(lon_bounds_var, "units", "degrees_east");
    file.end_definitions();

    std::vector<double> lats(rows);
    std::vector<double> lat_bounds(2 * rows);
    for (int row = 0; row < grid.rows(); ++row) {
        const auto r = static_cast<std::size_t>(row);
        lats[r] = grid.lat_of_row(row);
        const CellEdges edges = lattice.edges_of(grid.lon_of_column(0), lats[r]);
        lat_bounds[2 * r] = edges.lat_s;
        lat_bounds[2 * r + 1] = edges.lat_n;
    }
    std::vector<double> lons(columns);
    std::vector<double> lon_bounds(2 * columns);
    for (int column = 0; column < grid.columns(); ++column) {
        const auto c = static_cast<std::size_t>(column);
        lons[c] = grid.lon_of_column(column);
        const CellEdges edges = lattice.edges_of(lons[c], grid.lat_of_row(0));
        lon_bounds[2 * c] = edges.lon_w;
        lon_bounds[2 * c + 1] = edges.lon_e;
    }
    file.put(lat_var, lats.data());
    file.put(lon_var, lons.data());
    for (std::size_t position = 0; position < field_vars.size(); ++position) {
        const std::size_t k = grid.field_at(position);
        file.put(field_vars[position], k == ResultGrid::density_field ? grid.density_values(unit) : grid.field(k));
    }
    file.put(lat_bounds_var, lat_bounds.data());
    file.put(lon_bounds_var, lon_bounds.data());
    file.close();
    if (!file.good()) {
        const std::string folder = std::filesystem::path(staged.temporary_path()).parent_path().string();
        return staged.failure(file.error(folder.empty() ? "." : folder));
    }
    return staged.commit();
}

}  // namespace crustdens
