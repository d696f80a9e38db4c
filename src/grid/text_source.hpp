// Buffered reading of a text grid: header lines of limited length and then a
// free-format stream of numbers, read in large blocks and parsed in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grid/grid_file.hpp"

namespace crustdens::grid_detail {

class TextSource {
public:
    // `text_mode`: a carriage return before a line feed is dropped from
    // header lines, as a text-mode stream delivers them.
    TextSource(const GridFile& file, bool text_mode, std::size_t block_size = std::size_t{1} << 22);

    // Reads one header line of at most `limit` characters, the line feed
    // included when it fits; the rest of a longer line is the next line.
    // False at the end of the file when nothing was read.
    bool read_line(std::string& line, std::size_t limit);

    // The bytes left from the current position to the end of the file.
    std::int64_t remaining_bytes() const;

    // The next white-space-separated token; empty at the end of the file
    // and after a read error (read_failed()).  A token is never split across
    // blocks.  A token longer than a block comes back as one block's worth,
    // which no number parser accepts.
    std::string_view next_token();

    // Whether a read of the file failed; error_number() is the system's
    // reason.
    bool read_failed() const { return failed_; }
    int error_number() const { return error_; }

private:
    bool refill();  // keeps bytes from pos_ on; false when no byte was added

    const GridFile& file_;
    bool text_mode_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::int64_t file_offset_ = 0;  // file position of buffer_[end_]
    std::int64_t file_size_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    int error_ = 0;
};

// Why the node values of a text grid ended before all of them were read: the
// read error that stopped the source, or the end of the file.
std::string short_values_reason(const TextSource& source);
// Why a token is not a number: the read error that cut it short, or its text.
std::string bad_value_reason(const TextSource& source);

inline bool is_space(char ch) {
    return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t' || ch == '\v' || ch == '\f';
}

}  // namespace crustdens::grid_detail
