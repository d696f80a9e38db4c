#include "grid/memory_status.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include <unistd.h>

namespace crustdens {

namespace {

// A figure the tests set in place of the system's.
class TestingFigure {
public:
    std::optional<std::uint64_t> get() const {
        if (!active_.load(std::memory_order_acquire)) return std::nullopt;
        return value_.load();
    }
    void set(std::optional<std::uint64_t> bytes) {
        if (bytes) value_.store(*bytes);
        active_.store(bytes.has_value(), std::memory_order_release);
    }

private:
    std::atomic<std::uint64_t> value_{0};
    std::atomic<bool> active_{false};
};

TestingFigure available_for_testing;
TestingFigure resident_for_testing;

std::uint64_t read_meminfo() {
    std::FILE* f = std::fopen("/proc/meminfo", "rb");
    if (f == nullptr) return 0;
    char buffer[8192];
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    std::string_view text(buffer, got);
    constexpr std::string_view key = "MemAvailable:";
    const auto at = text.find(key);
    if (at == std::string_view::npos) return 0;
    std::size_t p = at + key.size();
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    std::uint64_t kib = 0;
    const auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), kib);
    if (ec != std::errc()) return 0;
    (void)end;
    // The figure is given in kB (KiB).
    if (kib > UINT64_MAX / 1024) return UINT64_MAX;
    return kib * 1024;
}

std::uint64_t read_statm() {
    std::FILE* f = std::fopen("/proc/self/statm", "rb");
    if (f == nullptr) return 0;
    char buffer[256];
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    std::string_view text(buffer, got);
    // Total program size, then the resident pages.
    const auto gap = text.find(' ');
    if (gap == std::string_view::npos) return 0;
    std::uint64_t pages = 0;
    if (std::from_chars(text.data() + gap + 1, text.data() + text.size(), pages).ec != std::errc()) return 0;
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? pages * static_cast<std::uint64_t>(page) : 0;
}

}  // namespace

std::uint64_t resident_memory() {
    if (const auto figure = resident_for_testing.get()) return *figure;
    return read_statm();
}

void set_resident_memory_for_testing(std::optional<std::uint64_t> bytes) { resident_for_testing.set(bytes); }

std::uint64_t available_physical_memory() {
    if (const auto figure = available_for_testing.get()) return *figure;
    return read_meminfo();
}

void set_available_memory_for_testing(std::optional<std::uint64_t> bytes) { available_for_testing.set(bytes); }

}  // namespace crustdens
