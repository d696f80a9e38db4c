// Where a run reads its cells from: a model source hands over one cell's
// boundary and density records at a time, in the order of the model.
//
// A run reads a source twice when it can: once for the first pairs alone,
// to stop inputs that are not what they are said to be before the relief
// grid is loaded or any output opened, and then for the whole run.
//
//     source.open();                 // from the first pair, the check anew
//     while (!source.at_end()) source.next(boundaries, densities);
//     source.problem();              // after each batch of pairs
//     source.read_error();           // after the last pair
//     source.close();
//
// The kinds of sources, and how to add one, are in source_kinds() below.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/records.hpp"
#include "app/same_file.hpp"
#include "geometry/cell_lattice.hpp"

namespace crustdens {

// One pair handed over by next().
struct PairRead {
    // Both records hold a cell; otherwise the pair is passed over.
    bool parsed = false;
    // A line that carries more numbers than its record takes (the rest is
    // ignored); only a text source has lines.
    bool long_boundary = false;
    bool long_density = false;
};

class ModelSource {
public:
    virtual ~ModelSource() = default;

    // The lattice the source's cells lie on.
    virtual const CellLattice& lattice() const = 0;
    // False when the source lacks what it needs to be read (a file name
    // that was not given): the run stops with message::paths_required.
    virtual bool complete() const { return true; }
    // The files the source reads, with the words that name them, for the
    // run's check that no output names an input.
    virtual std::vector<RoleAndPath> input_files() const { return {}; }
    // Whether the source can be read from its start a second time (a file
    // that can be read only once, such as a pipe, cannot).
    virtual bool rereadable() const { return true; }
    // Starts reading at the first pair, with the check of the pairs anew.
    // The reason, naming the input, when the source cannot be read.
    virtual std::optional<std::string> open() = 0;
    virtual bool at_end() = 0;
    // The next pair into the records.  A pair that is passed over may leave
    // the records changed.
    virtual PairRead next(TCellBoundaries& boundaries, TCellDensities& densities) = 0;
    // What looks wrong with the pairs read since open(), as the message
    // that stops the run (InputCheck); none while they look right.
    virtual std::optional<std::string> problem() const = 0;
    // After the last pair: the reason when the input could not be read to
    // its end (a read error, as opposed to the end).
    virtual std::optional<std::string> read_error() const { return std::nullopt; }
    // How many pairs the source holds, for progress reports only (0 when
    // that cannot be known without reading the source, as for a pipe).
    virtual std::uint64_t pair_total() { return 0; }
    virtual void close() {}
};

// What a source of any kind may be made from; each kind takes what it
// needs and leaves the rest.
struct SourceRequest {
    // The text files (kind "files").
    std::string boundary_path;
    std::string density_path;
    char decimal_separator = '.';
    // Records in memory (kind "arrays"); they must outlive the source.
    std::span<const TCellBoundaries> boundaries;
    std::span<const TCellDensities> densities;
    CellLattice lattice = CellLattice::crust1();
    // The folder of crust1.bnds and crust1.rho (kind "crust1"); empty: the
    // places where the program's model is installed.
    std::string model_folder;
    // The model file (kind "netcdf", netcdf_model_source.hpp).
    std::string model_path;
};

// A source, or why it could not be made (the message names the input and
// what is wrong; it may span lines).
struct SourceMade {
    std::unique_ptr<ModelSource> source;
    std::string error;
};

struct SourceKind {
    std::string_view name;
    std::string_view description;
    SourceMade (*make)(const SourceRequest& request);
};

// Every kind of source, in the order of the table in model_source.cpp.
std::span<const SourceKind> source_kinds();

// A source of the kind named `kind`; an error for a name that is none.
SourceMade make_source(std::string_view kind, const SourceRequest& request);

}  // namespace crustdens
