// The nodes of a grid that stays on disk.
//
// A grid whose values do not fit into memory stays in its file when its
// format can read windows of nodes from there; the driver that loaded it
// leaves one of these in the grid (TGridImport::disk_nodes), and NodeWindow
// reads through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/status.hpp"

namespace crustdens {

class DiskNodes {
public:
    virtual ~DiskNodes() = default;

    // Reads the nodes of columns [c0, c1) and rows [r0, r1) (a window inside
    // the grid, not empty) into columns[c - c0][r - r0], converted exactly as
    // the load converts them into memory.  `scratch` is the caller's buffer
    // for the stored bytes.  May be called from several threads at once,
    // each with its own scratch.  A failure's message is "Error by reading
    // grid FILE: REASON".
    virtual Status read(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1,
                        float* const* columns, std::vector<unsigned char>& scratch) const = 0;

    // Reads the nodes of columns [c0, c1) of row r into out[c - c0], as
    // read() would.  The readers of files stored by rows (stores_rows) give
    // a row straight into `out`; by default it goes through read().
    virtual Status read_row(std::int64_t r, std::int64_t c0, std::int64_t c1, float* out,
                            std::vector<unsigned char>& scratch) const {
        std::vector<float*> targets(static_cast<std::size_t>(c1 - c0));
        for (std::size_t k = 0; k < targets.size(); ++k) targets[k] = out + k;
        return read(c0, c1, r, r + 1, targets.data(), scratch);
    }

    // The bytes a read of a window `columns` wide and `rows` high holds
    // besides the nodes (its buffer of stored bytes, a cache of the file's
    // blocks).  By default one row of the widest stored value: the readers
    // of row-major files read a window row by row through `scratch`.
    virtual std::uint64_t read_overhead(std::int64_t columns, std::int64_t rows) const {
        (void)rows;
        return static_cast<std::uint64_t>(columns) * 8;
    }

    // Whether the file stores the grid row after row, each stored row one
    // contiguous read: a band of whole rows is then best read a row at a
    // time (RowBands) rather than as one window.
    virtual bool stores_rows() const { return false; }

    // The nodes of rows [r0, r1), every column, in place in a read-only
    // mapping of the file (mapped_rows.hpp), read in now: node (c, r) at
    // place.rows[(r - r0) * place.stride + c] for c < place.columns, and a
    // global grid's wrapped columns beyond at column c - place.wrap (when
    // wrap is not 0; they show the western columns again), from wherever
    // the file puts the row (aligned for a float only).  place.rows stays null when the
    // rows cannot be had in place (the stored rows are not the nodes
    // themselves, mapping is not allowed, the system cannot read ahead):
    // the caller reads them.  A failure's message is "Error by reading grid
    // FILE: REASON".  Rows had in place are handed back with release_rows.
    struct RowsInPlace {
        const float* rows = nullptr;
        std::size_t stride = 0;
        std::int64_t columns = 0;
        std::int64_t wrap = 0;
    };
    virtual Status rows_in_place(std::int64_t r0, std::int64_t r1, RowsInPlace& place) const {
        (void)r0;
        (void)r1;
        place = {};
        return Status::success();
    }
    virtual void release_rows(std::int64_t r0, std::int64_t r1) const {
        (void)r0;
        (void)r1;
    }

    // Readies the reader for reads of bands of `rows` whole rows, one after
    // another down the grid, with at most `cache_bytes` for a cache of the
    // file's blocks.  Readers without such a cache ignore it.
    virtual void prepare_band_reads(std::int64_t rows, std::uint64_t cache_bytes) const {
        (void)rows;
        (void)cache_bytes;
    }
};

}  // namespace crustdens
