// The physical memory that the operating system can still give to the
// program, for the decision whether a grid's node values fit into memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace crustdens {

// MemAvailable of /proc/meminfo in bytes (0 when it cannot be read), or the
// figure set for tests.
std::uint64_t available_physical_memory();

// Makes available_physical_memory() return `bytes` until it is reset with
// std::nullopt.  For tests of the too-big paths without allocating gigabytes.
void set_available_memory_for_testing(std::optional<std::uint64_t> bytes);

// The program's resident memory in bytes (the second figure of
// /proc/self/statm in pages; 0 when it cannot be read), or the figure set
// for tests.  What a run already holds when it sizes its buffers under a
// memory cap.
std::uint64_t resident_memory();

// Makes resident_memory() return `bytes` until it is reset with std::nullopt.
void set_resident_memory_for_testing(std::optional<std::uint64_t> bytes);

// The bytes that the free lists of /proc/buddyinfo (`text`) hold in blocks
// of at least `huge_page_bytes`, with pages of `page_bytes` (the line of
// each zone gives the number of free blocks of 2^k pages for k = 0, 1, ...).
// 0 for text that is not such a table.
std::uint64_t free_huge_block_bytes(std::string_view text, std::uint64_t page_bytes, std::uint64_t huge_page_bytes);

// Whether the feature bits of a virtio device (its sysfs `features` file:
// one '0' or '1' per bit, bit 0 first) include bit `bit`.
bool virtio_feature_set(std::string_view features, unsigned bit);

// Whether a fresh mapping of `bytes` should be marked for transparent huge
// pages.  Only where the first touch of such a mapping costs less than the
// faults of 4 KB pages it saves:
// - the system gives huge pages on request (its setting is "always" or
//   "madvise");
// - it holds at least 1.25 times `bytes` in free blocks of a huge page or
//   more, so that no first touch waits while the kernel compacts memory;
// - it is not a virtual machine that hands its free memory back to the host
//   (a virtio balloon with free page reporting): there the free huge blocks
//   are the reported ones, and the host must supply every page of them
//   again on first touch, which took 2.5 s more than 4 KB pages for a
//   934 MB grid.
bool huge_pages_worthwhile(std::uint64_t bytes);

}  // namespace crustdens
