// Geosoft grid with 2-byte elements: a 512-byte header, then NV vectors of
// NE signed 16-bit elements; the vectors are rows, or columns when KX = -1.
#include <vector>

#include <cmath>

#include "grid/reader_support.hpp"
#include "grid/readers.hpp"

namespace crustdens {

namespace {

// One vector: -32767 and -32768 are blanks; other elements are scaled in
// double precision, widen the range and enter the statistics.
void scan_vector(const std::int16_t* vector, std::size_t count, double zmult, double zbase, float* out,
                 NodeStatistics& stats) {
    // The totals are worked on in a local copy and stored back after the loop, so the caller's one
    // NodeStatistics runs on from vector to vector.
    NodeStatistics s = stats;
    for (std::size_t j = 0; j < count; ++j) {
        const std::int16_t e = vector[j];
        // The two blanks are the lowest values a signed 16-bit element can hold, so one comparison
        // catches both.
        if (e <= -32767) {
            out[j] = blank_marker;
            ++s.blanks;
        } else {
            // The element is divided by zmult, then shifted: e = 250 with zmult = 10 and zbase =
            // 100 gives 25 + 100 = 125. The caller has refused a zero zmult by now. Range and
            // statistics take the double; only the stored node is rounded to float.
            const double v = static_cast<double>(e) / zmult + zbase;
            if (v < s.zmin) s.zmin = v;
            if (v > s.zmax) s.zmax = v;
            out[j] = static_cast<float>(v);
            s.add(v);
        }
    }
    stats = s;
}

}  // namespace

// Works in three stages: recognise the file by its first word, check the header, then read one
// vector at a time. Until the first word has matched, grid is left untouched.
int read_geosoft(TGridImport& grid, const std::string& file_name, MessageSink& messages) {
    using namespace grid_detail;
    FileGuard file(open_grid_file(file_name, messages));
    if (file.get() < 0) return reader_not_accepted;
    unsigned char head[76];
    const std::int64_t got = grid_io::read_at(file.get(), head, sizeof head, 0);
    if (got < 4 || grid_io::le_i32(head) != 2) return reader_not_accepted;
    // The first word has matched, so from here on a bad header is reported through unusable with
    // its reason instead of being quietly declined.
    if (got < 76) return unusable(grid, file_name, reason::short_header, messages);

    // head + 4: SF, the sign flag; elements are taken as signed.
    const std::int32_t ne = grid_io::le_i32(head + 8);
    const std::int32_t nv = grid_io::le_i32(head + 12);
    const std::int32_t kx = grid_io::le_i32(head + 16);
    const double de = grid_io::le_f64(head + 20);
    const double dv = grid_io::le_f64(head + 28);
    const double x0 = grid_io::le_f64(head + 36);
    const double y0 = grid_io::le_f64(head + 44);
    // head + 52: ROT, not used.
    const double zbase = grid_io::le_f64(head + 60);
    const double zmult = grid_io::le_f64(head + 68);

    grid.format_kind = grid_format::geosoft;
    grid.xmin = x0;
    grid.ymin = y0;
    grid.z_base = zbase;
    grid.z_mult = zmult;
    grid.vectors_are_columns = kx == -1;
    // Both counts are checked while still signed, before one is subtracted from them and they are
    // cast to unsigned.
    if (const char* why = count_problem(ne, nv)) return unusable(grid, file_name, why, messages);
    // When the vectors are columns, ne and de run along y and nv and dv along x. With ne = 100, nv
    // = 50 and kx = -1 the grid has nx = 50 and ny = 100, and x_extent is 49 * dv. With any other
    // kx the two pairs change places.
    if (grid.vectors_are_columns) {
        grid.x_extent = static_cast<double>(nv - 1) * dv;
        grid.y_extent = static_cast<double>(ne - 1) * de;
        grid.nx = static_cast<std::uint32_t>(nv);
        grid.ny = static_cast<std::uint32_t>(ne);
        grid.dx = dv;
        grid.dy = de;
    } else {
        grid.x_extent = static_cast<double>(ne - 1) * de;
        grid.y_extent = static_cast<double>(nv - 1) * dv;
        grid.nx = static_cast<std::uint32_t>(ne);
        grid.ny = static_cast<std::uint32_t>(nv);
        grid.dx = de;
        grid.dy = dv;
    }
    grid.xmax = x0 + grid.x_extent;
    grid.ymax = y0 + grid.y_extent;
    if (const char* why = geometry_problem(grid)) return unusable(grid, file_name, why, messages);
    // zmult is the divisor in scan_vector, so zero has to be refused before any element is scaled.
    if (zmult == 0.0 || !std::isfinite(zmult) || !std::isfinite(zbase))
        return unusable(grid, file_name, reason::zmult, messages);
    if (!holds_values(grid_io::file_size(file.get()) - geosoft_data_offset, grid.nx, grid.ny, 2))
        return unusable(grid, file_name, reason::short_data, messages);

    // Without storage for the nodes only the header is kept. The open descriptor passes from the
    // guard to the grid, so it must outlive this function.
    if (!grid.prepare_storage(messages)) {
        grid.file_name = file_name;
        grid.file_handle = file.release();
        return reader_accepted;
    }

    NodeStatistics stats;
    // The range starts inside out, the low end at the seed and the high end at its negative, so
    // that ordinary values replace both ends. Blanks never touch it.
    stats.zmin = geosoft_range_seed;
    stats.zmax = -geosoft_range_seed;
    const auto elements = static_cast<std::size_t>(ne);
    std::vector<std::int16_t> vector(elements);
    RowBlock block(grid, false);
    for (std::int32_t i = 0; i < nv; ++i) {
        // The product is formed in 64 bits: ne = 50000 and i = 30000 already give 3,000,000,000
        // bytes, more than a 32-bit integer holds.
        const std::int64_t position = geosoft_data_offset + 2 * static_cast<std::int64_t>(ne) * i;
        const std::int64_t read = grid_io::read_at(file.get(), vector.data(), 2 * elements, position);
        // A failed read and a short one are treated alike: the vectors stored so far are released,
        // so no half-filled grid is left behind.
        if (read < 0 || static_cast<std::size_t>(read) < 2 * elements) {
            messages.show(std::string(grid_message::reading_named) + file_name);
            grid.release_values();
            return reader_not_accepted;
        }
        grid_io::le_to_host_i16(vector.data(), elements);
        // A column vector is scanned straight into the grid's own column i. A row vector goes into
        // a row lent by the block and has to be committed after the scan.
        float* out = grid.vectors_are_columns ? grid.values[i] : block.next_row();
        scan_vector(vector.data(), elements, zmult, zbase, out, stats);
        if (!grid.vectors_are_columns) block.commit();
    }
    block.flush();
    grid.zmin = stats.zmin;
    grid.zmax = stats.zmax;
    grid.z_extent = stats.zmax - stats.zmin;
    stats.finish(grid);
    return reader_accepted;
}

}  // namespace crustdens
