// The calculation run: validates the settings, loads the relief grid when it
// is the upper boundary, writes the output files while it reads the boundary
// and density files in step, and returns the two summary densities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/settings.hpp"
#include "common/message_sink.hpp"

namespace crustdens {

// Observer of a run's progress; it may cancel the run.  All calls come from
// the thread that runs the calculation.
class RunProgress {
public:
    virtual ~RunProgress() = default;
    // The relief grid is about to be loaded from `path`.
    virtual void grid_loading(const std::string& path) { (void)path; }
    // `pairs_done` line pairs of `lines_total` boundary lines are done.
    // Return false to cancel the run.
    virtual bool cells(std::uint64_t pairs_done, std::uint64_t lines_total) {
        (void)pairs_done;
        (void)lines_total;
        return true;
    }
};

struct RunResult {
    // True when the run reached the end of the boundary file and closed its
    // files; false after any early stop (the result boxes do not change).
    bool completed = false;
    // sum_mass / sum_volume; empty when no cell was written.
    std::optional<double> weighted_density;
    // Topo density only: sum_density / density_count; empty when the run is
    // a crust density run or nothing was counted.
    std::optional<double> average_density;
    std::uint64_t pairs_read = 0;     // line pairs read from the two files
    std::uint64_t cells_written = 0;  // data lines written
    std::uint64_t pairs_skipped = 0;  // pairs that did not parse
    // Relief-grid runs with the whole-cell window: pairs whose cell the grid
    // does not cover (not written, not in the sums).
    std::uint64_t cells_not_covered = 0;
};

struct RunOptions {
    // The decimal separator of numbers in the input files (the locale's).
    char decimal_separator = '.';
    // Threads for the relief grid's load and its cells; 0 means all cores.
    unsigned threads = 0;
    RunProgress* progress = nullptr;
    // Evaluate the relief-grid volumes in the plain, literal way instead of
    // the fast one (same bits; kept as the reference and for comparisons).
    bool plain_evaluation = false;
    // The cell's node window of earlier versions, to reproduce their
    // numbers: the relief volume and the land test leave out the strip of
    // one grid spacing along each cell's east and north edges, and cells
    // that the grid does not cover are evaluated over the nodes they find
    // instead of being passed over.
    bool legacy_window = false;
};

// Runs the calculation.  Sets `earth_radius` to 6371001 m first.  Every
// message (validation, failures, the closing message) goes to `messages`.
RunResult run_calculation(const RunSettings& settings, double& earth_radius,
                          MessageSink& messages, const RunOptions& options = {});

// The texts of the run's messages.
namespace message {
inline constexpr const char* paths_required = "Boundary, density and out files are required";
inline constexpr const char* grid_required = "Etopo1 grid for upper boundary choice is required";
inline constexpr const char* cannot_open_data = "Cannot open output data file";
inline constexpr const char* cannot_open_volume = "Cannot open volume output data file";
inline constexpr const char* cannot_write_data = "Cannot write output data file";
inline constexpr const char* cannot_write_volume = "Cannot write volume output data file";
inline constexpr const char* different_cells = "Different longitude or latitude";
inline constexpr const char* calculated = "Volume weighted average density calculated";
inline constexpr const char* cancelled = "Calculation cancelled";
inline constexpr const char* no_cell_written = "no cell written";
}  // namespace message

}  // namespace crustdens
