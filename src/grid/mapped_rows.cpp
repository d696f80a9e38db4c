#include "grid/mapped_rows.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "grid/grid_file.hpp"
#include "common/messages.hpp"
#include "grid/grid_status.hpp"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace crustdens {

namespace {

std::atomic<bool> mapped_reads{false};

// The mapped grid files, for the SIGBUS handler, which may read only what
// is set before a mapping is used: a slot's name is written before its
// range, and its range cleared before the name changes.
struct GuardSlot {
    std::atomic<bool> used{false};
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::uintptr_t> end{0};
    char name[1024] = {};
};
constexpr int guard_slots = 16;
GuardSlot guard[guard_slots];

struct sigaction previous_bus_action {};
std::atomic<bool> bus_error_told{false};

void write_all(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

extern "C" void on_bus_error(int signal_number, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
    for (const GuardSlot& slot : guard) {
        const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
        if (start == 0 || address < start || address >= slot.end.load(std::memory_order_acquire)) continue;
        // Several threads may meet the shortened file at once: the first
        // tells it, in one write, and ends the process; the others wait for
        // that.
        if (bus_error_told.exchange(true)) {
            for (;;) ::pause();
        }
        char text[sizeof slot.name + 128];
        std::size_t length = 0;
        const auto append = [&](const char* part) {
            for (; *part != '\0' && length < sizeof text; ++part) text[length++] = *part;
        };
        append(grid_message::reading_named);
        append(slot.name);
        append(": the file was shortened while it was read\n");
        write_all(text, length);
        ::_exit(1);
    }
    // Not a grid file's page: what the system (or whoever was there first)
    // does with it.  A faulting access faults again once this handler
    // returns; a signal sent by a process is sent again.
    ::sigaction(SIGBUS, &previous_bus_action, nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(signal_number);
    (void)context;
}

int guard_range(const std::string& name, const unsigned char* base, std::size_t bytes) {
    for (int k = 0; k < guard_slots; ++k) {
        bool expected = false;
        if (!guard[k].used.compare_exchange_strong(expected, true)) continue;
        const std::size_t n = std::min(name.size(), sizeof guard[k].name - 1);
        std::memcpy(guard[k].name, name.data(), n);
        guard[k].name[n] = '\0';
        guard[k].end.store(reinterpret_cast<std::uintptr_t>(base) + bytes, std::memory_order_release);
        guard[k].start.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_release);
        return k;
    }
    return -1;
}

void unguard(int k) {
    if (k < 0) return;
    guard[k].start.store(0, std::memory_order_release);
    guard[k].end.store(0, std::memory_order_release);
    guard[k].used.store(false, std::memory_order_release);
}

}  // namespace

namespace grid_io {

void set_mapped_reads(bool allowed) { mapped_reads.store(allowed); }
bool mapped_reads_allowed() { return mapped_reads.load(); }

bool enable_mapped_grid_reads() {
    // Installed once: a second installation would take the handler itself
    // for the action to leave other signals to.
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previous_bus_action) == 0;
    }();
    if (installed) set_mapped_reads(true);
    return installed;
}

}  // namespace grid_io

std::unique_ptr<MappedRows> MappedRows::map(const GridFile& file, std::int64_t data_offset, std::size_t row_bytes,
                                            std::int64_t rows) {
    if (!grid_io::mapped_reads_allowed() || file.descriptor() < 0 || data_offset < 0 || rows <= 0 ||
        row_bytes == 0 || data_offset % static_cast<std::int64_t>(alignof(float)) != 0 ||
        row_bytes % alignof(float) != 0)
        return nullptr;
    const auto offset = static_cast<std::size_t>(data_offset);
    const std::size_t bytes = offset + static_cast<std::size_t>(rows) * row_bytes;
    if (file.size() < 0 || static_cast<std::uint64_t>(file.size()) < bytes) return nullptr;
    void* base = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, file.descriptor(), 0);
    if (base == MAP_FAILED) return nullptr;
    auto* start = static_cast<unsigned char*>(base);
    const int slot = guard_range(file.name(), start, bytes);
    if (slot < 0) {
        // More grid files mapped at once than the handler knows: this one
        // is read by copies.
        ::munmap(base, bytes);
        return nullptr;
    }
    return std::unique_ptr<MappedRows>(new MappedRows(file.name(), start, bytes, offset, row_bytes, slot));
}

MappedRows::MappedRows(std::string name, unsigned char* base, std::size_t bytes, std::size_t offset,
                       std::size_t row_bytes, int slot)
    : name_(std::move(name)), base_(base), bytes_(bytes), offset_(offset), row_bytes_(row_bytes), slot_(slot) {}

MappedRows::~MappedRows() {
    unguard(slot_);
    ::munmap(base_, bytes_);
}

void MappedRows::pages(std::int64_t r0, std::int64_t r1, unsigned char*& first, std::size_t& length) const {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(row(r0)) & ~(page - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(row(r1));
    first = reinterpret_cast<unsigned char*>(from);
    length = to > from ? to - from : 0;
}

MappedRows::Populated MappedRows::populate(std::int64_t r0, std::int64_t r1, Status& error) const {
    if (refused_.load(std::memory_order_relaxed)) return Populated::refused;
    unsigned char* first = nullptr;
    std::size_t length = 0;
    pages(r0, r1, first, length);
    if (length == 0) return Populated::ready;
    for (;;) {
        if (::madvise(first, length, MADV_POPULATE_READ) == 0) {
            std::lock_guard lock(held_mutex_);
            held_.push_back({r0, r1});
            return Populated::ready;
        }
        const int why = errno;
        // Interrupted, or pages to be tried again: once more.
        if (why == EINTR || why == EAGAIN) continue;
        if (why == EFAULT) {
            // A page past the end of the file, which a read would have
            // raised SIGBUS for: the file was shortened after the load.
            drop(r0, r1);
            error = Status::failure(grid_message::read_failure(name_, "the file ends before the node values"));
            return Populated::failed;
        }
        if (why == EIO || why == EHWPOISON) {
            drop(r0, r1);
            error = Status::system_failure(grid_message::reading_named + name_, why);
            return Populated::failed;
        }
        // EINVAL (a system before 5.14), EPERM, ENOMEM, ...: rows copied.
        refused_.store(true, std::memory_order_relaxed);
        return Populated::refused;
    }
}

void MappedRows::release(std::int64_t r0, std::int64_t r1) const {
    {
        std::lock_guard lock(held_mutex_);
        const auto it = std::find(held_.begin(), held_.end(), std::pair{r0, r1});
        if (it != held_.end()) held_.erase(it);
    }
    drop(r0, r1);
}

void MappedRows::drop(std::int64_t r0, std::int64_t r1) const {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    unsigned char* first = nullptr;
    std::size_t length = 0;
    pages(r0, r1, first, length);
    if (length == 0) return;
    // The page cache keeps a file in folios of up to 2 MiB, and a fault (or
    // a read-in) maps a whole folio: the rows' range is widened to whole 2
    // MiB spans within the mapping, or what the neighbouring rows' folios
    // put into the process would stay there; but never into the pages of
    // rows still read in (a neighbouring band, which may share a row with
    // this one), which its cells would have to fault in again.
    constexpr std::uintptr_t span = std::uintptr_t{2} << 20;
    const auto lowest = reinterpret_cast<std::uintptr_t>(base_);
    const std::uintptr_t highest = lowest + bytes_;
    std::uintptr_t from = std::max(lowest, reinterpret_cast<std::uintptr_t>(first) & ~(span - 1));
    std::uintptr_t to = std::min(highest, (reinterpret_cast<std::uintptr_t>(first) + length + span - 1) & ~(span - 1));
    {
        std::lock_guard lock(held_mutex_);
        for (const auto& [a0, a1] : held_) {
            const std::uintptr_t low = reinterpret_cast<std::uintptr_t>(row(a0)) & ~(page - 1);
            const std::uintptr_t high = std::min(highest, (reinterpret_cast<std::uintptr_t>(row(a1)) + page - 1) & ~(page - 1));
            if (a0 < r0) {
                from = std::max(from, high);  // held rows below (or sharing the first row)
            } else if (a1 > r1) {
                to = std::min(to, low);  // held rows above (or sharing the last row)
            } else {
                return;  // the same rows held again
            }
        }
    }
    if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace crustdens
