// The cores this process may run on.
//
// "All cores" of a load or a run means the processors of the process's
// affinity mask, not all the machine has: a run started under `taskset`,
// or in a container given a few of a large host's processors, would
// otherwise start a thread per processor of the host and have them take
// turns on the few it may use.
#pragma once

namespace crustdens {

// The processors in the calling thread's affinity mask; where the system
// cannot say, the processors online (std::thread::hardware_concurrency).
// At least 1.
unsigned usable_cores();

}  // namespace crustdens
