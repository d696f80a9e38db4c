#include "grid/cores.hpp"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace crustdens {

unsigned usable_cores() {
    // A mask sized for a large machine; sched_getaffinity fails (EINVAL)
    // when the kernel's mask is larger, and the count online is taken then.
    constexpr int most_cpus = 4096;
    cpu_set_t* mask = CPU_ALLOC(most_cpus);
    unsigned count = 0;
    if (mask != nullptr) {
        const std::size_t size = CPU_ALLOC_SIZE(most_cpus);
        CPU_ZERO_S(size, mask);
        if (sched_getaffinity(0, size, mask) == 0) count = static_cast<unsigned>(CPU_COUNT_S(size, mask));
        CPU_FREE(mask);
    }
    if (count == 0) count = std::thread::hardware_concurrency();
    return std::max(1u, count);
}

}  // namespace crustdens
