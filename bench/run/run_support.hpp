// What the end-to-end run benchmarks share: their work folder, the model's
// boundary and density files made by crustdens-prepare, the generated relief
// (the model's own bottom of water between the cell centres, plus swell and
// node noise), child processes timed with wait4, and byte comparison of
// their outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench_run {

namespace fs = std::filesystem;

// $CRUSTDENS_BENCH_RUN_DIR, or /tmp/crustdens-bench-run.
fs::path work_folder();

// Every `step`th line of `from` into `to`.
void write_subset(const fs::path& from, const fs::path& to, std::size_t step);

// Runs crustdens-prepare on the bundled model into `boundaries` and `densities`.
void prepare_model(const std::string& prepare, const std::string& data_dir, const fs::path& boundaries,
                   const fs::path& densities);

// The bottom of water of the 180 x 360 cells, row 0 at 89.5 N, column 0 at
// 179.5 W, from a prepared boundary file.
std::vector<double> bottom_of_water(const fs::path& boundaries);

// The generated relief on a global lattice of `per_degree` nodes a degree
// (gridline, -180/-90 to 180/90): the bottom of water interpolated
// bilinearly between the cell centres (wrapped in longitude, held at the
// outermost centres in latitude), plus 150 m of separable swell (wavelengths
// of a quarter degree in longitude and a third in latitude) and +-30 m of
// noise hashed from the node's indices, rounded to whole metres.  Rows are
// made one at a time, from the south.
// A rectangle of whole degrees: its south-west corner and its size.
struct Region {
    int west = -180, south = -90;
    int width = 360, height = 180;
};

// The same relief over a region alone (nodes from its south-west corner to
// its north-east one, indices counted from there).
class Relief {
public:
    Relief(const std::vector<double>& bottom_of_water, int per_degree, Region region = {});
    int nx() const { return nx_; }
    int ny() const { return ny_; }
    int per_degree() const { return per_degree_; }
    const Region& region() const { return region_; }
    // Row r (0 = the southernmost, 90 S for the globe) into `row` (nx values).
    void row(int r, float* row) const;

private:
    const std::vector<double>& field_;
    int per_degree_;
    Region region_;
    int nx_, ny_;
    std::vector<int> c0_, c1_;
    std::vector<double> fu_, wave_x_;
};

// The relief as a Surfer 6 grid of floats.
void write_surfer6(const fs::path& path, const Relief& relief);
// The relief as a Geosoft grid of 2-byte elements (ZMULT 1, ZBASE 0), rows
// from the south; written on `threads` threads, a band of rows at a time.
void write_geosoft2(const fs::path& path, const Relief& relief, unsigned threads);

// The relief as a Geosoft grid of 2-byte elements in the work folder, named
// `name`.geosoft2.grd, written (on every core) unless a file of its size is
// there already.
fs::path cached_geosoft2(const std::string& name, const Relief& relief);

struct ChildRun {
    int status = -1;
    double seconds = 0;
    double peak_mib = 0;
    double cpu_seconds = 0;  // user + system time of the process
    std::string out;         // standard output
};
// Runs args[0] with args, standard output and error into log_base.stdout
// and log_base.stderr; wall time from spawn to exit, peak resident memory
// and CPU time from wait4.
ChildRun run_child(const std::vector<std::string>& args, const fs::path& log_base);

// The medians of `repeat` runs of `args` (run_child, logs under the work
// folder as `name`); not ok, after a line on standard error, at the first
// run that ends with another status than `expected_status`.
struct Measured {
    double seconds = 0, cpu = 0, peak_mib = 0;
    bool ok = false;
};
Measured measure(const std::vector<std::string>& args, const std::string& name, int repeat,
                 int expected_status = 0);

bool same_bytes(const fs::path& a, const fs::path& b);
std::size_t line_count(const fs::path& path);
// `v` with `digits` decimals, point as separator.
std::string fixed(double v, int digits);
double median(std::vector<double> v);

}  // namespace bench_run
