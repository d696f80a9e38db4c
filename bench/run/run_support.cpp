/*
 * Makes the synthetic relief grids and model files that run benchmarks work on, and starts, times
 * and compares the runs. Water-bottom depths read on 1 degree cells feed Relief, which turns them
 * into rows of heights, and the grid writers stream those rows to disk without holding the whole
 * grid. Finished grids stay in the work folder and are reused when their size fits. On the timing
 * side, measure repeats run_child and reduces the results to medians, with each child's output
 * kept in log files beside the grids.
 */
#include "run_support.hpp"

#include "grid/cores.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program; run_child passes it on so that the child gets the
// same environment.
extern char** environ;

namespace bench_run {

// A variable set to nothing counts as unset. The folder is only named here, not created.
fs::path work_folder() {
    const char* env = std::getenv("CRUSTDENS_BENCH_RUN_DIR");
    return env != nullptr && *env != '\0' ? fs::path(env) : fs::path("/tmp/crustdens-bench-run");
}

void write_subset(const fs::path& from, const fs::path& to, std::size_t step) {
    std::ifstream in(from);
    std::ofstream out(to, std::ios::trunc);
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n)
        if (n % step == 0) out << line << '\n';
}

void prepare_model(const std::string& prepare, const std::string& data_dir, const fs::path& boundaries,
                   const fs::path& densities) {
    const std::string command = prepare + " --bnds " + data_dir + "/crust1.bnds --rho " + data_dir +
                                "/crust1.rho --boundaries-out " + boundaries.string() + " --densities-out " +
                                densities.string() + " >/dev/null";
    // The command goes through the shell, which also handles the redirection; any status but zero
    // throws.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("crustdens-prepare failed");
}

// The result is row after row of 360 cells, starting at the north-west cell. Cells that the file
// does not mention stay 0, and a cell mentioned twice keeps its last value.
std::vector<double> bottom_of_water(const fs::path& boundaries) {
    std::vector<double> field(180 * 360, 0.0);
    std::ifstream in(boundaries);
    std::string line;
    while (std::getline(in, line)) {
        double v[4];
        const char* p = line.data();
        const char* end = line.data() + line.size();
        bool ok = true;
        // from_chars does not skip blanks itself, hence the loop over spaces. A line without four
        // leading numbers, such as a heading, is passed over whole.
        for (double& x : v) {
            while (p < end && *p == ' ') ++p;
            const auto r = std::from_chars(p, end, x);
            if (r.ec != std::errc()) ok = false;
            p = r.ptr;
        }
        if (!ok) continue;
        // Cell centres become indices: longitude -179.5 gives column 0 and 179.5 gives 359,
        // latitude 89.5 gives row 0 and -89.5 gives 179. Rounding absorbs small errors in the
        // decimal text.
        const int col = static_cast<int>(std::lround(v[0] + 179.5));
        const int row = static_cast<int>(std::lround(89.5 - v[1]));
        if (col >= 0 && col < 360 && row >= 0 && row < 180) field[static_cast<std::size_t>(row * 360 + col)] = v[3];
    }
    return field;
}

namespace {

// A deterministic hash of a node, for short-wave roughness: -0.5 .. 0.5.
double node_noise(int c, int r) {
    // Unsigned products wrap, which is well defined. Column and row take different multipliers, so
    // that swapping them gives another value. The result depends on the node alone, so threads may
    // make rows in any order and still get the same grid.
    std::uint64_t h = static_cast<std::uint64_t>(c) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(r) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    // The remainder is 0 to 10000, so the quotient is 0 to 1 before the shift.
    return static_cast<double>(h % 10001) / 10000.0 - 0.5;
}

constexpr double deg = 3.14159265358979323846 / 180.0;

// Appends the value with its lowest byte first, whatever the machine's byte order: a 16-bit 258
// becomes the bytes 2, 1. Doubles are passed as their 64-bit patterns.
template <typename U>
void put(std::vector<char>& out, U u) {
    for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// Writes `path` through `path.part`, renamed when complete.
class PartFile {
public:
    explicit PartFile(const fs::path& path) : path_(path), part_(path.string() + ".part") {
        out_.open(part_, std::ios::binary | std::ios::trunc);
    }
    void write(const void* data, std::size_t bytes) {
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    }
    // Closing flushes the last bytes, so the state is tested after it; a failed open or earlier
    // write also shows here, since the stream keeps its error. Without this call the final path is
    // never touched.
    void finish() {
        out_.close();
        if (!out_) throw std::runtime_error("cannot write " + part_.string());
        fs::rename(part_, path_);
    }

private:
    fs::path path_, part_;
    std::ofstream out_;
};

}  // namespace

// Nodes lie on both edges of the region, hence the extra one: 360 degrees at 240 a degree make
// 86401 columns. What depends on the column alone is worked out once here and reused by every row.
Relief::Relief(const std::vector<double>& bottom_of_water, int per_degree, Region region)
    : field_(bottom_of_water),
      per_degree_(per_degree),
      region_(region),
      nx_(region.width * per_degree + 1),
      ny_(region.height * per_degree + 1) {
    const double d = 1.0 / per_degree;
    c0_.resize(static_cast<std::size_t>(nx_));
    c1_.resize(c0_.size());
    fu_.resize(c0_.size());
    wave_x_.resize(c0_.size());
    for (int c = 0; c < nx_; ++c) {
        const double lon = region_.west + c * d;
        // Column 0 is centred at -179.5. Longitude -180 gives -0.5, wrapped to 359.5: halfway
        // between columns 359 and 0. Longitude 180 gives 359.5 too, so both edges of a global grid
        // get the same base height.
        double u = lon + 179.5;  // fractional cell column, wrapped
        if (u < 0) u += 360;
        const auto k = static_cast<std::size_t>(c);
        c0_[k] = static_cast<int>(std::floor(u)) % 360;
        c1_[k] = (c0_[k] + 1) % 360;
        fu_[k] = u - std::floor(u);
        // The factor is four full turns a degree of longitude; the latitude wave in row() makes
        // three.
        wave_x_[k] = std::sin(lon * 4 * 360 * deg);
    }
}

// Row 0 is the southern edge. The method only reads the members, so several threads may call it at
// once, each with its own buffer of nx() floats.
void Relief::row(int r, float* row) const {
    const double d = 1.0 / per_degree_;
    const double lat = region_.south + r * d;
    const double wave_y = std::cos(lat * 3 * 360 * deg);
    double v = 89.5 - lat;  // fractional cell row from the north
    // Within half a degree of a pole there is no further cell row to blend with, so the outermost
    // one is used alone.
    if (v < 0) v = 0;
    if (v > 179) v = 179;
    // Stopping at 178 keeps the southern neighbour inside the field: at latitude -90, v is 179, r0
    // is 178 and fv is 1, which selects row 179 entirely.
    const int r0 = static_cast<int>(std::floor(v)) < 179 ? static_cast<int>(std::floor(v)) : 178;
    const double fv = v - r0;
    const double* north = &field_[static_cast<std::size_t>(r0 * 360)];
    const double* south = north + 360;
    for (int c = 0; c < nx_; ++c) {
        const auto k = static_cast<std::size_t>(c);
        const double fu = fu_[k];
        const double base = (1 - fv) * ((1 - fu) * north[c0_[k]] + fu * north[c1_[k]]) +
                            fv * ((1 - fu) * south[c0_[k]] + fu * south[c1_[k]]);
        const double rough = 150.0 * wave_x_[k] * wave_y + 60.0 * node_noise(c, r);
        // Whole heights let write_geosoft2 store them as 2-byte integers without losing a
        // fraction.
        row[k] = static_cast<float>(std::round(base + rough));
    }
}

void write_surfer6(const fs::path& path, const Relief& relief) {
    std::vector<char> b;
    for (char ch : {'D', 'S', 'B', 'B'}) b.push_back(ch);
    // Counts take 16 bits in this format, so a global relief of 86401 columns does not fit.
    put<std::uint16_t>(b, static_cast<std::uint16_t>(relief.nx()));
    put<std::uint16_t>(b, static_cast<std::uint16_t>(relief.ny()));
    // The limits are constants, so the relief must cover the whole globe.
    for (double v : {-180.0, 180.0, -90.0, 90.0, -11000.0, 9000.0}) put(b, std::bit_cast<std::uint64_t>(v));
    PartFile out(path);
    out.write(b.data(), b.size());
    std::vector<float> row(static_cast<std::size_t>(relief.nx()));
    for (int r = 0; r < relief.ny(); ++r) {
        relief.row(r, row.data());
        out.write(row.data(), row.size() * 4);
    }
    out.finish();
}

void write_geosoft2(const fs::path& path, const Relief& relief, unsigned threads) {
    std::vector<char> b;
    put<std::uint32_t>(b, 2);  // ES: bytes an element
    put<std::uint32_t>(b, 1);  // SF: signed
    put<std::uint32_t>(b, static_cast<std::uint32_t>(relief.nx()));  // NE: elements a vector
    put<std::uint32_t>(b, static_cast<std::uint32_t>(relief.ny()));  // NV: vectors
    put<std::uint32_t>(b, 1);                                        // KX: vectors are rows
    const double d = 1.0 / relief.per_degree();
    const double x0 = relief.region().west, y0 = relief.region().south;
    for (double v : {d, d, x0, y0, 0.0 /* ROT */, 0.0 /* ZBASE */, 1.0 /* ZMULT */})
        put(b, std::bit_cast<std::uint64_t>(v));
    // The elements start at byte 512, a size cached_geosoft2 also counts on.
    b.resize(512, '\0');
    PartFile out(path);
    out.write(b.data(), b.size());

    // Bands of rows made on all threads, written in order.
    const auto nx = static_cast<std::size_t>(relief.nx());
    const int band_rows = 64;
    threads = std::max(1u, threads);
    // Each thread has its own band, so the workers share no written memory. At 86401 columns a
    // band takes about 11 MB.
    std::vector<std::vector<std::int16_t>> bands(threads, std::vector<std::int16_t>(nx * band_rows));
    for (int first = 0; first < relief.ny(); first += band_rows * static_cast<int>(threads)) {
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                std::vector<float> row(nx);
                const int r0 = first + static_cast<int>(t) * band_rows;
                for (int r = r0; r < std::min(r0 + band_rows, relief.ny()); ++r) {
                    relief.row(r, row.data());
                    std::int16_t* e = &bands[t][static_cast<std::size_t>(r - r0) * nx];
                    for (std::size_t c = 0; c < nx; ++c) e[c] = static_cast<std::int16_t>(row[c]);
                }
            });
        }
        // The bands must be complete before they are written, and the next round reuses them.
        workers.clear();  // joins
        for (unsigned t = 0; t < threads; ++t) {
            const int r0 = first + static_cast<int>(t) * band_rows;
            // May be zero or negative in the last round. With 43201 rows and 8 threads it starts
            // at row 43008: three bands have 64 rows, the fourth has 1 and the fifth has -63, so
            // it is skipped.
            const int rows = std::min(r0 + band_rows, relief.ny()) - r0;
            if (rows > 0) out.write(bands[t].data(), static_cast<std::size_t>(rows) * nx * 2);
        }
    }
    out.finish();
}

// The first argument must be the program's path, as posix_spawn does not search PATH. The pointers
// refer to the strings in args, which outlive the call.
ChildRun run_child(const std::vector<std::string>& args, const fs::path& log_base) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out_path = log_base.string() + ".stdout";
    const std::string err_path = log_base.string() + ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ChildRun result;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where getrusage would add up all children waited
    // for so far.
    wait4(pid, &status, 0, &usage);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child ended by a signal has no exit status and gets -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Linux gives the peak in KiB.
    result.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    result.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
    std::ifstream out(out_path);
    result.out.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    return result;
}

// A file that cannot be opened counts as different, and so does one that is merely a beginning of
// the other.
bool same_bytes(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

// A last line without a newline counts; a file that cannot be opened gives 0.
std::size_t line_count(const fs::path& path) {
    std::ifstream in(path);
    std::size_t n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
}

std::string fixed(double v, int digits) {
    char text[48];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, digits);
    // to_chars writes no terminating zero, so the end pointer sets the length.
    return std::string(text, r.ptr);
}

fs::path cached_geosoft2(const std::string& name, const Relief& relief) {
    const fs::path path = work_folder() / (name + ".geosoft2.grd");
    // The product is taken in 64 bits: 86401 x 43201 nodes need 7465219714 bytes, beyond 32 bits.
    const std::uintmax_t expected = 512 + 2ull * static_cast<std::uint64_t>(relief.nx()) * relief.ny();
    std::error_code ec;
    // Only the size is compared, so the name must tell apart reliefs of equal dimensions.
    if (!fs::exists(path, ec) || fs::file_size(path, ec) != expected) {
        std::cerr << "Writing " << path << " (" << relief.nx() << " x " << relief.ny() << " nodes, "
                  << fixed(static_cast<double>(expected) / 1e9, 2) << " GB) ...\n";
        write_geosoft2(path, relief, crustdens::usable_cores());
    }
    return path;
}

// The first run with another status ends the series, before any median is set. Every round writes
// the same log files, so those of the last run remain. The three medians are taken separately and
// may come from different runs.
Measured measure(const std::vector<std::string>& args, const std::string& name, int repeat, int expected_status) {
    std::vector<double> s, c, p;
    Measured m;
    for (int i = 0; i < repeat; ++i) {
        const ChildRun r = run_child(args, work_folder() / name);
        if (r.status != expected_status) {
            std::cerr << name << ": crustdens ended with status " << r.status << " (see "
                      << (work_folder() / (name + ".stderr")) << ")\n";
            return m;
        }
        s.push_back(r.seconds);
        c.push_back(r.cpu_seconds);
        p.push_back(r.peak_mib);
    }
    m.seconds = median(s);
    m.cpu = median(c);
    m.peak_mib = median(p);
    m.ok = true;
    return m;
}

// Sorts its own copy. An even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench_run
