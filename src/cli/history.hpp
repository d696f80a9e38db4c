// The audit trail a run leaves in its result grids: when, and the command
// that made them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace crustdens {

// One argument as a POSIX shell reads it back: unchanged when it holds only
// characters no shell treats specially, otherwise in single quotes (a single
// quote inside becomes '\'').  An empty argument is ''.
std::string shell_quoted(std::string_view argument);

// "<UTC time stamp>: <the command line>", the time as ISO 8601 to the second
// (2024-05-01T10:00:00Z) and every argument quoted for a shell, so that the
// line can be pasted to repeat the run.
std::string run_history(std::chrono::system_clock::time_point when, int argc, const char* const* argv);

}  // namespace crustdens
