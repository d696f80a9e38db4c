#include "grid/netcdf_grid.hpp"

#include <hdf5.h>
#include <netcdf.h>
#include <netcdf_mem.h>
#include <ogr_spatialref.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "grid/file_io.hpp"
#include "grid/grid_import.hpp"
#include "grid/netcdf_classic_layout.hpp"
#include "grid/reader_support.hpp"

namespace crustdens {

// libnetcdf and the HDF5 library under it keep global state without locks:
// one lock for every call, whichever file it is about.
std::mutex& netcdf_lock() {
    // The mutex is not recursive: a helper that runs with the lock held, such as a Header member
    // or read_2d(), must not take it again.
    static std::mutex m;
    return m;
}

namespace {

// What HDF5 said about the last failure on this thread: the innermost
// description of its error stack.  HDF5 keeps an error stack and its
// printing for each thread, and prints the whole stack to standard error
// by default ("HDF5-DIAG ..."), on every thread that meets an error; each
// thread that calls libnetcdf has it collected here instead.
thread_local std::string hdf5_failure;

herr_t walk_hdf5_stack(unsigned, const H5E_error2_t* error, void* innermost) {
    if (error != nullptr && error->desc != nullptr && *error->desc != '\0')
        *static_cast<std::string*>(innermost) = error->desc;
    return 0;
}

herr_t collect_hdf5_stack(hid_t stack, void*) {
    std::string innermost;
    H5Ewalk2(stack, H5E_WALK_DOWNWARD, walk_hdf5_stack, &innermost);
    if (!innermost.empty()) hdf5_failure = innermost;
    return 0;
}

// The lock of every libnetcdf call; the calling thread's HDF5 errors are
// collected, never printed.
class NetcdfLock {
public:
    NetcdfLock() : lock_(netcdf_lock()) {
        // libnetcdf turns HDF5's printing off when it sets itself up, on the
        // thread that first opens a file, and so would undo the collection
        // there: it is set up first (an open of no file does that).
        static const bool set_up = [] {
            int ncid = -1;
            nc_open("", NC_NOWRITE, &ncid);
            return true;
        }();
        (void)set_up;
        hdf5_failure.clear();
        thread_local bool quiet = false;
        if (!quiet) {
            H5Eset_auto2(H5E_DEFAULT, collect_hdf5_stack, nullptr);
            quiet = true;
        }
    }

private:
    std::lock_guard<std::mutex> lock_;
};

// Lower case without surrounding white space, so " Degrees_East " compares equal to
// "degrees_east". The casts to unsigned char are needed because the character functions are
// undefined for negative values.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    std::size_t lead = 0;
    while (lead < out.size() && std::isspace(static_cast<unsigned char>(out[lead]))) ++lead;
    return out.substr(lead);
}

// libnetcdf's reason, and HDF5's since the last one when HDF5 gave one.
std::string library_says(int status) {
    std::string text = std::string("libnetcdf: ") + nc_strerror(status);
    if (!hdf5_failure.empty()) text += "; HDF5: " + std::exchange(hdf5_failure, std::string());
    return text;
}

// Text and string types are left out. The 64-bit integers pass here, so they can serve as
// coordinates or attributes, although sample_type() refuses them as node values.
bool is_numeric_type(nc_type t) {
    switch (t) {
        case NC_BYTE: case NC_UBYTE: case NC_SHORT: case NC_USHORT: case NC_INT: case NC_UINT:
        case NC_INT64: case NC_UINT64: case NC_FLOAT: case NC_DOUBLE:
            return true;
        default:
            return false;
    }
}

std::string type_text(nc_type t) {
    switch (t) {
        case NC_BYTE: return "byte";
        case NC_UBYTE: return "ubyte";
        case NC_CHAR: return "char";
        case NC_SHORT: return "short";
        case NC_USHORT: return "ushort";
        case NC_INT: return "int";
        case NC_UINT: return "uint";
        case NC_INT64: return "int64";
        case NC_UINT64: return "uint64";
        case NC_FLOAT: return "float";
        case NC_DOUBLE: return "double";
        case NC_STRING: return "string";
        default: return "type " + std::to_string(t);
    }
}

// One variable of the header. `dims` holds dimension ids in storage order, the slowest varying
// first, which is what `transposed` is judged by.
struct Variable {
    int id = -1;
    std::string name;
    nc_type type = NC_NAT;
    std::vector<int> dims;
};

// What a coordinate variable stands for; `none` keeps a 2-D variable that uses it from becoming a
// candidate.
enum class AxisRole { none, longitude, latitude };

// The header of an open file.  Every member is called with the lock held.
// A failure's message is the reason the file is refused, without the file.
class Header {
public:
    // Borrows the id: closing the file stays with describe_open_file() or the NetcdfSource.
    explicit Header(int ncid) : ncid_(ncid) {}

    int ncid() const { return ncid_; }

    Result<std::vector<Variable>> variables() const {
        int n = 0;
        if (Status read = check(nc_inq_nvars(ncid_, &n)); !read) return read;
        std::vector<Variable> out;
        for (int id = 0; id < n; ++id) {
            Variable v;
            v.id = id;
            char name[NC_MAX_NAME + 1] = {};
            int ndims = 0;
            if (Status read = check(nc_inq_var(ncid_, id, name, &v.type, &ndims, nullptr, nullptr)); !read)
                return read;
            v.name = name;
            v.dims.resize(static_cast<std::size_t>(std::max(ndims, 0)));
            if (ndims > 0)
                if (Status read = check(nc_inq_vardimid(ncid_, id, v.dims.data())); !read) return read;
            out.push_back(std::move(v));
        }
        return out;
    }

    Result<std::string> dimension_name(int dim) const {
        char name[NC_MAX_NAME + 1] = {};
        if (Status read = check(nc_inq_dimname(ncid_, dim, name)); !read) return read;
        return std::string(name);
    }

    Result<std::int64_t> dimension_length(int dim) const {
        std::size_t n = 0;
        if (Status read = check(nc_inq_dimlen(ncid_, dim, &n)); !read) return read;
        if (n > static_cast<std::size_t>(max_axis_nodes)) {
            const Result<std::string> name = dimension_name(dim);
            if (!name.ok()) return name.status();
            return Status::failure("dimension " + name.value() + " of " + std::to_string(n) +
                                   " nodes is larger than a grid axis may be");
        }
        return static_cast<std::int64_t>(n);
    }

    // A text attribute, or nothing when absent; any other type is refused.
    Result<std::optional<std::string>> text(int var, const char* att, const std::string& owner) const {
        nc_type t;
        std::size_t len;
        if (nc_inq_att(ncid_, var, att, &t, &len) != NC_NOERR) return std::optional<std::string>();
        if (t != NC_CHAR) return Status::failure("attribute " + std::string(att) + " of " + owner + " is not text");
        if (len > (std::size_t{1} << 16))
            return Status::failure("attribute " + std::string(att) + " of " + owner + " is too long");
        std::string s(len, '\0');
        if (len > 0)
            if (Status read = check(nc_get_att_text(ncid_, var, att, s.data())); !read) return read;
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return std::optional<std::string>(std::move(s));
    }

    // The text of a text attribute, "" when absent.
    Result<std::string> text_or_empty(int var, const char* att, const std::string& owner) const {
        const Result<std::optional<std::string>> t = text(var, att, owner);
        if (!t.ok()) return t.status();
        return t.value().value_or("");
    }

    // A numeric attribute of 1 .. max_count values, or nothing when absent.
    Result<std::optional<std::vector<double>>> numbers(int var, const char* att, std::size_t max_count,
                                                       const std::string& owner) const {
        nc_type t;
        std::size_t len;
        if (nc_inq_att(ncid_, var, att, &t, &len) != NC_NOERR) return std::optional<std::vector<double>>();
        if (!is_numeric_type(t))
            return Status::failure("attribute " + std::string(att) + " of " + owner + " is not a number");
        if (len == 0 || len > max_count)
            return Status::failure("attribute " + std::string(att) + " of " + owner + " holds " + std::to_string(len) +
                                   " values, not " +
                                   (max_count == 1 ? std::string("one") : "1 to " + std::to_string(max_count)));
        std::vector<double> v(len);
        if (Status read = check(nc_get_att_double(ncid_, var, att, v.data())); !read) return read;
        return std::optional<std::vector<double>>(std::move(v));
    }

    Result<std::optional<double>> number(int var, const char* att, const std::string& owner) const {
        const Result<std::optional<std::vector<double>>> v = numbers(var, att, 1, owner);
        if (!v.ok()) return v.status();
        if (!v.value()) return std::optional<double>();
        return std::optional<double>((*v.value())[0]);
    }

    static Status check(int status) {
        if (status != NC_NOERR) return Status::failure("its header cannot be read (" + library_says(status) + ")");
        return Status::success();
    }

private:
    int ncid_;
};

bool one_of(const std::string& s, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (s == n) return true;
    return false;
}

Result<AxisRole> coordinate_role(const Header& h, const Variable& v) {
    const std::string owner = "variable " + v.name;
    const Result<std::string> units_text = h.text_or_empty(v.id, "units", owner);
    if (!units_text.ok()) return units_text.status();
    const std::string units = lower(units_text.value());
    if (one_of(units, {"degrees_east", "degree_east", "degrees_e", "degree_e", "degreese", "degreee"}))
        return AxisRole::longitude;
    if (one_of(units, {"degrees_north", "degree_north", "degrees_n", "degree_n", "degreesn", "degreen"}))
        return AxisRole::latitude;
    const Result<std::string> axis_text = h.text_or_empty(v.id, "axis", owner);
    if (!axis_text.ok()) return axis_text.status();
    const std::string axis = lower(axis_text.value());
    if (axis == "x") return AxisRole::longitude;
    if (axis == "y") return AxisRole::latitude;
    const Result<std::string> standard_text = h.text_or_empty(v.id, "standard_name", owner);
    if (!standard_text.ok()) return standard_text.status();
    const std::string standard = lower(standard_text.value());
    if (standard == "longitude") return AxisRole::longitude;
    if (standard == "latitude") return AxisRole::latitude;
    const std::string name = lower(v.name);
    if (one_of(name, {"lon", "longitude", "x"})) return AxisRole::longitude;
    if (one_of(name, {"lat", "latitude", "y"})) return AxisRole::latitude;
    return AxisRole::none;
}

// Units a longitude or latitude coordinate may carry.
bool degree_units(const std::string& units) {
    // Missing units arrive as an empty string and are accepted. Units in metres are not: a
    // coordinate with axis "X" and units "m" gets the longitude role from coordinate_role(), and
    // read_axis() then refuses it by this list.
    return one_of(units, {"", "degree", "degrees", "deg", "user_x_unit", "user_y_unit", "degrees_east", "degree_east",
                          "degrees_e", "degree_e", "degreese", "degreee", "degrees_north", "degree_north",
                          "degrees_n", "degree_n", "degreesn", "degreen"});
}

// The coordinate variable of dimension `dim`: the 1-D variable of the same name.
Result<const Variable*> coordinate_of(const Header& h, const std::vector<Variable>& vars, int dim) {
    const Result<std::string> name = h.dimension_name(dim);
    if (!name.ok()) return name.status();
    for (const Variable& v : vars)
        if (v.name == name.value() && v.dims.size() == 1 && v.dims[0] == dim && is_numeric_type(v.type)) return &v;
    return static_cast<const Variable*>(nullptr);
}

struct Candidate {
    const Variable* data;
    const Variable* lon;
    const Variable* lat;
    bool transposed;  // stored (lon, lat): longitude the slower dimension
    // The places of the latitude and longitude dimensions among the
    // variable's; every other dimension has length 1.
    std::size_t lat_axis = 0;
    std::size_t lon_axis = 1;
};

// A grid variable: two of its dimensions have coordinate variables of
// longitudes and latitudes, and any others have a single value (time = 1,
// band = 1, depth = 1, as many products store a single field).  A variable
// with such axes beside a longer dimension is kept in `near` (its name and
// that dimension) for the refusal of a file without a grid.
Result<std::vector<Candidate>> candidates_2d(const Header& h, const std::vector<Variable>& vars, std::string& near) {
    std::vector<Candidate> out;
    for (const Variable& v : vars) {
        // A variable without a name (only a damaged header has one) cannot
        // be chosen or listed.
        if (v.dims.size() < 2 || v.name.empty()) continue;
        std::vector<int> distinct = v.dims;
        std::sort(distinct.begin(), distinct.end());
        if (std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end()) continue;
        std::optional<std::size_t> lon, lat;
        const Variable* lon_var = nullptr;
        const Variable* lat_var = nullptr;
        std::string longer;
        for (std::size_t k = 0; k < v.dims.size(); ++k) {
            const Result<const Variable*> coordinate = coordinate_of(h, vars, v.dims[k]);
            if (!coordinate.ok()) return coordinate.status();
            const Variable* c = coordinate.value();
            AxisRole role = AxisRole::none;
            if (c != nullptr) {
                const Result<AxisRole> found = coordinate_role(h, *c);
                if (!found.ok()) return found.status();
                role = found.value();
            }
            if (role == AxisRole::longitude && !lon) {
                lon = k;
                lon_var = c;
            } else if (role == AxisRole::latitude && !lat) {
                lat = k;
                lat_var = c;
            } else {
                std::size_t n = 0;
                if (Status read = Header::check(nc_inq_dimlen(h.ncid(), v.dims[k], &n)); !read) return read;
                if (n != 1 && longer.empty()) {
                    const Result<std::string> name = h.dimension_name(v.dims[k]);
                    if (!name.ok()) return name.status();
                    longer = name.value() + " of " + std::to_string(n) + " values";
                }
            }
        }
        if (!lon || !lat) continue;
        if (!longer.empty()) {
            if (near.empty()) near = "variable " + v.name + " has the dimension " + longer + " besides its latitudes and longitudes";
            continue;
        }
        out.push_back({&v, lon_var, lat_var, *lon < *lat, *lat, *lon});
    }
    return out;
}

const Variable* find_variable(const std::vector<Variable>& vars, const char* name) {
    for (const Variable& v : vars)
        if (v.name == name) return &v;
    return nullptr;
}

// All five variables must be there with one dimension each. describe_1d() relies on this when it
// dereferences find_variable() and uses dims[0] without a test; the lengths are checked there.
bool is_one_dimensional_layout(const std::vector<Variable>& vars) {
    for (const char* name : {"x_range", "y_range", "spacing", "dimension", "z"}) {
        const Variable* v = find_variable(vars, name);
        if (v == nullptr || v->dims.size() != 1) return false;
    }
    return true;
}

// Reads a coordinate variable in pieces and checks its steps: the axis's
// nodes, or a refusal.
Result<AxisNodes> read_axis(const Header& h, const Variable& v, std::int64_t n, bool longitude) {
    const std::string what = std::string(longitude ? "longitude" : "latitude") + " coordinate " + v.name;
    const Result<std::string> units_text = h.text_or_empty(v.id, "units", "variable " + v.name);
    if (!units_text.ok()) return units_text.status();
    const std::string units = lower(units_text.value());
    if (!degree_units(units))
        return Status::failure(what + " is in \"" + units +
                               "\", not degrees: the grid is not in geographic coordinates");
    if (n < 2) return Status::failure(what + " has " + std::to_string(n) + " node; a grid needs at least two a side");
    double first = 0.0, last = 0.0;
    std::size_t index = 0;
    if (Status read = Header::check(nc_get_var1_double(h.ncid(), v.id, &index, &first)); !read) return read;
    index = static_cast<std::size_t>(n - 1);
    if (Status read = Header::check(nc_get_var1_double(h.ncid(), v.id, &index, &last)); !read) return read;
    const auto axis = axis_from_ends(n, first, last, longitude);
    if (!axis)
        return Status::failure(what + " does not advance: its first and last values are " + std::to_string(first) +
                               " and " + std::to_string(last));
    if (longitude && axis->descending) return Status::failure(what + " runs from east to west");
    AxisRegularity rule(first, last, n);
    constexpr std::int64_t piece = 65536;
    std::vector<double> values(static_cast<std::size_t>(std::min(n, piece)));
    for (std::int64_t at = 0; at < n; at += piece) {
        const std::size_t start = static_cast<std::size_t>(at);
        const std::size_t count = static_cast<std::size_t>(std::min(piece, n - at));
        if (Status read = Header::check(nc_get_vara_double(h.ncid(), v.id, &start, &count, values.data())); !read)
            return read;
        for (std::size_t i = 0; i < count; ++i) rule.add(values[i]);
    }
    if (!rule.regular())
        return Status::failure(what + " is irregular: its step after node " + std::to_string(rule.bad_step()) +
                               " differs from the mean spacing by more than 1 %");
    return *axis;
}

// The stored type, with the netCDF-3 convention `_Unsigned = "true"`.
Result<SampleType> sample_type(const Header& h, const Variable& v) {
    const std::string owner = "variable " + v.name;
    const Result<std::string> flag = h.text_or_empty(v.id, "_Unsigned", owner);
    if (!flag.ok()) return flag.status();
    const bool unsigned_flag = lower(flag.value()) == "true";
    switch (v.type) {
        case NC_BYTE: return unsigned_flag ? SampleType::uint8 : SampleType::int8;
        case NC_UBYTE: return SampleType::uint8;
        case NC_SHORT: return unsigned_flag ? SampleType::uint16 : SampleType::int16;
        case NC_USHORT: return SampleType::uint16;
        case NC_INT: return unsigned_flag ? SampleType::uint32 : SampleType::int32;
        case NC_UINT: return SampleType::uint32;
        case NC_INT64: return SampleType::int64;
        case NC_UINT64: return SampleType::uint64;
        case NC_FLOAT: return SampleType::float32;
        case NC_DOUBLE: return SampleType::float64;
        default:
            return Status::failure("variable " + v.name + " holds " + type_text(v.type) +
                                   " values; a grid must hold byte, short, int, int64, float or double values");
    }
}

// Packing, no-data values and units of the data variable.
Status describe_values(const Header& h, const Variable& v, const Variable* units_holder, RasterDescription& d) {
    const std::string owner = "variable " + v.name;
    const Result<SampleType> type = sample_type(h, v);
    if (!type.ok()) return type.status();
    d.type = type.value();
    const Result<std::optional<double>> s = h.number(v.id, "scale_factor", owner);
    if (!s.ok()) return s.status();
    if (s.value()) {
        if (!std::isfinite(*s.value()) || *s.value() == 0.0)
            return Status::failure("the scale_factor of " + owner + " is zero or not finite");
        d.scale_factor = *s.value();
    }
    const Result<std::optional<double>> o = h.number(v.id, "add_offset", owner);
    if (!o.ok()) return o.status();
    if (o.value()) {
        if (!std::isfinite(*o.value())) return Status::failure("the add_offset of " + owner + " is not finite");
        d.add_offset = *o.value();
    }
    const Result<std::optional<double>> fill = h.number(v.id, "_FillValue", owner);
    if (!fill.ok()) return fill.status();
    d.fill_value = fill.value();
    const Result<std::optional<std::vector<double>>> m = h.numbers(v.id, "missing_value", 16, owner);
    if (!m.ok()) return m.status();
    if (m.value()) d.missing_values = *m.value();
    Result<std::optional<std::string>> units = h.text(v.id, "units", owner);
    if (!units.ok()) return units.status();
    if (!units.value() && units_holder != nullptr) {
        units = h.text(units_holder->id, "units", "variable " + units_holder->name);
        if (!units.ok()) return units.status();
    }
    d.units = units.value().value_or("");
    // The placeholder of the mapping tools for "no unit given".
    const std::string u = lower(d.units) == "user_z_unit" ? std::string() : d.units;
    const Result<std::string> positive = h.text_or_empty(v.id, "positive", owner);
    if (!positive.ok()) return positive.status();
    const Result<double> factor = height_unit_factor(u, positive.value());
    if (!factor.ok()) return factor.status();
    d.unit_factor = factor.value();
    return Status::success();
}

// node_offset: the file's global attribute first, then the variable's.
Result<std::optional<Registration>> stated_registration(const Header& h, const Variable& v) {
    Result<std::optional<double>> offset = h.number(NC_GLOBAL, "node_offset", "the file");
    if (!offset.ok()) return offset.status();
    if (!offset.value()) {
        offset = h.number(v.id, "node_offset", "variable " + v.name);
        if (!offset.ok()) return offset.status();
    }
    if (!offset.value()) return std::optional<Registration>();
    if (*offset.value() == 0.0) return std::optional<Registration>(Registration::gridline);
    if (*offset.value() == 1.0) return std::optional<Registration>(Registration::pixel);
    return Status::failure("its node_offset is neither 0 (gridline) nor 1 (pixel)");
}

std::string format_name(int format) {
    switch (format) {
        case NC_FORMAT_CLASSIC: return "netCDF classic";
        case NC_FORMAT_64BIT_OFFSET: return "netCDF 64-bit offset";
        case NC_FORMAT_CDF5: return "netCDF CDF-5";
        case NC_FORMAT_NETCDF4: return "netCDF-4";
        case NC_FORMAT_NETCDF4_CLASSIC: return "netCDF-4 classic model";
        default: return "netCDF";
    }
}

std::size_t value_bytes(SampleType t) {
    switch (t) {
        case SampleType::int8: case SampleType::uint8: return 1;
        case SampleType::int16: case SampleType::uint16: return 2;
        case SampleType::int32: case SampleType::uint32: case SampleType::float32: return 4;
        case SampleType::int64: case SampleType::uint64: case SampleType::float64: return 8;
    }
    return 8;
}

// A classic file on disk, open for reading, and where its header says the
// values of its variables lie.
struct ClassicFile {
    int fd = -1;
    std::vector<ClassicVariableExtent> variables;

    ClassicFile() = default;
    // The source is left with -1, so that a descriptor passed along by moves has one owner that
    // closes it.
    ClassicFile(ClassicFile&& o) noexcept : fd(std::exchange(o.fd, -1)), variables(std::move(o.variables)) {}
    ClassicFile& operator=(ClassicFile&&) = delete;
    ~ClassicFile() { grid_io::close_file(fd); }
};

// Where the read of one window goes in the file.
struct Placement {
    int varid = -1;
    bool one_dimensional = false;
    bool transposed = false;
    // The variable's dimensions and the places of latitude and longitude
    // among them (the others have length 1).
    std::size_t dimensions = 2;
    std::size_t lat_axis = 0;
    std::size_t lon_axis = 1;
    // A fixed-size variable of a classic file: its values are read from the
    // file directly, begin on, without libnetcdf (-1: through libnetcdf).
    int fd = -1;
    std::uint64_t begin = 0;
};

class NetcdfSource final : public RasterSource {
public:
    NetcdfSource(int ncid, Placement p, RasterDescription d, std::vector<unsigned char> memory)
        : RasterSource(std::move(d), p.transposed), ncid_(ncid), place_(p), memory_(std::move(memory)) {
        // The file's values are big-endian; the conversion turns them round.
        if (place_.fd >= 0) set_stored_bytes_swapped(std::endian::native == std::endian::little);
    }
    ~NetcdfSource() override {
        grid_io::close_file(place_.fd);
        NetcdfLock lock;
        nc_close(ncid_);
    }

    // Room for `bytes` of chunks; a variable that is not chunked has no cache.
    void set_block_cache(std::uint64_t bytes) override {
        const RasterDescription& d = description();
        if (place_.fd >= 0 || place_.one_dimensional || (d.block_rows <= 1 && d.block_columns >= d.nx)) return;
        const auto chunk_bytes = static_cast<std::uint64_t>(d.block_rows * d.block_columns) * value_bytes(d.type);
        const std::uint64_t chunks = std::max<std::uint64_t>(1, bytes / chunk_bytes);
        NetcdfLock lock;
        nc_set_var_chunk_cache(ncid_, place_.varid, static_cast<std::size_t>(bytes),
                               static_cast<std::size_t>(std::max<std::uint64_t>(1009, 10 * chunks + 1)), 0.75f);
    }

protected:
    Status read_stored(std::int64_t fr0, std::int64_t h, std::int64_t c0, std::int64_t w, void* buf) override {
        if (place_.fd >= 0) return read_direct(fr0, h, c0, w, buf);
        NetcdfLock lock;
        const int status = place_.one_dimensional ? read_one_dimensional(fr0, h, c0, w, buf) : read_2d(fr0, h, c0, w, buf);
        if (status != NC_NOERR) return read_failure(library_says(status));
        return Status::success();
    }

private:
    // The stored bytes of the window as they lie in the file, one read per
    // line of the variable's faster dimension, or one for the whole window
    // when it spans those lines completely (a band of full rows).  A
    // one-dimensional z holds full rows one after the other, like (lat, lon).
    Status read_direct(std::int64_t fr0, std::int64_t h, std::int64_t c0, std::int64_t w, void* buf) const {
        const RasterDescription& d = description();
        const auto size = static_cast<std::uint64_t>(value_bytes(d.type));
        std::uint64_t outer0 = static_cast<std::uint64_t>(fr0), outer_n = static_cast<std::uint64_t>(h);
        std::uint64_t inner0 = static_cast<std::uint64_t>(c0), inner_n = static_cast<std::uint64_t>(w);
        std::uint64_t line = static_cast<std::uint64_t>(d.nx);
        if (place_.transposed) {
            std::swap(outer0, inner0);
            std::swap(outer_n, inner_n);
            line = static_cast<std::uint64_t>(d.ny);
        }
        if (inner_n == line) {
            inner_n *= outer_n;
            outer_n = 1;
        }
        const std::size_t bytes = static_cast<std::size_t>(inner_n * size);
        auto* out = static_cast<unsigned char*>(buf);
        for (std::uint64_t k = 0; k < outer_n; ++k, out += bytes) {
            const std::uint64_t at = place_.begin + ((outer0 + k) * line + inner0) * size;
            int error = 0;
            const std::int64_t got = grid_io::read_at(place_.fd, out, bytes, static_cast<std::int64_t>(at), &error);
            if (got < 0) return read_failure(std::strerror(error));
            if (static_cast<std::size_t>(got) < bytes) return read_failure("the file ends before the node values");
        }
        return Status::success();
    }

    int read_2d(std::int64_t fr0, std::int64_t h, std::int64_t c0, std::int64_t w, void* buf) const {
        // Index 0 of every dimension of length 1.
        std::size_t start[NC_MAX_VAR_DIMS] = {}, count[NC_MAX_VAR_DIMS];
        std::fill(count, count + place_.dimensions, std::size_t{1});
        start[place_.lat_axis] = static_cast<std::size_t>(fr0);
        count[place_.lat_axis] = static_cast<std::size_t>(h);
        start[place_.lon_axis] = static_cast<std::size_t>(c0);
        count[place_.lon_axis] = static_cast<std::size_t>(w);
        return nc_get_vara(ncid_, place_.varid, start, count, buf);
    }

    // z(xysize) holds the rows one after the other: one read for full rows,
    // else one per row.
    int read_one_dimensional(std::int64_t fr0, std::int64_t h, std::int64_t c0, std::int64_t w, void* buf) const {
        // Row r begins at value r * nx, since z has a single dimension. The products are formed in
        // std::size_t, as the node count of a large grid can exceed 32 bits.
        const auto nx = static_cast<std::size_t>(description().nx);
        if (w == description().nx) {
            const std::size_t start = static_cast<std::size_t>(fr0) * nx;
            const std::size_t count = static_cast<std::size_t>(h) * nx;
            return nc_get_vara(ncid_, place_.varid, &start, &count, buf);
        }
        // The rows are packed in the buffer: they follow each other after w values, not after nx
        // as in the file.
        const std::size_t row_bytes = static_cast<std::size_t>(w) * value_bytes(description().type);
        for (std::int64_t i = 0; i < h; ++i) {
            const std::size_t start = static_cast<std::size_t>(fr0 + i) * nx + static_cast<std::size_t>(c0);
            const auto count = static_cast<std::size_t>(w);
            auto* row = static_cast<unsigned char*>(buf) + static_cast<std::size_t>(i) * row_bytes;
            // Stops at the first failing row; the caller then reports the whole window as failed.
            if (const int s = nc_get_vara(ncid_, place_.varid, &start, &count, row); s != NC_NOERR) return s;
        }
        return NC_NOERR;
    }

    int ncid_;
    Placement place_;
    // libnetcdf reads from this buffer without a copy of its own, so it must outlive the open
    // file. The destructor's body calls nc_close before the members are destroyed.
    std::vector<unsigned char> memory_;  // the bytes of a file opened from memory
};

// Sets the chunk cache so that a band of rows one chunk high stays cached:
// consecutive row bands inside one row of chunks decompress each chunk once.
void size_chunk_cache(const Header& h, int varid, const RasterDescription& d) {
    const auto chunk_bytes = static_cast<std::size_t>(d.block_rows * d.block_columns) * value_bytes(d.type);
    // Chunks needed to span a row, rounded up: 1000 columns in chunks of 256 need (1000 + 255) /
    // 256 = 4.
    const auto across = static_cast<std::size_t>((d.nx + d.block_columns - 1) / d.block_columns);
    constexpr std::size_t cap = std::size_t{64} << 20;
    // Four chunks of 256 KB ask for 1 MB. The cap of 64 MB limits wide grids, but one chunk has to
    // fit even when it is larger than the cap, or it would be decompressed again for every read
    // that touches it.
    const std::size_t size = std::max(chunk_bytes, std::min(cap, chunk_bytes * across));
    const std::size_t slots = std::max<std::size_t>(1009, 10 * across + 1);
    nc_set_var_chunk_cache(h.ncid(), varid, size, slots, 0.75f);
}

// Storage blocks: the chunk of a chunked variable, else whole rows.
void describe_blocks(const Header& h, const Candidate& c, RasterDescription& d) {
    d.block_rows = 1;
    d.block_columns = d.nx;
    int storage = NC_CONTIGUOUS;
    std::vector<std::size_t> chunks(c.data->dims.size(), 0);
    if (nc_inq_var_chunking(h.ncid(), c.data->id, &storage, chunks.data()) == NC_NOERR && storage == NC_CHUNKED &&
        chunks[c.lat_axis] > 0 && chunks[c.lon_axis] > 0) {
        const std::size_t rows = chunks[c.lat_axis];
        const std::size_t cols = chunks[c.lon_axis];
        d.block_rows = std::min<std::int64_t>(static_cast<std::int64_t>(std::min<std::size_t>(rows, max_axis_nodes)), d.ny);
        d.block_columns = std::min<std::int64_t>(static_cast<std::int64_t>(std::min<std::size_t>(cols, max_axis_nodes)), d.nx);
        size_chunk_cache(h, c.data->id, d);
    }
}

Status describe_2d(const Header& h, const Candidate& c, RasterDescription& d) {
    d.layout = c.data->dims.size() == 2 ? "2-D variable with coordinate variables"
                                         : "2-D variable with coordinate variables, other dimensions of length 1";
    const Result<std::int64_t> nx = h.dimension_length(c.lon->dims[0]);
    if (!nx.ok()) return nx.status();
    d.nx = nx.value();
    const Result<std::int64_t> ny = h.dimension_length(c.lat->dims[0]);
    if (!ny.ok()) return ny.status();
    d.ny = ny.value();
    const Result<AxisNodes> x_axis = read_axis(h, *c.lon, d.nx, true);
    if (!x_axis.ok()) return x_axis.status();
    const Result<AxisNodes> y_axis = read_axis(h, *c.lat, d.ny, false);
    if (!y_axis.ok()) return y_axis.status();
    const AxisNodes& x = x_axis.value();
    const AxisNodes& y = y_axis.value();
    d.x0 = x.first;
    d.dx = x.spacing;
    d.y0 = y.first;
    d.dy = y.spacing;
    d.latitude_order = y.descending ? LatitudeOrder::north_first : LatitudeOrder::south_first;
    const Result<std::optional<Registration>> stated = stated_registration(h, *c.data);
    if (!stated.ok()) return stated.status();
    d.registration = stated.value().value_or(registration_from_bounds(x, d.nx, y, d.ny));
    if (Status values = describe_values(h, *c.data, nullptr, d); !values) return values;
    describe_blocks(h, c, d);
    return Status::success();
}

Result<std::vector<double>> fixed_numbers(const Header& h, const Variable& v, std::size_t n) {
    std::size_t len = 0;
    if (Status read = Header::check(nc_inq_dimlen(h.ncid(), v.dims[0], &len)); !read) return read;
    if (len != n)
        return Status::failure("variable " + v.name + " holds " + std::to_string(len) + " values, not " +
                               std::to_string(n));
    std::vector<double> out(n);
    if (Status read = Header::check(nc_get_var_double(h.ncid(), v.id, out.data())); !read) return read;
    for (double x : out)
        if (!std::isfinite(x))
            return Status::failure("variable " + v.name + " holds a value that is not a finite number");
    return out;
}

// The one-dimensional layout: ranges are the outer nodes (gridline) or the
// outer pixel edges (pixel), rows from the north.
Status describe_1d(const Header& h, const std::vector<Variable>& vars, RasterDescription& d) {
    d.layout = "one-dimensional (x_range, y_range, z)";
    const Variable& z = *find_variable(vars, "z");
    const Result<std::vector<double>> x_range = fixed_numbers(h, *find_variable(vars, "x_range"), 2);
    if (!x_range.ok()) return x_range.status();
    const Result<std::vector<double>> y_range = fixed_numbers(h, *find_variable(vars, "y_range"), 2);
    if (!y_range.ok()) return y_range.status();
    const Result<std::vector<double>> spacing = fixed_numbers(h, *find_variable(vars, "spacing"), 2);
    if (!spacing.ok()) return spacing.status();
    const Result<std::vector<double>> dimension = fixed_numbers(h, *find_variable(vars, "dimension"), 2);
    if (!dimension.ok()) return dimension.status();
    const std::vector<double>& xr = x_range.value();
    const std::vector<double>& yr = y_range.value();
    const std::vector<double>& sp = spacing.value();
    const std::vector<double>& dim = dimension.value();
    for (double n : dim)
        if (!(n >= 2.0 && n <= static_cast<double>(max_axis_nodes) && n == std::floor(n)))
            return Status::failure("its dimension variable gives " + std::to_string(n) + " nodes for an axis");
    d.nx = static_cast<std::int64_t>(dim[0]);
    d.ny = static_cast<std::int64_t>(dim[1]);
    std::size_t size = 0;
    if (Status read = Header::check(nc_inq_dimlen(h.ncid(), z.dims[0], &size)); !read) return read;
    if (static_cast<std::uint64_t>(size) != static_cast<std::uint64_t>(d.nx) * static_cast<std::uint64_t>(d.ny))
        return Status::failure("variable z holds " + std::to_string(size) + " values, not " + std::to_string(d.nx) +
                               " x " + std::to_string(d.ny));
    const Result<std::optional<Registration>> stated = stated_registration(h, z);
    if (!stated.ok()) return stated.status();
    d.registration = stated.value().value_or(Registration::gridline);
    const bool pixel = d.registration == Registration::pixel;
    // Pixel edges to outer nodes: half a spacing inwards.
    const double hx = pixel ? sp[0] / 2.0 : 0.0, hy = pixel ? sp[1] / 2.0 : 0.0;
    const auto x = axis_from_ends(d.nx, xr[0] + hx, xr[1] - hx, true);
    const auto y = axis_from_ends(d.ny, yr[0] + hy, yr[1] - hy, false);
    if (!x || !y || x->descending || y->descending) return Status::failure("its x_range or y_range does not advance");
    for (int i = 0; i < 2; ++i) {
        const double from_range = i == 0 ? (xr[1] - xr[0] - 2 * hx) / static_cast<double>(d.nx - 1)
                                         : (yr[1] - yr[0] - 2 * hy) / static_cast<double>(d.ny - 1);
        if (!(std::fabs(sp[i] - from_range) <= 0.01 * std::fabs(from_range)))
            return Status::failure("its spacing disagrees with its ranges and dimensions by more than 1 %");
    }
    d.x0 = x->first;
    d.dx = x->spacing;
    d.y0 = y->first;
    d.dy = y->spacing;
    d.latitude_order = LatitudeOrder::north_first;
    if (Status values = describe_values(h, z, find_variable(vars, "z_range"), d); !values) return values;
    d.block_rows = 1;
    d.block_columns = d.nx;
    return Status::success();
}

// The body of the grid's coordinates, where the file says: the CF grid
// mapping variable named by the data variable's grid_mapping (its first
// word), with its semi_major_axis or earth_radius, or its coordinate system
// in WKT (crs_wkt, or GDAL's spatial_ref).  Refuses a body other than the
// Earth; says nothing of a file that gives none.
Status check_body(const Header& h, const std::vector<Variable>& vars, const Variable& data) {
    const Result<std::optional<std::string>> mapping_text = h.text(data.id, "grid_mapping", "variable " + data.name);
    if (!mapping_text.ok()) return mapping_text.status();
    const std::optional<std::string>& mapping = mapping_text.value();
    if (!mapping) return Status::success();
    const std::string name = mapping->substr(0, mapping->find_first_of(" :"));
    const Variable* m = find_variable(vars, name.c_str());
    if (m == nullptr) return Status::success();
    const std::string owner = "variable " + m->name;
    for (const char* att : {"semi_major_axis", "earth_radius"}) {
        const Result<std::optional<double>> radius = h.number(m->id, att, owner);
        if (!radius.ok()) return radius.status();
        if (radius.value())
            if (Status why = earth_body_problem(*radius.value(), ""); !why) return why;
    }
    for (const char* att : {"crs_wkt", "spatial_ref"}) {
        const Result<std::optional<std::string>> wkt_text = h.text(m->id, att, owner);
        if (!wkt_text.ok()) return wkt_text.status();
        const std::optional<std::string>& wkt = wkt_text.value();
        if (!wkt || wkt->empty()) continue;
        OGRSpatialReference srs;
        if (srs.importFromWkt(wkt->c_str()) != OGRERR_NONE) continue;
        OGRErr error = OGRERR_NONE;
        const double radius = srs.GetSemiMajor(&error);
        const char* datum = srs.GetAttrValue("DATUM");
        if (error == OGRERR_NONE)
            if (Status why = earth_body_problem(radius, datum != nullptr ? datum : ""); !why) return why;
    }
    return Status::success();
}

std::string list(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// The header of a classic file, walked before libnetcdf reads it: a file
// that ends before the values of its variables is refused (libnetcdf would
// give zeros for the missing part), and so is a header whose counts and
// lengths run beyond the file (libnetcdf would first allocate what they
// claim).  A failure's message is the reason of the refusal.
constexpr std::uint64_t max_header_bytes = std::uint64_t{1} << 26;

Status check_classic_file(std::span<const unsigned char> bytes, std::uint64_t file_size, bool complete_file) {
    const ClassicLayout layout = walk_classic_header(bytes);
    if (layout.outcome == ClassicLayout::Outcome::need_more)
        return Status::failure(complete_file ? std::string("the file is truncated: it ends inside its header")
                                             : "its header is larger than " + std::to_string(max_header_bytes >> 20) +
                                                   " MB");
    if (layout.outcome == ClassicLayout::Outcome::corrupt)
        return Status::failure("its header is corrupt: " + layout.error);
    for (const auto& v : layout.variables) {
        // The walk saturates a size that overflows 64 bits.
        if (v.end == std::numeric_limits<std::uint64_t>::max())
            return Status::failure("its header gives variable " + v.name +
                                   " more values than 64-bit byte positions can address");
        if (v.end > file_size)
            return Status::failure("the file is truncated: it has " + std::to_string(file_size) +
                                   " bytes, but the values of variable " + v.name + " end at byte " +
                                   std::to_string(v.end));
    }
    return Status::success();
}

// The same for a file open on disk, reading as much of its start as the
// header needs; on success the variables' places are kept in `file`.
Status check_classic_file(ClassicFile& file) {
    const std::int64_t size = grid_io::file_size(file.fd);
    if (size < 0) return Status::failure(std::string("its size cannot be found (") + std::strerror(errno) + ")");
    const auto file_size = static_cast<std::uint64_t>(size);
    std::vector<unsigned char> head;
    std::uint64_t want = 1 << 16;
    for (;;) {
        want = std::min({want, file_size, max_header_bytes});
        head.resize(static_cast<std::size_t>(want));
        if (grid_io::read_at(file.fd, head.data(), head.size(), 0) != static_cast<std::int64_t>(want))
            return Status::failure("its header cannot be read");
        if (walk_classic_header(head).outcome != ClassicLayout::Outcome::need_more || want == file_size ||
            want == max_header_bytes) {
            Status checked = check_classic_file(head, file_size, want == file_size);
            if (checked.ok()) file.variables = walk_classic_header(head).variables;
            return checked;
        }
        want *= 8;
    }
}

// The direct read of the data variable's values: a fixed-size variable
// whose place in the header has room for exactly nx * ny values of its type
// (a record variable's values are interleaved with other variables').
void place_direct_read(ClassicFile& file, const RasterDescription& d, Placement& place) {
    // A 10 x 20 grid of shorts must occupy exactly 400 bytes. If no variable fits, place.fd stays
    // -1 and the values are read through libnetcdf.
    for (const ClassicVariableExtent& v : file.variables)
        if (v.name == d.variable && !v.record &&
            v.end - v.begin == static_cast<std::uint64_t>(d.nx) * static_cast<std::uint64_t>(d.ny) * value_bytes(d.type)) {
            // Ownership of the descriptor passes to the placement and from there to the
            // NetcdfSource; the -1 left behind keeps ClassicFile from closing it.
            place.fd = std::exchange(file.fd, -1);
            place.begin = v.begin;
            return;
        }
}

bool classic_signature(std::span<const unsigned char> b) {
    return b.size() >= 4 && b[0] == 'C' && b[1] == 'D' && b[2] == 'F' && (b[3] == 1 || b[3] == 2 || b[3] == 5);
}

// The description of an open file's grid and where its reads go; a
// failure's message is the reason the file is refused.  Called with the
// lock held.
Status describe_header(int ncid, const std::string& wanted, ClassicFile& classic, RasterDescription& d,
                       Placement& place) {
    Header h(ncid);
    int format = 0;
    if (Status read = Header::check(nc_inq_format(ncid, &format)); !read) return read;
    d.format = format_name(format);
    const Result<std::vector<Variable>> variables = h.variables();
    if (!variables.ok()) return variables.status();
    const std::vector<Variable>& vars = variables.value();
    std::string near;
    const Result<std::vector<Candidate>> found = candidates_2d(h, vars, near);
    if (!found.ok()) return found.status();
    const std::vector<Candidate>& candidates = found.value();
    for (const Candidate& c : candidates) d.candidates.push_back(c.data->name);
    if (candidates.empty() && is_one_dimensional_layout(vars)) {
        d.candidates.push_back("z");
        if (!wanted.empty() && wanted != "z")
            return Status::failure("it has no grid variable " + wanted + " (it has: z)");
        d.variable = std::string(1, 'z');  // GCC 12 at -O3 saw a false overlap in = "z" (-Wrestrict)
        place.varid = find_variable(vars, "z")->id;
        place.one_dimensional = true;
        if (Status described = describe_1d(h, vars, d); !described) return described;
    } else {
        if (candidates.empty())
            return Status::failure(
                "it has no 2-D variable whose dimensions have longitude and latitude coordinate variables" +
                (near.empty() ? std::string() : " (" + near + ": only dimensions of length 1 may be)"));
        const Candidate* chosen = &candidates.front();
        if (!wanted.empty()) {
            chosen = nullptr;
            for (const Candidate& c : candidates)
                if (c.data->name == wanted) chosen = &c;
            if (chosen == nullptr)
                return Status::failure("it has no grid variable " + wanted + " (it has: " + list(d.candidates) + ")");
        }
        d.variable = chosen->data->name;
        place.varid = chosen->data->id;
        place.transposed = chosen->transposed;
        place.dimensions = chosen->data->dims.size();
        place.lat_axis = chosen->lat_axis;
        place.lon_axis = chosen->lon_axis;
        if (Status described = describe_2d(h, *chosen, d); !described) return described;
        if (Status body = check_body(h, vars, *chosen->data); !body) return body;
    }
    if (Status why = finish_geographic(d); !why) return why;
    if (classic.fd >= 0) place_direct_read(classic, d, place);
    return Status::success();
}

RasterOpening describe_open_file(int ncid, const std::string& file, const std::string& wanted,
                                 std::vector<unsigned char> memory, ClassicFile classic = {}) {
    RasterDescription d;
    d.file = file;
    Placement place;
    Status described;
    {
        NetcdfLock lock;
        described = describe_header(ncid, wanted, classic, d, place);
    }
    if (!described) {
        NetcdfLock lock;
        nc_close(ncid);
        return Status::failure(refusal(file, described.message()));
    }
    return RasterOpening(std::make_unique<NetcdfSource>(ncid, place, std::move(d), std::move(memory)));
}

Status open_failure(const std::string& file, int status) {
    if (status > 0) return grid_detail::opening_failure(file, status);  // a system error: errno
    if (status == NC_ENOTNC)
        return Status::failure(
            refusal(file, "it is not a netCDF file, or its header is damaged (" + library_says(status) + ")"));
    if (status == NC_EHDFERR)
        return Status::failure(
            refusal(file, "the netCDF-4 (HDF5) file is damaged or truncated (" + library_says(status) + ")"));
    return Status::failure(refusal(file, "it cannot be opened as netCDF (" + library_says(status) + ")"));
}

}  // namespace

// "a.nc?z" gives the file "a.nc" and the variable "z". The last question mark divides, and a file
// that exists under the full name is taken as it is, with no variable.
NetcdfName split_netcdf_name(const std::string& name) {
    std::error_code ec;
    const auto q = name.rfind('?');
    if (q == std::string::npos || std::filesystem::exists(name, ec)) return {name, {}};
    return {name.substr(0, q), name.substr(q + 1)};
}

bool has_netcdf_signature(std::span<const unsigned char> b) {
    if (classic_signature(b)) return true;
    static constexpr unsigned char hdf5[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    // The length is tested first, as a probe may hold fewer than 8 bytes.
    return b.size() >= 8 && std::equal(hdf5, hdf5 + 8, b.begin());
}

namespace {

// HDF5 as Debian 12 ships it can crash on a damaged netCDF-4 file while
// libnetcdf reads its metadata (a corrupt global heap sends H5HG_read's
// memcpy anywhere, reached from nc_inq_var).  The file is therefore first
// opened and described in a child process, exactly as below; a file that
// kills the child is refused with that reason, and only a file the child
// got through is read in this process.  Without a child (fork fails) the
// file is read as before.  A failure is the refusal of a file that crashed
// the child.
Status crash_probe(const std::string& path, const NetcdfName& n) {
    const pid_t child = ::fork();
    if (child < 0) return Status::success();
    if (child == 0) {
        // A describe that hangs ends the child; the parent then reads the
        // file itself, as without a probe.
        ::alarm(120);
        int ncid = -1;
        int status;
        {
            NetcdfLock lock;
            status = nc_open(path.c_str(), NC_NOWRITE, &ncid);
        }
        if (status == NC_NOERR) (void)describe_open_file(ncid, n.file, n.variable, {});
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return Status::success();
    }
    // The child ends by itself only with status 0 (a sanitizer's report
    // ends it with another status).
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Status::success();
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return Status::success();
    const std::string how = WIFSIGNALED(status) ? std::string(::strsignal(WTERMSIG(status)))
                                                : "exit status " + std::to_string(WEXITSTATUS(status));
    return Status::failure(refusal(
        n.file, "the netCDF-4 (HDF5) file is damaged: the HDF5 library crashed reading its metadata (" + how + ")"));
}

}  // namespace

RasterOpening open_netcdf_grid(const std::string& name) {
    const NetcdfName n = split_netcdf_name(name);
    if (n.file.empty()) return Status::failure(std::string(grid_message::opening) + name);
    return open_netcdf_grid(n.file, n.variable);
}

RasterOpening open_netcdf_grid(const std::string& file, const std::string& variable) {
    const NetcdfName n{file, variable};
    if (n.file.empty()) return Status::failure(std::string(grid_message::opening) + file);
    // An absolute path: libnetcdf takes names of the form scheme://... as
    // remote data sets, never a local path starting with '/'.
    std::error_code ec;
    const std::string path = std::filesystem::absolute(n.file, ec).string();
    if (ec) return Status::failure(std::string(grid_message::opening) + n.file);
    unsigned char magic[4] = {};
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return grid_detail::opening_failure(n.file, errno);
        in.read(reinterpret_cast<char*>(magic), 4);
    }
    ClassicFile classic;
    if (classic_signature(magic)) {
        classic.fd = grid_io::open_read_only(path);
        if (classic.fd < 0) return grid_detail::opening_failure(n.file, errno);
        if (Status checked = check_classic_file(classic); !checked)
            return Status::failure(refusal(n.file, checked.message()));
    }
    if (!classic_signature(magic)) {
        if (Status probed = crash_probe(path, n); !probed) return probed;
    }
    int ncid = -1;
    int status;
    {
        NetcdfLock lock;
        status = nc_open(path.c_str(), NC_NOWRITE, &ncid);
    }
    if (status != NC_NOERR) return open_failure(n.file, status);
    return describe_open_file(ncid, n.file, n.variable, {}, std::move(classic));
}

RasterOpening open_netcdf_grid_in_memory(const std::string& name, std::vector<unsigned char> bytes,
                                         const std::string& variable) {
    if (bytes.empty()) return Status::failure(refusal(name, "it is empty"));
    if (classic_signature(bytes))
        if (Status checked = check_classic_file(bytes, bytes.size(), true); !checked)
            return Status::failure(refusal(name, checked.message()));
    int ncid = -1;
    int status;
    {
        NetcdfLock lock;
        status = nc_open_mem("in-memory.nc", NC_NOWRITE, bytes.size(), bytes.data(), &ncid);
    }
    if (status != NC_NOERR) return open_failure(name, status);
    return describe_open_file(ncid, name, variable, std::move(bytes));
}

}  // namespace crustdens
