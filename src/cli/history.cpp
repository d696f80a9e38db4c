/*
 * Builds one line of text from a time and an argument vector: run_history formats the time in UTC
 * and appends each argument, argv[0] included, through shell_quoted.
 */
#include "cli/history.hpp"

#include <ctime>

namespace crustdens {

namespace {

bool plain_character(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("_-+/.,:@%").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_quoted(std::string_view argument) {
    // An empty argument starts as not plain and so reaches the quoting below; returned unchanged,
    // it would vanish from the line.
    bool plain = !argument.empty();
    for (const char c : argument) plain = plain && plain_character(c);
    if (plain) return std::string(argument);
    std::string quoted = "'";
    for (const char c : argument) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string run_history(std::chrono::system_clock::time_point when, int argc, const char* const* argv) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string history(stamp, length);
    history += ':';
    for (int i = 0; i < argc; ++i) {
        history += ' ';
        history += shell_quoted(argv[i]);
    }
    return history;
}

}  // namespace crustdens
