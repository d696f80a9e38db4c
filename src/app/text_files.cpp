/*
 * Splits bytes into lines through one window: block_ with the read position pos_ and the length
 * len_. A file refills the window block by block, while a text in memory is a single window that
 * is never refilled. A read error ends the input just as the end of the file does, so callers must
 * ask failed() to tell them apart.
 */
#include "app/text_files.hpp"

#include <cerrno>
#include <cstring>

#include "common/messages.hpp"

namespace crustdens {

namespace {
constexpr std::size_t read_block = 1 << 16;

std::string open_error(const std::string& path, int error_number) {
    return message::cannot_open_input(path, std::strerror(error_number));
}

// The casts matter where char is signed, since 0xEF would then compare as a negative number. The
// size test comes first, so an empty text is never dereferenced.
bool starts_with_bom(const char* bytes, std::size_t size) {
    return size >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
           static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF;
}

// A last line counts with or without its line end: "a\nb" and "a\nb\n" both give 2, an empty text
// 0.
std::uint64_t count_reader_lines(LineReader& reader) {
    std::uint64_t lines = 0;
    std::string line;
    while (!reader.at_end()) {
        reader.read_line(line);
        ++lines;
    }
    return lines;
}
}  // namespace

LineReader::~LineReader() { close(); }

Status LineReader::open(const std::string& path) {
    close();
    path_ = path;
    errno = 0;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        error_ = open_error(path, errno != 0 ? errno : ENOENT);
        return Status::failure(error_);
    }
    buffer_.resize(read_block);
    block_ = buffer_.data();
    pos_ = len_ = 0;
    eof_ = failed_ = false;
    error_.clear();
    // Skip a UTF-8 byte-order mark at the very start, nothing else.
    fill();
    // std::fread stops short only at the end or on an error, so a mark is never split between two
    // blocks.
    if (starts_with_bom(block_, len_)) pos_ = 3;
    return Status::success();
}

void LineReader::open_text(std::string_view text) {
    close();
    path_.clear();
    error_.clear();
    failed_ = false;
    // The whole text is the one block; there is nothing to fill after it.
    in_memory_ = true;
    eof_ = true;
    block_ = text.data();
    len_ = text.size();
    pos_ = starts_with_bom(block_, len_) ? 3 : 0;
}

// Unread bytes are never overwritten: a new block is read only once the old one is used up.
bool LineReader::fill() {
    if (file_ == nullptr || eof_) return false;
    if (pos_ < len_) return true;
    pos_ = 0;
    len_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (len_ == 0) {
        eof_ = true;
        if (std::ferror(file_)) {
            failed_ = true;
            error_ = message::cannot_read_input(path_, std::strerror(errno != 0 ? errno : EIO));
        }
        return false;
    }
    return true;
}

bool LineReader::at_end() { return !(pos_ < len_ || fill()); }

void LineReader::read_line(std::string& line) {
    line.clear();
    while (pos_ < len_ || fill()) {
        const char* start = block_ + pos_;
        const std::size_t avail = len_ - pos_;
        // The line ends at the first line feed or carriage return.
        const void* feed = std::memchr(start, '\n', avail);
        std::size_t i = feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : avail;
        // The carriage return is sought only before the line feed. In "ab\r\ncd" the feed is at 3
        // and the return at 2, so "ab" is taken.
        if (const void* cr = std::memchr(start, '\r', i); cr != nullptr)
            i = static_cast<std::size_t>(static_cast<const char*>(cr) - start);
        line.append(start, i);
        pos_ += i;
        if (i == avail) continue;  // the line goes on in the next block
        const char end = block_[pos_++];
        // A carriage return may be the last byte of a block; filling here finds its line feed in
        // the next one, which would otherwise read as an extra empty line.
        if (end == '\r' && (pos_ < len_ || fill()) && block_[pos_] == '\n') ++pos_;
        return;
    }
}

// The failure flag and its message are kept, so they can still be asked for after closing.
void LineReader::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    in_memory_ = false;
    block_ = nullptr;
    pos_ = len_ = 0;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

std::uint64_t count_lines(const std::string& path) {
    LineReader reader;
    if (!reader.open(path)) return 0;
    return count_reader_lines(reader);
}

std::uint64_t count_text_lines(std::string_view text) {
    LineReader reader;
    reader.open_text(text);
    return count_reader_lines(reader);
}

}  // namespace crustdens
