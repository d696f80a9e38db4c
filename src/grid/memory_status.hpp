// The physical memory that the operating system can still give to the
// program, for the decision whether a grid's node values fit into memory.
#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace crustdens
