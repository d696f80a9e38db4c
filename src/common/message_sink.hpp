// The messages a calculation shows to its user.
//
// The window shows each message in a modal box with an OK button and goes on
// when the box is closed; the command line prints it on standard error; tests
// record it.  A message is one fixed text, exactly as the user sees it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace crustdens {

class MessageSink {
public:
    virtual ~MessageSink() = default;

    // Show one message and return when the user has acknowledged it.
    virtual void show(std::string_view text) = 0;

    // End the program after a fatal message was shown (a text grid that does
    // not fit into memory).  The window exits with status 0, the command line
    // with a non-zero status.  The default throws ProgramTerminated, so that
    // tests and embedding code can observe the end without leaving.
    [[noreturn]] virtual void terminate_program();
};

// Thrown by MessageSink::terminate_program unless a sink ends the process.
class ProgramTerminated : public std::runtime_error {
public:
    ProgramTerminated() : std::runtime_error("program terminated") {}
};

inline void MessageSink::terminate_program() { throw ProgramTerminated(); }

}  // namespace crustdens
