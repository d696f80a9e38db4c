// How the grid layer reports a failure: a result that carries its reason.
//
// Nothing in src/grid or src/geometry shows a message.  Loading a grid gives a
// GridLoad (grid_load.hpp) with the notices for the user in order; reading
// nodes gives a GridStatus, and the geometry over the relief grid a
// GridResult.  The run, the window and the command line show what these
// results say.
#pragma once

#include <string>
#include <utility>

namespace crustdens {

// Success, or the message that says why an operation failed; the message
// names the grid file and the reason.
class [[nodiscard]] GridStatus {
public:
    static GridStatus success() { return GridStatus(); }
    static GridStatus failure(std::string message) { return GridStatus(std::move(message)); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& message() const { return message_; }

private:
    GridStatus() = default;
    explicit GridStatus(std::string message) : message_(std::move(message)), failed_(true) {}

    std::string message_;
    bool failed_ = false;
};

// A value computed from the grid's nodes, or why the nodes could not be
// read.  It has no conversion to bool, so that a GridResult<bool> cannot be
// taken for its value by mistake.
template <typename T>
class [[nodiscard]] GridResult {
public:
    GridResult(T value) : value_(std::move(value)) {}
    // A failure; `failure` must not be a success.
    GridResult(GridStatus failure) : status_(std::move(failure)) {}

    bool ok() const { return status_.ok(); }
    // The value; after a failure the type's default (0 for a volume, false
    // for the land test).
    const T& value() const { return value_; }
    const GridStatus& status() const { return status_; }
    const std::string& error() const { return status_.message(); }

private:
    T value_{};
    GridStatus status_ = GridStatus::success();
};

}  // namespace crustdens
