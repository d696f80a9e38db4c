// The calculation run: validates the settings, loads the relief grid when it
// is the upper boundary, hands every written cell to the outputs it is given
// (the data file, the volume file, and any others) while it reads the cells
// from its model source (model_source.hpp), and returns the two summary
// densities.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "app/number_format.hpp"
#include "app/region.hpp"
#include "app/settings.hpp"
#include "app/text_file_source.hpp"
#include "common/message_sink.hpp"
#include "common/messages.hpp"

namespace crustdens {

class CellSink;
class ModelSource;
struct NodeArray;

// Observer of a run's progress; it may cancel the run.  All calls come from
// the thread that runs the calculation.
class RunProgress {
public:
    virtual ~RunProgress() = default;
    // The relief grid is about to be loaded from `path`.
    virtual void grid_loading(const std::string& path) { (void)path; }
    // The fraction (0 to 1) of the relief grid's load done, from time to
    // time while its nodes are read.  Return false to cancel the run.
    virtual bool grid_load(double fraction) {
        (void)fraction;
        return true;
    }
    // The relief grid's load has ended, whatever its outcome.
    virtual void grid_loaded() {}
    // Whether cells() is to be given the boundary file's line count, which
    // costs a reading of the file of its own (0 is given otherwise, and for
    // a file that can be read only once, such as a pipe).
    virtual bool wants_line_total() const { return true; }
    // `pairs_done` line pairs of `lines_total` boundary lines are done.
    // Return false to cancel the run.
    virtual bool cells(std::uint64_t pairs_done, std::uint64_t lines_total) {
        (void)pairs_done;
        (void)lines_total;
        return true;
    }
};

// How many line pairs showed one kind of oddity, and the line number of the
// first of them (the pair's line number in both files, counted from 1).
struct LineTally {
    std::uint64_t count = 0;
    std::uint64_t first_line = 0;

    void add(std::uint64_t line) {
        if (count++ == 0) first_line = line;
    }
};

// The pair that stopped a run with "Different longitude or latitude".
struct CellMismatch {
    std::uint64_t line = 0;  // line number in both files, from 1
    double boundary_lon = 0;
    double boundary_lat = 0;
    double density_lon = 0;
    double density_lat = 0;
};

struct RunResult {
    // True when the run reached the end of the boundary file and its text
    // files replaced the earlier ones.  False after any early stop, and for
    // a run that read no cell: no output was changed.
    bool completed = false;
    // The run went through its input without one line pair that could be
    // read as a cell (cells_read == 0; message::no_cells_read).
    bool no_cell_read = false;
    // sum_mass / sum_volume; empty when no cell was written.
    std::optional<double> weighted_density;
    // Topo density only: sum_density / density_count; empty when the run is
    // a crust density run or nothing was counted.
    std::optional<double> average_density;
    std::uint64_t pairs_read = 0;     // line pairs read from the two files
    std::uint64_t cells_written = 0;  // data lines written
    std::uint64_t pairs_skipped = 0;  // pairs that did not parse
    std::uint64_t cells_read = 0;     // pairs that parsed and name one cell

    // Of the pairs that parsed into a cell: cells whose centre is not on the
    // model's 1-degree lattice (whole degrees + 0.5, latitude within
    // +-89.5, longitude from -179.5 to 359.5), and lines that carry more
    // numbers than their record takes (the rest is ignored).  Either is
    // the mark of a file read with the wrong decimal separator (a decimal
    // comma read as a separator splits every number in two) or of a file
    // that is no model file.
    LineTally off_lattice_cells;
    LineTally long_boundary_lines;  // more than 12 numbers
    LineTally long_density_lines;   // more than 11 numbers

    // The range of the relief grid's sampled heights when they all lie
    // within +-12 m (GridLoad::flat_relief): kilometres read as metres?  The
    // run goes on; the warning was shown when the grid loaded.
    std::optional<std::pair<double, double>> flat_relief;

    // Relief-grid runs with the whole-cell window: pairs whose cell the grid
    // does not cover (not written, not in the sums).
    std::uint64_t cells_not_covered = 0;

    // Set when the run stopped because its inputs are not what a boundary
    // and a density file hold (InputCheck: densities not in g cm-3,
    // boundaries not ordered downwards, the files swapped, the other
    // decimal separator); the message says which.
    bool implausible_input = false;

    // Set when the run stopped at a pair whose records name different cells.
    std::optional<CellMismatch> mismatch;

    // Outputs of RunOptions::outputs whose end failed (each with its
    // message); the run still completes.
    unsigned failed_outputs = 0;

    // A relief grid read from its file: bands of whole rows read for runs
    // of cells that share them, and the most bytes such bands held at once
    // (both 0 when every cell read its own window).
    std::uint64_t row_bands_read = 0;
    std::uint64_t row_band_peak_bytes = 0;

    // With RunOptions::region: the cells read (counted in cells_read) whose
    // centre lies outside the region; they are neither evaluated nor
    // written.
    std::uint64_t cells_outside_region = 0;
    // What the written cells count, summed in the order they are written
    // (the input's): for the crust density the volume of the selected
    // layers, for the topo density the volume of the masses above sea
    // level, in km3 (the sum of the cells' volumes in m3, / 1e9), and their
    // mass in kg (the sum of each cell's ResultGrid::mass_of(volume in m3,
    // density in g cm-3) = volume * (density * 1000.0)).  0 when no cell was
    // written; set when the run completed.
    double total_volume_km3 = 0;
    double total_mass_kg = 0;
};

// More workers than this are never started, whatever RunOptions::threads
// asks; a thread beyond the cores only costs memory.
inline constexpr unsigned max_threads = 256;

struct RunOptions {
    // The decimal separator of numbers in the input files (the locale's),
    // and of a text relief grid's header.  A run given its source takes
    // the separator of the files from the source.
    char decimal_separator = '.';
    // Threads for the relief grid's load and its cells; 0 means all cores.
    // At most max_threads are used.
    unsigned threads = 0;
    // The most bytes the relief grid's nodes may take in memory; a grid that
    // needs more is read from its file (LoadOptions::memory_limit).  Empty:
    // the available memory.  A grid read from its file is read in bands of
    // rows within what the cap leaves besides the program's resident memory
    // and the workers' node windows and relief workspaces (fewer workers
    // when it cannot hold them all).
    std::optional<std::uint64_t> memory_limit;
    // A grid whose nodes take at least this many bytes and whose file
    // stores its rows (Surfer 6 and 7) is read in bands of rows even when it
    // fits in memory (LoadOptions::rows_from_file_bytes), provided the first
    // cells of the input come in latitude rows (the bands' order); the
    // results are the same bits.  Empty: every grid that fits is held in
    // memory.
    std::optional<std::uint64_t> rows_from_file_bytes = std::uint64_t{64} << 20;
    RunProgress* progress = nullptr;
    // Evaluate the relief-grid volumes in the plain, literal way instead of
    // the fast one (same bits; kept as the reference and for comparisons).
    bool plain_evaluation = false;
    // For a run over the settings' files: when set, the boundary and
    // density lines are read from here, through the same parse as lines of
    // the files; the settings' boundary and density paths then name the
    // files the lines were made from (for the messages and the check that
    // no output names an input) and are not read.  The texts must outlive
    // the run.
    const InputLines* input_lines = nullptr;
    // The relief rule of earlier versions, to reproduce their numbers bit
    // for bit: the cell's node window without the strip of one grid spacing
    // along each cell's east and north edges (pixel-registered grids read as
    // nodes too), cells that the grid does not cover evaluated over the
    // nodes they find instead of being passed over, the crossing test of a
    // triangle by the nearest points of its edges and chords, and ESRI ASCII
    // headers by the earlier reading (LoadOptions::legacy_esri_header).
    bool legacy_window = false;
    // For a run over the settings' files: outputs besides the data and
    // volume files, such as result grids or a map.  Each is opened after
    // the text files, handed every written cell after them (in input order,
    // on the thread that called the run) and ended after they were closed;
    // an early stop abandons it.  Their files
    // join the check that no output names an input or another output.  An
    // output whose end() fails has its message shown before the closing
    // message and is counted in RunResult::failed_outputs.  The sinks must
    // outlive the run.
    std::vector<CellSink*> outputs;
    // The audit trail the outputs record, conventionally one line
    // "<UTC time stamp>: <the command line>".
    std::string history;
    // Only the cells whose centre lies in this region (region.hpp) are
    // evaluated, written and summed; the result grids and the map cover the
    // region's sub-lattice of the model's lattice.  A region that holds no
    // cell of the lattice stops the run before anything is read or written
    // (message::region_holds_no_cell).
    std::optional<Region> region;
    // A relief grid already in memory (grid/node_array.hpp), loaded instead
    // of the file settings.grid_path names; grid_path then only names it in
    // the messages.  It must outlive the run.
    const NodeArray* relief_nodes = nullptr;
};

// Runs the calculation.  Sets `earth_radius` to 6371001 m first.  Every
// message (validation, failures, the closing message) goes to `messages`.
// After the validation of the paths and before the relief grid is loaded or
// any output opened, an output that names the same file as an input or as
// the other output stops the run with a message that names both.
//
// Every output is staged: its temporary file is created before the first
// cell is evaluated, and the outputs replace the earlier files only when
// the run has completed (the data and volume files together, then each of
// RunOptions::outputs).  A run that stops early, for whatever reason (an
// input refused, a full disk, a cancel), leaves every earlier output as it
// was and no temporary file.
//
// The run reads its cells from `source` and hands each written cell to
// every sink of `outputs`, in their order: the text files (TextFileSink,
// text_outputs.hpp) first, as the front ends give them.  The text files are
// written as the run goes and committed together when it completes; the
// other outputs are ended after them.  The settings' input and output paths
// are not read (the source and the sinks have their own); a data file sink
// without a path, or a source that lacks a file name, stops the run with
// message::paths_required.  RunOptions::input_lines and outputs are not
// used.  The source and the sinks must outlive the run.
RunResult run_calculation(const RunSettings& settings, ModelSource& source, std::span<CellSink* const> outputs,
                          double& earth_radius, MessageSink& messages, const RunOptions& options = {});

// A run over the settings' files: the boundary and density files (or
// RunOptions::input_lines) read with RunOptions::decimal_separator, the
// data file and, for the crust density, the volume file of the settings'
// paths, and then RunOptions::outputs.
RunResult run_calculation(const RunSettings& settings, double& earth_radius,
                          MessageSink& messages, const RunOptions& options = {});

}  // namespace crustdens
