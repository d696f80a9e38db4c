// The machine under the runs: how one thread's arithmetic and its first
// reads of memory change with the number of threads at work at once.  A
// run's kernels are arithmetic; its land test and window copies are the
// first reads of the grid's nodes, a cell's window of 61 rows of 61 floats
// whose rows lie a grid row (86,400 bytes at 1') apart.  For each number of
// threads, every thread at once:
//   * compute: a chain of multiply-adds, seconds a thread;
//   * stream:  sequential reads of a buffer of its own larger than the
//              caches, GB/s a thread;
//   * windows: cell windows of a band of its own, cells eastwards as a
//              latitude row's, microseconds a window, without and with the
//              next window's cache lines asked for before each window.
// bench/run/README.md ("Whole runs per core: the workers") has figures.
//
// usage: bench_machine [THREADS...]   (default: 1, 2, 8 and every core)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `work(thread)` on `threads` threads started together; the mean of
// what they return.
double on_threads(unsigned threads, const std::function<double(unsigned)>& work) {
    std::vector<double> results(threads);
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            while (!go.load()) {
            }
            results[t] = work(t);
        });
    go.store(true);
    for (std::thread& thread : pool) thread.join();
    double sum = 0;
    for (double r : results) sum += r;
    return sum / threads;
}

volatile double sink_double;
volatile std::uint32_t sink_bits;

double compute(unsigned t) {
    const Clock::time_point start = Clock::now();
    double a[8];
    for (int k = 0; k < 8; ++k) a[k] = 1.0 + 1e-9 * (t + k);
    for (long i = 0; i < 100'000'000; ++i)
        for (int k = 0; k < 8; ++k) a[k] = a[k] * 0.999999 + 1e-7;
    double sum = 0;
    for (double v : a) sum += v;
    sink_double = sum;
    return seconds_since(start);
}

constexpr std::size_t stream_bytes = std::size_t{64} << 20;

double stream(const std::uint32_t* buffer) {
    const Clock::time_point start = Clock::now();
    std::uint32_t least[16];
    for (auto& l : least) l = 0xffffffffu;
    const std::size_t n = stream_bytes / sizeof(std::uint32_t);
    for (int pass = 0; pass < 4; ++pass)
        for (std::size_t i = 0; i < n; i += 16)
            for (int k = 0; k < 16; ++k) least[k] = least[k] < buffer[i + k] ? least[k] : buffer[i + k];
    std::uint32_t all = 0xffffffffu;
    for (auto l : least) all = all < l ? all : l;
    sink_bits = all;
    return 4.0 * stream_bytes / seconds_since(start) / 1e9;
}

// A band of 4 x 61 rows of the 1' grid's row length; 360 cells a row of cells.
constexpr std::size_t row_bytes = 86'400, window_rows = 61, window_bytes = 244, cell_bytes = 240;
constexpr std::size_t band_rows = 4 * window_rows;
using Bits4 = std::uint32_t __attribute__((vector_size(16)));

double windows(const unsigned char* band, bool prefetch) {
    const Clock::time_point start = Clock::now();
    std::uint32_t least = 0xffffffffu;
    Bits4 low = {least, least, least, least};
    std::size_t cells = 0;
    for (std::size_t b = 0; b < 4; ++b)
        for (std::size_t c = 0; c < 360; ++c, ++cells) {
            const unsigned char* w = band + b * window_rows * row_bytes + c * cell_bytes;
            if (prefetch)
                for (std::size_t r = 0; r < window_rows; ++r)
                    for (std::size_t l = 0; l < 256; l += 64) __builtin_prefetch(w + cell_bytes + r * row_bytes + l);
            for (std::size_t r = 0; r < window_rows; ++r) {
                // Sixteen bytes at a time, the last vector ending on the row's end.
                const unsigned char* row = w + r * row_bytes;
                for (std::size_t j = 0; j + 16 <= window_bytes; j += 16) {
                    Bits4 v;
                    std::memcpy(&v, row + j, sizeof v);
                    low = v < low ? v : low;
                }
                Bits4 v;
                std::memcpy(&v, row + window_bytes - 16, sizeof v);
                low = v < low ? v : low;
            }
        }
    for (int k = 0; k < 4; ++k) least = least < low[k] ? least : low[k];
    sink_bits = least;
    return seconds_since(start) / static_cast<double>(cells) * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (counts.empty()) counts = {1, 2, 8, cores};
    unsigned most = 0;
    for (unsigned n : counts) most = std::max(most, n);

    // Every thread's memory, written once (resident before it is measured).
    const std::size_t per_thread = stream_bytes + band_rows * row_bytes + 4096;
    std::unique_ptr<unsigned char[]> memory(new unsigned char[per_thread * most]);
    std::memset(memory.get(), 1, per_thread * most);
    auto stream_of = [&](unsigned t) { return reinterpret_cast<const std::uint32_t*>(memory.get() + per_thread * t); };
    auto band_of = [&](unsigned t) { return memory.get() + per_thread * t + stream_bytes; };

    std::printf("| threads | compute, s a thread | stream, GB/s a thread | window, us | window, next prefetched, us |\n");
    std::printf("|---:|---:|---:|---:|---:|\n");
    for (unsigned n : counts) {
        if (n == 0) continue;
        const double c = on_threads(n, compute);
        // Each pass over the windows after a stream, whose 64 MB a thread
        // push the bands out of the caches: the windows come from memory.
        const double s = on_threads(n, [&](unsigned t) { return stream(stream_of(t)); });
        const double w = on_threads(n, [&](unsigned t) { return windows(band_of(t), false); });
        on_threads(n, [&](unsigned t) { return stream(stream_of(t)); });
        const double p = on_threads(n, [&](unsigned t) { return windows(band_of(t), true); });
        std::printf("| %u | %.3f | %.2f | %.2f | %.2f |\n", n, c, s, w, p);
    }
    return 0;
}
