// Surfer 6 binary grid: "DSBB", two 16-bit counts, six doubles of limits,
// then little-endian floats row after row from the south, stored as they
// are; a value of at least blank_threshold is blank.
#include <bit>
#include <cstring>

#include "grid/grid_driver.hpp"
#include "grid/mapped_rows.hpp"
#include "grid/reader_support.hpp"

namespace crustdens {

namespace {

using namespace grid_detail;

// The tag takes 4 bytes, the counts 2 * 2 and the limits 6 * 8, which makes 56. load reads a
// header of this length, and all node offsets below are counted from here.
constexpr std::int64_t data_offset = 56;

// One file row: values stay as written; blanks are counted, the rest widen
// the range and enter the statistics.  The accumulators live in registers
// for the row.
void scan_row(const float* row, std::int32_t count, double blank, NodeStatistics& stats) {
    NodeStatistics s = stats;
    for (std::int32_t c = 0; c < count; ++c) {
        const double v = row[c];
        if (v >= blank) {
            ++s.blanks;
        } else {
            // The range starts at the header's limits and can only grow: limits 0 to 10 with
            // values 12 and -3 become -3 to 12. The tests are separate, so one value can move both
            // ends.
            if (v < s.zmin) s.zmin = v;
            if (v > s.zmax) s.zmax = v;
            s.add(v);
        }
    }
    stats = s;
}

// Reads a whole row of nx floats and turns it into the host's order in place. After a failed read
// the buffer is not converted, so callers must drop it.
Status read_floats(const GridFile& file, const TGridImport& grid, float* buffer, std::int64_t row) {
    const std::int64_t nx = grid.nx;
    Status status = read_run(file, buffer, 4, data_offset, nx, 0, row, nx);
    if (status) grid_io::le_to_host_f32(buffer, static_cast<std::size_t>(nx));
    return status;
}

// One file row straight into the row buffer, as stored.
bool read_row(const TGridImport& grid, const GridFile& file, std::uint32_t row, float* out, double*) {
    // load hands this to fill_rows with a scratch size of 0: stored floats need no intermediate
    // doubles, so the last parameter is unused. The status message is reduced to success or
    // failure here.
    return read_floats(file, grid, out, row).ok();
}

// Serves nodes from the file after load has returned. read and read_row copy a window out of the
// file; rows_in_place points into the mapping when there is one.
class Surfer6Nodes final : public DiskNodes {
public:
    Surfer6Nodes(std::shared_ptr<const GridFile> file, const TGridImport& grid) : file_(std::move(file)), nx_(grid.nx) {
        // The stored floats are the nodes on a little-endian host: rows
        // can be read in place.
        if constexpr (std::endian::native == std::endian::little)
            mapped_ = MappedRows::map(*file_, data_offset, static_cast<std::size_t>(nx_) * 4, grid.ny);
    }

    // Both ranges are half-open, and the output is by column, with indices relative to the window:
    // for c0 = 10 and r0 = 5, the node at column 12, row 7 goes to columns[2][2]. A failure
    // returns at once and leaves the rows already read in `columns`.
    Status read(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1, float* const* columns,
                std::vector<unsigned char>& raw) const override {
        const auto w = static_cast<std::size_t>(c1 - c0);
        for (std::int64_t r = r0; r < r1; ++r) {
            // With nx_ = 100, r = 2 and c0 = 5 the window starts at byte 56 + 4 * 205 = 876.
            Status status = read_window_bytes(*file_, raw, w * 4, data_offset + 4 * (nx_ * r + c0));
            if (!status) return status;
            const auto k = static_cast<std::size_t>(r - r0);
            for (std::size_t c = 0; c < w; ++c) columns[c][k] = grid_io::le_f32(&raw[4 * c]);
        }
        return Status::success();
    }

    // Straight into `out`, turned into the host's order there.
    Status read_row(std::int64_t r, std::int64_t c0, std::int64_t c1, float* out,
                    std::vector<unsigned char>&) const override {
        const auto w = static_cast<std::size_t>(c1 - c0);
        Status status = read_window_into(*file_, out, w * 4, data_offset + 4 * (nx_ * r + c0));
        if (status) grid_io::le_to_host_f32(out, w);
        return status;
    }

    bool stores_rows() const override { return true; }

    Status rows_in_place(std::int64_t r0, std::int64_t r1, RowsInPlace& place) const override {
        // Cleared first, so that a caller never sees rows of an earlier call. Success with an
        // empty `place` means that the rows must be read by copies.
        place = {};
        if (mapped_ == nullptr) return Status::success();
        Status error = Status::success();
        switch (mapped_->populate(r0, r1, error)) {
        case MappedRows::Populated::ready:
            place.rows = reinterpret_cast<const float*>(mapped_->row(r0));
            place.stride = static_cast<std::size_t>(nx_);
            place.columns = nx_;
            return Status::success();
        case MappedRows::Populated::failed:
            return error;
        // A refusal is not an error: it ends as success with `place` empty, the same answer as
        // without a mapping. Only `failed` passes an error on.
        case MappedRows::Populated::refused:
            break;
        }
        return Status::success();
    }

    void release_rows(std::int64_t r0, std::int64_t r1) const override {
        if (mapped_ != nullptr) mapped_->release(r0, r1);
    }

private:
    // Shared ownership keeps the file object alive as long as these nodes, which outlive the call
    // of load that made them.
    std::shared_ptr<const GridFile> file_;
    // 64 bits wide so that byte offsets are computed without overflow: 32767 * 32767 nodes of 4
    // bytes already exceed a signed 32-bit integer.
    std::int64_t nx_;
    std::unique_ptr<MappedRows> mapped_;  // null: rows read by copies
};

class Surfer6Driver final : public GridDriver {
public:
    GridFormat format() const override { return GridFormat::surfer6; }
    std::string_view name() const override { return "Surfer 6 binary grid"; }
    std::string_view short_name() const override { return "Surfer 6"; }
    GridFileType file_type() const override { return {"Geosoft or Surfer Grid", "*.grd"}; }
    GridStatisticsRule statistics_rule() const override {
        return {.counts_as_blank = reaches_blank_threshold, .range = GridStatisticsRule::Range::widened};
    }

    // The first four bytes are the characters D, S, B, B.
    bool identify(const GridProbe& probe) const override {
        return probe.head.size() >= 4 && std::memcmp(probe.head.data(), "DSBB", 4) == 0;
    }

    GridLoad load(const std::shared_ptr<const GridFile>& file, TGridImport& grid,
                  const LoadOptions& options) const override {
        const std::string& name = file->name();
        grid.format_kind = GridFormat::surfer6;
        unsigned char head[56];
        if (file->read_at(head, sizeof head, 0) < 56) return refuse(grid, name, grid_reason::short_header);

        const std::int16_t columns = grid_io::le_i16(head + 4);
        const std::int16_t rows = grid_io::le_i16(head + 6);
        // The counts are signed and must be checked before the casts below: -1 would become
        // 4294967295 columns.
        if (Status why = count_problem(columns, rows); !why) return refuse(grid, name, why.message());
        grid.nx = static_cast<std::uint32_t>(columns);
        grid.ny = static_cast<std::uint32_t>(rows);
        grid.xmin = grid_io::le_f64(head + 8);
        grid.xmax = grid_io::le_f64(head + 16);
        grid.ymin = grid_io::le_f64(head + 24);
        grid.ymax = grid_io::le_f64(head + 32);
        grid.zmin = grid_io::le_f64(head + 40);
        grid.zmax = grid_io::le_f64(head + 48);
        // Works on the grid's own fields, so both counts and the limits must be set before this
        // call, and the geometry check has to follow it.
        grid.derive_from_limits();
        if (Status why = geometry_problem(grid); !why) return refuse(grid, name, why.message());
        // The size is checked before any storage is chosen: 100 by 50 nodes need 20000 bytes after
        // the header.
        if (!holds_values(file->size() - data_offset, grid.nx, grid.ny, 4))
            return refuse(grid, name, grid_reason::short_data);

        GridLoad result = accept();
        if (decide_storage(grid, true, options, result, true) != TGridImport::Storage::in_memory) {
            grid.disk_nodes = std::make_unique<Surfer6Nodes>(file, grid);
            // Read by rows for a calculation, the grid is the one in memory.
            if (result.rows_from_file) grid.blank_value = blank_threshold;
            return result;
        }

        grid.blank_value = blank_threshold;
        // Without statistics no value has to be looked at, so the rows go through read_row and the
        // header's zmin and zmax stay. The loop below is for the statistics load.
        if (!options.node_statistics) return fill_rows(grid, *file, {read_row, 0}, options);

        NodeStatistics stats;
        const double blank = grid.blank_value;
        RowBlock block(grid, false);
        if (!block.ok()) return refuse(grid, name, grid_reason::no_memory);
        const auto nx = static_cast<std::int32_t>(grid.nx);
        // Seeds the range that scan_row widens; the result goes back to the grid only after the
        // last row.
        stats.zmin = grid.zmin;
        stats.zmax = grid.zmax;
        LoadProgress progress(options);
        for (std::uint32_t r = 0; r < grid.ny; ++r) {
            // Each row is read and scanned in the block's own buffer, then committed; the flush
            // after the loop completes the block.
            float* row = block.next_row();
            const Status status = read_floats(*file, grid, row, r);
            if (!status) return refuse(grid, name, grid_reason::short_data, {status.message()});
            scan_row(row, nx, blank, stats);
            block.commit();
            if (!progress.report(r + 1, grid.ny)) return cancel(grid);
        }
        block.flush();
        grid.zmin = stats.zmin;
        grid.zmax = stats.zmax;
        stats.finish(grid);
        return result;
    }
};

}  // namespace

// The driver has no data members, so one shared instance serves all callers. It is built on the
// first call and the reference stays valid until the program ends.
const GridDriver& surfer6_driver() {
    static const Surfer6Driver driver;
    return driver;
}

}  // namespace crustdens
