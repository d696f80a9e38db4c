// crustdens: the command-line twin of the window.  It runs the same
// calculation from options instead of controls, prints the window's messages
// on standard error and the two results on standard output.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/crust1_model.hpp"
#include "app/crust1_source.hpp"
#include "app/density_unit.hpp"
#include "app/geotiff_result.hpp"
#include "app/names.hpp"
#include "app/netcdf_model_source.hpp"
#include "app/netcdf_result.hpp"
#include "app/number_format.hpp"
#include "app/region.hpp"
#include "app/run.hpp"
#include "app/text_file_source.hpp"
#include "app/text_outputs.hpp"
#include "cli/exit_status.hpp"
#include "cli/grid_info.hpp"
#include "cli/history.hpp"
#include "cli/layers.hpp"
#include "common/version.hpp"
#include "grid/grid_registry.hpp"
#include "grid/mapped_rows.hpp"
#ifdef CRUSTDENS_HAVE_MAP
#include "map/map_output.hpp"
#endif

namespace {

using namespace crustdens;

// The signal (SIGINT, SIGTERM) that asked the run to stop; 0 while none did.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop_signal(int signal_number) { stop_signal = signal_number; }

// SIGINT and SIGTERM cancel the run as the window's Cancel does: the run
// stops at its next progress report and removes its temporary files.  A
// second signal of the same kind ends the program at once (the next run
// into the same files removes the temporary files it leaves).
void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Prints the run's messages on standard error as they come, except the
// closing message, which waits until the run is known to have read cells,
// and the run's note that it read none, for which the command line prints
// its own, more precise one.
class StderrMessages : public MessageSink {
public:
    void show(std::string_view text) override {
        if (text == message::calculated) {
            closing_message_ = true;
            return;
        }
        if (text == message::no_cells_read) return;
        std::cerr << text << '\n';
        std::cerr.flush();
    }
    [[noreturn]] void terminate_program() override {
        std::cerr.flush();
        std::exit(exit_status::grid_too_big);
    }
    bool closing_message() const { return closing_message_; }
    void show_now(std::string_view text) {
        std::cerr << text << '\n';
        std::cerr.flush();
    }

private:
    bool closing_message_ = false;
};

// A one-line progress bar on standard error, drawn only on a terminal.
class TerminalProgress : public RunProgress {
public:
    void grid_loading(const std::string& path) override {
        grid_path_ = path;
        std::fprintf(stderr, "Loading relief grid %s ...", path.c_str());
        std::fflush(stderr);
        start_ = std::chrono::steady_clock::now();
    }
    // The load's share: the same line, with the percentage done.
    bool grid_load(double fraction) override {
        std::fprintf(stderr, "\rLoading relief grid %s ... %d %%", grid_path_.c_str(),
                     static_cast<int>(fraction * 100.0));
        std::fflush(stderr);
        return true;
    }
    void grid_loaded() override {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        start_ = std::chrono::steady_clock::now();
    }
    bool cells(std::uint64_t done, std::uint64_t total) override {
        using namespace std::chrono;
        const double elapsed = duration<double>(steady_clock::now() - start_).count();
        const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
        const int width = 30;
        const int filled = static_cast<int>(fraction * width);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(static_cast<std::size_t>(width), ' ');
        std::string remaining = "--";
        if (fraction > 0) remaining = std::to_string(static_cast<long long>(elapsed / fraction - elapsed)) + " s";
        std::fprintf(stderr, "\r[%s] %llu/%llu lines  elapsed %lld s  remaining %s   ", bar.c_str(),
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                     static_cast<long long>(elapsed), remaining.c_str());
        if (done >= total) std::fputc('\n', stderr);
        std::fflush(stderr);
        return true;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::string grid_path_;
};

// The run's progress as the command line follows it: drawn on a terminal
// (`shown`, when there is one), and cancelled by a stop signal.
class SignalledProgress : public RunProgress {
public:
    explicit SignalledProgress(RunProgress* shown) : shown_(shown) {}
    void grid_loading(const std::string& path) override {
        if (shown_ != nullptr) shown_->grid_loading(path);
    }
    bool grid_load(double fraction) override {
        if (shown_ != nullptr) shown_->grid_load(fraction);
        return stop_signal == 0;
    }
    void grid_loaded() override {
        if (shown_ != nullptr) shown_->grid_loaded();
    }
    bool cells(std::uint64_t done, std::uint64_t total) override {
        if (shown_ != nullptr) shown_->cells(done, total);
        return stop_signal == 0;
    }
    bool wants_line_total() const override { return shown_ != nullptr; }

private:
    RunProgress* shown_;
};

// The decimal separator of the environment's locale (LC_ALL, LC_NUMERIC,
// LANG), read without changing the process's own locale.
char environment_decimal_separator() {
    try {
        return std::use_facet<std::numpunct<char>>(std::locale("")).decimal_point();
    } catch (const std::exception&) {
        return '.';
    }
}

// The shortest text that reads back to the same double.
std::string shortest(double value) { return shortest_text(value); }

// The end of a run that went through both files: the results on standard
// output, the oddities of the input on standard error.
void print_summary(const RunResult& result, const RunSettings& settings, bool legacy_window, std::ostream& out) {
    const DensityType type = settings.density_type;
    auto show = [](const std::optional<double>& value) {
        return value ? format_general(*value, '.') : std::string(message::no_cell_written);
    };
    out << "Volume weighted density [g.cm-3]: " << show(result.weighted_density) << '\n';
    if (type == DensityType::topo) {
        out << "Average (no weighted) density [g.cm-3]: " << show(result.average_density) << '\n';
    }
    out << "Line pairs read: " << result.pairs_read << ", cells written: " << result.cells_written
        << ", pairs passed over: " << result.pairs_skipped << '\n';
    if (settings.upper_boundary == UpperBoundary::relief_grid && !legacy_window)
        out << "cells not covered by the grid: " << result.cells_not_covered << '\n';
    if (result.flat_relief) {
        out << "Warning: relief heights only from " << format_general(result.flat_relief->first, '.') << " m to "
            << format_general(result.flat_relief->second, '.') << " m (kilometres read as metres?)\n";
    }
    // What the written cells count (RunResult::total_volume_km3,
    // total_mass_kg), after the lines above.
    const char* counted = type == DensityType::crust ? "the selected layers" : "the masses above sea level";
    out << "Total volume of " << counted << " [km3]: " << format_general(result.total_volume_km3, '.') << '\n';
    out << "Total mass of " << counted << " [kg]: " << format_general(result.total_mass_kg, '.') << '\n';
}

void print_warnings(const RunResult& result, char separator, std::ostream& err) {
    bool warned = false;
    auto warn = [&](const LineTally& tally, const std::string& what) {
        if (tally.count == 0) return;
        err << "Warning: " << tally.count << ' ' << what << ", first at line " << tally.first_line << '\n';
        warned = true;
    };
    warn(result.off_lattice_cells,
         "cells are not 1-degree cells of the model's lattice (centres at whole degrees + 0.5)");
    warn(result.long_boundary_lines, "lines of the boundary file carry more than 12 numbers (the rest was ignored)");
    warn(result.long_density_lines, "lines of the density file carry more than 11 numbers (the rest was ignored)");
    if (warned) {
        err << "Warning: the numbers were read with the decimal separator \"" << separator
            << "\" (see --decimal-separator)\n";
    }
}

#ifdef CRUSTDENS_HAVE_MAP
// Qt's messages while the map is drawn: warnings and errors go to standard
// error, except the warnings of QStandardPaths about the session's runtime
// folder (XDG_RUNTIME_DIR unset or unusable, as under cron, sudo or a
// minimal login): Qt looks there for a display server when it starts, even
// on the offscreen platform, and the picture never needs it.
void qt_message(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    if (type == QtWarningMsg && text.startsWith(QStringLiteral("QStandardPaths: "))) return;
    std::cerr << text.toLocal8Bit().constData() << '\n';
}
#endif

// Whether this crustdens can draw the map (it was built with QtGui).
#ifdef CRUSTDENS_HAVE_MAP
constexpr bool map_available = true;
#else
constexpr bool map_available = false;
#endif

// The options a calculation needs, each named when missing, and the
// combinations that contradict each other.  Empty when all is well.
std::vector<std::string> usage_errors(const CLI::App& app, const std::vector<std::string>& include,
                                      const std::vector<std::string>& exclude, const std::string& upper,
                                      const std::string& separator) {
    std::vector<std::string> errors;
    if (!map_available && app.count("--map-output") > 0) {
        errors.emplace_back("--map-output is not available: this crustdens was built without Qt 6, which draws "
                            "the map");
    }
    const bool boundaries = app.count("--boundaries") > 0;
    const bool densities = app.count("--densities") > 0;
    // A model file instead of the text files or the built-in model.
    const bool model = app.count("--model") > 0;
    if (model && (boundaries || densities)) {
        errors.emplace_back("--model excludes --boundaries and --densities: the model file holds both the "
                            "boundaries and the densities");
    } else if (model && !separator.empty() && separator != ".") {
        errors.push_back("--decimal-separator " + separator +
                         " needs --boundaries and --densities: a --model file holds numbers, not text");
    } else if (boundaries && !densities) {
        errors.emplace_back("--densities is required with --boundaries");
    } else if (densities && !boundaries) {
        errors.emplace_back("--boundaries is required with --densities");
    } else if (!boundaries && !densities && !separator.empty() && separator != ".") {
        // The built-in model's numbers have a decimal point.
        errors.push_back("--decimal-separator " + separator +
                         " needs --boundaries and --densities: the built-in CRUST1.0 model is read with a point");
    }
    for (const char* name : {"--density", "--upper-boundary"}) {
        if (app.count(name) == 0) errors.emplace_back(std::string(name) + " is required");
    }
    if (upper == "grid" && app.count("--grid") == 0) {
        errors.emplace_back("--grid is required with --upper-boundary grid");
    }
    if (app.count("--volume-output") > 0 && app.count("--density") > 0 && app["--density"]->as<std::string>() == "topo") {
        errors.emplace_back("--volume-output needs --density crust: the topo density writes no volume file");
    }
    if (upper == "bottom-water" && app.count("--grid") > 0) {
        errors.emplace_back("--grid needs --upper-boundary grid: over the bottom of water no relief grid is read");
    }
    for (const std::string& name : include) {
        if (std::find(exclude.begin(), exclude.end(), name) != exclude.end()) {
            errors.push_back("--include and --exclude both name " + name);
        }
    }
    return errors;
}

// Layers asked for that the run does not count, as warnings: over a relief
// grid the relief surface replaces the model's water and ice, and the topo
// density (the masses above sea level) has no water.
std::vector<std::string> selection_warnings(const std::vector<std::string>& include, const std::string& density,
                                            const std::string& upper) {
    std::vector<std::string> warnings;
    for (const std::string& name : include) {
        if (name == layer_table[layer::water].key && upper == "grid") {
            warnings.emplace_back("Warning: --include water has no effect over a relief grid: the relief surface "
                                  "replaces the model's water");
        } else if (name == layer_table[layer::water].key && density == "topo") {
            warnings.emplace_back("Warning: --include water has no effect with --density topo: the topo density "
                                  "counts the masses above sea level");
        } else if (name == layer_table[layer::ice].key && upper == "grid") {
            warnings.emplace_back("Warning: --include ice has no effect over a relief grid: the relief surface "
                                  "replaces the model's ice");
        }
    }
    return warnings;
}

// Finds the built-in model and reads it into the run's source; sets the
// settings' input paths to the model's files.  False, after the message,
// when there is no usable model.
bool use_builtin_model(RunSettings& settings, std::unique_ptr<ModelSource>& source) {
    BuiltinModel model = load_builtin_model();
    if (model.not_found) {
        std::cerr << builtin_model_not_found() << '\n';
        for (const std::string& place : model.looked) std::cerr << "  " << place << '\n';
        std::cerr << "Set CRUSTDENS_DATA to the folder that holds both files, install crustdens (its model goes "
                     "to share/crustdens beside the bin folder), or give --boundaries and --densities.\n";
        return false;
    }
    if (!model.source) {
        std::cerr << builtin_model_unusable(model.error) << '\n';
        return false;
    }
    const std::filesystem::path& folder = model.source->folder();
    settings.boundary_path = (folder / crust1::boundary_file_name).string();
    settings.density_path = (folder / crust1::density_file_name).string();
    std::cerr << "Using the CRUST1.0 model in " << folder.string() << '\n';
    source = std::move(model.source);
    return true;
}

// What the command line asks for, as its options give it.
struct CommandLine {
    RunSettings settings;
    std::string density;
    std::string upper;
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    std::string separator;
    unsigned threads = 0;
    std::optional<std::uint64_t> memory_limit;
    bool plain_evaluation = false;
    bool legacy_window = false;
    // The result grids and the map; empty when not asked for.
    std::string netcdf_output;
    std::string geotiff_output;
    std::string map_output;
    // The result grids' density unit, as --density-unit names it.
    std::string density_unit = "g/cm3";
    // --region as given; empty for the whole model.
    std::string region;
    std::string grid_file;  // grid-info's FILE
    // The model file of --model; empty when not given.
    std::string model_path;
};

void add_run_options(CLI::App& app, CommandLine& line) {
    const auto file_name = [](const std::string& s) { return s.empty() ? std::string("a file name expected") : ""; };
    app.add_option("--boundaries", line.settings.boundary_path,
                   "Boundary file: per line lon, lat and ten boundary heights in metres (top of water, bottom of "
                   "water, ice, up_sed, mid_sed, low_sed, up_crust, mid_crust, Moho, bottom under the Moho).  "
                   "Leave out both --boundaries and --densities to use the built-in CRUST1.0 model")
        ->check(CLI::ExistingFile);
    app.add_option("--densities", line.settings.density_path,
                   "Density file: per line lon, lat and the nine layer densities, in the same cell order")
        ->check(CLI::ExistingFile);
    app.add_option("--model", line.model_path,
                   "Model file: a layered model in one CF netCDF file (lat, lon cell centres on a regular lattice "
                   "of 0.1 to 5 degrees, global or regional; top_water and bottom(layer) in metres, density(layer) "
                   "in g cm-3 or kg m-3; see docs/model_format.md; crustdens-prepare --netcdf writes CRUST1.0 so).  "
                   "Instead of the built-in model: it excludes --boundaries, --densities and --decimal-separator.  "
                   "The outputs are named as for a boundary and a density file of this name")
        ->check(CLI::ExistingFile);
    app.add_option("--output", line.settings.output_path,
                   "Output data file (lon, lat, bot_water, density).  Default: the boundary file with its "
                   "extension replaced by _topo_out.dat or _crust_out.dat; with the built-in model, as for a "
                   "boundary file crust1.bnds in the current folder: crust1_topo_out.dat or crust1_crust_out.dat")
        ->check(file_name);
    app.add_option("--volume-output", line.settings.volume_path,
                   "Output volume data file, crust density only (nine volumes and nine areas per cell).  Default: "
                   "crust1_volume_area.dat in the density file's folder (the current folder with the built-in "
                   "model)")
        ->check(file_name);
    app.add_option("--density", line.density, "Density type: topo (masses above sea level) or crust (selected column)")
        ->check(CLI::IsMember({"topo", "crust"}));
    app.add_option("--upper-boundary", line.upper,
                   "Top of the column: grid (the relief grid of --grid) or bottom-water (the model's own)")
        ->check(CLI::IsMember({"grid", "bottom-water"}));
    app.add_option("--grid", line.settings.grid_path,
                   "Relief grid file (" + grid_format_list() +
                       "; the format is recognised by content; FILE?VAR reads variable VAR of a netCDF file); required "
                       "with --upper-boundary grid. A grid whose sampled heights reach beyond -12000 .. 10000 m is "
                       "refused; one whose heights all lie within +-12 m is used with a warning (kilometres read as "
                       "metres?)");
    app.add_option("--include", line.include,
                   "Comma list of layers to include in addition to the defaults: " + layer_name_list() +
                       " (default: all but water and ice)")
        ->delimiter(',')
        ->check(CLI::IsMember(layer_names()));
    app.add_option("--exclude", line.exclude, "Comma list of layers to leave out (same names as --include)")
        ->delimiter(',')
        ->check(CLI::IsMember(layer_names()));
    app.add_option("--decimal-separator", line.separator,
                   "Decimal separator of the numbers in the input files (default: the environment locale's; "
                   "with the built-in model a point, which also applies to a text relief grid's header)")
        ->check([](const std::string& s) { return s.size() == 1 ? std::string() : "one character expected"; });
    app.add_option("--threads", line.threads,
                   "Threads for the grid load and the cells (default 0: all cores the program may run on; at most " +
                       std::to_string(max_threads) + ")")
        ->check(CLI::Range(0u, max_threads));
    app.add_option("--memory-limit", line.memory_limit,
                   "Most memory the relief grid's nodes may take, in bytes or with K, M or G (powers of 1024): "
                   "a grid that needs more is read from its file (a text grid cannot be; the program ends), in bands "
                   "of rows that stay within the limit (default: the available memory)")
        ->type_name("SIZE")
        ->transform(CLI::AsSizeValue(false).description(""))
        // Transforms run last added first: this sees the text before the
        // conversion, which would take "-1" as 2^64 - 1.
        ->transform(CLI::Validator(
            [](std::string& s) {
                return s.find('-') == std::string::npos ? std::string() : "a size cannot be negative";
            },
            ""))
        ->check(CLI::Range(std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()).description(""));
    app.add_flag("--plain-evaluation", line.plain_evaluation,
                 "Evaluate the relief-grid volumes in the slow, literal reference way (for checks: the results "
                 "are the same bits as the default fast evaluation's, at many times the run time)");
    app.add_flag("--legacy,--legacy-window", line.legacy_window,
                 "Compute the relief volumes by the rule of earlier versions, to reproduce their results bit for "
                 "bit: the relief volume and the land test leave out the strip of one grid spacing along each "
                 "cell's east and north edges (at 1 arc minute 59 x 59 instead of 60 x 60 squares) and read a "
                 "pixel-registered grid as nodes; cells that the grid does not cover are evaluated with the nodes "
                 "the grid has for them (none for a cell outside it) instead of being passed over, and a grid in "
                 "other longitudes (0 to 360) is not matched to the cells modulo 360; a triangle of the relief "
                 "crossed by the bottom level is cut where the nearest points of its edges and of the bottom's "
                 "chords say (which rounding can decide wrongly where two corners have the same height); ESRI "
                 "ASCII headers are read with single spaces between fields and xllcorner/yllcorner as the first "
                 "node");

    // The outputs made from the whole run, each written under a temporary
    // name in its folder and renamed when complete.
    app.add_option("--netcdf-output", line.netcdf_output,
                   "Also write the cells as a CF-1.7 netCDF grid on the model's lattice (CRUST1.0: 360 x 180 cells "
                   "of 1x1 degree; with --region the region's part of it): "
                   "density, bot_water and, for the crust density, the nine layer volumes, areas and masses "
                   "(vol_<layer>, area_<layer>, mass_<layer>), for the topo density the cells' masses (mass); cells "
                   "not written are NaN.  The cells must be cells of the model's lattice, each once")
        ->check(file_name);
    app.add_option("--geotiff-output", line.geotiff_output,
                   "Also write the cells as a GeoTIFF grid (geographic coordinates on the calculation's sphere, "
                   "Float32, one pixel per cell of the model's lattice (CRUST1.0: 360 x 180), one band per variable "
                   "of --netcdf-output in the same order)")
        ->check(file_name);
    app.add_option("--density-unit", line.density_unit,
                   "Unit of the density variable of the result grids (--netcdf-output, --geotiff-output): g/cm3 "
                   "(units \"g cm-3\") or kg/m3 (\"kg m-3\", the density times 1000); the data file and the "
                   "summary keep g cm-3 (default: g/cm3)")
        ->check(CLI::IsMember({"g/cm3", "kg/m3"}));
    app.add_option("--region", line.region,
                   "Only the cells whose centre lies in the region W/E/S/N (degrees, W < E, S < N, longitudes "
                   "within -180 .. 360, such as 170/190/-60/-30 across 180 degrees): a cell is in when "
                   "W <= lon < E and S <= lat < N, its longitude taken modulo 360 (a cell on the west or south edge "
                   "is in, one on the east or north edge out).  The text files hold only those cells, the totals "
                   "count only them, the result grids and the map cover the region's part of the model's lattice, "
                   "and a relief grid need only cover the region.  A region that holds no cell is refused")
        ->type_name("W/E/S/N")
        ->check([](const std::string& s) {
            const Result<Region> region = parse_region(s);
            return region.ok() ? std::string() : region.error();
        });
    app.add_option("--map-output", line.map_output,
                   std::string("Also draw the cells' densities on a world map and write it as a PNG picture "
                               "(1200 x 780, no display needed)") +
                       (map_available ? "" : "; not available in this build (no Qt 6)"))
        ->check(file_name);
}

// The settings the options describe, past the usage checks.
void apply_choices(CommandLine& line) {
    RunSettings& settings = line.settings;
    settings.density_type = line.density == "topo" ? DensityType::topo : DensityType::crust;
    settings.upper_boundary = line.upper == "grid" ? UpperBoundary::relief_grid : UpperBoundary::bottom_water;
    apply_layers(settings.layers, line.include, line.exclude);
}

// The run's source and output names.  Without input files the run reads the
// records of the built-in model, and its outputs are named as for
// crust1.bnds and crust1.rho in the current folder; `builtin` is then set.
// False, after the message, when the built-in model is not usable.
bool prepare_inputs(RunSettings& settings, std::unique_ptr<ModelSource>& source, bool& builtin) {
    builtin = settings.boundary_path.empty();
    if (builtin) {
        if (settings.output_path.empty()) settings.output_path = builtin_output_data_name(settings.density_type);
        if (settings.volume_path.empty()) settings.volume_path = builtin_volume_name();
        if (!use_builtin_model(settings, source)) return false;
    }
    if (settings.output_path.empty()) {
        settings.output_path = output_data_name(settings.boundary_path, settings.density_type);
    }
    if (settings.volume_path.empty()) settings.volume_path = command_line_volume_name(settings.density_path);
    return true;
}

// The model file of --model as the run's source, its outputs named as for
// boundary and density files of its name; the settings' input paths are
// the model file.  False, after the message, when the file is refused.
bool use_model_file(RunSettings& settings, const std::string& path, std::unique_ptr<ModelSource>& source) {
    SourceMade made = make_netcdf_model(path);
    if (!made.source) {
        std::cerr << made.error << '\n';
        return false;
    }
    settings.boundary_path = path;
    settings.density_path = path;
    if (settings.output_path.empty()) settings.output_path = output_data_name(path, settings.density_type);
    if (settings.volume_path.empty()) settings.volume_path = command_line_volume_name(path);
    const CellLattice& lattice = made.source->lattice();
    std::cerr << "Using the model in " << path << ": " << lattice.columns << " x " << lattice.rows << " cells of "
              << shortest(lattice.step_lon) << " x " << shortest(lattice.step_lat) << " degrees\n";
    source = std::move(made.source);
    return true;
}

RunOptions run_options(const CommandLine& line, bool builtin, RunProgress* progress) {
    RunOptions options;
    if (builtin) {
        options.decimal_separator = '.';
    } else {
        options.decimal_separator = line.separator.empty() ? environment_decimal_separator() : line.separator[0];
    }
    options.threads = line.threads;
    options.memory_limit = line.memory_limit;
    options.plain_evaluation = line.plain_evaluation;
    options.legacy_window = line.legacy_window;
    options.progress = progress;
    // The option's check has read the region once.
    if (!line.region.empty()) options.region = parse_region(line.region).value();
    return options;
}

// What the end of a run prints, and the exit status it gives.
int report_run(const RunResult& result, const RunSettings& settings, const RunOptions& options,
               StderrMessages& messages) {
    // Inputs that are not model files, or read with the other decimal
    // separator, as when no pair can be read at all.
    if (result.implausible_input) return exit_status::no_cells;
    if (result.no_cell_read) {
        std::cerr << "No line pair could be read: ";
        if (result.pairs_read == 0) {
            std::cerr << "the boundary file \"" << settings.boundary_path << "\" holds no line";
        } else {
            std::cerr << "all " << result.pairs_read << " line pairs were passed over (numbers read with the "
                      << "decimal separator \"" << options.decimal_separator << "\"; see --decimal-separator)";
        }
        std::cerr << '\n';
        return exit_status::no_cells;
    }
    if (!result.completed) {
        if (result.mismatch) {
            const CellMismatch& m = *result.mismatch;
            std::cerr << "line " << m.line << ": boundary file " << shortest(m.boundary_lon) << ' '
                      << shortest(m.boundary_lat) << ", density file " << shortest(m.density_lon) << ' '
                      << shortest(m.density_lat) << '\n';
        }
        return exit_status::run_stopped;
    }
    if (messages.closing_message()) messages.show_now(message::calculated);
    print_summary(result, settings, options.legacy_window, std::cout);
    print_warnings(result, options.decimal_separator, std::cerr);
    // Each failed result grid or map has had its message.
    return result.failed_outputs > 0 ? exit_status::output_failed : exit_status::done;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "crustdens: volume-weighted densities of the CRUST1 crust model.\n"
        "For every cell of the model's lattice (CRUST1.0: 360 x 180 cells of 1x1 degree) it\n"
        "computes the volumes of the selected layers on a sphere of radius 6371001 m and from\n"
        "them the cell's volume-weighted density, either of the\n"
        "topographic masses above sea level (--density topo) or of the whole selected column\n"
        "(--density crust).  The top of the column comes from a relief grid (--upper-boundary grid)\n"
        "or from the model's bottom of water (--upper-boundary bottom-water).\n"
        "Without --boundaries and --densities it runs on the CRUST1.0 model installed with it\n"
        "(crust1.bnds and crust1.rho, converted in memory exactly as crustdens-prepare converts them,\n"
        "with a 10 km layer under the Moho), taken from the first of: the folder named by the\n"
        "environment variable CRUSTDENS_DATA; share/crustdens beside the program's bin folder; for a\n"
        "program run in its build folder, the source tree's data folder.  So\n"
        "  crustdens --density crust --upper-boundary bottom-water\n"
        "is a complete command; its outputs go to the current folder.  --model FILE.nc runs on a\n"
        "layered model in one netCDF file instead (any regular lattice of 0.1 to 5 degrees).\n"
        "Every output is written under a hidden temporary name in its folder and replaces an earlier\n"
        "file only when the run has succeeded: a run that stops (an input refused, a full disk,\n"
        "Ctrl-C or SIGTERM) leaves earlier outputs as they were.\n"
        "Messages go to standard error; any early stop exits with a non-zero status.",
        "crustdens"};
    app.footer(exit_status::help_text);
    app.set_version_flag("--version", std::string("crustdens ") + crustdens::version);
    app.require_subcommand(0, 1);

    CommandLine line;
    add_run_options(app, line);
    CLI::App* grid_info = app.add_subcommand("grid-info", "Load a relief grid and print its format, geometry and "
                                                           "statistics");
    grid_info->add_option("FILE", line.grid_file, "Grid file")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help prints and ends with 0; every other parse error is a usage
        // error, printed with a pointer to --help.
        return app.exit(e) == 0 ? exit_status::done : exit_status::usage;
    }

    StderrMessages messages;
    if (grid_info->parsed()) {
        return run_grid_info(line.grid_file, std::cout, messages) == 0 ? exit_status::done : exit_status::run_stopped;
    }

    if (const auto errors = usage_errors(app, line.include, line.exclude, line.upper, line.separator);
        !errors.empty()) {
        for (const std::string& error : errors) std::cerr << error << '\n';
        std::cerr << "Run with --help for more information.\n";
        return exit_status::usage;
    }
    for (const std::string& warning : selection_warnings(line.include, line.density, line.upper)) {
        std::cerr << warning << '\n';
    }
    apply_choices(line);

    std::unique_ptr<ModelSource> source;
    bool builtin = false;
    if (!line.model_path.empty()) {
        if (!use_model_file(line.settings, line.model_path, source)) return exit_status::run_stopped;
    } else if (!prepare_inputs(line.settings, source, builtin)) {
        return exit_status::run_stopped;
    }
    TerminalProgress terminal;
    SignalledProgress progress(isatty(STDERR_FILENO) ? &terminal : nullptr);
    // A model file's numbers are no text: like the built-in model's, they
    // take no decimal separator.
    RunOptions options = run_options(line, builtin || !line.model_path.empty(), &progress);
    if (!source) {
        source = std::make_unique<TextFileSource>(line.settings.boundary_path, line.settings.density_path,
                                                  options.decimal_separator);
    }
    // The data and volume files first, then the outputs made from the
    // whole run.
    TextOutputs text_outputs(line.settings);
    std::vector<CellSink*> outputs = text_outputs.sinks();
    std::optional<NetcdfResultSink> netcdf;
    const DensityUnit unit = density_unit_named(line.density_unit).value_or(DensityUnit::g_cm3);
    if (!line.netcdf_output.empty()) outputs.push_back(&netcdf.emplace(line.netcdf_output, unit));
    std::optional<GeotiffResultSink> geotiff;
    if (!line.geotiff_output.empty()) outputs.push_back(&geotiff.emplace(line.geotiff_output, unit));
#ifdef CRUSTDENS_HAVE_MAP
    // Drawing text needs an application object, made on this thread before
    // the run (on Qt's offscreen platform: no display is needed).
    std::optional<map::MapApplication> map_application;
    std::optional<map::MapPngSink> map;
    if (!line.map_output.empty()) {
        qInstallMessageHandler(qt_message);
        map_application.emplace();
        outputs.push_back(&map.emplace(line.map_output));
    }
#endif
    options.history = run_history(std::chrono::system_clock::now(), argc, argv);

    double earth_radius = 0;
    catch_stop_signals();
    // Bands of a grid file whose rows are its nodes point into a mapping of
    // the file; a file shortened under the run then ends it with a message
    // (grid/mapped_rows.hpp).
    grid_io::enable_mapped_grid_reads();
    RunResult result;
    try {
        result = run_calculation(line.settings, *source, outputs, earth_radius, messages, options);
    } catch (const std::bad_alloc&) {
        // Memory the run could not have outside a cell's evaluation (which
        // reports its own): the outputs' temporary files are gone with the
        // run, and the earlier files stay as they were.
        std::cerr << "Not enough memory for the run (fewer --threads, or a --memory-limit that leaves more room, "
                     "may help); no output was written\n";
        return exit_status::run_stopped;
    }
    // A signal after the run's last progress report came too late to stop
    // it: the outputs are complete, and the run reports as usual.
    if (!result.completed && stop_signal != 0) return exit_status::signalled(stop_signal);
    return report_run(result, line.settings, options, messages);
}
