// Loading a grid: the options of a load and its outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/message_sink.hpp"
#include "common/messages.hpp"
#include "grid/grid_format.hpp"

namespace crustdens {

// How a grid is loaded (TGridImport::load).  What a load may be told or asked
// belongs here, so that no driver needs a new parameter for it.
struct LoadOptions {
    // The decimal separator of numbers in text grid headers (the user's).
    char header_decimal_separator = '.';
    // With node_statistics false the drivers of the binary formats leave out
    // the statistics of the values (blank_count, mean, std_dev, and the
    // range that Surfer 6 widens from the values): those fields then keep
    // what the header or construction gave them.  A calculation reads none
    // of them, and without the scan the rows are cut into `load_threads`
    // ranges (0: one per core) converted by up to one thread per core; the
    // node values are the same bits either way.
    bool node_statistics = true;
    unsigned load_threads = 1;
    // The variable to read from a file with several (netCDF): the VAR of a
    // grid named "FILE?VAR"; empty for the file's first candidate.
    std::string variable;
    // Whether a grid whose columns cover all 360 degrees of longitude is
    // presented from the node at or just west of -180 to the one at or just
    // east of +180 (global_wrap.hpp), so that every cell along the seam has
    // its whole window.  false: the grid as the file stores it.
    bool present_global = true;
    // Whether ESRI ASCII headers are read as earlier versions read them:
    // fields split at single spaces, the six keyword lines ncols, nrows,
    // xllcorner, yllcorner, cellsize, nodata_value in this order and nothing
    // else, and xllcorner/yllcorner taken as the first node of a gridline
    // grid.  false: the headers that the mapping tools write (any run of
    // blanks, centre or corner keywords, optional and extra lines), read as
    // pixel-registered grids.
    bool legacy_esri_header = false;
    // The most bytes the node values may take in memory.  A grid whose
    // nodes need more (or more than the available memory, which always
    // applies) is read from its file when its format allows, and otherwise
    // ends the program as a text grid too big for memory does.  Empty: only
    // the available memory decides.
    std::optional<std::uint64_t> memory_limit;
    // Set by a calculation that reads the nodes through bands of rows
    // (RowBands) only: the node bytes from which a grid that fits in memory,
    // in a format that stores its rows in the file (Surfer 6 and 7), is read
    // from its file all the same, without the notice of a grid too big for
    // memory.  A band of rows read from a file in the page cache costs less
    // than a copy of every node into fresh memory (its page faults and its
    // release were a fifth of a 1' run's CPU time).  The heights are sampled
    // as from memory (GridLoad::rows_from_file).  Empty: every grid that
    // fits is held in memory.
    std::optional<std::uint64_t> rows_from_file_bytes;
    // Whether a grid whose sampled heights reach beyond the Earth's relief
    // (-12000 m .. 10000 m after the file's own scale and units) is refused
    // (reader_support.hpp, height_problem).  false only for tests of the
    // readers' number parsing, whose grids hold values of every size.
    bool check_heights = true;
    // Told the fraction of the load done (0 to 1) from time to time while a
    // driver reads the nodes, always on the thread that called load; a
    // return of false cancels the load (GridLoad::Outcome::cancelled).
    // Empty: no reports.
    std::function<bool(double fraction)> progress;
};

// The outcome of a load, with what the user is to be told, in order.
struct [[nodiscard]] GridLoad {
    enum class Outcome {
        loaded,          // a driver read the file: the grid is in memory or on disk
        not_recognised,  // no driver took the file, or it cannot be opened
        refused,         // a driver took the file, but the grid cannot serve a calculation
        end_program,     // the grid does not fit into memory and its format cannot be read
                         // from the file: the program has to end
        cancelled,       // LoadOptions::progress asked to stop: the grid holds nothing
    };

    Outcome outcome = Outcome::not_recognised;
    // The format of the driver that took the file; none when no driver did.
    GridFormat format = GridFormat::none;
    // The messages for the user, in the order the load met their cause
    // (an unopenable file: "Error by opening file NAME: REASON", once, with
    // the system's reason; a grid left on disk: "Grid is too big ..."; a
    // refusal: its reason last).  A file that no driver took and nothing
    // points to a format for has none (its reason is in `reason`).
    std::vector<std::string> notices;
    // Why the grid was not loaded (empty when it was): the last notice of a
    // refusal, or what no notice says.
    std::string reason;

    // The range of a sample of the loaded grid's heights (reader_support.hpp,
    // sample_heights: about a million nodes in memory, four windows on
    // disk), after the file's own scale and units; sampled_nodes is 0 when
    // nothing was sampled (a failed load, or a grid of blanks).
    double sampled_low = 0.0;
    double sampled_high = 0.0;
    std::uint64_t sampled_nodes = 0;

    // The grid fits in memory but is read from its file by rows
    // (LoadOptions::rows_from_file_bytes).
    bool rows_from_file = false;

    bool ok() const { return outcome == Outcome::loaded; }
    // Whether every sampled height lies within +-flat_relief_metres: a relief
    // in kilometres read as metres, most likely (the Earth's relief spans
    // some 20 km).  Such a grid loads; the run warns.
    static constexpr double flat_relief_metres = 12.0;
    bool flat_relief() const {
        return ok() && sampled_nodes > 0 && sampled_low >= -flat_relief_metres && sampled_high <= flat_relief_metres;
    }

    // Shows the notices in order through `messages`; for end_program then
    // ends the program through it.  Returns ok().
    bool show(MessageSink& messages) const;
};

}  // namespace crustdens
