#include "app/staged_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "common/messages.hpp"

namespace crustdens {

namespace {

int system_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t system_write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int system_close(int fd) { return ::close(fd); }
int system_rename(const char* from, const char* to) { return std::rename(from, to); }

constexpr FileCalls system_calls{system_open, system_write, system_close, system_rename};
const FileCalls* current_calls = &system_calls;

const FileCalls& calls() { return *current_calls; }

constexpr std::string_view temporary_suffix = ".tmp";
constexpr std::size_t tag_length = 6;

// Six letters and digits for a temporary name.
std::string random_tag() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char symbols[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof symbols - 2);
    std::string tag(tag_length, ' ');
    for (char& c : tag) c = symbols[pick(generator)];
    return tag;
}

// The process id of a temporary name of `name`, or 0 when `entry` is not one:
// ".<name>.crustdens-<digits>-<six letters or digits>.tmp".
pid_t temporary_owner(std::string_view entry, std::string_view name) {
    // Built by appending: GCC 12 at -O3 sees a false overlap in
    // "." + std::string(name) (-Wrestrict).
    std::string start;
    start.reserve(name.size() + 12);
    start.append(".").append(name).append(".crustdens-");
    if (entry.size() <= start.size() + tag_length + temporary_suffix.size() + 2) return 0;
    if (entry.substr(0, start.size()) != start) return 0;
    if (entry.substr(entry.size() - temporary_suffix.size()) != temporary_suffix) return 0;
    const std::string_view middle =
        entry.substr(start.size(), entry.size() - start.size() - temporary_suffix.size());  // <pid>-<tag>
    if (middle.size() < tag_length + 2 || middle[middle.size() - tag_length - 1] != '-') return 0;
    for (const char c : middle.substr(middle.size() - tag_length)) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return 0;
    }
    const std::string_view digits = middle.substr(0, middle.size() - tag_length - 1);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return 0;
    return pid;
}

// The descriptor a name of the process's own descriptors stands for
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), or -1.
int own_descriptor(const std::string& path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const std::string_view folder : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
        if (path.rfind(folder, 0) != 0) continue;
        int fd = -1;
        const char* first = path.data() + folder.size();
        const char* last = path.data() + path.size();
        const auto [end, error] = std::from_chars(first, last, fd);
        if (error == std::errc() && end == last && first != last && fd >= 0) return fd;
    }
    return -1;
}

// The file the target names: the end of its chain of links, when it is one.
std::string destination_of(const std::string& target) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(target, error))) return target;
    const fs::path resolved = fs::weakly_canonical(target, error);
    return error ? target : resolved.string();
}

std::string folder_of(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// A hidden name of the pattern beside `path`.
std::string temporary_beside(const std::string& path) {
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    return (p.parent_path() / (temporary_name_prefix(name, ::getpid()) + random_tag() + std::string(temporary_suffix)))
        .string();
}

}  // namespace

const FileCalls& system_file_calls() { return system_calls; }

FileCallsOverride::FileCallsOverride(const FileCalls& calls) : previous_(current_calls) { current_calls = &calls; }
FileCallsOverride::~FileCallsOverride() { current_calls = previous_; }

std::string temporary_name_prefix(std::string_view name, pid_t pid) {
    std::string prefix;
    prefix.reserve(name.size() + 24);
    prefix.append(".").append(name).append(".crustdens-").append(std::to_string(pid)).append("-");
    return prefix;
}

std::size_t remove_stale_temporaries(const std::string& target) {
    const std::string folder = folder_of(target);
    const std::string name = std::filesystem::path(target).filename().string();
    if (name.empty()) return 0;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = temporary_owner(entry->d_name, name);
        if (owner == 0 || owner == ::getpid()) continue;
        // Only a process that is gone: one that runs (or that we may not
        // signal, EPERM) may still be writing its file.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        const std::string path = (std::filesystem::path(folder) / entry->d_name).string();
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

StagedFile::StagedFile(std::string target, std::string what) : target_(std::move(target)), what_(std::move(what)) {}

StagedFile::~StagedFile() { discard(); }

Status StagedFile::failure(std::string_view reason) const {
    return Status::failure(message::cannot_write(what_, target_) + ": " + std::string(reason));
}

Status StagedFile::fail(int error_number) {
    Status failed = Status::system_failure(message::cannot_write(what_, target_), error_number);
    reason_ = failed.system_reason();
    return failed;
}

Status StagedFile::create() {
    discard();
    finished_ = false;
    in_place_ = false;
    const std::filesystem::path target(target_);
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") {
        reason_ = "not a file name";
        return failure(reason_);
    }
    // The target as the system opens it, through any links.
    struct stat info {};
    const bool exists = ::stat(target_.c_str(), &info) == 0;
    // A name of one of the process's descriptors (/dev/stdout) is written
    // through that descriptor, so that its bytes and the process's other
    // writes there keep their order, whatever file it has open.
    if (const int own = own_descriptor(target_); own >= 0 && exists) {
        const int fd = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return fail(errno);
        fd_ = fd;
        in_place_ = true;
        return Status::success();
    }
    if (exists && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) return fail(EISDIR);
        // A device or a pipe: nothing to replace, nothing to keep.
        const int fd = calls().open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return fail(errno);
        fd_ = fd;
        in_place_ = true;
        return Status::success();
    }
    destination_ = destination_of(target_);
    // A file the user may not write is not replaced either.
    if (exists && ::access(destination_.c_str(), W_OK) != 0) return fail(errno);
    remove_stale_temporaries(destination_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = temporary_beside(destination_);
        const int fd = calls().open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temporary_ = candidate;
            // The file it replaces keeps its permissions.
            if (exists) ::fchmod(fd, info.st_mode & 07777);
            return Status::success();
        }
        if (errno != EEXIST) return fail(errno);
    }
    reason_ = "no free temporary name in its folder";
    return failure(reason_);
}

Status StagedFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) {
        reason_ = "the file is not open";
        return failure(reason_);
    }
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = calls().write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (written == 0) {
            reason_ = "nothing more could be written";
            return failure(reason_);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return Status::success();
}

void StagedFile::close_handle() {
    if (fd_ >= 0) calls().close(std::exchange(fd_, -1));
}

Status StagedFile::finish() {
    if (finished_) return Status::success();
    if (temporary_.empty() && !in_place_) {
        reason_ = "nothing was written";
        return failure(reason_);
    }
    // The close is the last word of a file system that writes late (a
    // network file system reports a full disk there).  The bytes are not
    // forced to the disk: a rename over an earlier file has the common
    // Linux file systems write the new file's blocks first.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && calls().close(fd) != 0) {
        const int error = errno;
        discard();
        return fail(error);
    }
    finished_ = true;
    return Status::success();
}

Status StagedFile::commit() {
    if (Status finished = finish(); !finished.ok()) return finished;
    if (in_place_) {
        in_place_ = false;
        return Status::success();
    }
    if (calls().rename(temporary_.c_str(), destination_.c_str()) != 0) {
        const int error = errno;
        discard();
        return fail(error);
    }
    temporary_.clear();
    return Status::success();
}

void StagedFile::discard() {
    close_handle();
    finished_ = false;
    in_place_ = false;
    if (temporary_.empty()) return;
    ::unlink(temporary_.c_str());
    temporary_.clear();
}

Status commit_together(const std::vector<StagedFile*>& files) {
    // The earlier file of each target replaced so far, as a second name
    // (a hard link) of the same bytes; empty when there was none to keep.
    struct Replaced {
        std::string destination;
        std::string kept;
        bool existed = false;
    };
    std::vector<Replaced> replaced;
    Status failed;
    for (StagedFile* file : files) {
        if (Status finished = file->finish(); !finished.ok()) {
            failed = std::move(finished);
            break;
        }
    }
    for (std::size_t i = 0; failed.ok() && i < files.size(); ++i) {
        StagedFile& file = *files[i];
        if (file.in_place()) {
            failed = file.commit();
            continue;
        }
        const std::string destination = destination_of(file.target());
        Replaced entry{destination, {}, ::access(destination.c_str(), F_OK) == 0};
        // The last file needs no copy: nothing comes after it that could fail.
        if (i + 1 < files.size() && entry.existed) {
            entry.kept = temporary_beside(destination);
            if (::link(destination.c_str(), entry.kept.c_str()) != 0) entry.kept.clear();
        }
        failed = file.commit();
        if (failed.ok()) {
            replaced.push_back(std::move(entry));
        } else if (!entry.kept.empty()) {
            ::unlink(entry.kept.c_str());
        }
    }
    for (Replaced& entry : replaced) {
        if (failed.ok()) {
            if (!entry.kept.empty()) ::unlink(entry.kept.c_str());
        } else if (!entry.kept.empty()) {
            std::rename(entry.kept.c_str(), entry.destination.c_str());
        } else if (!entry.existed) {
            // A file that was not there before goes again.
            ::unlink(entry.destination.c_str());
        }
    }
    if (!failed.ok()) {
        for (StagedFile* file : files) file->discard();
    }
    return failed;
}

Status write_staged(const std::string& target, const std::string& what, const void* data, std::size_t size) {
    StagedFile file(target, what);
    if (Status status = file.create(); !status.ok()) return status;
    if (Status status = file.write(data, size); !status.ok()) return status;
    return file.commit();
}

}  // namespace crustdens
