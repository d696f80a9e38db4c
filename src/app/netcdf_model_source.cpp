/*
 * Checks a layered model held in one netCDF file, serves it to a run cell by cell, and writes such
 * files. make_netcdf_model opens the file once, has inspect test its coordinates, dimensions,
 * units, layer names and cells, and keeps the result as a NetcdfModelLayout. A source made from
 * that layout opens the file again in open(), and next() fetches a latitude row whenever the cell
 * it is due lies in another one. The check and the run share read_row and cell_records, so both
 * decode values alike. Access to the file happens under a CallLock, which helpers given a
 * ModelFile or an ncid expect their caller to hold.
 */
#include "app/netcdf_model_source.hpp"

#include <hdf5.h>
#include <netcdf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <utility>

#include "app/layer_table.hpp"
#include "common/messages.hpp"
#include "common/number_format.hpp"
#include "grid/netcdf_grid.hpp"

namespace crustdens {

namespace {

// The steps a model's lattice may have, in degrees.
constexpr double smallest_step = 0.1;
constexpr double largest_step = 5.0;

// Holds the lock of libnetcdf calls (a relief grid may be read from its
// file on other threads meanwhile).  HDF5's printing of its diagnostics is
// off on this thread while it is held, the failing call's status says what
// went wrong; whatever this thread had set for them (the grid reader's
// collection) is set again after.
class CallLock {
public:
    // The mutex is taken in the initialiser, before the body touches HDF5, so the one-time setup
    // and the saving of the handler do not overlap with a thread that holds the same lock.
    CallLock() : lock_(netcdf_lock()) {
        // libnetcdf sets HDF5's printing when it sets itself up, in its first
        // call: that is done first (an open of no file does it), so that the
        // setting kept is the one it left.
        static const bool set_up = [] {
            int ncid = -1;
            nc_open("", NC_NOWRITE, &ncid);
            return true;
        }();
        (void)set_up;
        // When the current setting cannot be read, both fields go back to null, so the destructor
        // leaves printing off rather than installing half-filled values.
        if (H5Eget_auto2(H5E_DEFAULT, &function_, &data_) < 0) {
            function_ = nullptr;
            data_ = nullptr;
        }
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    // A destructor's body runs before its members are destroyed, so the setting is put back while
    // lock_ is still held.
    ~CallLock() { H5Eset_auto2(H5E_DEFAULT, function_, data_); }
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

private:
    // std::mutex is not recursive: code that runs while a CallLock lives must not make a second
    // one on the same thread. That is why open() calls close(), which locks for itself, before it
    // takes its own lock.
    std::lock_guard<std::mutex> lock_;
    H5E_auto2_t function_ = nullptr;
    void* data_ = nullptr;
};

std::string refused(const std::string& path, const std::string& reason) {
    return "The model file \"" + path + "\" cannot be used: " + reason;
}

std::string number(double value) { return format_general(value, '.'); }

// Used on units and layer names, so that " Degrees_North" with a stored trailing NUL compares
// equal to "degrees_north". Text that is all blank comes back empty.
std::string lower_trimmed(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 are where char is signed.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\0'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t lead = 0;
    while (lead < text.size() && blank(text[lead])) ++lead;
    return text.substr(lead);
}

// The types libnetcdf converts to double. Text, strings and user-defined types are turned away
// here, before a read as double is tried on them.
bool numeric(nc_type type) {
    switch (type) {
        case NC_BYTE:
        case NC_UBYTE:
        case NC_SHORT:
        case NC_USHORT:
        case NC_INT:
        case NC_UINT:
        case NC_INT64:
        case NC_UINT64:
        case NC_FLOAT:
        case NC_DOUBLE:
            return true;
        default:
            return false;
    }
}

// The netCDF default fill value of a numeric type, as a double.
double default_fill(nc_type type) {
    // Values are later read as doubles and compared with this one for equality. The 64-bit fills
    // do not fit a double exactly, but a stored fill is rounded the same way when it is read, so
    // the two still match.
    switch (type) {
        case NC_BYTE: return NC_FILL_BYTE;
        case NC_UBYTE: return NC_FILL_UBYTE;
        case NC_SHORT: return NC_FILL_SHORT;
        case NC_USHORT: return NC_FILL_USHORT;
        case NC_INT: return NC_FILL_INT;
        case NC_UINT: return NC_FILL_UINT;
        case NC_INT64: return static_cast<double>(NC_FILL_INT64);
        case NC_UINT64: return static_cast<double>(NC_FILL_UINT64);
        case NC_FLOAT: return static_cast<double>(NC_FILL_FLOAT);
        default: return NC_FILL_DOUBLE;
    }
}

// One variable of the open file.
struct Variable {
    int id = -1;
    std::string name;
    nc_type type = NC_NAT;
    // Dimension ids in the file's order, the slowest varying first; empty for a scalar.
    std::vector<int> dims;
};

// Owns an open ncid and closes it once, hence no copies. The destructor calls libnetcdf too, so an
// object of this class must be declared after the CallLock and end before it.
class ModelFile {
public:
    explicit ModelFile(int ncid) : ncid_(ncid) {}
    ~ModelFile() { nc_close(ncid_); }
    ModelFile(const ModelFile&) = delete;
    ModelFile& operator=(const ModelFile&) = delete;
    int id() const { return ncid_; }

    // Empty both when the name is absent and when an inquiry about it fails; callers report the
    // two alike, as a variable the file does not have.
    std::optional<Variable> variable(const char* name) const {
        Variable v;
        if (nc_inq_varid(ncid_, name, &v.id) != NC_NOERR) return std::nullopt;
        int ndims = 0;
        if (nc_inq_var(ncid_, v.id, nullptr, &v.type, &ndims, nullptr, nullptr) != NC_NOERR) return std::nullopt;
        v.name = name;
        v.dims.resize(static_cast<std::size_t>(ndims));
        if (ndims > 0 && nc_inq_vardimid(ncid_, v.id, v.dims.data()) != NC_NOERR) return std::nullopt;
        return v;
    }

    // The buffer starts zeroed, so a failed inquiry gives an empty name; dim_length likewise gives
    // 0. Neither reports the status, as they serve ids that came from the file itself.
    std::string dim_name(int dim) const {
        char name[NC_MAX_NAME + 1] = {};
        nc_inq_dimname(ncid_, dim, name);
        return name;
    }
    std::size_t dim_length(int dim) const {
        std::size_t length = 0;
        nc_inq_dimlen(ncid_, dim, &length);
        return length;
    }
    std::string dims_text(const Variable& v) const {
        std::string text = "(";
        for (std::size_t k = 0; k < v.dims.size(); ++k) text += (k > 0 ? ", " : "") + dim_name(v.dims[k]);
        return text + ")";
    }

    // A text attribute (char or string), or none.
    std::optional<std::string> text_attribute(int varid, const char* name) const {
        nc_type type = NC_NAT;
        std::size_t length = 0;
        if (nc_inq_att(ncid_, varid, name, &type, &length) != NC_NOERR) return std::nullopt;
        // A char attribute has no terminator of its own, so the length comes from the inquiry. Any
        // NUL that was stored with the text stays in it, and lower_trimmed drops it at the ends.
        if (type == NC_CHAR) {
            std::string text(length, '\0');
            if (length > 0 && nc_get_att_text(ncid_, varid, name, text.data()) != NC_NOERR) return std::nullopt;
            return text;
        }
        // A string attribute may hold several strings; only a single one counts as text, and a
        // longer list is treated as no attribute.
        if (type == NC_STRING && length == 1) {
            char* value = nullptr;
            if (nc_get_att_string(ncid_, varid, name, &value) != NC_NOERR) return std::nullopt;
            std::string text = value != nullptr ? value : "";
            // libnetcdf allocated the string, so it is handed back after the copy above has been
            // made.
            nc_free_string(1, &value);
            return text;
        }
        return std::nullopt;
    }

    // A numeric attribute's values as doubles (empty when there is none).
    std::vector<double> numbers(int varid, const char* name) const {
        // An attribute that is absent, not numeric, empty or unreadable gives the same empty
        // vector, so a caller needs just one test and falls back to its default.
        nc_type type = NC_NAT;
        std::size_t length = 0;
        if (nc_inq_att(ncid_, varid, name, &type, &length) != NC_NOERR || !numeric(type) || length == 0) return {};
        std::vector<double> values(length);
        if (nc_get_att_double(ncid_, varid, name, values.data()) != NC_NOERR) return {};
        return values;
    }

    bool has_attribute(int varid, const char* name) const {
        return nc_inq_attid(ncid_, varid, name, nullptr) == NC_NOERR;
    }

    // Collects what decoded() needs for one variable: the stored values that mean "missing", and
    // the packing. The missing values are kept as stored, not unpacked, since they are compared
    // before scale and offset are applied.
    NetcdfValueCoding coding(const Variable& v) const {
        NetcdfValueCoding coding;
        std::vector<double> fill = numbers(v.id, "_FillValue");
        // Without a _FillValue the type's default fill counts as missing, because that is what
        // libnetcdf leaves in cells never written.
        coding.missing.push_back(fill.empty() ? default_fill(v.type) : fill.front());
        for (const double m : numbers(v.id, "missing_value")) coding.missing.push_back(m);
        const std::vector<double> scale = numbers(v.id, "scale_factor");
        const std::vector<double> offset = numbers(v.id, "add_offset");
        // Either attribute alone makes the variable packed; the factor that is not given keeps the
        // initial value of NetcdfValueCoding.
        if (!scale.empty() || !offset.empty()) {
            coding.packed = true;
            if (!scale.empty()) coding.scale = scale.front();
            if (!offset.empty()) coding.offset = offset.front();
        }
        return coding;
    }

private:
    int ncid_;
};

// A value as stored, decoded: NaN when it is missing.
double decoded(double stored, const NetcdfValueCoding& coding) {
    // NaN equals nothing, itself included, so a NaN _FillValue could not match in the loop below;
    // a stored NaN is passed through as missing here.
    if (std::isnan(stored)) return stored;
    for (const double m : coding.missing) {
        if (stored == m) return std::numeric_limits<double>::quiet_NaN();
    }
    // With scale 0.1 and offset 5, a stored 20 becomes 20 * 0.1 + 5 = 7.
    return coding.packed ? stored * coding.scale + coding.offset : stored;
}

// One axis of the lattice recovered from its coordinate.
struct Axis {
    double origin = 0;  // the smallest centre
    double step = 0;
    int count = 0;
    bool descending = false;
};

// The number a lattice step is written as, when one lies within
// `tolerance` of `value`: 360 / k degrees for a whole k, else the decimal of
// fewest places (at most six); `value` itself when none does.
double snapped_step(double value, double tolerance) {
    // A step near 0.3333333 gives 360 / 0.3333333, rounded to 1080 steps a turn, and so comes back
    // as 360 / 1080, the double nearest one third. No decimal of six places could stand for it as
    // closely, which is why whole divisions of the turn are tried first.
    const double turns = std::nearbyint(360.0 / value);
    // The test for at least one keeps a step of 720 degrees or more, where turns rounds to 0, from
    // dividing by zero.
    if (turns >= 1.0 && std::fabs(360.0 / turns - value) <= tolerance) return 360.0 / turns;
    // Tries 0, 1, 2 and up to 6 decimal places and stops at the first that fits. A step of 0.7
    // divides no turn evenly (514 steps would give about 0.7004), fails as 1, and is found as 7 /
    // 10.
    for (double scale = 1.0; scale <= 1.0e6; scale *= 10.0) {
        const double decimal = std::nearbyint(value * scale) / scale;
        if (std::fabs(decimal - value) <= tolerance) return decimal;
    }
    return value;
}

// The number a centre is written as, when one lies within `tolerance` of
// `value`: the decimal of fewest places (at most six), else a whole number
// of half steps; `value` itself when none does.
double snapped_origin(double value, double step, double tolerance) {
    // Coarse decimals come first so that the shortest number within the tolerance wins. The
    // float32 value of 0.05 is tried as 0, then 0.1, both too far off, and then as 5 / 100, which
    // is returned.
    for (double scale = 1.0; scale <= 1.0e6; scale *= 10.0) {
        const double decimal = std::nearbyint(value * scale) / scale;
        if (std::fabs(decimal - value) <= tolerance) return decimal;
    }
    const double half = 0.5 * step;
    const double halves = std::nearbyint(value / half) * half;
    if (std::fabs(halves - value) <= tolerance) return halves;
    return value;
}

// The regular lattice axis of a coordinate's values, or why there is none.
// Values stored as float64 give the origin as stored; float32 values (and
// integers) are rounded to the lattice they stand for, so that centres such
// as 89.5 or 0.05 come out as the doubles nearest those numbers.
std::optional<std::string> recover_axis(const std::vector<double>& stored, bool exact, const char* name, Axis& axis) {
    const std::size_t n = stored.size();
    if (n < 2) return std::string(name) + " holds " + std::to_string(n) + " value" + (n == 1 ? "" : "s") +
                      ": a lattice needs at least two cells in each direction";
    // Must come before the comparisons below: with a NaN neither "rising" nor "falling" would
    // hold, and the message would speak of order instead of the bad value. Missing coordinates
    // arrive here as NaN from decoded().
    for (const double v : stored) {
        if (!std::isfinite(v)) return std::string(name) + " holds a value that is not a number (" + number(v) + ")";
    }
    // The first two values set the direction, and each later pair must follow it strictly. Two
    // equal neighbours are neither rising nor falling, so a repeated centre is refused as well.
    axis.descending = stored[1] < stored[0];
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const bool rising = stored[i + 1] > stored[i];
        const bool falling = stored[i + 1] < stored[i];
        if (!(axis.descending ? falling : rising)) {
            // Positions in the message count from 1, and the pair's second value sits at index i +
            // 1, hence i + 2.
            return std::string(name) + " is not monotonic: " + number(stored[i]) + " is followed by " +
                   number(stored[i + 1]) + " (value " + std::to_string(i + 2) + ")";
        }
    }
    std::vector<double> values = stored;
    // From here on the values rise, so origin is the smallest centre whichever way the file runs;
    // axis.descending keeps the file's direction for the caller.
    if (axis.descending) std::reverse(values.begin(), values.end());
    double largest = 0;
    for (const double v : values) largest = std::max(largest, std::fabs(v));
    // How far a stored centre may be from the lattice: a few units in the
    // last place of its type.
    const double ulp = exact ? std::numeric_limits<double>::epsilon() : std::numeric_limits<float>::epsilon();
    // For float32 latitudes up to 89.5 this is 4 * 1.19e-7 * 89.5, about 4.3e-5 degrees; for
    // doubles about 8e-14. The floor of 1.0 keeps the tolerance from vanishing for axes that lie
    // close to zero.
    const double value_tolerance = 4.0 * ulp * std::max(largest, 1.0);
    // The mean over the whole axis, not the first difference: the rounding of the two end values
    // is then spread over n - 1 steps.
    const double raw_step = (values[n - 1] - values[0]) / static_cast<double>(n - 1);
    // Each end may be off by value_tolerance, so the mean step may be off by twice that over n -
    // 1. For 180 float32 latitudes this is 2 * 4.3e-5 / 179, about 4.8e-7. The second term covers
    // the rounding of the division itself.
    axis.step = snapped_step(raw_step, 2.0 * value_tolerance / static_cast<double>(n - 1) +
                                           4.0 * std::numeric_limits<double>::epsilon() * raw_step);
    axis.origin = exact ? values[0] : snapped_origin(values[0], axis.step, value_tolerance);
    axis.count = static_cast<int>(n);
    // A centre may lie off the lattice by the rounding of its own storage,
    // and by one part in 10^9 of a step (a lattice computed by repeated
    // additions).
    const double off_tolerance = std::max(value_tolerance, 1.0e-9 * axis.step);
    // Each centre is compared with origin + i * step rather than with its neighbour, so small
    // deviations that add up along the axis are found too.
    for (std::size_t i = 0; i < n; ++i) {
        const double expected = axis.origin + axis.step * static_cast<double>(i);
        if (std::fabs(values[i] - expected) > off_tolerance) {
            // The message describes a step between two neighbours; the first value has none before
            // it, so it is paired with the second.
            const std::size_t k = i == 0 ? 1 : i;
            return std::string(name) + " is not regular: the step from " + number(values[k - 1]) + " to " +
                   number(values[k]) + " is " + number(values[k] - values[k - 1]) + ", where the lattice's step is " +
                   number(axis.step);
        }
    }
    // The slack of 1e-12 admits a step that rounding left just beyond a limit. Written as a
    // negated range, the test would also refuse a NaN step.
    if (!(axis.step >= smallest_step - 1e-12 && axis.step <= largest_step + 1e-12)) {
        return std::string(name) + " has the step " + number(axis.step) + " degrees, outside " +
               number(smallest_step) + " .. " + number(largest_step);
    }
    return std::nullopt;
}

bool one_of(const std::string& text, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return text == name; });
}

// The coordinate `names` of the file (the first that exists), checked to
// be 1-D and in `unit`; its values.
std::optional<std::string> coordinate(const ModelFile& file, std::initializer_list<const char*> names,
                                      std::initializer_list<const char*> units, const char* unit,
                                      Variable& variable, std::vector<double>& values) {
    // The first name that exists decides, even if that variable then fails a check below: a file
    // with both "lat" and "latitude" is judged by "lat".
    std::optional<Variable> found;
    for (const char* name : names) {
        if ((found = file.variable(name))) break;
    }
    if (!found) return std::string("it has no coordinate variable ") + *names.begin() + " (the cells' centres)";
    variable = *found;
    if (variable.dims.size() != 1) {
        return "the coordinate " + variable.name + " is not 1-D: it has the dimensions " + file.dims_text(variable);
    }
    if (!numeric(variable.type)) return "the coordinate " + variable.name + " does not hold numbers";
    const std::optional<std::string> given = file.text_attribute(variable.id, "units");
    // Units are required rather than assumed. They are also what tells that a variable with a
    // fitting name really holds degrees in the expected direction.
    if (!given) return "the coordinate " + variable.name + " has no units (" + unit + " expected)";
    if (!one_of(lower_trimmed(*given), units)) {
        return "the coordinate " + variable.name + " is in \"" + *given + "\", not " + unit;
    }
    values.resize(file.dim_length(variable.dims[0]));
    // A dimension of length 0 is not read; recover_axis then refuses the axis for holding no
    // values.
    if (!values.empty() && nc_get_var_double(file.id(), variable.id, values.data()) != NC_NOERR) {
        return "the coordinate " + variable.name + " cannot be read";
    }
    const NetcdfValueCoding coding = file.coding(variable);
    // Coordinates go through the same decoding as data, so packed ones work and missing ones
    // become NaN, which recover_axis refuses.
    for (double& v : values) v = decoded(v, coding);
    return std::nullopt;
}

// Whether the stored values of a coordinate are the doubles they stand for.
bool stored_exactly(nc_type type, const NetcdfValueCoding& coding) { return type == NC_DOUBLE && !coding.packed; }

// The layer names of the file's layer coordinate, when it has one that
// holds text.
std::optional<std::vector<std::string>> layer_names_of(const ModelFile& file, int layer_dim) {
    // Looks for a variable named like the dimension itself, the netCDF convention for a
    // coordinate. A missing or numeric one gives no names, and the caller then checks nothing
    // about the layers beyond their number.
    const std::optional<Variable> layer = file.variable(file.dim_name(layer_dim).c_str());
    if (!layer || layer->dims.empty() || layer->dims[0] != layer_dim) return std::nullopt;
    std::vector<std::string> names;
    if (layer->type == NC_STRING && layer->dims.size() == 1) {
        // libnetcdf writes one pointer per element, so the dimension must have exactly layer_count
        // values. data_variable has made sure of that before inspect calls this function.
        std::vector<char*> texts(layer_count, nullptr);
        if (nc_get_var_string(file.id(), layer->id, texts.data()) != NC_NOERR) return std::nullopt;
        for (char* text : texts) names.emplace_back(text != nullptr ? text : "");
        // The strings belong to libnetcdf's allocation and are freed after they have been copied
        // into names.
        nc_free_string(texts.size(), texts.data());
        return names;
    }
    if (layer->type == NC_CHAR && layer->dims.size() == 2) {
        const std::size_t width = file.dim_length(layer->dims[1]);
        std::string all(layer_count * width, '\0');
        if (!all.empty() && nc_get_var_text(file.id(), layer->id, all.data()) != NC_NOERR) return std::nullopt;
        for (std::size_t k = 0; k < layer_count; ++k) {
            // A char array holds fixed-width rows without terminators. Each row is cut at its
            // first NUL; names padded with blanks are left as they are, since the caller trims
            // them.
            std::string name = all.substr(k * width, width);
            name.resize(std::strlen(name.c_str()));
            names.push_back(name);
        }
        return names;
    }
    return std::nullopt;
}

// A data variable: present, numeric, with the dimensions `dims` (by the
// coordinates' dimension ids; -1 for the layer dimension, any name of nine
// values), and in a unit of `units`.
std::optional<std::string> data_variable(const ModelFile& file, const char* name, const char* what,
                                         const std::vector<int>& dims, const char* dims_text, Variable& variable) {
    const std::optional<Variable> found = file.variable(name);
    if (!found) return std::string("it has no variable ") + name + " (" + what + ", dimensions " + dims_text + ")";
    variable = *found;
    if (!numeric(variable.type)) return std::string("the variable ") + name + " does not hold numbers";
    bool same = variable.dims.size() == dims.size();
    for (std::size_t k = 0; same && k < dims.size(); ++k) {
        // A negative entry accepts any dimension of nine values. The others must be the very
        // dimensions of lat and lon, not just equally long ones, as read_row takes its row and
        // column counts from the lattice.
        same = dims[k] < 0 ? file.dim_length(variable.dims[k]) == layer_count : variable.dims[k] == dims[k];
    }
    if (!same) {
        // When latitude and longitude match, just the length of the layer dimension can have
        // failed, and the message can say so instead of listing all dimensions.
        const bool cells_match =
            dims.size() == 3 && variable.dims.size() == 3 && variable.dims[1] == dims[1] && variable.dims[2] == dims[2];
        if (cells_match) {
            return "the layer dimension " + file.dim_name(variable.dims[0]) + " of " + name + " has " +
                   std::to_string(file.dim_length(variable.dims[0])) + " values, not the nine layers";
        }
        return std::string("the variable ") + name + " has the dimensions " + file.dims_text(variable) + ", not " +
               dims_text;
    }
    return std::nullopt;
}

// No conversion is made for heights: kilometres are refused, because the boundaries go into the
// records as they are read.
std::optional<std::string> height_units(const ModelFile& file, const Variable& variable) {
    const std::optional<std::string> given = file.text_attribute(variable.id, "units");
    if (!given) return "the variable " + variable.name + " has no units (metres, \"m\", expected)";
    if (!one_of(lower_trimmed(*given), {"m", "metre", "metres", "meter", "meters"})) {
        return "the variable " + variable.name + " is in \"" + *given + "\": the boundaries must be in metres (\"m\")";
    }
    return std::nullopt;
}

// False for densities in g cm-3, true for kg m-3; the reason for others.
std::optional<std::string> density_units(const ModelFile& file, const Variable& variable, bool& in_kg) {
    // The units decide a factor of 1000, so a file that leaves them out is refused rather than
    // guessed at. in_kg is set only when the result is none.
    const std::optional<std::string> given = file.text_attribute(variable.id, "units");
    if (!given) return "the variable density has no units (\"g cm-3\" or \"kg m-3\" expected)";
    const std::string unit = lower_trimmed(*given);
    if (one_of(unit, {"g cm-3", "g/cm3", "g cm^-3", "g/cm^3", "g.cm-3", "g cm**-3", "g/cc"})) {
        in_kg = false;
    } else if (one_of(unit, {"kg m-3", "kg/m3", "kg m^-3", "kg/m^3", "kg.m-3", "kg m**-3"})) {
        in_kg = true;
    } else {
        return "the densities are in \"" + *given + "\", not in g cm-3 or kg m-3";
    }
    return std::nullopt;
}

// The file's values of one lattice row: the top of the water, the nine
// bottoms and the nine densities (layer-major, `columns` values each), in
// the lattice's column order and decoded; NaN where missing.  Expects the
// call lock to be held.  libnetcdf's status: NC_NOERR, or why it cannot
// read them.
int read_row(int ncid, const NetcdfModelLayout& layout, int row, std::vector<double>& top,
              std::vector<double>& bottom, std::vector<double>& density, std::vector<double>& stored) {
    const CellLattice& lattice = layout.lattice;
    const std::size_t columns = static_cast<std::size_t>(lattice.columns);
    // Lattice rows count from the south. In a file of 180 rows stored north first, lattice row 0
    // is file row 179 and lattice row 179 is file row 0.
    const std::size_t file_row =
        static_cast<std::size_t>(layout.north_first ? lattice.rows - 1 - row : row);
    top.resize(columns);
    bottom.resize(layer_count * columns);
    density.resize(layer_count * columns);
    const auto place = [&](std::vector<double>& out, std::size_t layers, const NetcdfValueCoding& coding,
                           bool in_kg) {
        for (std::size_t k = 0; k < layers; ++k) {
            for (std::size_t c = 0; c < columns; ++c) {
                // Turns the lattice's column into the file's. With 360 columns and a shift of 180,
                // column 0 comes from file column 180 and column 180 from file column 0; with no
                // shift the two are the same.
                const std::size_t fc = (c + static_cast<std::size_t>(layout.column_shift)) % columns;
                double v = decoded(stored[k * columns + fc], coding);
                // Records hold g cm-3, so 2670 kg m-3 becomes 2.67. A missing value is already NaN
                // at this point and stays NaN.
                if (in_kg) v = v / 1000.0;
                out[k * columns + c] = v;
            }
        }
    };
    // One buffer serves all three reads, so place() must copy each result out before the next read
    // overwrites it. The top of the water fills just the first `columns` values.
    stored.resize(layer_count * columns);
    {
        const std::size_t start[2] = {file_row, 0};
        const std::size_t count[2] = {1, columns};
        if (const int status = nc_get_vara_double(ncid, layout.top_water_id, start, count, stored.data());
            status != NC_NOERR) {
            return status;
        }
        place(top, 1, layout.top_water_coding, false);
    }
    // One row through all nine layers in a single read, which comes back layer by layer: the value
    // of layer k in file column fc is at k * columns + fc.
    const std::size_t start[3] = {0, file_row, 0};
    const std::size_t count[3] = {layer_count, 1, columns};
    if (const int status = nc_get_vara_double(ncid, layout.bottom_id, start, count, stored.data());
        status != NC_NOERR) {
        return status;
    }
    place(bottom, layer_count, layout.bottom_coding, false);
    if (const int status = nc_get_vara_double(ncid, layout.density_id, start, count, stored.data());
        status != NC_NOERR) {
        return status;
    }
    place(density, layer_count, layout.density_coding, layout.density_in_kg);
    return NC_NOERR;
}

// Why the values of one latitude row cannot be read, after `article`
// ("the" within a sentence, "The" starting one).
std::string row_unreadable(const char* article, double lat, int status) {
    return std::string(article) + " values of the latitude " + number(lat) + " cannot be read (libnetcdf: " +
           nc_strerror(status) + ")";
}

// Fills the records of cell `c` of the row buffers; false when one of its
// values is missing.
bool cell_records(const CellLattice& lattice, int row, std::size_t c, const std::vector<double>& top,
                  const std::vector<double>& bottom, const std::vector<double>& density, TCellBoundaries& b,
                  TCellDensities& d) {
    const std::size_t columns = static_cast<std::size_t>(lattice.columns);
    // Positions come from the lattice, not from the file's coordinate, so both records of a cell
    // carry the same numbers and a longitude beyond 180 appears as the shifted lattice has it.
    b.lon = d.lon = lattice.lon_of_column(static_cast<int>(c));
    b.lat = d.lat = lattice.lat_of_row(row);
    b.top_water = top[c];
    // Only NaN counts as missing here. An infinite value leaves the cell whole, so that
    // check_cells sees it and refuses the file instead of passing the cell over.
    bool whole = !std::isnan(b.top_water);
    for (std::size_t k = 0; k < layer_count; ++k) {
        b.bottom[k] = bottom[k * columns + c];
        d.density[k] = density[k * columns + c];
        whole = whole && !std::isnan(b.bottom[k]) && !std::isnan(d.density[k]);
    }
    return whole;
}

std::string cell_text(const TCellBoundaries& b) {
    return "the cell at lon " + number(b.lon) + ", lat " + number(b.lat);
}

// Every cell that is not missing: boundaries ordered downwards (the top of
// the water aside, as in the text files), finite, and densities that are
// plausible; and at least one cell that is not missing.
std::optional<std::string> check_cells(int ncid, const NetcdfModelLayout& layout) {
    const CellLattice& lattice = layout.lattice;
    std::vector<double> top, bottom, density, stored;
    std::size_t whole = 0;
    // Goes from the northernmost row down, the order of next(), so the cell named in a message is
    // the first bad one a run would meet. One row is held at a time, and the whole model is read
    // once.
    for (int row = lattice.rows - 1; row >= 0; --row) {
        if (const int status = read_row(ncid, layout, row, top, bottom, density, stored); status != NC_NOERR) {
            return row_unreadable("the", lattice.lat_of_row(row), status);
        }
        for (std::size_t c = 0; c < static_cast<std::size_t>(lattice.columns); ++c) {
            TCellBoundaries b;
            TCellDensities d;
            // A cell that lacks one value is passed over without further checks, as next() passes
            // it over in a run.
            if (!cell_records(lattice, row, c, top, bottom, density, b, d)) continue;
            ++whole;
            for (std::size_t k = 0; k < layer_count; ++k) {
                // Comes before the two checks below, so that an infinite value is reported as such
                // and not as a wrong order or density.
                if (!std::isfinite(b.bottom[k]) || !std::isfinite(d.density[k]) || !std::isfinite(b.top_water)) {
                    return cell_text(b) + " holds a value that is not finite";
                }
            }
            for (std::size_t k = 1; k < layer_count; ++k) {
                // Heights are positive up, so bottoms must fall or stay equal. Bottoms of -2000
                // and then -1500 m are refused; -2000 twice is a layer of no thickness and passes.
                if (b.bottom[k] > b.bottom[k - 1]) {
                    return cell_text(b) + ": the bottom of the " + std::string(layer_table[k].description) + " (" +
                           number(b.bottom[k]) + " m) lies above the bottom of the " +
                           std::string(layer_table[k - 1].description) + " (" + number(b.bottom[k - 1]) +
                           " m); the boundaries must not rise downwards";
                }
            }
            for (std::size_t k = 0; k < layer_count; ++k) {
                if (!plausible_density(d.density[k])) {
                    return cell_text(b) + ": the density " + number(d.density[k]) + " g cm-3 of the " +
                           std::string(layer_table[k].description) + " is not between " + number(lowest_density) +
                           " and " + number(highest_density) + " g cm-3 (or 0 for an absent layer)";
                }
            }
        }
    }
    // A file whose cells all lack a value would otherwise pass, since the loop above skips each of
    // them.
    if (whole == 0) return "every one of its cells lacks a value (NaN, _FillValue or missing_value)";
    return std::nullopt;
}

// The layout of an open file, or why it cannot serve.
std::optional<std::string> inspect(const ModelFile& file, NetcdfModelLayout& layout) {
    Variable lat, lon;
    std::vector<double> lats, lons;
    if (auto why = coordinate(file, {"lat", "latitude"},
                              {"degrees_north", "degree_north", "degrees_n", "degree_n", "degreesn", "degreen"},
                              "degrees_north", lat, lats)) {
        return why;
    }
    if (auto why = coordinate(file, {"lon", "longitude"},
                              {"degrees_east", "degree_east", "degrees_e", "degree_e", "degreese", "degreee"},
                              "degrees_east", lon, lons)) {
        return why;
    }
    Axis lat_axis, lon_axis;
    if (auto why = recover_axis(lats, stored_exactly(lat.type, file.coding(lat)), lat.name.c_str(), lat_axis)) {
        return why;
    }
    if (auto why = recover_axis(lons, stored_exactly(lon.type, file.coding(lon)), lon.name.c_str(), lon_axis)) {
        return why;
    }
    // read_row can shift columns round the turn but not reverse them, so longitudes must rise
    // eastwards. Latitudes may run either way, thanks to north_first.
    if (lon_axis.descending) return "the longitudes " + lon.name + " run from east to west";
    // A small slack for float32 centres rounded to the lattice.
    const double slack = 1.0e-9;
    // Latitudes are judged by the cells' outer edges, half a step beyond the centres: centres
    // -89.5 to 89.5 with step 1 reach from -90 to 90.
    const double south = lat_axis.origin - 0.5 * lat_axis.step;
    const double north =
        lat_axis.origin + lat_axis.step * static_cast<double>(lat_axis.count - 1) + 0.5 * lat_axis.step;
    if (south < -90.0 - slack || north > 90.0 + slack) {
        return "the latitudes lie outside -90 .. 90: the cells reach from " + number(south) + " to " + number(north);
    }
    const double west = lon_axis.origin;
    const double east = lon_axis.origin + lon_axis.step * static_cast<double>(lon_axis.count - 1);
    // Counts whole cells, so 360 columns of 1 degree span 360 and pass, while 361 columns that
    // repeat the first meridian at the end span 361 and are refused.
    const double span = lon_axis.step * static_cast<double>(lon_axis.count);
    if (west < -180.0 || east > 360.0 || span > 360.0 + 1.0e-6) {
        return "the longitudes lie outside -180 .. 360 or span more than one turn: the centres reach from " +
               number(west) + " to " + number(east);
    }

    // Filled before the data variables are examined; read_row and check_cells at the end rely on
    // the lattice, north_first and column_shift being final.
    CellLattice& lattice = layout.lattice;
    lattice.lon0 = lon_axis.origin;
    lattice.lat0 = lat_axis.origin;
    lattice.step_lon = lon_axis.step;
    lattice.step_lat = lat_axis.step;
    lattice.columns = lon_axis.count;
    lattice.rows = lat_axis.count;
    layout.north_first = lat_axis.descending;
    // A global model stored from 0 to 360 degrees: its cells are presented
    // from the one at or just east of -180, as a model stored from -180.
    if (lattice.global() && lattice.lon0 >= -180.0 + lattice.step_lon) {
        // The first column whose centre is at or beyond 180. Centres from 0.5 in steps of 1 give
        // ceil(179.5) = 180, the column at 180.5, which becomes -179.5. The 1e-9 keeps a quotient
        // a hair above a whole number from moving one column too far.
        const int shift = static_cast<int>(std::ceil((180.0 - lattice.lon0) / lattice.step_lon - 1.0e-9));
        if (shift > 0 && shift < lattice.columns) {
            layout.column_shift = shift;
            // The right-hand side is worked out from the old lon0, so the origin must not be
            // changed before this. read_row applies the same shift to the columns it reads.
            lattice.lon0 = lattice.lon_of_column(shift) - 360.0;
        }
    }

    const int lat_dim = lat.dims[0];
    const int lon_dim = lon.dims[0];
    Variable top, bottom, density;
    if (auto why = data_variable(file, "top_water", "the top of the water, m", {lat_dim, lon_dim}, "(lat, lon)", top)) {
        return why;
    }
    if (auto why = data_variable(file, "bottom", "the nine layers' bottoms, m", {-1, lat_dim, lon_dim},
                                 "(layer, lat, lon)", bottom)) {
        return why;
    }
    if (auto why = data_variable(file, "density", "the nine layers' densities", {-1, lat_dim, lon_dim},
                                 "(layer, lat, lon)", density)) {
        return why;
    }
    // Sharing one layer dimension means that the names checked below hold for the bottoms and the
    // densities alike.
    if (bottom.dims[0] != density.dims[0]) return "the variables bottom and density have different layer dimensions";
    if (const auto names = layer_names_of(file, bottom.dims[0])) {
        for (std::size_t k = 0; k < layer_count; ++k) {
            // Compared without regard to case or surrounding blanks. The order matters because
            // layers are told apart by index from here on: swapped names would put one layer's
            // values into another.
            if (lower_trimmed((*names)[k]) != layer_table[k].key) {
                std::string list;
                for (const LayerInfo& info : layer_table) list += (list.empty() ? "" : ", ") + std::string(info.key);
                return "its layer " + std::to_string(k + 1) + " is \"" + (*names)[k] + "\": the layers must be " +
                       list + ", in this order";
            }
        }
    }
    if (auto why = height_units(file, top)) return why;
    if (auto why = height_units(file, bottom)) return why;
    if (auto why = density_units(file, density, layout.density_in_kg)) return why;
    // The ids are used again on a later opening of the same path. They are fixed by the file's
    // definitions, so the file must keep its layout between the check and the run.
    layout.top_water_id = top.id;
    layout.bottom_id = bottom.id;
    layout.density_id = density.id;
    layout.top_water_coding = file.coding(top);
    layout.bottom_coding = file.coding(bottom);
    layout.density_coding = file.coding(density);
    // Comes last, as it needs the ids, codings, density unit and shift set above.
    return check_cells(file.id(), layout);
}

}  // namespace

// check_ is built from layout_, not from the moved-from parameter, so layout_ must stay declared
// before check_ in the class. The path is given twice because boundaries and densities come from
// one file.
NetcdfModelSource::NetcdfModelSource(NetcdfModelLayout layout)
    : layout_(std::move(layout)), check_(layout_.path, layout_.path, '.') {}

NetcdfModelSource::~NetcdfModelSource() { close(); }

std::optional<std::string> NetcdfModelSource::open() {
    // Makes a second open() start afresh: the old handle is closed, the count and the loaded row
    // are forgotten, and an earlier error and the check's state are dropped.
    close();
    next_ = 0;
    // No lattice row has the number -1, so the first next() is bound to load its row.
    row_ = -1;
    read_error_.reset();
    check_ = InputCheck(layout_.path, layout_.path, '.');
    CallLock lock;
    if (const int status = nc_open(layout_.path.c_str(), NC_NOWRITE, &ncid_); status != NC_NOERR) {
        // Set back explicitly, so that close() and next() take the source as not open whatever the
        // failed call left there.
        ncid_ = -1;
        return message::cannot_open_input(layout_.path, nc_strerror(status));
    }
    return std::nullopt;
}

PairRead NetcdfModelSource::next(TCellBoundaries& boundaries, TCellDensities& densities) {
    PairRead read;
    const CellLattice& lattice = layout_.lattice;
    const std::size_t columns = static_cast<std::size_t>(lattice.columns);
    // The count goes up before anything can fail, so a pair that is passed over is still used up
    // and the caller's loop moves on.
    const std::size_t k = next_++;
    // Rows from the north, each from the west.
    const int row = lattice.rows - 1 - static_cast<int>(k / columns);
    const std::size_t column = k % columns;
    // Counted before the cell is read, so the check learns of the pairs that are passed over as
    // well as of those it gets through parsed().
    check_.counted();
    if (row != row_) {
        std::vector<double> stored;
        // Stands when no file is open, so that next() without a successful open() ends in a read
        // error instead of a call with a bad handle.
        int status = NC_EBADID;
        if (ncid_ >= 0) {
            CallLock lock;
            status = read_row(ncid_, layout_, row, top_, bottom_, density_, stored);
        }
        if (status != NC_NOERR) {
            read_error_ =
                message::cannot_read_input(layout_.path, row_unreadable("The", lattice.lat_of_row(row), status));
            return read;
        }
        // Set only after a complete read. After a failure the old number stays, and half-filled
        // buffers are not taken for this row by the next call.
        row_ = row;
    }
    if (!cell_records(lattice, row, column, top_, bottom_, density_, boundaries, densities)) return read;
    read.parsed = true;
    // Numbered from 1, counting passed-over pairs, so the number is the cell's place in the
    // model's order.
    check_.parsed(k + 1, boundaries, densities);
    return read;
}

// Does nothing when no file is open, so it can be called repeatedly, by open() and the destructor
// as well as by the run.
void NetcdfModelSource::close() {
    if (ncid_ < 0) return;
    CallLock lock;
    nc_close(ncid_);
    ncid_ = -1;
}

SourceMade make_netcdf_model(const std::string& path) {
    SourceMade made;
    // Opened as a plain file first, so that a missing or unreadable file is reported with the
    // system's reason. A failure of nc_open after this can then be put down to the content.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        made.error = message::cannot_open_input(path, std::strerror(errno));
        return made;
    }
    NetcdfModelLayout layout;
    layout.path = path;
    {
        CallLock lock;
        int ncid = -1;
        if (const int status = nc_open(path.c_str(), NC_NOWRITE, &ncid); status != NC_NOERR) {
            made.error = refused(path, std::string("it is not a netCDF file (libnetcdf: ") + nc_strerror(status) + ")");
            return made;
        }
        // Declared after the lock, so it is destroyed first and the file is closed under the lock
        // on every way out of this block.
        const ModelFile file(ncid);
        if (const auto why = inspect(file, layout)) {
            made.error = refused(path, *why);
            return made;
        }
    }
    // The source holds no open file yet, only the layout; reading begins with its open().
    made.source = std::make_unique<NetcdfModelSource>(std::move(layout));
    return made;
}

// Places the records on the lattice in memory first, then writes the whole file in one go under
// the lock. The names, units and dimension order are those inspect asks for, so the result can be
// read back as a model source.
std::optional<std::string> write_netcdf_model(const std::string& path, const CellLattice& lattice,
                                              std::span<const TCellBoundaries> boundaries,
                                              std::span<const TCellDensities> densities, const std::string& title) {
    const std::size_t n = lattice.cell_count();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // South-up rows, columns from the west, layer-major: as the Python
    // module's crustdens.crust1() holds the model.
    std::vector<double> top(n, nan), bottom(layer_count * n, nan), density(layer_count * n, nan);
    // Records are paired by position, up to the end of the shorter span. Cells that no pair
    // reaches keep NaN, and of two pairs for one cell the later stands.
    for (std::size_t k = 0; k < boundaries.size() && k < densities.size(); ++k) {
        const TCellBoundaries& b = boundaries[k];
        const std::optional<std::size_t> index = lattice.index_of(b.lon, b.lat);
        // A pair is left out when either record lies off the lattice.
        if (!index || !lattice.index_of(densities[k].lon, densities[k].lat)) continue;
        top[*index] = b.top_water;
        for (std::size_t j = 0; j < layer_count; ++j) {
            // Layer-major: with n = 64800 cells, layer index 2 of cell 5 is at 2 * 64800 + 5 =
            // 129605.
            bottom[j * n + *index] = b.bottom[j];
            density[j * n + *index] = densities[k].density[j];
        }
    }
    std::vector<double> lats(static_cast<std::size_t>(lattice.rows)), lons(static_cast<std::size_t>(lattice.columns));
    for (int r = 0; r < lattice.rows; ++r) lats[static_cast<std::size_t>(r)] = lattice.lat_of_row(r);
    for (int c = 0; c < lattice.columns; ++c) lons[static_cast<std::size_t>(c)] = lattice.lon_of_column(c);

    CallLock lock;
    int ncid = -1;
    int status = nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &ncid);
    if (status != NC_NOERR) return message::cannot_write("model file", path) + ": " + nc_strerror(status);
    // Keeps the first failure. Later calls still run, but their results no longer change status,
    // so the code below needs no early returns and always reaches nc_close.
    const auto check = [&status](int result) {
        if (status == NC_NOERR) status = result;
    };
    const auto text = [&](int varid, const char* name, const std::string& value) {
        check(nc_put_att_text(ncid, varid, name, value.size(), value.c_str()));
    };
    int layer_dim = -1, lat_dim = -1, lon_dim = -1;
    check(nc_def_dim(ncid, "layer", layer_count, &layer_dim));
    check(nc_def_dim(ncid, "lat", lats.size(), &lat_dim));
    check(nc_def_dim(ncid, "lon", lons.size(), &lon_dim));
    int layer_id = -1, lat_id = -1, lon_id = -1, top_id = -1, bottom_id = -1, density_id = -1;
    // Named like its dimension, which is how layer_names_of finds it when the file is read back.
    check(nc_def_var(ncid, "layer", NC_STRING, 1, &layer_dim, &layer_id));
    text(layer_id, "long_name", "layer of the model column, from the top down");
    check(nc_def_var(ncid, "lat", NC_DOUBLE, 1, &lat_dim, &lat_id));
    text(lat_id, "units", "degrees_north");
    text(lat_id, "standard_name", "latitude");
    text(lat_id, "long_name", "latitude of the cell centre");
    check(nc_def_var(ncid, "lon", NC_DOUBLE, 1, &lon_dim, &lon_id));
    text(lon_id, "units", "degrees_east");
    text(lon_id, "standard_name", "longitude");
    text(lon_id, "long_name", "longitude of the cell centre");
    const int cells[2] = {lat_dim, lon_dim};
    const int layered[3] = {layer_dim, lat_dim, lon_dim};
    // A chunk spans the full width, and for layered data all nine layers, so that read_row gets a
    // row from one chunk: 180 rows make four chunks of 45. The minimum is needed because a chunk
    // may not be longer than its fixed dimension.
    const std::size_t row_chunk = static_cast<std::size_t>(std::min(lattice.rows, 45));
    const std::size_t cell_chunks[2] = {row_chunk, lons.size()};
    const std::size_t layered_chunks[3] = {layer_count, row_chunk, lons.size()};
    const auto data = [&](const char* name, int ndims, const int* dims, const std::size_t* chunks, const char* units,
                          const char* long_name, int& id) {
        check(nc_def_var(ncid, name, NC_DOUBLE, ndims, dims, &id));
        check(nc_def_var_chunking(ncid, id, NC_CHUNKED, chunks));
        // The three ones switch on the byte shuffle, switch on deflate, and choose level 1.
        check(nc_def_var_deflate(ncid, id, 1, 1, 1));
        // Set before any values are written, as netCDF-4 requires of a fill value. NaN marks the
        // cells without a record, and decoded() takes it as missing.
        check(nc_put_att_double(ncid, id, "_FillValue", NC_DOUBLE, 1, &nan));
        text(id, "units", units);
        text(id, "long_name", long_name);
    };
    data("top_water", 2, cells, cell_chunks, "m", "height of the top of the water layer, positive up", top_id);
    data("bottom", 3, layered, layered_chunks, "m", "height of the bottom of the layer, positive up", bottom_id);
    data("density", 3, layered, layered_chunks, "g cm-3", "density of the layer", density_id);
    text(NC_GLOBAL, "Conventions", "CF-1.8");
    text(NC_GLOBAL, "title", title);
    check(nc_enddef(ncid));
    std::vector<const char*> names;
    // libnetcdf wants terminated C strings, which a string_view does not promise; it holds here
    // because the keys in layer_table are whole string literals.
    for (const LayerInfo& info : layer_table) names.push_back(info.key.data());
    check(nc_put_var_string(ncid, layer_id, names.data()));
    check(nc_put_var_double(ncid, lat_id, lats.data()));
    check(nc_put_var_double(ncid, lon_id, lons.data()));
    check(nc_put_var_double(ncid, top_id, top.data()));
    check(nc_put_var_double(ncid, bottom_id, bottom.data()));
    check(nc_put_var_double(ncid, density_id, density.data()));
    const int closed = nc_close(ncid);
    // Closing writes out what is still buffered, so a full disk may show only here; an earlier
    // failure keeps precedence as the more telling one.
    if (status == NC_NOERR) status = closed;
    if (status != NC_NOERR) return message::cannot_write("model file", path) + ": " + nc_strerror(status);
    return std::nullopt;
}

SourceMade make_netcdf_model_source(const SourceRequest& request) { return make_netcdf_model(request.model_path); }

}  // namespace crustdens
