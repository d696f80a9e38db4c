// crustdens: the command-line twin of the window.  It runs the same
// calculation from options instead of controls, prints the window's messages
// on standard error and the two results on standard output.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/names.hpp"
#include "app/number_format.hpp"
#include "app/run.hpp"
#include "cli/layers.hpp"
#include "grid/grid_info.hpp"

namespace {

using namespace crustdens;

class StderrMessages : public MessageSink {
public:
    void show(std::string_view text) override {
        std::cerr << text << '\n';
        std::cerr.flush();
    }
    [[noreturn]] void terminate_program() override {
        std::cerr.flush();
        std::exit(3);
    }
};

// A one-line progress bar on standard error, drawn only on a terminal.
class TerminalProgress : public RunProgress {
public:
    void grid_loading(const std::string& path) override {
        std::fprintf(stderr, "Loading relief grid %s ...\n", path.c_str());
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

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "crustdens: volume-weighted densities of the CRUST1 crust model.\n"
        "For every 1x1 degree cell it computes the volumes of the selected layers on a sphere of\n"
        "radius 6371001 m and from them the cell's volume-weighted density, either of the\n"
        "topographic masses above sea level (--density topo) or of the whole selected column\n"
        "(--density crust).  The top of the column comes from a relief grid (--upper-boundary grid)\n"
        "or from the model's bottom of water (--upper-boundary bottom-water).\n"
        "Messages go to standard error; any early stop exits with a non-zero status.",
        "crustdens"};
    app.require_subcommand(0, 1);

    RunSettings settings;
    std::string density;
    std::string upper;
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    std::string separator;
    unsigned threads = 0;
    bool plain_evaluation = false;
    bool legacy_window = false;

    app.add_option("--boundaries", settings.boundary_path,
                   "Boundary file: per line lon, lat and ten boundary heights in metres (top of water, bottom of "
                   "water, ice, up_sed, mid_sed, low_sed, up_crust, mid_crust, Moho, bottom under the Moho)")
        ->check(CLI::ExistingFile);
    app.add_option("--densities", settings.density_path,
                   "Density file: per line lon, lat and the nine layer densities, in the same cell order")
        ->check(CLI::ExistingFile);
    app.add_option("--output", settings.output_path,
                   "Output data file (lon, lat, bot_water, density).  Default: the boundary file with its "
                   "extension replaced by _topo_out.dat or _crust_out.dat");
    app.add_option("--volume-output", settings.volume_path,
                   "Output volume data file, crust density only (nine volumes and nine areas per cell).  Default: "
                   "crust1_volume_area.dat in the density file's folder");
    app.add_option("--density", density, "Density type: topo (masses above sea level) or crust (selected column)")
        ->check(CLI::IsMember({"topo", "crust"}));
    app.add_option("--upper-boundary", upper,
                   "Top of the column: grid (the relief grid of --grid) or bottom-water (the model's own)")
        ->check(CLI::IsMember({"grid", "bottom-water"}));
    app.add_option("--grid", settings.grid_path,
                   "Relief grid file (Surfer 7, Surfer 6, Geosoft 2-byte binary, Surfer ASCII or ESRI ASCII; the "
                   "format is recognised by content); required with --upper-boundary grid");
    app.add_option("--include", include,
                   "Comma list of layers to include in addition to the defaults: water, ice, up_sed, mid_sed, "
                   "low_sed, up_crust, mid_crust, low_crust, under_moho (default: all but water and ice)")
        ->delimiter(',')
        ->check(CLI::IsMember(layer_names()));
    app.add_option("--exclude", exclude, "Comma list of layers to leave out (same names as --include)")
        ->delimiter(',')
        ->check(CLI::IsMember(layer_names()));
    app.add_option("--decimal-separator", separator,
                   "Decimal separator of the numbers in the input files (default: the environment locale's)")
        ->check([](const std::string& s) { return s.size() == 1 ? std::string() : "one character expected"; });
    app.add_option("--threads", threads, "Threads for the grid load and the cells (default 0: all cores)");
    app.add_flag("--plain-evaluation", plain_evaluation,
                 "Evaluate the relief-grid volumes in the slow, literal reference way (for checks: the results "
                 "are the same bits as the default fast evaluation's, at many times the run time)");
    app.add_flag("--legacy-window", legacy_window,
                 "Use the relief-grid window of a cell of earlier versions, to reproduce their results: the relief "
                 "volume and the land test leave out the strip of one grid spacing along each cell's east and north "
                 "edges (at 1 arc minute 59 x 59 instead of 60 x 60 squares), and cells that the grid does not cover "
                 "are evaluated with the nodes the grid has for them (none for a cell outside it) instead of being "
                 "passed over");

    std::string grid_file;
    CLI::App* grid_info = app.add_subcommand("grid-info", "Load a relief grid and print its format, geometry and "
                                                           "statistics");
    grid_info->add_option("FILE", grid_file, "Grid file")->required();

    CLI11_PARSE(app, argc, argv);

    StderrMessages messages;
    if (grid_info->parsed()) return run_grid_info(grid_file, std::cout, messages);

    if (settings.boundary_path.empty() || settings.density_path.empty() || density.empty() || upper.empty()) {
        std::cerr << "--boundaries, --densities, --density and --upper-boundary are required\n"
                     "Run with --help for more information.\n";
        return 2;
    }
    settings.density_type = density == "topo" ? DensityType::topo : DensityType::crust;
    settings.upper_boundary = upper == "grid" ? UpperBoundary::relief_grid : UpperBoundary::bottom_water;
    apply_layers(settings.layers, include, exclude);
    if (settings.output_path.empty()) settings.output_path = output_data_name(settings.boundary_path, settings.density_type);
    if (settings.volume_path.empty()) settings.volume_path = command_line_volume_name(settings.density_path);

    RunOptions options;
    options.decimal_separator = separator.empty() ? environment_decimal_separator() : separator[0];
    options.threads = threads;
    options.plain_evaluation = plain_evaluation;
    options.legacy_window = legacy_window;
    TerminalProgress progress;
    if (isatty(STDERR_FILENO)) options.progress = &progress;

    double earth_radius = 0;
    const RunResult result = run_calculation(settings, earth_radius, messages, options);
    if (!result.completed) return 1;

    auto show = [](const std::optional<double>& value) {
        return value ? format_general(*value, '.') : std::string(message::no_cell_written);
    };
    std::cout << "Volume weighted density [g.cm-3]: " << show(result.weighted_density) << '\n';
    if (settings.density_type == DensityType::topo) {
        std::cout << "Average (no weighted) density [g.cm-3]: " << show(result.average_density) << '\n';
    }
    std::cout << "Line pairs read: " << result.pairs_read << ", cells written: " << result.cells_written
              << ", pairs passed over: " << result.pairs_skipped << '\n';
    if (settings.upper_boundary == UpperBoundary::relief_grid && !legacy_window)
        std::cout << "cells not covered by the grid: " << result.cells_not_covered << '\n';
    return 0;
}
