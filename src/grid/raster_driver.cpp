/*
 * Turns an opened raster source into a loaded grid. load_raster copies and checks the geometry,
 * then either fills the grid's columns at once or hands the source to a RasterNodes, which reads
 * windows on demand for as long as the grid keeps it. Both paths sample the heights when the
 * options ask for the check. Refusals come in two kinds: refuse() gets a bare reason and the
 * grid's name, refuse_with() a message that is already complete.
 */
#include "grid/raster_driver.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "common/number_format.hpp"
#include "grid/grid_statistics.hpp"
#include "grid/reader_support.hpp"

namespace crustdens::grid_detail {

namespace {

// The range of a grid without a non-blank node: +1e38 .. -1e38.
constexpr double raster_range_seed = esri_range_seed;

std::string joined(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& item : items) s += (s.empty() ? "" : ", ") + item;
    return s;
}

std::vector<GridFact> facts_of(const RasterDescription& d) {
    // Layout, candidates, missing values and a unit factor of 1 are left out when they would say
    // nothing; scale, offset, fill value and units are listed even at their defaults.
    std::vector<GridFact> facts;
    facts.push_back({"file_format", d.format});
    if (!d.layout.empty()) facts.push_back({"layout", d.layout});
    facts.push_back({"variable", d.variable});
    if (!d.candidates.empty()) facts.push_back({"variables", joined(d.candidates)});
    facts.push_back({"data_type", std::string(sample_type_name(d.type))});
    facts.push_back({"scale_factor", shortest_text(d.scale_factor)});
    facts.push_back({"add_offset", shortest_text(d.add_offset)});
    facts.push_back({"fill_value", d.fill_value ? shortest_text(*d.fill_value) : "none"});
    if (!d.missing_values.empty()) {
        std::vector<std::string> values;
        for (double v : d.missing_values) values.push_back(shortest_text(v));
        facts.push_back({"missing_value", joined(values)});
    }
    facts.push_back({"units", d.units.empty() ? "none" : d.units});
    if (d.unit_factor != 1.0) facts.push_back({"metres_per_unit", shortest_text(d.unit_factor)});
    facts.push_back({"registration", std::string(registration_name(d.registration))});
    facts.push_back({"row_order", std::string(latitude_order_name(d.latitude_order))});
    facts.push_back({"longitudes", std::string(longitude_convention_name(d.longitude_convention))});
    facts.push_back({"global", d.global ? (d.seam_repeated ? "yes (seam column repeated)" : "yes") : "no"});
    return facts;
}

// The nodes of a grid on disk, read through its source.  The source's reads
// take turns under its own lock; each call reads one band of stored rows and
// columns.
class RasterNodes final : public DiskNodes {
public:
    explicit RasterNodes(std::unique_ptr<RasterSource> source) : source_(std::move(source)) {}

    Status read(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1, float* const* columns,
                std::vector<unsigned char>&) const override {
        // The source takes rows before columns, the reverse of this interface, and keeps the
        // stored bytes in buffers of its own, so the caller's byte buffer is not needed.
        return source_->read_columns(r0, r1, c0, c1, columns);
    }

    std::uint64_t read_overhead(std::int64_t columns, std::int64_t rows) const override {
        // A window costs its stored bytes and its tile, and on top of them the blocks cached for a
        // band of that many rows.
        return source_->window_buffer_bytes(rows, columns) + source_->band_cache_bytes(rows);
    }

    void prepare_band_reads(std::int64_t rows, std::uint64_t cache_bytes) const override {
        // A wish of 0 means that each block is one whole row, and the cache setting is left alone;
        // otherwise the cache gets what a band needs, capped at cache_bytes.
        if (const std::uint64_t wanted = source_->band_cache_bytes(rows); wanted > 0)
            source_->set_block_cache(std::min(wanted, cache_bytes));
    }

private:
    std::unique_ptr<RasterSource> source_;
};

// A refusal whose message is complete ("Grid file NAME cannot be used: ...",
// "Error by opening file NAME", "Error by reading grid NAME: ...").
GridLoad refuse_with(TGridImport& grid, const std::string& message) {
    // Values and file are let go before the message is built, so that a refused grid keeps
    // neither.
    grid.release_values();
    grid.close_file();
    GridLoad load;
    load.outcome = GridLoad::Outcome::refused;
    load.reason = message;
    load.notices.push_back(message);
    return load;
}

// What the file's own conversion did to its values, for a refusal of its
// heights.
std::string conversion_of(const RasterDescription& d) {
    // Stays empty when units, scale and offset leave the stored numbers as they are.
    std::string text;
    if (d.unit_factor != 1.0)
        text += "its units \"" + d.units + "\" make " + shortest_text(d.unit_factor) + " m of each stored unit; ";
    if (d.scale_factor != 1.0 || d.add_offset != 0.0)
        text += "its scale factor " + shortest_text(d.scale_factor) + " and offset " + shortest_text(d.add_offset) +
                " apply; ";
    return text;
}

}  // namespace

Status missing_signature(const GridProbe& probe, std::initializer_list<std::string_view> extensions,
                         std::string_view format, std::string_view signature) {
    std::string extension = std::filesystem::path(probe.file.name()).extension().string();
    // The extension keeps its dot and is lowered here, so "DEM.NC" gives ".nc"; the entries of
    // `extensions` must be lower case with a dot to match.
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) return Status::success();
    if (probe.file.size() == 0) return Status::failure("it is empty");
    return Status::failure("its name is that of a " + std::string(format) + " file, but its " +
                           std::to_string(probe.file.size()) + " bytes do not begin with " + std::string(signature));
}

GridStatisticsRule raster_statistics_rule() {
    return {.counts_as_blank = is_blank_marker, .range = GridStatisticsRule::Range::values, .seed = raster_range_seed};
}

GridLoad load_raster(RasterOpening opening, TGridImport& grid, const LoadOptions& options) {
    if (!opening.ok()) return refuse_with(grid, opening.error());
    std::unique_ptr<RasterSource> source = opening.take();
    // The description is read through the source, so the source has to stay alive while d is in
    // use.
    const RasterDescription& d = source->description();
    const std::string& name = grid.file_name;
    // The counts are checked while they are still 64-bit; the narrowing below would wrap an
    // oversized count without notice.
    if (Status why = count_problem(d.nx, d.ny); !why) return refuse(grid, name, why.message());
    grid.nx = static_cast<std::uint32_t>(d.nx);
    grid.ny = static_cast<std::uint32_t>(d.ny);
    grid.xmin = d.x0;
    grid.dx = d.dx;
    grid.ymin = d.y0;
    grid.dy = d.dy;
    grid.zmin = 0.0;
    grid.zmax = 0.0;
    grid.blank_value = blank_marker;
    grid.blank_count = 0;
    grid.derive_from_spacing();
    grid.pixel_registered = d.registration == Registration::pixel;
    if (Status why = geometry_problem(grid); !why) return refuse(grid, name, why.message());
    grid.facts = facts_of(d);

    GridLoad result = accept();
    if (decide_storage(grid, true, options, result) != TGridImport::Storage::in_memory) {
        // The conversion text and block sizes are taken before the source moves into the grid,
        // after which `source` is null.
        const std::string conversion = conversion_of(d);
        const std::int64_t block_columns = d.block_columns, block_rows = d.block_rows;
        grid.disk_nodes = std::make_unique<RasterNodes>(std::move(source));
        if (Status why = options.check_heights
                             ? height_problem(sample_heights(grid, block_columns, block_rows), conversion)
                             : Status::success();
            !why)
            return refuse(grid, name, why.message());
        return result;
    }
    LoadProgress progress(options);
    const auto go_on = [&progress](std::int64_t done, std::int64_t total) {
        return progress.report(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total));
    };
    // Windows of about 4194304 nodes: 8 MiB of stored int16 or 16 MiB of float32 in each of the
    // loader's two buffers.
    const Status status = load_columns(*source, grid.values, std::int64_t{4} << 20, go_on);
    // A stopped load also comes back as a failed status, so this test has to come first; otherwise
    // a cancellation would be reported as a read error.
    if (progress.stopped()) return cancel(grid);
    if (!status) return refuse_with(grid, status.message());
    if (Status why = options.check_heights ? height_problem(sample_heights(grid), conversion_of(d)) : Status::success();
        !why)
        return refuse(grid, name, why.message());
    // Reached only with the nodes in memory: the disk path has returned above, without statistics.
    if (options.node_statistics) {
        if (const Status status = scan_disk_statistics(grid); !status) return refuse_with(grid, status.message());
    }
    return result;
}

}  // namespace crustdens::grid_detail
