#include "grid/grid_import.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include <sys/mman.h>

#include "grid/memory_status.hpp"

namespace crustdens {

TGridImport::~TGridImport() {
    release_values();
    close_file();
}

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t column_block_target = std::size_t{64} << 20;

// A zero-filled anonymous mapping of at least `bytes`, aligned to a huge
// page when it spans one.  `huge`: marked for transparent huge pages
// (MADV_HUGEPAGE), which saves most of the first touch's page faults and
// the calculation's TLB misses (a window's columns lie 43 KB apart in a
// global arc-minute grid).  The caller asks for it only where that pays
// (huge_pages_worthwhile): with the usual defrag setting a fault in such a
// mapping otherwise waits while the kernel compacts memory, and on a virtual
// machine that reports its free memory to the host it waits for the host;
// both cost more than the huge pages saved (bench/grid/README.md).
TGridImport::ColumnBlock map_block(std::size_t bytes, bool huge) {
    const std::size_t page = 4096;
    const std::size_t length = (bytes + page - 1) / page * page;
    if (length < huge_page) {
        void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? TGridImport::ColumnBlock{nullptr, 0} : TGridImport::ColumnBlock{p, length};
    }
    const std::size_t padded = length + huge_page;
    void* p = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return {nullptr, 0};
    const auto raw = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (raw + huge_page - 1) / huge_page * huge_page;
    if (aligned > raw) ::munmap(p, aligned - raw);
    const std::uintptr_t end = raw + padded;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    if (huge) ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return {reinterpret_cast<void*>(aligned), length};
}

void unmap_blocks(std::vector<TGridImport::ColumnBlock>& blocks) {
    for (const auto& b : blocks) ::munmap(b.start, b.bytes);
    blocks.clear();
}

}  // namespace

void TGridImport::release_values() {
    if (values != nullptr) {
        delete[] values;
        values = nullptr;
    }
    unmap_blocks(column_blocks);
    in_memory = false;
}

void TGridImport::close_file() { disk_nodes.reset(); }

void TGridImport::derive_from_limits() {
    x_extent = xmax - xmin;
    dx = x_extent / static_cast<double>(nx - 1u);
    y_extent = ymax - ymin;
    dy = y_extent / static_cast<double>(ny - 1u);
    z_extent = zmax - zmin;
}

void TGridImport::derive_from_spacing() {
    x_extent = static_cast<double>(nx - 1u) * dx;
    xmax = xmin + x_extent;
    y_extent = static_cast<double>(ny - 1u) * dy;
    ymax = ymin + y_extent;
    z_extent = zmax - zmin;
}

TGridImport::Storage TGridImport::prepare_storage(bool readable_from_file, std::optional<std::uint64_t> memory_limit) {
    release_values();
    const double needed = static_cast<double>(nx) * 4.0 * static_cast<double>(ny);
    std::uint64_t room = available_physical_memory();
    if (memory_limit) room = std::min(room, *memory_limit);
    const double available = static_cast<double>(room);
    // No values: the grid is read from its file from then on, or, when its
    // format has no such way, the program ends.
    auto too_big = [&] {
        in_memory = false;
        return readable_from_file ? Storage::on_disk : Storage::end_program;
    };
    if (available < needed) return too_big();
    float** columns = new (std::nothrow) float*[nx];
    if (columns != nullptr) {
        // Each column starts on a 64-byte boundary (its length rounded up to
        // whole cache lines), so that 16 rows of a column from a multiple of
        // 16 on are one cache line; the readers write such lines whole.
        const std::size_t stride = column_stride(ny);
        const std::size_t column_bytes = stride * sizeof(float);
        const std::size_t per_block = std::max<std::size_t>(1, column_block_target / std::max<std::size_t>(1, column_bytes));
        const bool huge = huge_pages_worthwhile(static_cast<std::uint64_t>(column_bytes) * nx);
        std::uint32_t made = 0;
        while (made < nx) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(per_block, nx - made));
            const ColumnBlock block = map_block(std::max<std::size_t>(1, column_bytes * count), huge);
            if (block.start == nullptr) break;
            column_blocks.push_back(block);
            auto* first = static_cast<float*>(block.start);
            for (std::uint32_t k = 0; k < count; ++k) columns[made + k] = first + static_cast<std::size_t>(k) * stride;
            made += count;
        }
        if (made == nx) {
            values = columns;
            in_memory = true;
            return Storage::in_memory;
        }
        unmap_blocks(column_blocks);
        delete[] columns;
    }
    // The memory could not be had after all: the same as too big from the
    // start.
    return too_big();
}

void NodeStatistics::finish(TGridImport& grid) const {
    grid.blank_count = blanks;
    if (n > 1) {
        const double count = static_cast<double>(n);
        const double variance = (count * sum_sq - sum * sum) / ((count - 1.0) * count);
        // All values equal can round the variance slightly below zero.
        grid.std_dev = variance > 0.0 ? std::sqrt(variance) : 0.0;
        grid.mean = sum / count;
    }
}

}  // namespace crustdens
