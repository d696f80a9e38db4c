#include "grid/memory_status.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <string_view>

#include <unistd.h>

namespace crustdens {

namespace {

// UINT64_MAX stands for "not set".
std::atomic<std::uint64_t> memory_for_testing{UINT64_MAX};
std::atomic<bool> testing_active{false};
std::atomic<std::uint64_t> resident_for_testing{UINT64_MAX};
std::atomic<bool> resident_testing_active{false};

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
    if (resident_testing_active.load(std::memory_order_acquire)) return resident_for_testing.load();
    return read_statm();
}

void set_resident_memory_for_testing(std::optional<std::uint64_t> bytes) {
    if (bytes) {
        resident_for_testing.store(*bytes);
        resident_testing_active.store(true, std::memory_order_release);
    } else {
        resident_testing_active.store(false, std::memory_order_release);
    }
}

std::uint64_t available_physical_memory() {
    if (testing_active.load(std::memory_order_acquire)) return memory_for_testing.load();
    return read_meminfo();
}

void set_available_memory_for_testing(std::optional<std::uint64_t> bytes) {
    if (bytes) {
        memory_for_testing.store(*bytes);
        testing_active.store(true, std::memory_order_release);
    } else {
        testing_active.store(false, std::memory_order_release);
    }
}

}  // namespace crustdens
