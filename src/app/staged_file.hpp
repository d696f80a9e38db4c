// A new output file that never looks complete before it is: it is written
// under a temporary name in its target's folder and renamed over the target
// only when every byte was written and the file was closed without error.  Until then the target keeps every byte it had.
//
// Temporary names follow one pattern, ".<name>.crustdens-<pid>-<tag>.tmp"
// beside the target <name>, with the id of the process that made them.  A
// process that is killed (SIGKILL, a power cut) cannot remove its own, so
// creating a staged file removes those of the same target whose process no
// longer runs.
//
// A target that exists and is not a regular file (a device such as
// /dev/null, a pipe) cannot be replaced and holds nothing to keep: it is
// written in place.  A name of one of the process's own descriptors
// (/dev/stdout, /dev/fd/N) is written through that descriptor, whatever
// file it has open.  A target that is a symbolic link is written where the
// link points, and the link stays.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/cell_sink.hpp"

namespace crustdens {

// The system calls behind staged files.  Tests replace them
// (FileCallsOverride) to make each step fail in turn.
struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
};

// The calls of the operating system.
const FileCalls& system_file_calls();

// Makes staged files use `calls` while it lives (one at a time, for tests).
class FileCallsOverride {
public:
    explicit FileCallsOverride(const FileCalls& calls);
    ~FileCallsOverride();
    FileCallsOverride(const FileCallsOverride&) = delete;
    FileCallsOverride& operator=(const FileCallsOverride&) = delete;

private:
    const FileCalls* previous_;
};

// ".<name>.crustdens-<pid>-" : the start of the temporary names a process
// gives the target `name` (a file name without folder).
std::string temporary_name_prefix(std::string_view name, pid_t pid);

// Removes the temporary files of `target` left by processes that no longer
// run; returns how many were removed.
std::size_t remove_stale_temporaries(const std::string& target);

class StagedFile {
public:
    // `what` names the kind of file in messages ("netCDF result grid").
    StagedFile(std::string target, std::string what);
    // Removes the temporary file unless it was committed.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file, empty, readable and writable as the
    // process's file mode mask allows, or as the file it replaces is; a
    // name that exists is never reused.  Fails, creating nothing, when the
    // folder cannot take the file or the target exists and may not be
    // written.  Stale temporary files of the target go first.
    Status create();
    const std::string& temporary_path() const { return temporary_; }
    const std::string& target() const { return target_; }
    // True when the target is written in place (a device, a pipe).
    bool in_place() const { return in_place_; }
    // The system's reason of the last failure ("No space left on device").
    const std::string& reason() const { return reason_; }

    // Closes the handle of the temporary file for a writer that opens it by
    // its name; write() is then no longer possible.
    void close_handle();
    // Appends bytes to the temporary file; fails on any short or failed
    // write (a full disk, a file size limit).
    Status write(const void* data, std::size_t size);
    // Closes the temporary file, the end of its writes; after that only
    // commit() or discard() remain.  On failure the
    // temporary file is removed.
    Status finish();
    // Finishes the file if that was not done, then renames it to the target,
    // replacing what was there.  On failure the temporary file is removed.
    Status commit();
    // Removes the temporary file (nothing once committed).
    void discard();

    // "Cannot write <what> <target>: <reason>".
    Status failure(std::string_view reason) const;

private:
    Status fail(int error_number);

    std::string target_;
    std::string what_;
    std::string destination_;  // the target, or the file its link points to
    std::string temporary_;
    std::string reason_;
    int fd_ = -1;
    bool finished_ = false;
    bool in_place_ = false;
};

// Renames the finished staged files over their targets, all or none: when
// one rename fails, the targets already replaced get their earlier files
// back (kept under temporary names meanwhile) and every temporary file is
// removed.  Returns the failure of the file that failed.
Status commit_together(const std::vector<StagedFile*>& files);

// Writes `size` bytes as the file `target` through a staged file.
Status write_staged(const std::string& target, const std::string& what, const void* data, std::size_t size);

}  // namespace crustdens
