// A grid format: one driver.
//
// A driver recognises its format from the first bytes of a file, reads such
// a file into a TGridImport (into memory, or left on disk with a DiskNodes
// that reads windows of nodes from the file), and says how its loads count
// blank nodes and find the value range.  Each driver lives in one file
// (surfer7_driver.cpp, ...), and the registry (grid_registry.cpp) fixes the
// order in which the load asks them.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/status.hpp"
#include "grid/grid_file.hpp"
#include "grid/grid_import.hpp"
#include "grid/grid_load.hpp"

namespace crustdens {

// What a driver sees of a file when it decides whether the file is of its
// format.
struct GridProbe {
    // The open file (its name and size; a format recognised by a sibling
    // file, such as a header beside the data, looks for it by this name).
    const GridFile& file;
    // The first bytes of the file: head_bytes of them, or the whole file
    // when it is shorter (none when they could not be read).
    std::span<const unsigned char> head;
    const LoadOptions& options;

    // Enough for the longest header that a driver recognises by parsing it.
    static constexpr std::size_t head_bytes = 4096;
};

// An entry of the file chooser's filter list: "LABEL (PATTERNS)".
struct GridFileType {
    std::string_view label;     // "Geosoft or Surfer Grid"
    std::string_view patterns;  // "*.grd"
    bool operator==(const GridFileType&) const = default;
};

// How a load that scans the values finds the statistics, so that a grid
// held on disk can be scanned for the same figures later
// (scan_disk_statistics, grid_statistics.hpp).
struct GridStatisticsRule {
    enum class Range {
        header,        // zmin and zmax as the header gives them
        widened,       // the header's range, widened by the non-blank values
        values,        // the range of the non-blank values, from +-seed
    };
    // Whether the load counts a stored node as blank.
    bool (*counts_as_blank)(float node);
    Range range = Range::header;
    double seed = 0.0;  // Range::values only
};

class GridDriver {
public:
    virtual ~GridDriver() = default;

    virtual GridFormat format() const = 0;
    // The format's name as grid-info shows it: "Surfer 7 binary grid".
    virtual std::string_view name() const = 0;
    // The format's short name in the command line's help: "Surfer 7".
    virtual std::string_view short_name() const = 0;
    virtual GridFileType file_type() const = 0;
    virtual GridStatisticsRule statistics_rule() const = 0;

    // Whether the format's files hold several grids, one of which a load
    // chooses by LoadOptions::variable ("FILE?VAR").  A load of another
    // format with a variable is refused.
    virtual bool takes_variable() const { return false; }

    // Whether the file is of this format, from the probe alone.
    virtual bool identify(const GridProbe& probe) const = 0;

    // For a file that no driver identified: why it is nearly of this format
    // and what keeps it from being read as one (a sibling header that is
    // damaged or does not describe the file, a name with this format's own
    // extension over bytes without its signature), as a failure whose
    // message is the reason of "Grid file NAME cannot be used: REASON";
    // success when nothing points to this format.
    virtual Status near_miss(const GridProbe& probe) const {
        (void)probe;
        return Status::success();
    }

    // Reads the file into `grid` (released and named by the caller).  A
    // grid that does not fit into memory stays on disk (with a DiskNodes
    // that keeps `file`) when the format can read windows of nodes from its
    // file, and otherwise ends the load with Outcome::end_program.
    virtual GridLoad load(const std::shared_ptr<const GridFile>& file, TGridImport& grid,
                          const LoadOptions& options) const = 0;
};

}  // namespace crustdens
