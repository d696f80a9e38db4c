// The rows of a grid file read in place, through a read-only mapping of the
// file, when its stored rows are the nodes themselves (float32 of the host's
// byte order, kept as stored): a band of rows then points into the mapping
// (DiskNodes::rows_in_place) instead of holding a copy the kernel made out
// of the page cache.
//
// Failures.  A mapped page that cannot be read (the file shortened, an I/O
// error) raises SIGBUS on the access.  So a band's rows are read in first,
// on the loader, with madvise(MADV_POPULATE_READ) (Linux 5.14 on), which
// reports such a page as EFAULT or EIO instead: the band fails with the
// usual "Error by reading grid FILE: REASON".  Where the call is refused or
// unknown, the rows are copied as without a mapping.  A file shortened or
// replaced after its rows were read in can still raise SIGBUS when one of
// its pages is read again (a page shortened away, a page the system took
// back).  That signal cannot be turned into a message for the run that
// made the access, so mapping is a process's choice: off by default (a
// library caller, such as the Python module, must not have a process-wide
// signal handler installed behind its back, and keeps the copying reads),
// on only after enable_mapped_grid_reads() (the command line and the
// window), which installs a SIGBUS handler.  The handler, for an address
// inside a mapped grid file, writes "Error by reading grid FILE: the file
// was shortened or replaced while it was read" to standard error and ends
// the process with status 1: no result file is renamed over an earlier one
// (they are written under temporary names until the run has succeeded; the
// next run into the same files removes the ones left, as after a second
// Ctrl-C), so no silently wrong number and no crash without a message.
// Several threads that meet the file at once give one message.  Any other
// SIGBUS is left to the system's default action.
//
// Memory.  The mapped pages a band reads in count as resident memory as a
// band's own pages did; a band's rows are dropped from the process
// (MADV_DONTNEED; the page cache keeps them) when the band is released, and
// a band still counts its usual bytes against the budget.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/status.hpp"

namespace crustdens {

class GridFile;

namespace grid_io {

// Whether grid files may be mapped (off until a process opts in).  The
// setter alone installs no handler: for tests, and for a caller that deals
// with SIGBUS itself.
void set_mapped_reads(bool allowed);
bool mapped_reads_allowed();

// Installs the SIGBUS handler described above and allows mapped reads;
// false (and mapped reads stay as they were) when the handler cannot be
// installed.
bool enable_mapped_grid_reads();

}  // namespace grid_io

class MappedRows {
public:
    // `rows` rows of `row_bytes` bytes each from `data_offset` on in the
    // file; null when the file cannot be mapped (not a file on disk, too
    // short, mapping not allowed, the system refuses).
    static std::unique_ptr<MappedRows> map(const GridFile& file, std::int64_t data_offset, std::size_t row_bytes,
                                           std::int64_t rows);
    ~MappedRows();
    MappedRows(const MappedRows&) = delete;
    MappedRows& operator=(const MappedRows&) = delete;

    enum class Populated { ready, failed, refused };
    // Reads the pages of rows [r0, r1) in.  ready: row(r) may be read for
    // r in [r0, r1); failed: `error` holds "Error by reading grid FILE:
    // REASON"; refused: the system cannot read a range in ahead (the caller
    // copies the rows instead; every later call is refused at once).
    Populated populate(std::int64_t r0, std::int64_t r1, Status& error) const;
    // Hands back rows [r0, r1) read in by populate: their pages are dropped
    // from the process, as far as no other rows read in share them.
    void release(std::int64_t r0, std::int64_t r1) const;

    const unsigned char* row(std::int64_t r) const {
        return base_ + offset_ + static_cast<std::size_t>(r) * row_bytes_;
    }

private:
    MappedRows(std::string name, unsigned char* base, std::size_t bytes, std::size_t offset, std::size_t row_bytes,
               int slot);
    // The pages holding rows [r0, r1): [first, first + length).
    void pages(std::int64_t r0, std::int64_t r1, unsigned char*& first, std::size_t& length) const;
    // Drops the pages of rows [r0, r1) and the whole 2 MiB spans around
    // them, short of the pages of the rows still held.
    void drop(std::int64_t r0, std::int64_t r1) const;

    std::string name_;  // the file as the user named it, for messages
    unsigned char* base_;
    std::size_t bytes_;
    std::size_t offset_;
    std::size_t row_bytes_;
    int slot_;  // in the SIGBUS handler's table, -1: none
    mutable std::atomic<bool> refused_{false};
    // The row ranges read in and not yet handed back.
    mutable std::mutex held_mutex_;
    mutable std::vector<std::pair<std::int64_t, std::int64_t>> held_;
};

}  // namespace crustdens
