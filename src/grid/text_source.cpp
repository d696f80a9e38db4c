/*
 * Reads grid text in two ways: header lines in sequence through one buffer, and pieces of the
 * values by file position. TextSource holds its unread bytes in buffer_[pos_, end_) and changes
 * these indices as it reads, so one object serves one thread at a time. read_text_piece keeps its
 * results in the caller's TextPiece, so each thread can fill its own.
 */
#include "grid/text_source.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "grid/reader_support.hpp"


namespace crustdens::grid_detail {

TextSource::TextSource(const GridFile& file, bool text_mode, std::size_t block_size)
    : file_(file), text_mode_(text_mode), file_size_(file.size()) {
    // A small file gets a buffer of its own size (and a little more), not a
    // whole block.
    if (file_size_ >= 0 && static_cast<std::uint64_t>(file_size_) < block_size)
        block_size = std::min(block_size, std::max<std::size_t>(static_cast<std::size_t>(file_size_) + 1, 4096));
    buffer_.resize(block_size);
}

bool TextSource::refill() {
    if (eof_) return false;
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    // A full buffer would ask for zero bytes, and a result of 0 would then be taken for the end of
    // the file.
    if (end_ == buffer_.size()) return false;
    const std::int64_t got = file_.read_at(buffer_.data() + end_, buffer_.size() - end_, file_offset_, &error_);
    if (got < 0) {
        failed_ = true;
        // A failed read also ends the source, so later calls do not try again.
        eof_ = true;
        return false;
    }
    if (got == 0) {
        eof_ = true;
        return false;
    }
    end_ += static_cast<std::size_t>(got);
    file_offset_ += got;
    return true;
}

// Unread buffered bytes plus those not yet fetched; an unknown (negative) file size counts only
// the buffered ones.
std::int64_t TextSource::remaining_bytes() const {
    const std::int64_t rest = file_size_ - file_offset_;
    return static_cast<std::int64_t>(end_ - pos_) + (rest > 0 ? rest : 0);
}

bool TextSource::read_line(std::string& line, std::size_t limit) {
    line.clear();
    while (line.size() < limit) {
        if (pos_ == end_ && !refill()) break;
        char ch = buffer_[pos_];
        if (text_mode_ && ch == '\r') {
            // The line feed may lie beyond the buffered bytes. refill() moves the carriage return
            // to the front and resets pos_, so buffer_[pos_] is still that byte; at the end of the
            // file it is kept.
            if (pos_ + 1 == end_) refill();
            if (pos_ + 1 < end_ && buffer_[pos_ + 1] == '\n') {
                ++pos_;
                ch = '\n';
            }
        }
        ++pos_;
        line.push_back(ch);
        if (ch == '\n') break;
    }
    return !line.empty();
}

void read_text_piece(const GridFile& file, std::int64_t data_begin, std::int64_t from, std::int64_t to,
                     TextPiece& piece) {
    RawBuffer<char>& bytes = piece.bytes;
    // One byte before `from` is read too, since cut() starts its search there.
    piece.base = from > data_begin ? from - 1 : data_begin;
    bytes.clear();
    bool eof = false;
    // Makes bytes reach file position `position` (or the end of the file);
    // false when a read failed.
    auto reach = [&](std::int64_t position) {
        while (!eof && piece.base + static_cast<std::int64_t>(bytes.size()) < position) {
            const std::size_t have = bytes.size();
            const auto want = std::max<std::size_t>(
                static_cast<std::size_t>(position - piece.base) - have, std::size_t{1} << 16);
            bytes.resize(have + want);
            const std::int64_t got = file.read_at(bytes.data() + have, want, piece.base + static_cast<std::int64_t>(have),
                                                  &piece.error);
            if (got < 0) {
                piece.failed = true;
                bytes.resize(have);
                return false;
            }
            bytes.resize(have + static_cast<std::size_t>(got));
            if (static_cast<std::size_t>(got) < want) eof = true;
        }
        return true;
    };
    // Just after the first white-space byte at or after x - 1; the end of
    // the file when there is none.
    auto cut = [&](std::int64_t x) -> std::size_t {
        auto at = static_cast<std::size_t>(x - 1 - piece.base);
        for (;;) {
            while (at < bytes.size() && !is_space(bytes[at])) ++at;
            if (at < bytes.size()) return at + 1;
            if (eof || !reach(piece.base + static_cast<std::int64_t>(bytes.size()) + (std::int64_t{1} << 16)))
                return bytes.size();
        }
    };
    if (!reach(to + 64)) return;
    piece.begin = from > data_begin ? cut(from) : 0;
    // After a failed read cut() returns a position that is no real cut.
    if (piece.failed) return;
    // A token that covers the whole nominal range makes both cuts meet, which leaves the piece
    // empty.
    piece.end = std::max(piece.begin, cut(to));
    if (piece.failed) return;
    piece.at_end = eof && piece.end == bytes.size();
}

namespace {
// 0 means that no size is set, hence the lower bound of 1 in the setter.
std::atomic<std::int64_t> piece_bytes_for_testing{0};
}  // namespace

std::int64_t text_piece_bytes() {
    const std::int64_t set = piece_bytes_for_testing.load(std::memory_order_relaxed);
    return set > 0 ? set : default_text_piece_bytes;
}

void set_text_piece_bytes_for_testing(std::optional<std::int64_t> bytes) {
    piece_bytes_for_testing.store(bytes ? std::max<std::int64_t>(1, *bytes) : 0, std::memory_order_relaxed);
}


std::string short_values_reason(const TextSource& source) {
    if (source.read_failed()) return grid_reason::read_error + std::string(std::strerror(source.error_number()));
    return grid_reason::short_data;
}

}  // namespace crustdens::grid_detail
