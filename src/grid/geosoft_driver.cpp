// Geosoft grid with 2-byte elements: a 512-byte header, then NV vectors of
// NE signed 16-bit elements; the vectors are rows, or columns when KX = -1.
// -32767 and -32768 are blank; other elements are scaled in double
// precision: element / ZMULT + ZBASE.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "grid/grid_driver.hpp"
#include "grid/reader_support.hpp"

namespace crustdens {

namespace {

using namespace grid_detail;

constexpr std::int64_t data_offset = 512;

// The node value of every 2-byte element, element / ZMULT + ZBASE in double
// precision, computed once for a grid: a division per node is the largest
// cost of a conversion that is otherwise a load and a store, and a 15"
// global grid has 3.7 billion of them.  The table holds exactly what the
// expression gives, so values are the same bits either way.  Elements of
// -32767 and -32768 are blank; their entries are not used.
class ElementValues {
public:
    ElementValues(double z_mult, double z_base) : value_(65536), node_(65536) {
        for (int e = -32768; e <= 32767; ++e) {
            const auto k = static_cast<std::size_t>(e + 32768);
            value_[k] = static_cast<double>(e) / z_mult + z_base;
            node_[k] = blank(static_cast<std::int16_t>(e)) ? blank_marker : static_cast<float>(value_[k]);
        }
    }
    static bool blank(std::int16_t e) { return e <= -32767; }
    double operator[](std::int16_t e) const { return value_[static_cast<std::size_t>(e + 32768)]; }
    // 2-byte element to node value: the blank marker, or the value in
    // single precision (a second table, so that a node is one look-up).
    float node(std::int16_t e) const { return node_[static_cast<std::size_t>(e + 32768)]; }
    // The nodes of `count` consecutive little-endian elements at `raw`.
    void nodes(const unsigned char* raw, std::size_t count, float* out) const {
        std::size_t j = 0;
#if defined(__x86_64__)
        if (grid_detail::has_avx512f()) j = nodes_avx512(raw, count, node_.data() + 32768, out);
#endif
        for (; j < count; ++j) out[j] = node(grid_io::le_i16(raw + 2 * j));
    }

private:
#if defined(__x86_64__)
    // Sixteen elements at a time: widened to 32 bits with their sign and
    // looked up together (a gather from the table, centred on element 0).
    // The masked forms with every lane selected are the same instructions
    // without the unmasked intrinsics' undefined source, which GCC 12
    // reports as uninitialised.  Returns the elements done.
    __attribute__((target("avx512f"))) static std::size_t nodes_avx512(const unsigned char* raw, std::size_t count,
                                                                      const float* centre, float* out) {
        const __m512i zero = _mm512_setzero_si512();
        std::size_t j = 0;
        for (; j + 16 <= count; j += 16) {
            const __m256i elements = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + 2 * j));
            const __m512i index = _mm512_mask_cvtepi16_epi32(zero, 0xffff, elements);
            _mm512_storeu_ps(out + j, _mm512_mask_i32gather_ps(_mm512_castsi512_ps(zero), 0xffff, index, centre, 4));
        }
        return j;
    }
#endif

    std::vector<double> value_;
    std::vector<float> node_;
};

// One vector: blanks are counted; other elements widen the range and enter
// the statistics.
void scan_vector(const std::int16_t* vector, std::size_t count, const ElementValues& values, float* out,
                 NodeStatistics& stats) {
    NodeStatistics s = stats;
    for (std::size_t j = 0; j < count; ++j) {
        const std::int16_t e = vector[j];
        if (ElementValues::blank(e)) {
            out[j] = blank_marker;
            ++s.blanks;
        } else {
            const double v = values[e];
            if (v < s.zmin) s.zmin = v;
            if (v > s.zmax) s.zmax = v;
            out[j] = static_cast<float>(v);
            s.add(v);
        }
    }
    stats = s;
}

class GeosoftNodes final : public DiskNodes {
public:
    GeosoftNodes(std::shared_ptr<const GridFile> file, const TGridImport& grid)
        : file_(std::move(file)), nx_(grid.nx), ny_(grid.ny), values_(grid.z_mult, grid.z_base),
          by_columns_(grid.vectors_are_columns) {}

    Status read(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1, float* const* columns,
                std::vector<unsigned char>& raw) const override {
        const auto w = static_cast<std::size_t>(c1 - c0);
        const auto h = static_cast<std::size_t>(r1 - r0);
        if (by_columns_) {
            // Vector c holds column c, ny elements from the south.
            for (std::int64_t c = c0; c < c1; ++c) {
                Status status = read_window_bytes(*file_, raw, h * 2, data_offset + 2 * (ny_ * c + r0));
                if (!status) return status;
                values_.nodes(raw.data(), h, columns[c - c0]);
            }
        } else {
            for (std::int64_t r = r0; r < r1; ++r) {
                Status status = read_window_bytes(*file_, raw, w * 2, data_offset + 2 * (nx_ * r + c0));
                if (!status) return status;
                const auto k = static_cast<std::size_t>(r - r0);
                for (std::size_t c = 0; c < w; ++c)
                    columns[c][k] = values_.node(grid_io::le_i16(&raw[2 * c]));
            }
        }
        return Status::success();
    }

    Status read_row(std::int64_t r, std::int64_t c0, std::int64_t c1, float* out,
                    std::vector<unsigned char>& raw) const override {
        if (by_columns_) return DiskNodes::read_row(r, c0, c1, out, raw);
        const auto w = static_cast<std::size_t>(c1 - c0);
        Status status = read_window_bytes(*file_, raw, w * 2, data_offset + 2 * (nx_ * r + c0));
        if (!status) return status;
        values_.nodes(raw.data(), w, out);
        return status;
    }

    bool stores_rows() const override { return !by_columns_; }

private:
    std::shared_ptr<const GridFile> file_;
    std::int64_t nx_, ny_;
    ElementValues values_;
    bool by_columns_;
};

class GeosoftDriver final : public GridDriver {
public:
    GridFormat format() const override { return GridFormat::geosoft; }
    std::string_view name() const override { return "Geosoft binary grid (2-byte elements)"; }
    std::string_view short_name() const override { return "Geosoft 2-byte binary"; }
    GridFileType file_type() const override { return {"Geosoft or Surfer Grid", "*.grd"}; }
    GridStatisticsRule statistics_rule() const override {
        return {.counts_as_blank = is_blank_marker, .range = GridStatisticsRule::Range::values,
                .seed = geosoft_range_seed};
    }

    // The first 32-bit little-endian integer, the element size, is 2.
    bool identify(const GridProbe& probe) const override {
        return probe.head.size() >= 4 && grid_io::le_i32(probe.head.data()) == 2;
    }

    GridLoad load(const std::shared_ptr<const GridFile>& file, TGridImport& grid, const LoadOptions& options) const override {
        const std::string& name = file->name();
        grid.format_kind = GridFormat::geosoft;
        unsigned char head[76];
        if (file->read_at(head, sizeof head, 0) < 76) return refuse(grid, name, grid_reason::short_header);
        if (Status why = take_header(head, grid); !why) return refuse(grid, name, why.message());
        if (!holds_values(file->size() - data_offset, grid.nx, grid.ny, 2))
            return refuse(grid, name, grid_reason::short_data);

        GridLoad result = accept();
        if (decide_storage(grid, true, options, result) != TGridImport::Storage::in_memory) {
            grid.disk_nodes = std::make_unique<GeosoftNodes>(file, grid);
            return result;
        }
        if (!options.node_statistics) return convert_vectors(*file, grid, std::move(result), options);
        return read_vectors(*file, grid, std::move(result), options);
    }

private:
    // The geometry and scaling of the header at `head` (76 bytes) into
    // `grid`; a failure's message is the reason when the grid cannot serve.
    static Status take_header(const unsigned char* head, TGridImport& grid) {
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

        grid.xmin = x0;
        grid.ymin = y0;
        grid.z_base = zbase;
        grid.z_mult = zmult;
        grid.vectors_are_columns = kx == -1;
        if (Status why = count_problem(ne, nv); !why) return why;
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
        if (Status why = geometry_problem(grid); !why) return why;
        if (zmult == 0.0 || !std::isfinite(zmult) || !std::isfinite(zbase)) return Status::failure(grid_reason::zmult);
        return Status::success();
    }

    // Every vector into the grid's values without statistics, on all cores:
    // the vectors are cut into one contiguous range per thread (ranges of
    // rows start at whole blocks of 16 rows, as in fill_rows), each thread
    // reads and converts its own.  The values are those of read_vectors; a
    // failed read refuses the grid with the message read_vectors gives for
    // the first vector that failed.
    static GridLoad convert_vectors(const GridFile& file, TGridImport& grid, GridLoad result,
                                    const LoadOptions& options) {
        const std::string& name = file.name();
        const bool by_columns = grid.vectors_are_columns;
        const std::uint32_t vectors = by_columns ? grid.nx : grid.ny;
        const std::size_t elements = by_columns ? grid.ny : grid.nx;
        const std::uint32_t units = by_columns ? vectors : (vectors + RowBlock::rows_per_block - 1) / RowBlock::rows_per_block;
        const unsigned threads = std::clamp<unsigned>(load_thread_count(options.load_threads), 1u, units);
        struct Failure {
            std::uint32_t vector = std::numeric_limits<std::uint32_t>::max();
            bool read_error = false;  // else the file ended
            int error = 0;
        };
        std::vector<Failure> failures(threads);
        std::atomic<bool> stop{false};
        std::atomic<bool> no_memory{false};
        std::atomic<std::uint32_t> done{0};
        LoadProgress progress(options);
        const ElementValues element_values(grid.z_mult, grid.z_base);
        const std::thread::id caller = std::this_thread::get_id();
        auto report = [&] {
            if (!progress.report(done.load(std::memory_order_relaxed), vectors)) stop = true;
        };
        auto work = [&](unsigned k) {
            const auto cut = [&](unsigned j) {
                const auto u = static_cast<std::uint32_t>(static_cast<std::uint64_t>(units) * j / threads);
                return by_columns ? u : std::min<std::uint32_t>(vectors, u * RowBlock::rows_per_block);
            };
            const std::uint32_t first = cut(k);
            const std::uint32_t last = cut(k + 1);
            const std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[2 * elements]);
            std::optional<RowBlock> block;
            if (!by_columns) block.emplace(grid, false, first);
            if (raw == nullptr || (block && !block->ok())) {
                no_memory = true;
                stop = true;
                return;
            }
            for (std::uint32_t i = first; i < last && !stop.load(std::memory_order_relaxed); ++i) {
                const std::int64_t position = data_offset + 2 * static_cast<std::int64_t>(elements) * i;
                int err = 0;
                const std::int64_t read = file.read_at(raw.get(), 2 * elements, position, &err);
                if (read < 0 || static_cast<std::size_t>(read) < 2 * elements) {
                    failures[k] = {i, read < 0, err};
                    stop = true;
                    break;
                }
                float* out = by_columns ? grid.values[i] : block->next_row();
                element_values.nodes(raw.get(), elements, out);
                if (block) block->commit();
                done.fetch_add(1, std::memory_order_relaxed);
                if (std::this_thread::get_id() == caller) report();
            }
            if (block) block->flush();
        };
        // Done with its own share, this thread goes on reporting the others'.
        run_on_threads(threads, work, [&] {
            report();
            return !stop.load();
        });
        if (!stop.load()) report();  // every vector done
        if (no_memory.load()) return refuse(grid, name, grid_reason::no_memory);
        const Failure failed = *std::min_element(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) {
            return a.vector < b.vector;
        });
        if (failed.vector != std::numeric_limits<std::uint32_t>::max()) {
            const std::string why = failed.read_error ? grid_reason::read_error + std::string(std::strerror(failed.error))
                                                      : std::string(grid_reason::short_data);
            return refuse(grid, name, why, {grid_message::reading_named + name});
        }
        if (progress.stopped()) return cancel(grid);
        return result;
    }

    // Every vector into the grid's values, with the statistics.
    static GridLoad read_vectors(const GridFile& file, TGridImport& grid, GridLoad result, const LoadOptions& options) {
        const std::string& name = file.name();
        const bool by_columns = grid.vectors_are_columns;
        const std::uint32_t vectors = by_columns ? grid.nx : grid.ny;
        const std::size_t elements = by_columns ? grid.ny : grid.nx;
        NodeStatistics stats;
        stats.zmin = geosoft_range_seed;
        stats.zmax = -geosoft_range_seed;
        std::vector<std::int16_t> vector(elements);
        RowBlock block(grid, false);
        if (!block.ok()) return refuse(grid, name, grid_reason::no_memory);
        LoadProgress progress(options);
        const ElementValues element_values(grid.z_mult, grid.z_base);
        for (std::uint32_t i = 0; i < vectors; ++i) {
            const std::int64_t position = data_offset + 2 * static_cast<std::int64_t>(elements) * i;
            int err = 0;
            const std::int64_t read = file.read_at(vector.data(), 2 * elements, position, &err);
            if (read < 0 || static_cast<std::size_t>(read) < 2 * elements) {
                // A vector that cannot be read refuses the file, as every
                // other driver's failed row read does.
                const std::string why = read < 0 ? grid_reason::read_error + std::string(std::strerror(err))
                                                 : std::string(grid_reason::short_data);
                return refuse(grid, name, why, {grid_message::reading_named + name});
            }
            grid_io::le_to_host_i16(vector.data(), elements);
            float* out = by_columns ? grid.values[i] : block.next_row();
            scan_vector(vector.data(), elements, element_values, out, stats);
            if (!by_columns) block.commit();
            if (!progress.report(i + 1, vectors)) return cancel(grid);
        }
        block.flush();
        grid.zmin = stats.zmin;
        grid.zmax = stats.zmax;
        grid.z_extent = stats.zmax - stats.zmin;
        stats.finish(grid);
        return result;
    }
};

}  // namespace

const GridDriver& geosoft_driver() {
    static const GeosoftDriver driver;
    return driver;
}

}  // namespace crustdens
