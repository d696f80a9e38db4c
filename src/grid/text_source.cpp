#include "grid/text_source.hpp"

#include <algorithm>
#include <cstring>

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
    if (end_ == buffer_.size()) return false;
    const std::int64_t got = file_.read_at(buffer_.data() + end_, buffer_.size() - end_, file_offset_, &error_);
    if (got < 0) {
        failed_ = true;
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

std::string_view TextSource::next_token() {
    for (;;) {
        while (pos_ < end_ && is_space(buffer_[pos_])) ++pos_;
        if (pos_ < end_) break;
        if (!refill()) return {};
    }
    std::size_t stop = pos_;
    for (;;) {
        while (stop < end_ && !is_space(buffer_[stop])) ++stop;
        if (stop < end_ || eof_) break;
        // The token reaches the end of the block: keep it whole.
        const std::size_t offset = stop - pos_;
        const bool grew = refill();
        stop = pos_ + offset;
        if (!grew) break;
    }
    std::string_view token(buffer_.data() + pos_, stop - pos_);
    pos_ = stop;
    return token;
}

std::string short_values_reason(const TextSource& source) {
    if (source.read_failed()) return reason::read_error + std::string(std::strerror(source.error_number()));
    return reason::short_data;
}

std::string bad_value_reason(const TextSource& source) {
    return source.read_failed() ? short_values_reason(source) : std::string(reason::not_a_number);
}

}  // namespace crustdens::grid_detail
