// Buffered reading of a text grid: header lines of limited length and then a
// free-format stream of numbers, read in large blocks and parsed in place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grid/grid_file.hpp"
#include "grid/grid_import.hpp"
#include "grid/reader_support.hpp"
#include "grid/text_numbers.hpp"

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
    // The file position of the next byte to be read.
    std::int64_t position() const { return file_offset_ - static_cast<std::int64_t>(end_ - pos_); }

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

// The node values of a text grid are parsed on several threads.  The text
// after the header is taken in rounds, one piece of `text_piece_bytes` per
// thread; each piece is cut at white space (a line end as a rule), so that
// no token is split: a piece runs from just after the first white-space
// byte at or after its nominal start - 1 to just after the first one at or
// after its nominal end - 1.  Each thread reads its own piece and parses it
// into values; then this thread checks the pieces in file order (the first
// damaged value or read error before the last needed node stops the load,
// as one pass through the file would), hands the values to the driver's
// statistics in file order, and the threads put the values into the grid's
// columns, each its own piece.
inline constexpr std::int64_t default_text_piece_bytes = std::int64_t{8} << 20;
// The piece size in use: default_text_piece_bytes, or the size set for tests.
std::int64_t text_piece_bytes();
// Makes text_piece_bytes() return `bytes` (at least 1) until it is reset
// with std::nullopt.  For tests of the cuts between pieces on small grids.
void set_text_piece_bytes_for_testing(std::optional<std::int64_t> bytes);
// A token at least this long is never a number (a reader in blocks of this
// size would have cut it).
inline constexpr std::size_t longest_token = std::size_t{1} << 22;

// One piece of text, read from the file.
struct TextPiece {
    std::vector<char> bytes;
    std::int64_t base = 0;    // file position of bytes[0]
    std::size_t begin = 0;    // the piece is bytes[begin, end)
    std::size_t end = 0;
    bool at_end = false;      // the file ends in or right after the piece
    bool failed = false;      // a read failed; error is the system's reason
    int error = 0;
};

// Reads the piece of nominal range [from, to) of a text whose values start
// at `data_begin` (see above).
void read_text_piece(const GridFile& file, std::int64_t data_begin, std::int64_t from, std::int64_t to,
                     TextPiece& piece);

// Runs work(k) for k in [0, threads) on up to `threads` threads, k = 0 on
// this one.
void run_on_threads(unsigned threads, const std::function<void(unsigned)>& work);

// How many threads a load's text parse uses.
unsigned text_threads(unsigned load_threads);

// The end of a text values read.
struct TextValues {
    enum class Outcome { complete, refused, cancelled };
    Outcome outcome = Outcome::complete;
    std::string reason;  // of a refusal
};

// Reads the nx*ny values of a text grid from `data_begin` on into the
// grid's columns, row after row, from the north with `north_first`.  T is
// the type a value is parsed as; `store(T)` gives the float kept in the
// grid; `visit(T)` sees every value in file order when `visit_values`
// (the statistics).  Values after the last node are not read.
template <typename T, typename Store, typename Visit>
TextValues read_text_values(const GridFile& file, std::int64_t data_begin, TGridImport& grid, bool north_first,
                            const LoadOptions& options, bool visit_values, Store store, Visit visit) {
    struct Piece {
        TextPiece text;
        std::vector<T> values;
        bool bad_value = false;  // the token after the values is not a number
        std::uint64_t first = 0;
        std::uint64_t take = 0;
    };
    const std::uint64_t nx = grid.nx;
    const std::uint64_t ny = grid.ny;
    const std::uint64_t needed = nx * ny;
    const unsigned threads = text_threads(options.load_threads);
    const std::int64_t piece_bytes = text_piece_bytes();
    const std::int64_t size = file.size();
    const std::int64_t data_end = size >= 0 ? size : std::numeric_limits<std::int64_t>::max();
    std::vector<Piece> pieces(threads);
    LoadProgress progress(options);
    float** columns = grid.values;

    auto parse = [&](unsigned k, std::int64_t from) {
        Piece& p = pieces[k];
        p.values.clear();
        p.bad_value = false;
        p.text.bytes.clear();
        p.text.at_end = p.text.failed = false;
        p.text.begin = p.text.end = 0;
        if (from >= data_end) {
            p.text.at_end = true;
            return;
        }
        read_text_piece(file, data_begin, from, std::min(data_end, from + piece_bytes), p.text);
        if (p.text.failed) return;
        const char* c = p.text.bytes.data() + p.text.begin;
        const char* const e = p.text.bytes.data() + p.text.end;
        p.values.reserve(static_cast<std::size_t>(e - c) / 2 + 1);
        for (;;) {
            while (c != e && is_space(*c)) ++c;
            if (c == e) break;
            const char* t = c;
            while (c != e && !is_space(*c)) ++c;
            T v;
            if (static_cast<std::size_t>(c - t) >= longest_token ||
                !parse_value(std::string_view(t, static_cast<std::size_t>(c - t)), v)) {
                p.bad_value = true;
                break;
            }
            p.values.push_back(v);
        }
    };
    auto place = [&](unsigned k) {
        const Piece& p = pieces[k];
        std::uint64_t r = p.first / nx;
        std::uint64_t c = p.first % nx;
        for (std::uint64_t i = 0; i < p.take; ++i) {
            columns[c][north_first ? ny - 1 - r : r] = store(p.values[i]);
            if (++c == nx) {
                c = 0;
                ++r;
            }
        }
    };

    std::uint64_t done = 0;
    std::int64_t round = data_begin;
    while (done < needed) {
        const std::int64_t start = round;
        run_on_threads(threads, [&](unsigned k) { parse(k, start + piece_bytes * k); });
        bool ended = false;
        for (Piece& p : pieces) {
            p.first = done;
            p.take = 0;
            if (done == needed) continue;
            if (p.text.failed)
                return {TextValues::Outcome::refused, reason::read_error + std::string(std::strerror(p.text.error))};
            if (p.bad_value && done + p.values.size() < needed)
                return {TextValues::Outcome::refused, reason::not_a_number};
            p.take = std::min<std::uint64_t>(p.values.size(), needed - done);
            if (visit_values)
                for (std::uint64_t i = 0; i < p.take; ++i) visit(p.values[i]);
            done += p.take;
            if (p.text.at_end) ended = true;
        }
        run_on_threads(threads, place);
        if (!progress.report(done, needed)) return {TextValues::Outcome::cancelled, {}};
        if (done < needed && ended) return {TextValues::Outcome::refused, reason::short_data};
        round += piece_bytes * threads;
    }
    return {};
}

}  // namespace crustdens::grid_detail
