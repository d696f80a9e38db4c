// Surfer 6 binary grid: "DSBB", two 16-bit counts, six doubles of limits,
// then little-endian floats row after row from the south.
#include <cstring>

#include "grid/reader_support.hpp"
#include "grid/readers.hpp"

namespace crustdens {

namespace {

// One file row: values stay as written; blanks are counted, the rest widen
// the range and enter the statistics.  The accumulators live in registers
// for the row.
void scan_row(const float* row, std::int32_t count, double blank, NodeStatistics& stats) {
    NodeStatistics s = stats;
    for (std::int32_t c = 0; c < count; ++c) {
        const double v = row[c];
        // Everything at or above the threshold is a blank, not just one exact value. It stays in
        // the row as read and is kept out of the range.
        if (v >= blank) {
            ++s.blanks;
        } else {
            if (v < s.zmin) s.zmin = v;
            if (v > s.zmax) s.zmax = v;
            s.add(v);
        }
    }
    stats = s;
}

// One file row straight into the row buffer, as stored.
bool read_row(const TGridImport& grid, int fd, std::uint32_t row, float* out, std::vector<double>&,
              MessageSink& quiet) {
    const auto nx = static_cast<std::int32_t>(grid.nx);
    return grid.read_float_run(fd, out, nx, 0, static_cast<std::int32_t>(row), nx, quiet);
}

}  // namespace

// A file without the four-letter mark is declined before grid is changed. After the mark, header
// faults are reported with a reason.
int read_surfer6(TGridImport& grid, const std::string& file_name, MessageSink& messages) {
    using namespace grid_detail;
    FileGuard file(open_grid_file(file_name, messages));
    if (file.get() < 0) return reader_not_accepted;
    unsigned char head[56];
    const std::int64_t got = grid_io::read_at(file.get(), head, sizeof head, 0);
    if (got < 4 || std::memcmp(head, "DSBB", 4) != 0) return reader_not_accepted;
    if (got < 56) return unusable(grid, file_name, reason::short_header, messages);

    // The counts are signed 16-bit values, so 32767 is the largest. A stored 40000 arrives as
    // -25536 and goes to count_problem as a negative number, before the cast to unsigned could
    // turn it into a huge count.
    const std::int16_t columns = grid_io::le_i16(head + 4);
    const std::int16_t rows = grid_io::le_i16(head + 6);
    grid.format_kind = grid_format::surfer6;
    if (const char* why = count_problem(columns, rows)) return unusable(grid, file_name, why, messages);
    grid.nx = static_cast<std::uint32_t>(columns);
    grid.ny = static_cast<std::uint32_t>(rows);
    grid.xmin = grid_io::le_f64(head + 8);
    grid.xmax = grid_io::le_f64(head + 16);
    grid.ymin = grid_io::le_f64(head + 24);
    grid.ymax = grid_io::le_f64(head + 32);
    grid.zmin = grid_io::le_f64(head + 40);
    grid.zmax = grid_io::le_f64(head + 48);
    // The header gives limits but no spacing, so this step needs the counts and limits set above,
    // and geometry_problem has to come after it.
    grid.derive_from_limits();
    if (const char* why = geometry_problem(grid)) return unusable(grid, file_name, why, messages);
    if (!holds_values(grid_io::file_size(file.get()) - surfer6_data_offset, grid.nx, grid.ny, 4))
        return unusable(grid, file_name, reason::short_data, messages);

    // Header-only case: the grid takes over the descriptor, so the guard must let go of it before
    // returning.
    if (!grid.prepare_storage(messages)) {
        grid.file_name = file_name;
        grid.file_handle = file.release();
        return reader_accepted;
    }

    grid.blank_value = blank_threshold;
    // Without statistics the rows are not scanned, and the zmin and zmax of the header stand.
    if (!grid.node_statistics) return fill_rows(grid, file.get(), read_row, file_name, messages);

    NodeStatistics stats;
    const double blank = grid.blank_value;
    RowBlock block(grid, false);
    const auto nx = static_cast<std::int32_t>(grid.nx);
    // The range starts from the header's limits and can only widen. A header range of 0 to 100
    // with nodes from -5 to 80 ends as -5 to 100.
    stats.zmin = grid.zmin;
    stats.zmax = grid.zmax;
    for (std::int32_t r = 0; r < static_cast<std::int32_t>(grid.ny); ++r) {
        float* row = block.next_row();
        if (!grid.read_float_run(file.get(), row, nx, 0, r, nx, messages))
            return unusable(grid, file_name, reason::short_data, messages);
        // The row is scanned where it lies in the block, after the read has filled it and before
        // commit hands it on.
        scan_row(row, nx, blank, stats);
        block.commit();
    }
    block.flush();
    grid.zmin = stats.zmin;
    grid.zmax = stats.zmax;
    stats.finish(grid);
    return reader_accepted;
}

}  // namespace crustdens
