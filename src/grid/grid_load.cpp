#include "grid/grid_load.hpp"

#include <cstdint>

#include "grid/grid_file.hpp"
#include "grid/grid_import.hpp"
#include "grid/grid_registry.hpp"

namespace crustdens {

bool GridLoad::show(MessageSink& messages) const {
    for (const std::string& text : notices) messages.show(text);
    if (outcome == Outcome::end_program) messages.terminate_program();
    return ok();
}

GridLoad TGridImport::load(const std::string& name, const LoadOptions& options) {
    std::shared_ptr<const GridFile> file = open_grid_file(name);
    if (file != nullptr) return load(std::move(file), options);
    release_values();
    close_file();
    facts.clear();
    vectors_are_columns = false;
    file_name = name;
    format_kind = GridFormat::none;
    // Each format tried reports the file it cannot open, as each format's
    // reader always has.
    GridLoad result;
    result.reason = grid_message::opening + name;
    result.notices.assign(grid_drivers().size(), result.reason);
    return result;
}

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

    GridLoad result;
    for (const GridDriver* driver : grid_drivers()) {
        if (!driver->identify(probe)) continue;
        result = driver->load(file, *this, options);
        if (result.outcome != GridLoad::Outcome::not_recognised) result.format = driver->format();
        break;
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
