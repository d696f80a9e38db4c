// A new output file that never looks complete before it is: it is written
// under a temporary name in its target's folder and renamed over the target
// only when every byte was written and the file was closed without error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/cell_sink.hpp"

namespace crustdens {

class StagedFile {
public:
    // `what` names the kind of file in messages ("netCDF result grid").
    StagedFile(std::string target, std::string what);
    // Removes the temporary file unless it was committed.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file, empty, readable and writable as the
    // process's file mode mask allows; a name that exists is never reused.
    SinkStatus create();
    const std::string& temporary_path() const { return temporary_; }
    const std::string& target() const { return target_; }

    // Closes the handle of the temporary file for a writer that opens it by
    // its name; write() is then no longer possible.
    void close_handle();
    // Appends bytes to the temporary file; fails on any short or failed
    // write (a full disk, a file size limit).
    SinkStatus write(const void* data, std::size_t size);
    // Closes the temporary file and renames it to the target, replacing
    // what was there.  On failure the temporary file is removed.
    SinkStatus commit();
    // Removes the temporary file (nothing once committed).
    void discard();

    // "Cannot write <what> <target>: <reason>".
    SinkStatus failure(std::string_view reason) const;

private:
    std::string target_;
    std::string what_;
    std::string temporary_;
    int fd_ = -1;
};

// Writes `size` bytes as the file `target` through a staged file.
SinkStatus write_staged(const std::string& target, const std::string& what, const void* data, std::size_t size);

}  // namespace crustdens
