// Reading a text grid: header lines of limited length, read through a buffer,
// and then the free-format node values, parsed in pieces on several threads
// (read_text_values).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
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

// Why a text grid's header ended early: the read error that stopped the
// source, or the end of the file.
std::string short_values_reason(const TextSource& source);

constexpr bool is_space(char ch) {
    return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t' || ch == '\v' || ch == '\f';
}

// is_space as a table, for the values' scan.
struct SpaceTable {
    bool space[256] = {};
    constexpr SpaceTable() {
        for (int ch = 0; ch < 256; ++ch) space[ch] = is_space(static_cast<char>(ch));
    }
    bool operator()(char ch) const { return space[static_cast<unsigned char>(ch)]; }
};
inline constexpr SpaceTable space_byte{};

// A growable array that does not clear what it adds.
template <typename T>
class RawBuffer {
public:
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    // Grows to `n` elements, keeping the first size() ones; the rest are
    // not set.
    void resize(std::size_t n) {
        if (n > capacity_) {
            const std::size_t capacity = std::max(n, capacity_ + capacity_ / 2);
            std::unique_ptr<T[]> grown(new T[capacity]);
            std::copy(data_.get(), data_.get() + size_, grown.get());
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        size_ = n;
    }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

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
    RawBuffer<char> bytes;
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
// (the statistics).  Text after the last node is passed over, whatever it
// holds.  Each thread holds its piece and its values while it works: about
// three times text_piece_bytes, seven times with `visit_values` and doubles.
template <typename T, typename Store, typename Visit>
TextValues read_text_values(const GridFile& file, std::int64_t data_begin, TGridImport& grid, bool north_first,
                            const LoadOptions& options, bool visit_values, Store store, Visit visit) {
    struct Piece {
        TextPiece text;
        RawBuffer<float> nodes;  // the values as the grid keeps them
        RawBuffer<T> values;     // the values as parsed, for visit
        std::size_t count = 0;
        bool bad_value = false;  // the token after the values is not a number
        std::uint64_t first = 0;
        std::uint64_t take = 0;
    };
    const std::uint64_t nx = grid.nx;
    const std::uint64_t ny = grid.ny;
    const std::uint64_t needed = nx * ny;
    const unsigned threads = load_thread_count(options.load_threads);
    const std::int64_t piece_bytes = text_piece_bytes();
    const std::int64_t size = file.size();
    const std::int64_t data_end = size >= 0 ? size : std::numeric_limits<std::int64_t>::max();
    std::vector<Piece> pieces(threads);
    LoadProgress progress(options);
    float** columns = grid.values;

    auto parse = [&](unsigned k, std::int64_t from) {
        Piece& p = pieces[k];
        p.count = 0;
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
        // Each value takes at least one character and one separator.
        const std::size_t most = static_cast<std::size_t>(e - c) / 2 + 1;
        p.nodes.resize(most);
        if (visit_values) p.values.resize(most);
        float* nodes = p.nodes.data();
        T* values = p.values.data();
        std::size_t n = 0;
        for (;;) {
            while (c != e && space_byte(*c)) ++c;
            if (c == e) break;
            const char* t = c;
            T v;
            // parse_value's whole-number case (a sign and 1 to 15 digits)
            // while the token is scanned; any other token goes to
            // parse_value itself.
            const bool minus = *c == '-';
            if (*c == '-' || *c == '+') ++c;
            const char* digits = c;
            // Unsigned, so that the digits of a longer token (parsed below)
            // wrap harmlessly; 15 digits always fit.
            std::uint64_t digits_value = 0;
            for (unsigned d; c != e && (d = static_cast<unsigned char>(*c) - static_cast<unsigned>('0')) <= 9; ++c)
                digits_value = digits_value * 10 + d;
            if (c > digits && c - digits <= 15 && (c == e || space_byte(*c))) {
                const auto whole = static_cast<std::int64_t>(digits_value);
                v = static_cast<T>(minus ? -whole : whole);
                if (minus && whole == 0) v = -v;  // "-0" keeps its sign
            } else {
                while (c != e && !space_byte(*c)) ++c;
                if (static_cast<std::size_t>(c - t) >= longest_token ||
                    !parse_value(std::string_view(t, static_cast<std::size_t>(c - t)), v)) {
                    p.bad_value = true;
                    break;
                }
            }
            nodes[n] = store(v);
            if (visit_values) values[n] = v;
            ++n;
        }
        p.count = n;
    };
    // The piece's nodes into the columns, 16 file rows at a time column
    // after column, so that each column's cache line and page is touched
    // once per 16 rows rather than once per row.
    auto place = [&](unsigned k) {
        const Piece& p = pieces[k];
        if (p.take == 0) return;
        const float* nodes = p.nodes.data();
        const std::uint64_t first = p.first;
        const std::uint64_t last = p.first + p.take;  // one past
        const std::uint64_t first_row = first / nx;
        const std::uint64_t end_row = (last + nx - 1) / nx;
        auto partial_row = [&](std::uint64_t r) {
            const std::uint64_t c0 = std::max(first, r * nx) - r * nx;
            const std::uint64_t c1 = std::min(last, (r + 1) * nx) - r * nx;
            const std::uint64_t row = north_first ? ny - 1 - r : r;
            for (std::uint64_t c = c0; c < c1; ++c) columns[c][row] = nodes[r * nx + c - first];
        };
        // Whole rows between a partial first and a partial last one.
        std::uint64_t r0 = first_row;
        if (first % nx != 0) partial_row(r0++);
        std::uint64_t r_end = end_row;
        if (r_end > r0 && last % nx != 0) --r_end;
        for (; r0 < r_end; r0 += 16) {
            const std::uint64_t rows = std::min<std::uint64_t>(16, r_end - r0);
            const float* block = nodes + (r0 * nx - first);
            if (north_first) {
                const std::uint64_t top = ny - 1 - r0;
                for (std::uint64_t c = 0; c < nx; ++c) {
                    float* column = columns[c] + top;
                    for (std::uint64_t k = 0; k < rows; ++k) *(column - k) = block[k * nx + c];
                }
            } else {
                for (std::uint64_t c = 0; c < nx; ++c) {
                    float* column = columns[c] + r0;
                    for (std::uint64_t k = 0; k < rows; ++k) column[k] = block[k * nx + c];
                }
            }
        }
        if (r_end < end_row && r_end >= first_row) partial_row(r_end);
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
                return {TextValues::Outcome::refused, grid_reason::read_error + std::string(std::strerror(p.text.error))};
            if (p.bad_value && done + p.count < needed) return {TextValues::Outcome::refused, grid_reason::not_a_number};
            p.take = std::min<std::uint64_t>(p.count, needed - done);
            if (visit_values)
                for (std::uint64_t i = 0; i < p.take; ++i) visit(p.values[i]);
            done += p.take;
            if (p.text.at_end) ended = true;
        }
        run_on_threads(threads, place);
        if (!progress.report(done, needed)) return {TextValues::Outcome::cancelled, {}};
        if (done < needed && ended) return {TextValues::Outcome::refused, grid_reason::short_data};
        round += piece_bytes * threads;
    }
    return {};
}

}  // namespace crustdens::grid_detail
