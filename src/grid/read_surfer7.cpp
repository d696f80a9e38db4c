// Surfer 7 binary grid: tagged sections; the header section (DSRB), the
// first grid section (GRID) and the data section (DATA) that follows it.
// Node values are little-endian doubles, row after row from the south.
#include <cstring>
#include <vector>

#include "grid/reader_support.hpp"
#include "grid/readers.hpp"

namespace crustdens {

namespace {
// Each tag is its four letters read as a little-endian word, first letter in the lowest byte: for
// DSRB, D is 0x44 and B is 0x42, hence 0x42525344.
constexpr std::uint32_t tag_dsrb = 0x42525344u;
constexpr std::uint32_t tag_grid = 0x44495247u;
constexpr std::uint32_t tag_data = 0x41544144u;

// Byte position of the first GRID tag word at 12 + 4k, or -1.
std::int64_t find_grid_section(int fd, std::int64_t size) {
    // The chunk length, 65536, is a multiple of 4, so a full read never splits a tag word.
    std::vector<unsigned char> chunk(1 << 16);
    std::int64_t position = 12;
    while (position + 4 <= size) {
        const std::int64_t got = grid_io::read_at(fd, chunk.data(), chunk.size(), position);
        if (got < 4) return -1;
        // Only whole words are tested, and position advances by those alone. A read of 10 bytes
        // tests two words and moves on by 8, so the last 2 bytes are read again and the search
        // stays on the 12 + 4k positions.
        const std::int64_t words = got / 4;
        for (std::int64_t k = 0; k < words; ++k)
            if (grid_io::le_u32(&chunk[static_cast<std::size_t>(4 * k)]) == tag_grid) return position + 4 * k;
        position += 4 * words;
    }
    return -1;
}

// One file row: the file's blank value becomes blank_marker, other values
// are stored in single precision and enter the statistics as doubles.
void scan_row(const double* row, std::int32_t count, double blank, float* out, NodeStatistics& stats) {
    NodeStatistics s = stats;
    for (std::int32_t c = 0; c < count; ++c) {
        const double v = row[c];
        out[c] = surfer7_node(v, blank);
        // The blank is matched exactly against the header's double, so the test is made on v and
        // not on the rounded float. The range is not touched here.
        if (v == blank) {
            ++s.blanks;
        } else {
            s.add(v);
        }
    }
    stats = s;
}

// One file row without statistics.
bool read_row(const TGridImport& grid, int fd, std::uint32_t row, float* out, std::vector<double>& scratch,
              MessageSink& quiet) {
    const auto nx = static_cast<std::int32_t>(grid.nx);
    // The scratch row holds the doubles before they are narrowed. Once it has nx elements, further
    // calls with the same vector allocate nothing.
    scratch.resize(grid.nx);
    if (!grid.read_double_run(fd, scratch.data(), nx, 0, static_cast<std::int32_t>(row), nx, quiet)) return false;
    const double blank = grid.blank_value;
    for (std::int32_t c = 0; c < nx; ++c) out[c] = surfer7_node(scratch[static_cast<std::size_t>(c)], blank);
    return true;
}

}  // namespace

// The header sections are found by tag, not at fixed places: the GRID position fixes both the
// header fields and the start of the node values.
int read_surfer7(TGridImport& grid, const std::string& file_name, MessageSink& messages) {
    using namespace grid_detail;
    FileGuard file(open_grid_file(file_name, messages));
    if (file.get() < 0) return reader_not_accepted;
    unsigned char head[12];
    // Twelve bytes are asked for, but four are enough to decide, so a file cut off just after its
    // tag is still recognised and then refused with a reason.
    if (grid_io::read_at(file.get(), head, 12, 0) < 4 || grid_io::le_u32(head) != tag_dsrb)
        return reader_not_accepted;
    grid.format_kind = grid_format::surfer7;

    const std::int64_t size = grid_io::file_size(file.get());
    const std::int64_t at = find_grid_section(file.get(), size);
    if (at < 0) return unusable(grid, file_name, reason::no_grid_section, messages);

    unsigned char section[88];
    const std::int64_t got = grid_io::read_at(file.get(), section, sizeof section, at);
    // The last field used ends at byte 80 of the section; the other 8 bytes asked for belong to
    // the head of the next section. A file that ends between the two passes here and is refused
    // below for lack of a data section.
    if (got < 80) return unusable(grid, file_name, reason::short_header, messages);
    // Rows come before columns here, the reverse of the Surfer 6 header.
    const std::int32_t rows = grid_io::le_i32(section + 8);
    const std::int32_t columns = grid_io::le_i32(section + 12);
    if (const char* why = count_problem(columns, rows)) return unusable(grid, file_name, why, messages);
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
    grid.format_kind = grid_format::surfer7;
    // This header gives a corner and spacings, so the far limits have to be derived, once counts,
    // corner and spacings are all set.
    grid.derive_from_spacing();
    if (const char* why = geometry_problem(grid)) return unusable(grid, file_name, why, messages);
    // The data section has to follow the grid section directly; no search is made for it.
    if (got < 88 || grid_io::le_u32(section + 80) != tag_data)
        return unusable(grid, file_name, reason::no_data_section, messages);
    // The values start after the 80 bytes of the grid section and the 8-byte head of the data
    // section: a GRID tag at byte 100 puts them at 188. The offset is set before the header-only
    // return, since later reads from the open file depend on it.
    grid.data_offset = at + 88;
    if (!holds_values(size - grid.data_offset, grid.nx, grid.ny, 8))
        return unusable(grid, file_name, reason::short_data, messages);

    if (!grid.prepare_storage(messages)) {
        // Header only: the nodes are read from the open file on demand.
        grid.file_name = file_name;
        grid.file_handle = file.release();
        return reader_accepted;
    }

    if (!grid.node_statistics) return fill_rows(grid, file.get(), read_row, file_name, messages);

    // The range in stats is neither seeded nor copied back, because scan_row does not widen it;
    // grid.zmin and grid.zmax keep the header's values.
    NodeStatistics stats;
    std::vector<double> row(grid.nx);
    RowBlock block(grid, false);
    const auto nx = static_cast<std::int32_t>(grid.nx);
    const double blank = grid.blank_value;
    for (std::int32_t r = 0; r < static_cast<std::int32_t>(grid.ny); ++r) {
        if (!grid.read_double_run(file.get(), row.data(), nx, 0, r, nx, messages))
            return unusable(grid, file_name, reason::short_data, messages);
        // The doubles are read into a buffer of their own, and the converted floats go straight
        // into the block's next row.
        scan_row(row.data(), nx, blank, block.next_row(), stats);
        block.commit();
    }
    block.flush();
    stats.finish(grid);
    return reader_accepted;
}

}  // namespace crustdens
