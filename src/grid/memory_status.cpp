/*
 * Answers how much memory is available, how much the process occupies and whether huge pages would
 * pay off for a block of a given size. The figures come from Linux's /proc and /sys at each call;
 * nothing is cached. The first two can be replaced by figures set for tests, which are looked up
 * before the system is asked. Sources that cannot be read give 0 for the memory figures and false
 * for the huge page question.
 */
#include "grid/memory_status.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

namespace crustdens {

namespace {

// A figure the tests set in place of the system's.
class TestingFigure {
public:
    // The acquire load pairs with the release store in set: a thread that sees active_ true also
    // sees the value stored before it.
    std::optional<std::uint64_t> get() const {
        if (!active_.load(std::memory_order_acquire)) return std::nullopt;
        return value_.load();
    }
    void set(std::optional<std::uint64_t> bytes) {
        // The value must be stored before the flag, or a reader could find the flag on and still
        // get the old figure. An empty optional only turns the flag off, which brings the system's
        // figure back.
        if (bytes) value_.store(*bytes);
        active_.store(bytes.has_value(), std::memory_order_release);
    }

private:
    std::atomic<std::uint64_t> value_{0};
    std::atomic<bool> active_{false};
};

TestingFigure available_for_testing;
TestingFigure resident_for_testing;

// Returns MemAvailable in bytes, or 0 when the file, the key or the number is missing, so callers
// cannot tell failure from no memory. One read is enough because the key stands near the top of
// the file.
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
    // A figure of 16384000 kB gives 16777216000 bytes.
    return kib * 1024;
}

// The second field counts pages, not bytes: "12000 3000 ..." with pages of 4096 bytes gives
// 12288000. A failure gives 0.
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

// The whole of a small file of /proc or /sys, or "" when it cannot be read.
std::string read_small_file(const char* path) {
    std::string text;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return text;
    char buffer[4096];
    std::size_t got = 0;
    // Files of /proc and /sys do not report a usable size beforehand, so the text grows until a
    // read returns nothing. The limit of 1 MiB is tested before each append, so the result can
    // exceed it by less than one buffer.
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (std::size_t{1} << 20))
        text.append(buffer, got);
    std::fclose(f);
    return text;
}

}  // namespace

// Adds up the free blocks at least one huge page in size. Column k counts blocks of page_bytes *
// 2^k bytes: with pages of 4 KiB and huge pages of 2 MiB, columns 0 to 8 are skipped, and counts
// of 5 and 3 in columns 9 and 10 give 5 * 2 + 3 * 4 = 22 MiB.
std::uint64_t free_huge_block_bytes(std::string_view text, std::uint64_t page_bytes, std::uint64_t huge_page_bytes) {
    // A page size of 0 would keep the block size at 0 through every doubling.
    if (page_bytes == 0 || huge_page_bytes < page_bytes) return 0;
    // Lines such as "Node 0, zone   Normal  2910  27804 ... 3730": the
    // counts follow the zone's name.
    std::uint64_t total = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto zone = line.find("zone");
        if (zone == std::string_view::npos) continue;
        line.remove_prefix(zone + 4);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        const auto name_end = line.find(' ');
        if (name_end == std::string_view::npos) continue;
        line.remove_prefix(name_end);
        std::uint64_t block = page_bytes;  // bytes of a block of order k
        while (true) {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
                line.remove_prefix(1);
            if (line.empty()) break;
            std::uint64_t count = 0;
            const auto [next, ec] = std::from_chars(line.data(), line.data() + line.size(), count);
            // A count that is not a number discards the total of the earlier zones too, so the
            // result is 0 rather than a partial sum.
            if (ec != std::errc()) return 0;
            line.remove_prefix(static_cast<std::size_t>(next - line.data()));
            if (block >= huge_page_bytes) {
                // Product and sum stop at UINT64_MAX instead of wrapping round to a small total.
                const std::uint64_t bytes = count > UINT64_MAX / block ? UINT64_MAX : count * block;
                total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
            }
            if (block > UINT64_MAX / 2) break;
            block *= 2;
        }
    }
    return total;
}

// The text holds one character per feature, bit 0 first, so the bit number is the index. A text
// too short for the bit, or empty after a failed read, counts as not set.
bool virtio_feature_set(std::string_view features, unsigned bit) {
    return bit < features.size() && features[bit] == '1';
}

namespace {

// A virtio balloon device (device id 5) with free page reporting (feature
// bit 5).
bool free_pages_reported_to_host() {
    namespace fs = std::filesystem;
    // With the error code, a system without this directory gives false instead of an exception.
    std::error_code ec;
    fs::directory_iterator devices("/sys/bus/virtio/devices", ec);
    if (ec) return false;
    constexpr unsigned balloon_device = 5, page_reporting = 5;
    for (const auto& entry : devices) {
        const std::string id = read_small_file((entry.path() / "device").c_str());
        unsigned value = 0;
        const char* first = id.data();
        // std::from_chars does not accept a 0x prefix even in base 16, so it is skipped: "0x0005"
        // is parsed from "0005" and gives 5.
        if (id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X')) first += 2;
        if (std::from_chars(first, id.data() + id.size(), value, 16).ec != std::errc() || value != balloon_device)
            continue;
        if (virtio_feature_set(read_small_file((entry.path() / "features").c_str()), page_reporting)) return true;
    }
    return false;
}

}  // namespace

bool huge_pages_worthwhile(std::uint64_t bytes) {
    const std::string setting = read_small_file("/sys/kernel/mm/transparent_hugepage/enabled");
    // The kernel puts the active mode in brackets, so "always [madvise] never" passes and "always
    // madvise [never]" does not.
    if (setting.find("[always]") == std::string::npos && setting.find("[madvise]") == std::string::npos) return false;
    const std::string size_text = read_small_file("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
    std::uint64_t huge_page = 0;
    if (std::from_chars(size_text.data(), size_text.data() + size_text.size(), huge_page).ec != std::errc() ||
        huge_page == 0)
        return false;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    const std::uint64_t free_blocks =
        free_huge_block_bytes(read_small_file("/proc/buddyinfo"), static_cast<std::uint64_t>(page), huge_page);
    // Asks for free blocks of about 1.25 times the request: 4 GiB needs 5 GiB. Dividing both sides
    // avoids the overflow a multiplication could cause. Free page reporting lets the host take
    // back memory behind free blocks, so the guest's count alone does not settle the matter. The
    // device walk comes last and is skipped when the blocks do not suffice.
    return free_blocks / 5 >= bytes / 4 && !free_pages_reported_to_host();
}

std::uint64_t resident_memory() {
    // A test figure of 0 also counts as set, since the optional is tested and not its value.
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
