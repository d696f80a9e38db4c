/*
 * Fills a hidden temporary file beside the target and renames it over the target as the last step.
 * The order is create(), any number of write() calls, then commit(); discard() is the common
 * cleanup, run by a repeated create(), a failing commit() and the destructor. A non-empty
 * temporary_ marks a file still to be removed and fd_ >= 0 an open handle. The two are tracked
 * apart because close_handle() gives up the handle while the file stays pending.
 */
#include "app/staged_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

namespace crustdens {

namespace {

// Six letters and digits for a temporary name.
std::string random_tag() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char symbols[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Both ends of the range are included and sizeof counts the terminating zero: 37 - 2 = 35 is
    // the index of '9', the last symbol.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof symbols - 2);
    std::string tag(6, ' ');
    for (char& c : tag) c = symbols[pick(generator)];
    return tag;
}

}  // namespace

StagedFile::StagedFile(std::string target, std::string what) : target_(std::move(target)), what_(std::move(what)) {}

StagedFile::~StagedFile() { discard(); }

SinkStatus StagedFile::failure(std::string_view reason) const {
    return SinkStatus::failure("Cannot write " + what_ + " " + target_ + ": " + std::string(reason));
}

SinkStatus StagedFile::create() {
    discard();
    const std::filesystem::path target(target_);
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return failure("not a file name");
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Hidden, and named after the target, so that a file left by a crash
        // says what it was meant to be.
        const std::string candidate = (target.parent_path() / ("." + name + "." + random_tag() + ".tmp")).string();
        // O_EXCL makes the open fail with EEXIST when the name is taken, so no other file is
        // emptied or shared.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temporary_ = candidate;
            return SinkStatus::success();
        }
        // Only a taken name is worth a new tag; a missing folder or denied access would fail the
        // same way each time.
        if (errno != EEXIST) return failure(std::strerror(errno));
    }
    return failure("no free temporary name in its folder");
}

SinkStatus StagedFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) return failure("the file is not open");
    const auto* bytes = static_cast<const char*>(data);
    // The system may take fewer bytes than asked: if 4 of 10 are written, the next round offers
    // the remaining 6 from bytes + 4.
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return failure(std::strerror(errno));
        }
        if (written == 0) return failure("nothing more could be written");
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return SinkStatus::success();
}

void StagedFile::close_handle() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

SinkStatus StagedFile::commit() {
    if (temporary_.empty()) return failure("nothing was written");
    // After close_handle() this is already -1; the close is then skipped and the rename still goes
    // ahead.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) {
        // Saved first, because the unlink in discard() can overwrite errno.
        const int error = errno;
        discard();
        return failure(std::strerror(error));
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        return failure(std::strerror(error));
    }
    // With the name forgotten, the destructor's discard() has nothing left to remove.
    temporary_.clear();
    return SinkStatus::success();
}

void StagedFile::discard() {
    close_handle();
    if (temporary_.empty()) return;
    ::unlink(temporary_.c_str());
    temporary_.clear();
}

SinkStatus write_staged(const std::string& target, const std::string& what, const void* data, std::size_t size) {
    StagedFile file(target, what);
    if (SinkStatus status = file.create(); !status.ok()) return status;
    if (SinkStatus status = file.write(data, size); !status.ok()) return status;
    return file.commit();
}

}  // namespace crustdens
