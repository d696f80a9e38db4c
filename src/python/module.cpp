// The compiled part of the Python module crustdens: the library's readers
// and run, with numpy arrays in and out.  The package crustdens/__init__.py
// wraps what this returns into xarray objects; nothing here knows xarray.
//
// Errors: a file that cannot be opened raises OSError (with the path and
// the system's reason, as the program's message gives them); a file that
// is read but refused raises crustdens.Error with the program's message.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <cstdint>
#include <string>

#include "common/version.hpp"
#include "geometry/cell_window.hpp"
#include "grid/blank.hpp"
#include "grid/grid_import.hpp"
#include "grid/grid_registry.hpp"
#include "python/run_binding.hpp"

namespace py = pybind11;

namespace crustdens {
namespace {

// Raises OSError(errno, message, path) for a file the load could not open,
// with the errno that opening it gives now (the message already names the
// file and the system's reason).
[[noreturn]] void raise_os_error(const std::string& message, const std::string& path) {
    errno = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) std::fclose(f);
    const int error = errno != 0 ? errno : EIO;
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error, message, path).ptr());
    throw py::error_already_set();
}

// A grid file read into numpy arrays as the file stores it: the node
// values (rows from south to north, columns from west to east, blanks as
// NaN), the node coordinates, and what the load found out.
py::dict read_relief(const std::string& path, const std::string& variable) {
    TGridImport grid;
    LoadOptions options;
    options.variable = variable;
    options.present_global = false;  // the nodes as the file stores them
    options.node_statistics = false;
    options.load_threads = 0;  // the rows converted on every core, as a run loads
    GridLoad load;
    {
        py::gil_scoped_release unlocked;
        load = grid.load(path, options);
    }
    if (!load.ok()) {
        std::string text;
        for (const std::string& notice : load.notices) text += (text.empty() ? "" : "\n") + notice;
        if (text.empty()) text = load.reason;
        if (load.format == GridFormat::none && text.rfind(grid_message::opening, 0) == 0) raise_os_error(text, path);
        throw RefusedInput(text);
    }
    if (!grid.in_memory) {
        throw RefusedInput("The relief grid \"" + path +
                           "\" does not fit into the available memory: open_relief reads every node into an array");
    }
    const auto nx = static_cast<py::ssize_t>(grid.nx);
    const auto ny = static_cast<py::ssize_t>(grid.ny);
    // Column after column (Fortran order), as the store holds the nodes: a
    // run over this array reads its columns where they are.
    py::array_t<float, py::array::f_style> values({ny, nx});
    {
        float* out = values.mutable_data();
        py::gil_scoped_release unlocked;
        for (py::ssize_t c = 0; c < nx; ++c) {
            const float* column = grid.values[c];
            float* to = out + c * ny;
            for (py::ssize_t r = 0; r < ny; ++r) {
                const float v = column[r];
                to[r] = is_blank(v) ? std::numeric_limits<float>::quiet_NaN() : v;
            }
        }
    }
    py::array_t<double> lon(nx), lat(ny);
    auto lon_out = lon.mutable_unchecked<1>();
    auto lat_out = lat.mutable_unchecked<1>();
    for (py::ssize_t c = 0; c < nx; ++c) lon_out(c) = node_position(grid.xmin, grid.dx, c);
    for (py::ssize_t r = 0; r < ny; ++r) lat_out(r) = node_position(grid.ymin, grid.dy, r);

    py::dict facts;
    for (const GridFact& fact : grid.facts) facts[py::str(fact.label)] = fact.value;
    py::dict result;
    result["values"] = values;
    result["lon"] = lon;
    result["lat"] = lat;
    result["registration"] = grid.pixel_registered ? "pixel" : "gridline";
    result["format"] = std::string(format_name(grid.format_kind));
    result["spacing"] = py::make_tuple(grid.dx, grid.dy);
    // The origin and spacing as the reader found them, which the node
    // coordinates (node_position) need not give back bit for bit.
    result["geometry"] = py::make_tuple(grid.xmin, grid.dx, grid.ymin, grid.dy);
    result["facts"] = facts;
    return result;
}

}  // namespace
}  // namespace crustdens

PYBIND11_MODULE(_crustdens, m) {
    using namespace crustdens;
    m.doc() = "The compiled part of crustdens (use the package crustdens).";
    m.attr("__version__") = std::string(crustdens::version);
    py::register_exception<RefusedInput>(m, "Error", PyExc_Exception);
    bind_run(m);
    m.def("read_relief", &read_relief, py::arg("path"), py::arg("variable") = std::string(),
          "Reads a relief grid file into numpy arrays (see crustdens.open_relief).");
}
