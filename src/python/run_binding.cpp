// crustdens.run for Python: the library's run over a model source, its
// written cells kept in float64 arrays on the model's lattice.
#include "python/run_binding.hpp"

#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cell_sink.hpp"
#include "app/crust1_model.hpp"
#include "app/layer_table.hpp"
#include "app/model_source.hpp"
#include "app/region.hpp"
#include "app/result_grid.hpp"
#include "app/run.hpp"
#include "cli/layers.hpp"
#include "common/message_sink.hpp"
#include "common/messages.hpp"
#include "geometry/cell_lattice.hpp"
#include "geometry/cell_window.hpp"
#include "grid/blank.hpp"
#include "grid/node_array.hpp"
#include "grid/raster_source.hpp"
#include "grid/reader_support.hpp"

namespace py = pybind11;

namespace crustdens {
namespace {

// Every written cell's values on the lattice, in float64, NaN where no cell
// was written; the fields in the order of the result grids.
class ArraySink : public CellSink {
public:
    explicit ArraySink(bool with_layers) : fields_(with_layers ? 2 + 3 * layer_count : 3) {}

    // The result grids' field (ResultGrid) held at `position`.
    std::size_t field_at(std::size_t position) const {
        return fields_ > 3 || position < 2 ? position : ResultGrid::mass_field;
    }

    // The run's lattice: the model's, or the sub-lattice of its region.
    void begin(const RunDescription& description) override {
        lattice_ = description.lattice;
        values_.assign(fields_ * lattice_.cell_count(), std::numeric_limits<double>::quiet_NaN());
    }
    void cell(const CellValues& v) override {
        const std::optional<std::size_t> index = lattice_.index_of(v.lon, v.lat);
        if (!index) {
            ++off_lattice_;
            return;
        }
        const std::size_t n = lattice_.cell_count();
        values_[0 * n + *index] = v.density;
        values_[1 * n + *index] = v.bot_water;
        if (fields_ > 3) {
            for (std::size_t k = 0; k < layer_count; ++k) {
                values_[ResultGrid::volume_field(k) * n + *index] = v.volumes[k];
                values_[ResultGrid::area_field(k) * n + *index] = v.areas[k];
                values_[ResultGrid::layer_mass_field(k) * n + *index] = ResultGrid::mass_of(v.volumes[k], v.densities[k]);
            }
        } else {
            values_[2 * n + *index] = ResultGrid::mass_of(v.volume, v.density);
        }
    }
    SinkStatus end(const RunOutcome&) override { return SinkStatus::success(); }
    void abandon() override {}

    std::size_t fields() const { return fields_; }
    const std::vector<double>& values() const { return values_; }
    std::uint64_t off_lattice() const { return off_lattice_; }
    const CellLattice& lattice() const { return lattice_; }

private:
    CellLattice lattice_;
    std::size_t fields_;
    std::vector<double> values_;
    std::uint64_t off_lattice_ = 0;
};

// The run's messages: kept in order; the closing message is not an error.
class KeptMessages : public MessageSink {
public:
    void show(std::string_view text) override { texts.emplace_back(text); }
    [[noreturn]] void terminate_program() override { throw RefusedInput(joined()); }
    std::string joined() const {
        std::string all;
        for (const std::string& t : texts) {
            if (t == message::calculated) continue;
            all += (all.empty() ? "" : "\n") + t;
        }
        return all;
    }
    std::vector<std::string> texts;
};

// The Python progress callback, called with the fraction done (the load as
// the first tenth, the cells as the rest) at most every 0.1 s, with the GIL;
// False or an exception cancels the run; so does Ctrl-C (a pending signal).
class PythonProgress : public RunProgress {
public:
    explicit PythonProgress(py::object callback) : callback_(std::move(callback)) {}
    bool grid_load(double fraction) override { return report(0.1 * fraction, false); }
    bool wants_line_total() const override { return true; }
    bool cells(std::uint64_t done, std::uint64_t total) override {
        const double f = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
        return report(0.1 + 0.9 * std::min(1.0, f), done >= total && total > 0);
    }
    std::exception_ptr failure;

private:
    bool report(double fraction, bool last) {
        if (failure) return false;
        const auto now = std::chrono::steady_clock::now();
        if (!last && now < next_) return true;
        next_ = now + std::chrono::milliseconds(100);
        py::gil_scoped_acquire locked;
        try {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (callback_.is_none()) return true;
            const py::object answer = callback_(fraction);
            return answer.is_none() || answer.cast<bool>();
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
    }
    py::object callback_;
    std::chrono::steady_clock::time_point next_{};
};

// Where the module finds the built-in model: the folder named by
// CRUSTDENS_DATA; PREFIX/share/crustdens for a module installed as
// PREFIX/lib/python3/dist-packages/crustdens/_crustdens*.so (the layout of
// `cmake --install` and of the Debian package); the source tree's data
// folder for a module inside the build folder.
std::filesystem::path module_file() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&module_file), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code error;
    const std::filesystem::path file = std::filesystem::weakly_canonical(info.dli_fname, error);
    return error ? std::filesystem::path() : file;
}

std::string builtin_model_folder() {
    namespace fs = std::filesystem;
    std::vector<crust1::ModelPlace> places;
    const char* data = std::getenv("CRUSTDENS_DATA");
    places.push_back({data != nullptr ? fs::path(data) : fs::path(), "CRUSTDENS_DATA"});
    const fs::path module = module_file();
    if (!module.empty()) {
        // crustdens/ dist-packages/ python3/ lib/ PREFIX
        places.push_back({module.parent_path().parent_path().parent_path().parent_path().parent_path() / "share" /
                              "crustdens",
                          "beside the module"});
        std::error_code error;
        const fs::path build = fs::weakly_canonical(CRUSTDENS_BUILD_FOLDER, error);
        const fs::path inside = error ? fs::path() : module.lexically_relative(build);
        if (!inside.empty() && *inside.begin() != "..") places.push_back({CRUSTDENS_SOURCE_DATA, "the source tree"});
    }
    crust1::ModelSearch search = crust1::find_model(places);
    if (search.folder) return search.folder->string();
    std::string text = std::string("The built-in CRUST1.0 model (") + crust1::boundary_file_name + " and " +
                       crust1::density_file_name + ") was not found. Looked in:";
    for (const std::string& place : search.looked) text += "\n  " + place;
    throw RefusedInput(text + "\nSet CRUSTDENS_DATA to the folder that holds both files, or pass model=(boundary_file, "
                              "density_file).");
}

// A relief handed over as arrays (crustdens/__init__.py makes them from an
// xarray.DataArray or a tuple (lon, lat, values)): `values` (rows along the
// latitudes, columns along the longitudes, float32 or float64, any
// strides), the coordinates `lon` and `lat` (float64, 1-D), the
// registration ("" when not stated), the exact geometry open_relief found
// (None, or xmin, dx, ymin, dy), the heights' units and their "positive".
//
// The geometry: the stated one when the coordinates' ends are its outer
// nodes (node_position of its first and last node, as open_relief makes
// them), so that the nodes sit where the reader found them, bit for bit;
// otherwise from the coordinates as the netCDF reader takes its coordinate
// variables: the first node at the smaller end, the spacing from the ends
// (360/n or 360/(n - 1) for a global longitude axis), every step within 1 %
// of it, and without a stated registration pixels when the nodes sit half a
// spacing inside whole degrees.  Raises ValueError with the reason of the
// refusal for arrays that cannot be a relief grid.
struct ReliefArrays {
    NodeArray nodes;
    py::array values;  // kept for the run: the store may read it in place
};

ReliefArrays relief_arrays(const py::dict& given) {
    ReliefArrays out;
    NodeArray& nodes = out.nodes;
    nodes.name = given["name"].cast<std::string>();
    auto refuse = [&](const std::string& why) { return py::value_error(grid_message::refusal(nodes.name, why)); };
    out.values = given["values"].cast<py::array>();
    const py::array& values = out.values;
    using Coordinates = py::array_t<double, py::array::c_style | py::array::forcecast>;
    const Coordinates lon = given["lon"].cast<Coordinates>();
    const Coordinates lat = given["lat"].cast<Coordinates>();
    if (lon.ndim() != 1 || lat.ndim() != 1)
        throw refuse("its longitude and latitude coordinates must be 1-D (a grid on 2-D coordinates is not a regular "
                     "longitude/latitude grid)");
    if (values.ndim() != 2) throw refuse("its values must be a 2-D array, not " + std::to_string(values.ndim()) + "-D");
    const std::int64_t ny = values.shape(0), nx = values.shape(1);
    if (lon.size() != nx || lat.size() != ny)
        throw refuse("its values are " + std::to_string(ny) + " x " + std::to_string(nx) +
                     " (latitudes x longitudes), its coordinates " + std::to_string(lat.size()) + " latitudes and " +
                     std::to_string(lon.size()) + " longitudes");
    if (Status why = grid_detail::count_problem(nx, ny); !why) throw refuse(why.message());
    const py::dtype type = values.dtype();
    if (type.is(py::dtype::of<float>())) {
        nodes.type = NodeArray::Type::float32;
    } else if (type.is(py::dtype::of<double>())) {
        nodes.type = NodeArray::Type::float64;
    } else {
        throw refuse("its values are " + type.attr("str").cast<std::string>() + ", not float32 or float64");
    }
    const auto item = static_cast<std::ptrdiff_t>(values.itemsize());
    if (values.strides(0) % item != 0 || values.strides(1) % item != 0)
        throw refuse("its values' strides are not whole values");

    // The axes as the netCDF reader takes its coordinate variables.
    auto axis = [&](const Coordinates& c, std::int64_t n, bool longitude) {
        const char* what = longitude ? "longitude coordinate" : "latitude coordinate";
        const double first = c.at(0), last = c.at(n - 1);
        const std::optional<AxisNodes> a = axis_from_ends(n, first, last, longitude);
        if (!a)
            throw refuse(std::string(what) + " does not advance: its first and last values are " +
                         std::to_string(first) + " and " + std::to_string(last));
        if (longitude && a->descending) throw refuse(std::string(what) + " runs from east to west");
        AxisRegularity rule(first, last, n);
        for (std::int64_t k = 0; k < n; ++k) rule.add(c.at(k));
        if (!rule.regular())
            throw refuse(std::string(what) + " is irregular: its step after node " + std::to_string(rule.bad_step()) +
                         " differs from the mean spacing by more than 1 %");
        return *a;
    };
    AxisNodes x = axis(lon, nx, true);
    AxisNodes y = axis(lat, ny, false);
    // The geometry open_relief found, when these are still its nodes.
    if (!given["geometry"].is_none()) {
        const auto [xmin, dx, ymin, dy] = given["geometry"].cast<std::tuple<double, double, double, double>>();
        const double west = x.first, east = x.descending ? lon.at(0) : lon.at(nx - 1);
        const double south = y.first, north = y.descending ? lat.at(0) : lat.at(ny - 1);
        if (node_position(xmin, dx, 0) == west && node_position(xmin, dx, nx - 1) == east &&
            node_position(ymin, dy, 0) == south && node_position(ymin, dy, ny - 1) == north) {
            x.first = xmin;
            x.spacing = dx;
            y.first = ymin;
            y.spacing = dy;
        }
    }
    RasterDescription d;
    d.nx = nx;
    d.ny = ny;
    d.x0 = x.first;
    d.dx = x.spacing;
    d.y0 = y.first;
    d.dy = y.spacing;
    const std::string registration = given["registration"].cast<std::string>();
    if (registration == "pixel") {
        d.registration = Registration::pixel;
    } else if (registration == "gridline") {
        d.registration = Registration::gridline;
    } else if (registration.empty()) {
        d.registration = registration_from_bounds(x, nx, y, ny);
    } else {
        throw py::value_error("registration must be \"gridline\" or \"pixel\", not \"" + registration + "\"");
    }
    if (Status why = finish_geographic(d); !why) throw refuse(why.message());
    const Result<double> factor =
        height_unit_factor(given["units"].cast<std::string>(), given["positive"].cast<std::string>());
    if (!factor.ok()) throw refuse(factor.error());

    nodes.nx = nx;
    nodes.ny = ny;
    nodes.xmin = d.x0;
    nodes.dx = d.dx;
    nodes.ymin = d.y0;
    nodes.dy = d.dy;
    nodes.pixel_registered = d.registration == Registration::pixel;
    nodes.metres_per_unit = factor.value();
    nodes.row_step = values.strides(0) / item;
    nodes.column_step = values.strides(1) / item;
    const auto* base = static_cast<const unsigned char*>(values.data());
    // Row 0 of the store is the southernmost.
    if (y.descending) {
        base += (ny - 1) * values.strides(0);
        nodes.row_step = -nodes.row_step;
    }
    nodes.data = base;

    // A relief without one height is no relief.
    bool any_height = false;
    {
        py::gil_scoped_release unlocked;
        for (std::int64_t c = 0; c < nx && !any_height; ++c) {
            for (std::int64_t r = 0; r < ny; ++r) {
                const std::ptrdiff_t at = r * nodes.row_step + c * nodes.column_step;
                const float v = nodes.type == NodeArray::Type::float32
                                    ? static_cast<const float*>(nodes.data)[at]
                                    : static_cast<float>(static_cast<const double*>(nodes.data)[at]);
                if (!is_blank(v)) {
                    any_height = true;
                    break;
                }
            }
        }
    }
    if (!any_height) throw refuse("it holds no height: every node is NaN or blank");
    return out;
}

py::dict run(const std::string& density, const py::object& relief, const py::object& model,
             const std::vector<std::string>& include, const std::vector<std::string>& exclude, bool legacy,
             unsigned threads, std::optional<std::uint64_t> memory_limit, py::object progress,
             const std::string& region) {
    RunSettings settings;
    if (density == "topo") {
        settings.density_type = DensityType::topo;
    } else if (density == "crust") {
        settings.density_type = DensityType::crust;
    } else {
        throw py::value_error("density must be \"topo\" or \"crust\", not \"" + density + "\"");
    }
    std::optional<ReliefArrays> relief_arrays_given;
    if (py::isinstance<py::dict>(relief)) {
        relief_arrays_given = relief_arrays(relief.cast<py::dict>());
        settings.upper_boundary = UpperBoundary::relief_grid;
        settings.grid_path = relief_arrays_given->nodes.name;
    } else {
        const std::string relief_path = relief.cast<std::string>();
        settings.upper_boundary = relief_path.empty() ? UpperBoundary::bottom_water : UpperBoundary::relief_grid;
        settings.grid_path = relief_path;
    }
    for (const std::vector<std::string>* names : {&include, &exclude}) {
        for (const std::string& name : *names) {
            const auto& known = layer_names();
            if (std::find(known.begin(), known.end(), name) == known.end())
                throw py::value_error("unknown layer \"" + name + "\": the layers are " + layer_name_list());
        }
    }
    apply_layers(settings.layers, include, exclude);

    SourceRequest request;
    std::string kind = "crust1";
    // A model handed over as arrays (crustdens/__init__.py makes them from
    // an xarray.Dataset): the records live here until the run has ended.
    std::vector<TCellBoundaries> boundary_records;
    std::vector<TCellDensities> density_records;
    if (model.is_none()) {
        request.model_folder = builtin_model_folder();
    } else if (py::isinstance<py::dict>(model)) {
        const py::dict arrays = model.cast<py::dict>();
        CellLattice lattice;
        lattice.lon0 = arrays["lon0"].cast<double>();
        lattice.lat0 = arrays["lat0"].cast<double>();
        lattice.step_lon = arrays["step_lon"].cast<double>();
        lattice.step_lat = arrays["step_lat"].cast<double>();
        lattice.columns = arrays["columns"].cast<int>();
        lattice.rows = arrays["rows"].cast<int>();
        using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
        const Array top = arrays["top_water"].cast<Array>();
        const Array bottom = arrays["bottom"].cast<Array>();
        const Array densities = arrays["density"].cast<Array>();
        const std::size_t n = lattice.cell_count();
        if (static_cast<std::size_t>(top.size()) != n || static_cast<std::size_t>(bottom.size()) != layer_count * n ||
            static_cast<std::size_t>(densities.size()) != layer_count * n)
            throw py::value_error("the model's arrays do not match its lattice");
        boundary_records.resize(n);
        density_records.resize(n);
        // Rows from the north, as the model files list them.
        std::size_t k = 0;
        for (int r = lattice.rows - 1; r >= 0; --r) {
            for (int c = 0; c < lattice.columns; ++c, ++k) {
                const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(lattice.columns) +
                                      static_cast<std::size_t>(c);
                TCellBoundaries& b = boundary_records[k];
                TCellDensities& d = density_records[k];
                b.lon = d.lon = lattice.lon_of_column(c);
                b.lat = d.lat = lattice.lat_of_row(r);
                b.top_water = top.data()[i];
                for (std::size_t j = 0; j < layer_count; ++j) {
                    b.bottom[j] = bottom.data()[j * n + i];
                    d.density[j] = densities.data()[j * n + i];
                }
            }
        }
        kind = "arrays";
        request.boundaries = boundary_records;
        request.densities = density_records;
        request.lattice = lattice;
    } else if (py::isinstance<py::str>(model)) {
        // One netCDF model file.
        kind = "netcdf";
        request.model_path = model.cast<std::string>();
        settings.boundary_path = request.model_path;
        settings.density_path = request.model_path;
    } else {
        const auto paths = model.cast<std::pair<std::string, std::string>>();
        kind = "files";
        request.boundary_path = paths.first;
        request.density_path = paths.second;
        settings.boundary_path = paths.first;
        settings.density_path = paths.second;
    }
    SourceMade made = make_source(kind, request);
    if (!made.source) throw RefusedInput(made.error);

    RunOptions options;
    if (!region.empty()) {
        const Result<Region> parsed = parse_region(region);
        if (!parsed.ok()) throw py::value_error("region \"" + region + "\": " + parsed.error());
        options.region = parsed.value();
    }
    options.threads = threads;
    options.memory_limit = memory_limit;
    options.legacy_window = legacy;
    if (relief_arrays_given) options.relief_nodes = &relief_arrays_given->nodes;
    PythonProgress watcher(std::move(progress));
    options.progress = &watcher;

    const bool with_layers = settings.density_type == DensityType::crust;
    ArraySink sink(with_layers);
    CellSink* sinks[] = {&sink};
    KeptMessages messages;
    double earth_radius = 0.0;
    RunResult result;
    {
        py::gil_scoped_release unlocked;
        result = run_calculation(settings, *made.source, sinks, earth_radius, messages, options);
    }
    if (watcher.failure) std::rethrow_exception(watcher.failure);
    if (!result.completed && !result.no_cell_read) throw RefusedInput(messages.joined());

    const CellLattice& lattice = sink.lattice();
    const auto rows = static_cast<py::ssize_t>(lattice.rows);
    const auto columns = static_cast<py::ssize_t>(lattice.columns);
    py::dict fields;
    const std::size_t n = lattice.cell_count();
    for (std::size_t f = 0; f < sink.fields(); ++f) {
        py::array_t<double> field({rows, columns});
        std::copy_n(sink.values().data() + f * n, n, field.mutable_data());
        py::dict meta;
        meta["values"] = field;
        const std::size_t which = sink.field_at(f);
        meta["long_name"] = ResultGrid::field_description(which);
        RunDescription description;
        description.density_type = settings.density_type;
        meta["units"] = ResultGrid::field_unit(which, description);
        fields[py::str(ResultGrid::field_name(which))] = meta;
    }
    py::array_t<double> lon(columns), lat(rows);
    for (py::ssize_t c = 0; c < columns; ++c) lon.mutable_at(c) = lattice.lon_of_column(static_cast<int>(c));
    for (py::ssize_t r = 0; r < rows; ++r) lat.mutable_at(r) = lattice.lat_of_row(static_cast<int>(r));

    py::dict totals;
    totals["volume_weighted_density"] = result.weighted_density ? py::cast(*result.weighted_density) : py::none();
    totals["average_density"] = result.average_density ? py::cast(*result.average_density) : py::none();
    totals["pairs_read"] = result.pairs_read;
    totals["cells_written"] = result.cells_written;
    totals["pairs_passed_over"] = result.pairs_skipped;
    totals["cells_not_covered"] = result.cells_not_covered;
    totals["earth_radius"] = earth_radius;
    totals["total_volume_km3"] = result.total_volume_km3;
    totals["total_mass_kg"] = result.total_mass_kg;

    py::dict out;
    out["fields"] = fields;
    out["lon"] = lon;
    out["lat"] = lat;
    out["totals"] = totals;
    std::vector<std::string> notes;
    for (const std::string& t : messages.texts)
        if (t != message::calculated) notes.push_back(t);
    out["messages"] = notes;
    if (relief_arrays_given) out["relief_borrowed"] = relief_arrays_given->nodes.columns_borrowed;
    return out;
}

// The built-in CRUST1.0 model as the run reads it: the top of the water and
// the nine layers' bottoms in metres (positive up; the bottom of the layer
// under the Moho as the run takes it), the nine densities in g cm-3, on the
// model's lattice; NaN for a cell the model lacks.
py::dict builtin_model() {
    SourceRequest request;
    request.model_folder = builtin_model_folder();
    SourceMade made = make_source("crust1", request);
    if (!made.source) throw RefusedInput(made.error);
    ModelSource& source = *made.source;
    if (const auto error = source.open()) throw RefusedInput(*error);
    const CellLattice& lattice = source.lattice();
    const std::size_t n = lattice.cell_count();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    py::array_t<double> top({static_cast<py::ssize_t>(lattice.rows), static_cast<py::ssize_t>(lattice.columns)});
    const std::vector<py::ssize_t> layered{static_cast<py::ssize_t>(layer_count), lattice.rows, lattice.columns};
    py::array_t<double> bottom(layered), density(layered);
    std::fill_n(top.mutable_data(), n, nan);
    std::fill_n(bottom.mutable_data(), layer_count * n, nan);
    std::fill_n(density.mutable_data(), layer_count * n, nan);
    while (!source.at_end()) {
        TCellBoundaries b;
        TCellDensities d;
        if (!source.next(b, d).parsed) continue;
        const std::optional<std::size_t> index = lattice.index_of(b.lon, b.lat);
        if (!index) continue;
        top.mutable_data()[*index] = b.top_water;
        for (std::size_t k = 0; k < layer_count; ++k) {
            bottom.mutable_data()[k * n + *index] = b.bottom[k];
            density.mutable_data()[k * n + *index] = d.density[k];
        }
    }
    source.close();
    py::array_t<double> lon(lattice.columns), lat(lattice.rows);
    for (int c = 0; c < lattice.columns; ++c) lon.mutable_at(c) = lattice.lon_of_column(c);
    for (int r = 0; r < lattice.rows; ++r) lat.mutable_at(r) = lattice.lat_of_row(r);
    std::vector<std::string> names;
    for (const LayerInfo& info : layer_table) names.emplace_back(info.key);
    py::dict out;
    out["top_water"] = top;
    out["bottom"] = bottom;
    out["density"] = density;
    out["lon"] = lon;
    out["lat"] = lat;
    out["layer"] = names;
    return out;
}

}  // namespace

void bind_run(py::module_& m) {
    m.def("run", &run, py::arg("density"), py::arg("relief"), py::arg("model"), py::arg("include"),
          py::arg("exclude"), py::arg("legacy"), py::arg("threads"), py::arg("memory_limit"), py::arg("progress"),
          py::arg("region"),
          "The calculation (see crustdens.run).");
    m.def("builtin_model", &builtin_model, "The built-in CRUST1.0 model's records (see crustdens.crust1).");
}

}  // namespace crustdens
