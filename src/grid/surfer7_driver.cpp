// Surfer 7 binary grid: tagged sections; the header section (DSRB), the
// first grid section (GRID) and the data section (DATA) that follows it.
// Node values are little-endian doubles, row after row from the south; the
// file's blank value becomes blank_marker.
#include <vector>

#include "grid/grid_driver.hpp"
#include "grid/reader_support.hpp"

namespace crustdens {

namespace {

using namespace grid_detail;

// The tags are compared as little-endian words, so their characters appear reversed in the
// constants: the bytes D, S, R, B read as 0x42525344.
constexpr std::uint32_t tag_dsrb = 0x42525344u;
constexpr std::uint32_t tag_grid = 0x44495247u;
constexpr std::uint32_t tag_data = 0x41544144u;

// File value to node value: the file's blank value becomes blank_marker,
// any other value is stored in single precision.
inline float node_value(double v, double file_blank) { return v == file_blank ? blank_marker : static_cast<float>(v); }

// Byte position of the first GRID tag word at 12 + 4k, or -1.
std::int64_t find_grid_section(const GridFile& file, std::int64_t size) {
    // The file is searched in pieces of 64 KiB, so its size does not affect the memory used.
    std::vector<unsigned char> chunk(1 << 16);
    std::int64_t position = 12;
    while (position + 4 <= size) {
        const std::int64_t got = file.read_at(chunk.data(), chunk.size(), position);
        // Fewer than four bytes hold no tag word; this also ends the search when a read yields
        // nothing.
        if (got < 4) return -1;
        const std::int64_t words = got / 4;
        for (std::int64_t k = 0; k < words; ++k)
            if (grid_io::le_u32(&chunk[static_cast<std::size_t>(4 * k)]) == tag_grid) return position + 4 * k;
        // Moves on by whole words only, which keeps the position at 12 + 4k. After a read of 65534
        // bytes it advances by 65532, and the two bytes left over are read again with the next
        // piece.
        position += 4 * words;
    }
    return -1;
}

// One file row of the statistics load: values as node_value stores them,
// the others enter the statistics as doubles.
void scan_row(const double* row, std::int32_t count, double blank, float* out, NodeStatistics& stats) {
    NodeStatistics s = stats;
    for (std::int32_t c = 0; c < count; ++c) {
        const double v = row[c];
        out[c] = node_value(v, blank);
        // The comparison is made on the double from the file, before it is narrowed, since the
        // blank value need not be exact as a float. No range is gathered here: zmin and zmax come
        // from the header.
        if (v == blank) {
            ++s.blanks;
        } else {
            s.add(v);
        }
    }
    stats = s;
}

// The row's place depends on grid.data_offset, which load must have set. As in the Surfer 6
// reader, the buffer is converted only after a successful read.
Status read_doubles(const GridFile& file, const TGridImport& grid, double* buffer, std::int64_t row) {
    const std::int64_t nx = grid.nx;
    Status status = read_run(file, buffer, 8, grid.data_offset, nx, 0, row, nx);
    if (status) grid_io::le_to_host_f64(buffer, static_cast<std::size_t>(nx));
    return status;
}

// One file row of the calculation's load, without statistics.
bool read_row(const TGridImport& grid, const GridFile& file, std::uint32_t row, float* out, double* scratch) {
    // `scratch` must hold nx doubles; load asks fill_rows for that many. On failure `out` is left
    // untouched.
    if (!read_doubles(file, grid, scratch, row)) return false;
    const double blank = grid.blank_value;
    for (std::uint32_t c = 0; c < grid.nx; ++c) out[c] = node_value(scratch[c], blank);
    return true;
}

// Serves nodes from the file after load has returned. The stored doubles must be narrowed and
// their blanks replaced, so windows pass through a raw byte buffer and no rows are offered in
// place.
class Surfer7Nodes final : public DiskNodes {
public:
    // The data offset and the blank value are copied from the grid here, so load must have set
    // both before it makes this object.
    Surfer7Nodes(std::shared_ptr<const GridFile> file, const TGridImport& grid)
        : file_(std::move(file)), nx_(grid.nx), data_offset_(grid.data_offset), blank_(grid.blank_value) {}

    // Same window layout as in Surfer6Nodes: half-open ranges, output by column, indices relative
    // to c0 and r0.
    Status read(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1, float* const* columns,
                std::vector<unsigned char>& raw) const override {
        const auto w = static_cast<std::size_t>(c1 - c0);
        for (std::int64_t r = r0; r < r1; ++r) {
            // With data_offset_ = 108, nx_ = 100, r = 2 and c0 = 5 the window starts at byte 108 +
            // 8 * 205 = 1748.
            Status status = read_window_bytes(*file_, raw, w * 8, data_offset_ + 8 * (nx_ * r + c0));
            if (!status) return status;
            const auto k = static_cast<std::size_t>(r - r0);
            for (std::size_t c = 0; c < w; ++c) columns[c][k] = node_value(grid_io::le_f64(&raw[8 * c]), blank_);
        }
        return Status::success();
    }

    Status read_row(std::int64_t r, std::int64_t c0, std::int64_t c1, float* out,
                    std::vector<unsigned char>& raw) const override {
        const auto w = static_cast<std::size_t>(c1 - c0);
        // Goes through `raw` because w doubles take twice the room that `out` has for w floats.
        Status status = read_window_bytes(*file_, raw, w * 8, data_offset_ + 8 * (nx_ * r + c0));
        if (!status) return status;
        for (std::size_t c = 0; c < w; ++c) out[c] = node_value(grid_io::le_f64(&raw[8 * c]), blank_);
        return status;
    }

    bool stores_rows() const override { return true; }

private:
    std::shared_ptr<const GridFile> file_;
    std::int64_t nx_;
    std::int64_t data_offset_;
    double blank_;
};

class Surfer7Driver final : public GridDriver {
public:
    GridFormat format() const override { return GridFormat::surfer7; }
    std::string_view name() const override { return "Surfer 7 binary grid"; }
    std::string_view short_name() const override { return "Surfer 7"; }
    GridFileType file_type() const override { return {"Geosoft or Surfer Grid", "*.grd"}; }
    // Loaded nodes hold blank_marker in place of the file's blank value, so blanks are recognised
    // by the marker.
    GridStatisticsRule statistics_rule() const override {
        return {.counts_as_blank = is_blank_marker, .range = GridStatisticsRule::Range::header};
    }

    // The first 32-bit little-endian word is the tag DSRB.
    bool identify(const GridProbe& probe) const override {
        return probe.head.size() >= 4 && grid_io::le_u32(probe.head.data()) == tag_dsrb;
    }

    GridLoad load(const std::shared_ptr<const GridFile>& file, TGridImport& grid,
                  const LoadOptions& options) const override {
        const std::string& name = file->name();
        grid.format_kind = GridFormat::surfer7;
        const std::int64_t size = file->size();
        const std::int64_t at = find_grid_section(*file, size);
        if (at < 0) return refuse(grid, name, grid_reason::no_grid_section);

        // Covers 80 bytes of the GRID section, tag included, and the first 8 bytes of the section
        // after it, so one read also shows whether DATA follows.
        unsigned char section[88];
        const std::int64_t got = file->read_at(section, sizeof section, at);
        if (got < 80) return refuse(grid, name, grid_reason::short_header);
        // Rows come before columns here, the reverse of Surfer 6; count_problem still takes
        // columns first. The check must precede the casts to unsigned.
        const std::int32_t rows = grid_io::le_i32(section + 8);
        const std::int32_t columns = grid_io::le_i32(section + 12);
        if (Status why = count_problem(columns, rows); !why) return refuse(grid, name, why.message());
        grid.ny = static_cast<std::uint32_t>(rows);
        grid.nx = static_cast<std::uint32_t>(columns);
        grid.xmin = grid_io::le_f64(section + 16);
        grid.ymin = grid_io::le_f64(section + 24);
        grid.dx = grid_io::le_f64(section + 32);
        grid.dy = grid_io::le_f64(section + 40);
        grid.zmin = grid_io::le_f64(section + 48);
        grid.zmax = grid_io::le_f64(section + 56);
        // section + 64: rotation, not used.
        grid.blank_value = grid_io::le_f64(section + 72);
        grid.blank_count = 0;
        // Here the file gives an origin and spacings instead of four limits; these and the counts
        // must be set before this call.
        grid.derive_from_spacing();
        if (Status why = geometry_problem(grid); !why) return refuse(grid, name, why.message());
        // A read of 80 to 87 bytes holds the whole grid header but not the start of the data
        // section, so it is refused for that reason.
        if (got < 88 || grid_io::le_u32(section + 80) != tag_data) return refuse(grid, name, grid_reason::no_data_section);
        // With the GRID tag at byte 20 the values start at byte 108.
        grid.data_offset = at + 88;
        if (!holds_values(size - grid.data_offset, grid.nx, grid.ny, 8)) return refuse(grid, name, grid_reason::short_data);

        GridLoad result = accept();
        if (decide_storage(grid, true, options, result, true) != TGridImport::Storage::in_memory) {
            // Made last, when the offset and the blank value are in the grid and the file is known
            // to be long enough.
            grid.disk_nodes = std::make_unique<Surfer7Nodes>(file, grid);
            return result;
        }
        if (!options.node_statistics) return fill_rows(grid, *file, {read_row, grid.nx}, options);

        NodeStatistics stats;
        // One row of doubles, reused for each file row; the block's rows are floats, so scan_row
        // converts from here into them.
        std::vector<double> row(grid.nx);
        RowBlock block(grid, false);
        if (!block.ok()) return refuse(grid, name, grid_reason::no_memory);
        const auto nx = static_cast<std::int32_t>(grid.nx);
        const double blank = grid.blank_value;
        LoadProgress progress(options);
        for (std::uint32_t r = 0; r < grid.ny; ++r) {
            const Status status = read_doubles(*file, grid, row.data(), r);
            if (!status) return refuse(grid, name, grid_reason::short_data, {status.message()});
            scan_row(row.data(), nx, blank, block.next_row(), stats);
            block.commit();
            // r + 1 counts the rows finished, so the last report is ny of ny. A false result
            // abandons the load.
            if (!progress.report(r + 1, grid.ny)) return cancel(grid);
        }
        block.flush();
        stats.finish(grid);
        return result;
    }
};

}  // namespace

// One stateless instance, built on the first call and shared by all callers.
const GridDriver& surfer7_driver() {
    static const Surfer7Driver driver;
    return driver;
}

}  // namespace crustdens
