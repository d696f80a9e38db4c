// Sequential text input for the run (its outputs are staged files,
// staged_file.hpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.hpp"

namespace crustdens {

// Reads a text file line by line without holding more than one buffer and
// one line in memory.  A UTF-8 byte-order mark at the very start is skipped;
// a line ends at LF, CR or CR LF.  After the last line (with or without its
// line end) at_end() is true, and read_line() then yields an empty line.
// A text already in memory is read the same way (open_text).
class LineReader {
public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Opens the file; a failure's message, which error() repeats, names the
    // file and the system's reason.
    Status open(const std::string& path);
    // Reads `text` as the bytes of a file: the same lines as open() gives
    // for a file that holds them.  The text is not copied and must outlive
    // the reading.
    void open_text(std::string_view text);
    bool at_end();
    // Reads the next line into `line` (without its line end).
    void read_line(std::string& line);
    // True when the system reported a read error (as opposed to the end).
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }
    void close();

private:
    bool fill();

    std::FILE* file_ = nullptr;
    std::string path_;
    std::vector<char> buffer_;
    const char* block_ = nullptr;  // the bytes at hand: buffer_ or the text in memory
    bool in_memory_ = false;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    std::string error_;
};

// Counts the lines of a text file, or of a text in memory, the way
// LineReader reads them; used for progress reports only.
std::uint64_t count_lines(const std::string& path);
std::uint64_t count_text_lines(std::string_view text);

}  // namespace crustdens
