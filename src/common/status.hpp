// How an operation that can fail reports its outcome: a success, or the
// message that says why it failed.
//
// One type serves the grid files, the raster libraries and the run's
// outputs.  The message is the text the user reads: it names the file and
// the reason ("Error by reading grid FILE: REASON", "Cannot write output
// data file PATH: REASON"), or, from a check that does not know the file,
// the reason alone, which its caller puts into the message ("Grid file NAME
// cannot be used: REASON").  A failure that comes from the system carries
// the system's own words for its errno value as well, which the message
// ends with.  Nothing here shows a message: the run, the window and the
// command line show what a status says (message_sink.hpp).
#pragma once

#include <cstring>
#include <string>
#include <utility>

namespace crustdens {

class [[nodiscard]] Status {
public:
    // A success.
    Status() = default;
    static Status success() { return Status(); }
    // A failure with the user's message; an empty message becomes
    // "unknown failure", so that a failure always says something.
    static Status failure(std::string message) { return Status(std::move(message), {}); }
    // A failure of the system: "MESSAGE: REASON", REASON the system's text
    // for `error_number` (an errno value).
    static Status system_failure(const std::string& message, int error_number) {
        std::string reason = std::strerror(error_number);
        std::string text = message + ": " + reason;
        return Status(std::move(text), std::move(reason));
    }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // The user's message; empty for a success.
    const std::string& message() const { return message_; }
    // The system's text for the errno value of a system failure; empty for
    // a success and for every other failure.
    const std::string& system_reason() const { return system_reason_; }

private:
    Status(std::string message, std::string system_reason)
        : message_(std::move(message)), system_reason_(std::move(system_reason)), failed_(true) {
        if (message_.empty()) message_ = "unknown failure";
    }

    std::string message_;
    std::string system_reason_;
    bool failed_ = false;
};

// A value, or the status of the failure that kept it from being computed.
// It has no conversion to bool, so that a Result<bool> cannot be taken for
// its value by mistake.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    // A failure; `failure` must not be a success.
    Result(Status failure) : status_(std::move(failure)) {}

    bool ok() const { return status_.ok(); }
    // The value; after a failure the type's default (0 for a volume, false
    // for the land test, no object for a pointer).
    const T& value() const { return value_; }
    // The value, handed over (a move-only value such as an opened file).
    T take() { return std::move(value_); }
    const Status& status() const { return status_; }
    const std::string& error() const { return status_.message(); }

private:
    T value_{};
    Status status_;
};

}  // namespace crustdens
