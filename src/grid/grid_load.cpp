#include "grid/grid_load.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "grid/global_columns.hpp"
#include "grid/grid_file.hpp"
#include "grid/grid_import.hpp"
#include "grid/grid_registry.hpp"
#include "grid/netcdf_grid.hpp"
#include "grid/reader_support.hpp"

namespace crustdens {

bool GridLoad::show(MessageSink& messages) const {
    for (const std::string& text : notices) messages.show(text);
    if (outcome == Outcome::end_program) messages.terminate_program();
    return ok();
}

GridLoad TGridImport::load(const std::string& name, const LoadOptions& options) {
    // "FILE?VAR": variable VAR of FILE (a name that is itself a file is
    // taken whole).
    const NetcdfName parts = split_netcdf_name(name);
    LoadOptions chosen = options;
    if (!parts.variable.empty()) chosen.variable = parts.variable;
    std::shared_ptr<const GridFile> file = open_grid_file(parts.file);
    const int open_error = errno;
    if (file != nullptr) return load(std::move(file), chosen);
    release_values();
    close_file();
    facts.clear();
    vectors_are_columns = false;
    file_name = parts.file;
    format_kind = GridFormat::none;
    // One notice: the file and the system's reason.
    GridLoad result;
    result.reason = grid_detail::opening_failure(parts.file, open_error).message();
    result.notices.push_back(result.reason);
    return result;
}

namespace {

// The formats read through a raster source check a sample of their heights
// against the Earth's relief as they load, where their own conversion
// (scale, offset, units) is known; the others are checked here, after the
// load, in the same way.
bool checks_heights_itself(GridFormat format) {
    switch (format) {
    case GridFormat::netcdf:
    case GridFormat::geotiff:
    case GridFormat::ehdr:
    case GridFormat::vrt: return true;
    default: return false;
    }
}

}  // namespace

GridLoad TGridImport::load(std::shared_ptr<const GridFile> file, const LoadOptions& options) {
    release_values();
    close_file();
    facts.clear();
    vectors_are_columns = false;
    file_name = file->name();

    // The first bytes decide, whatever the file's name.  They are read a
    // sector at a time, so that a read error keeps the bytes before it (a
    // binary format is recognised by its first four); a head that cannot be
    // read at all is empty, which no driver takes.
    constexpr std::size_t sector = 512;
    std::vector<unsigned char> head(GridProbe::head_bytes);
    std::size_t have = 0;
    while (have < head.size()) {
        const std::int64_t got = file->read_at(head.data() + have, sector, static_cast<std::int64_t>(have));
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < sector) break;
    }
    head.resize(have);
    const GridProbe probe{*file, head, options};

    // What the last load said of its grid's layout; each driver that knows
    // its registration says it again.
    longitudes_wrap = false;
    pixel_registered = false;
    GridLoad result;
    bool taken = false;
    for (const GridDriver* driver : grid_drivers_by_evidence()) {
        if (!driver->identify(probe)) continue;
        taken = true;
        format_kind = driver->format();
        if (!options.variable.empty() && !driver->takes_variable()) {
            result = grid_detail::refuse(*this, file_name,
                                         "it is a " + std::string(driver->name()) + ", which has no variable " +
                                             options.variable + " to choose (FILE?VAR chooses a netCDF variable)");
        } else {
            result = driver->load(file, *this, options);
        }
        if (result.outcome != GridLoad::Outcome::not_recognised) result.format = driver->format();
        if (result.ok() && options.present_global && !present_global_columns(*this))
            result = grid_detail::refuse(*this, file_name, grid_reason::no_memory);
        if (result.ok()) {
            const grid_detail::HeightRange heights = result.rows_from_file
                                                         ? grid_detail::sample_heights_as_in_memory(*this)
                                                         : grid_detail::sample_heights(*this);
            result.sampled_low = heights.low;
            result.sampled_high = heights.high;
            result.sampled_nodes = heights.nodes;
            // A refusal is the one message, as in the library formats: a
            // grid that cannot serve is not announced as read from disk.
            if (options.check_heights && !checks_heights_itself(format_kind)) {
                if (Status why = grid_detail::height_problem(heights); !why)
                    result = grid_detail::refuse(*this, file_name, why.message());
            }
        }
        break;
    }
    if (!taken) {
        // No driver took the file: the first that it nearly is says why it
        // is not; a file that points to no format stays a silent refusal.
        for (const GridDriver* driver : grid_drivers_by_evidence()) {
            const Status why = driver->near_miss(probe);
            if (why.ok()) continue;
            result = grid_detail::refuse(*this, file_name, why.message());
            result.format = GridFormat::none;
            break;
        }
    }
    if (!result.ok()) {
        release_values();
        close_file();
        format_kind = GridFormat::none;
        if (result.reason.empty() && result.outcome != GridLoad::Outcome::cancelled)
            result.reason = "Grid file " + file_name + " is in none of the formats " + grid_format_list();
    }
    return result;
}

}  // namespace crustdens
