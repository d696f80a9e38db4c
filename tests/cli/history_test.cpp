// The history line of the result grids: a time stamp and a command line that
// a POSIX shell reads back into the same arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/history.hpp"

namespace crustdens {
namespace {

// The words /bin/sh makes of a command line, each as "[word]\n".
std::string words_of(const std::string& line) {
    // printf reuses its format until the arguments run out, so each word gets its own brackets.
    // The line is appended unquoted on purpose: the shell has to do the splitting and unquoting
    // under test.
    FILE* shell = ::popen(("printf '[%s]\\n' " + line).c_str(), "r");
    if (shell == nullptr) return "<popen failed>";
    std::string words;
    char buffer[256];
    // Reads to the end before pclose, so the shell can finish writing. The buffer has no
    // terminating zero, hence the append with a length.
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, shell)) > 0) words.append(buffer, n);
    const int status = ::pclose(shell);
    // The failure texts start with "<", while expected words start with "[", so a failed shell
    // cannot pass for a result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<shell failed>";
    return words;
}

TEST(RunHistory, EveryArgumentComesBackFromTheShellAsItWas) {
    const std::vector<std::string> arguments{
        "/usr/bin/crustdens", "--density", "crust", "--output", "/data/my results/out.dat", "it's",
        "\"double\"", "$HOME", "`date`", "a\\b", "semi;colon", "*.nc", "", "line\nbreak", "tab\there",
        "~user", "#hash", "-=+,.:@%_/", "\xc3\xa9t\xc3\xa9"};
    std::vector<const char*> argv;
    // The pointers refer to the strings in arguments, which must stay unchanged while argv is in
    // use.
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    const std::string history =
        run_history(std::chrono::system_clock::time_point{}, static_cast<int>(argv.size()), argv.data());
    // A default time_point is the Unix epoch. The stamp is checked and then cut off, because the
    // shell is to see the command alone.
    const std::string prefix = "1970-01-01T00:00:00Z: ";
    ASSERT_EQ(history.substr(0, prefix.size()), prefix);
    std::string expected;
    for (const std::string& argument : arguments) expected += '[' + argument + "]\n";
    EXPECT_EQ(words_of(history.substr(prefix.size())), expected) << history;
}

// Covers both sides of the rule: plain characters pass unchanged, while an empty word, a blank or
// a quote forces quoting. In it's the quoted part is closed, an escaped quote is added, and a new
// quoted part is opened.
TEST(RunHistory, PlainArgumentsStayUnquoted) {
    struct Case {
        const char* argument;
        const char* quoted;
    };
    for (const Case& c : {Case{"--netcdf-output", "--netcdf-output"}, Case{"/tmp/a_b-1.5,x:y@z%.nc", "/tmp/a_b-1.5,x:y@z%.nc"},
                          Case{"", "''"}, Case{"a b", "'a b'"}, Case{"it's", "'it'\\''s'"}}) {
        EXPECT_EQ(shell_quoted(c.argument), c.quoted) << c.argument;
    }
    const std::chrono::system_clock::time_point when{std::chrono::seconds(1714557600)};
    const char* argv[] = {"crustdens", "--density", "topo"};
    EXPECT_EQ(run_history(when, 3, argv), "2024-05-01T10:00:00Z: crustdens --density topo");
}

}  // namespace
}  // namespace crustdens
