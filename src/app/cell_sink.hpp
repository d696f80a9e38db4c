// The seam between a run and its outputs.
//
// A run hands every cell it writes to each of its cell sinks, in the order of
// the input files and always on one thread:
//
//     status = sink.open();         // before the run reads its inputs
//     sink.begin(description);
//     sink.cell(values);            // once per written cell
//     status = sink.flush();        // after each batch of cells
//     status = sink.end(outcome);   // or sink.abandon() after an early stop
//
// Every sink that writes a file stages it (staged_file.hpp): open() creates
// its temporary file, so that a run whose outputs cannot all be written
// stops before its first cell, and the file replaces the earlier one only
// when the run has completed.  There are two kinds of sinks.  An output
// written as the run goes (the data and volume text files) writes each
// batch to its temporary file at flush(); a failure of open() or flush()
// stops the run with the sink's message.  An output made from the whole run
// (a result grid, a map) only collects in cell(): a sink that cannot do its
// work at the end (a cell it cannot place, a full disk) does not stop the
// run but remembers the first reason, and end() returns it, so that the
// run's other outputs are still completed and closed.  end() of a run that
// did not complete and abandon() remove the temporary file and leave the
// earlier file as it was.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/layer_table.hpp"
#include "app/same_file.hpp"
#include "app/settings.hpp"
#include "common/status.hpp"
#include "geometry/cell_lattice.hpp"

namespace crustdens {

// What a run is, as its outputs describe it.
struct RunDescription {
    DensityType density_type = DensityType::topo;
    UpperBoundary upper_boundary = UpperBoundary::relief_grid;
    // The relief grid file; empty when the upper boundary is the model's
    // bottom of water.
    std::string grid_path;
    // The model's boundary and density files; both empty when the run used
    // the model built into the program.
    std::string boundary_path;
    std::string density_path;
    // The layers the densities and volumes include.
    LayerSelection layers;
    // The relief rule of earlier versions (RunOptions::legacy_window).
    bool legacy_window = false;
    // The relief volumes evaluated the plain way (RunOptions::plain_evaluation).
    bool plain_evaluation = false;
    // Radius of the sphere the volumes were computed on, metres.
    double earth_radius = 0.0;
    // The audit trail written as the result grids' history, conventionally
    // one line "<UTC time stamp>: <the command line>".
    std::string history;
    std::string program = "crustdens";
    std::string version;
    // Unit of the density file's densities, in UDUNITS notation.
    std::string density_unit = "g cm-3";
    // The lattice of the model's cells, which the result grids are on.
    CellLattice lattice = CellLattice::crust1();
};

// One written cell: the values of its line in the data file and, for the
// crust density, of its line in the volume file, with what the result
// grids' masses are made of.
struct CellValues {
    double lon = 0.0;        // longitude of the cell centre, degrees
    double lat = 0.0;        // latitude of the cell centre, degrees
    double bot_water = 0.0;  // the model's bottom of water, m
    double density = 0.0;    // the cell's weighted density, density file unit
    // The cell's volume, m3, over which `density` is weighted.
    double volume = 0.0;
    // Crust density only (zero otherwise): each layer's volume in m3 and
    // area in m2, and its density as the density file gives it, indexed by
    // layer::.
    std::array<double, layer_count> volumes{};
    std::array<double, layer_count> areas{};
    std::array<double, layer_count> densities{};
};

// How the run ended.
struct RunOutcome {
    // True when the run reached the end of its input and the outputs ended
    // before this one (the text files first) ended without error.
    bool completed = false;
    // Total mass / total volume over the written cells; empty when none.
    std::optional<double> weighted_density;
    // The run's totals (RunResult::total_volume_km3, total_mass_kg); empty
    // for an outcome that is not a run's.
    std::optional<double> total_volume_km3 = std::nullopt;
    std::optional<double> total_mass_kg = std::nullopt;
};

// A sink's outcome (common/status.hpp): success, or the reason of a failure
// as the user reads it, which names the file and what went wrong.  The
// result grids and the map still call it SinkStatus.
using SinkStatus = Status;

class CellSink {
public:
    virtual ~CellSink() = default;

    // The file the sink writes and the words that name it in messages, for
    // the run's check that no output names an input or another output;
    // none for a sink that writes no file.
    virtual std::optional<RoleAndPath> output_file() const { return std::nullopt; }
    // Called once, before the run reads its inputs: creates the temporary
    // file.  A failure stops the run with the reason as its message (the
    // file and the system's reason); the sinks opened before are abandoned.
    virtual Status open() { return Status::success(); }
    // Called once, before the first cell.
    virtual void begin(const RunDescription& description) = 0;
    // Called once per written cell, in input order.
    virtual void cell(const CellValues& values) = 0;
    // Called after each batch of cells (a few hundred).  A failure stops the
    // run with the reason as its message.
    virtual Status flush() { return Status::success(); }
    // Called once after the last cell.  When the run completed, the sink
    // finishes its output; otherwise it drops it as abandon() does.
    virtual Status end(const RunOutcome& outcome) = 0;
    // The run stopped early: drop everything, remove any temporary file.
    // Safe to call at any time, also more than once.
    virtual void abandon() = 0;
};

}  // namespace crustdens
