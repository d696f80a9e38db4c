// The exit status of the crustdens command, in one place for the code, the
// text of --help and the README.
#pragma once

namespace crustdens::exit_status {

// The run went through both files (or grid-info printed its grid).
inline constexpr int done = 0;
// The run stopped early with its message: an input or output that cannot be
// opened, read or written (a result grid or map whose folder cannot take it
// included), an output that names an input or the other
// output, two lines that name different cells, a relief grid that cannot be
// loaded, a file that grid-info cannot load, a built-in model that is not
// found (the message names every place looked at) or is no CRUST1.0 model,
// a --model file that cannot serve as a model (the message says why).
inline constexpr int run_stopped = 1;
// The command line is wrong: an option missing, unknown, malformed or in
// conflict with another.  Nothing was opened.
inline constexpr int usage = 2;
// A text relief grid does not fit into the memory; the program ended after
// its message.
inline constexpr int grid_too_big = 3;
// No line pair could be read as a cell, or the pairs read are not what a
// boundary and a density file hold (numbers in another decimal notation,
// the two files swapped, no model files): the message says which, and no
// output was changed.
inline constexpr int no_cells = 4;
// The run went through both files and its data (and volume) file is
// complete, but a result grid or the map (--netcdf-output, --geotiff-output,
// --map-output) could not be completed (a full disk, cells that are not the
// global grid's): its message names the file, and its earlier file is as it
// was.  The other outputs are complete.
inline constexpr int output_failed = 5;
// SIGINT or SIGTERM cancelled the run ("Calculation cancelled"): 128 plus
// the signal's number, 130 and 143, as a shell reports a program the signal
// ended.  No output was changed.
constexpr int signalled(int signal_number) { return 128 + signal_number; }

inline constexpr const char* help_text =
    "Exit status:\n"
    "  0  done: the run went through both files (grid-info: the grid was printed)\n"
    "  1  the run stopped with its message (a file that cannot be opened, read or written, an output\n"
    "     that names an input, cells that do not match, a relief grid that cannot be loaded, the\n"
    "     built-in model not found or damaged, a --model file refused); no output was changed\n"
    "  2  wrong command line (an option missing, unknown, malformed or in conflict); nothing was opened\n"
    "  3  a text relief grid too big for the memory (or for --memory-limit)\n"
    "  4  no line pair could be read as a cell, or the inputs are no boundary and density files (wrong\n"
    "     decimal separator, the two files swapped, densities not in g cm-3); no output was changed\n"
    "  5  the run went through both files, but a result grid or the map could not be completed (the\n"
    "     message names the file); the data and volume files and the other outputs are complete\n"
    "  130, 143  cancelled by SIGINT (Ctrl-C) or SIGTERM; no output was changed\n";

}  // namespace crustdens::exit_status
