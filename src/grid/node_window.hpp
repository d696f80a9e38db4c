// The one way node values are read: the land test, the topographic volume
// and the statistics of a grid on disk all read through a NodeWindow.
//
// A grid held in memory is read in place: at(c, r) is values[c][r], and
// load() asks for every cache line of the window, so that the misses of
// its columns (which lie far apart in memory: 43 KB in a global arc-minute
// grid) overlap instead of coming one column at a time.  A grid on disk is
// read from its file: load() has the driver's DiskNodes read the window
// into the window's own buffer, converted exactly as the in-memory load
// converts it.  Several windows of one grid may load concurrently from
// different threads.  A window given a band of whole rows (use_band, from
// RowBands) reads the windows that lie in the band's rows from the band,
// in place, and any other window from the file.  A band of a file stored
// by rows holds rows: the window then gives node addresses along its rows
// (by_rows, row_address) instead of along its columns.
//
// Indices are 64-bit.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "grid/grid_import.hpp"
#include "common/status.hpp"

namespace crustdens {

struct RowBand;

class NodeWindow {
public:
    explicit NodeWindow(const TGridImport& grid);

    const TGridImport& grid() const { return grid_; }

    // Makes the nodes of columns [c0, c1) and rows [r0, r1) available
    // (callers clamp to the grid; empty ranges are allowed).  A failure's
    // message names the grid file and the reason.
    Status load(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1);

    // The window that a later load() will give from the band's rows in
    // place (the next cell's, while this one is evaluated): prefetch_ahead
    // then asks for the cache lines of its next `rows` rows, so that a
    // kernel that calls it as it goes spreads the next window's misses over
    // its own work.  Nothing for any other window.
    void expect(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1);
    void prefetch_ahead(std::int64_t rows);

    // Until the next call, windows within the band's rows come from the
    // band (a failed band fails them with its message); nullptr: from the
    // file again.  The window keeps the band alive while it holds it.
    void use_band(std::shared_ptr<const RowBand> band);

    // The node (c, r); within the last loaded window unless the grid is in memory.
    float at(std::int64_t c, std::int64_t r) const {
        return rows_ != nullptr ? rows_[(r - r_base_) * row_stride_ + (c - c_base_)] : columns_[c - c_base_][r - r_base_];
    }
    // Whether the last loaded window lies in a band of rows: its nodes are
    // then addressed along rows (row_address), otherwise along columns
    // (node_address).
    bool by_rows() const { return rows_ != nullptr; }
    // Where the node (c, r) is stored; the nodes of the rows above it in the
    // window follow it contiguously.  Not by_rows().
    const float* node_address(std::int64_t c, std::int64_t r) const { return &columns_[c - c_base_][r - r_base_]; }
    // Where the node (c, r) is stored; the nodes of the columns east of it
    // in the window follow it contiguously.  Only by_rows().
    const float* row_address(std::int64_t c, std::int64_t r) const {
        return rows_ + (r - r_base_) * row_stride_ + (c - c_base_);
    }

private:
    Status fail(std::string_view reason) const;
    // The window's own buffer, `columns` x `rows` nodes, column after column.
    void own_window(std::int64_t columns, std::int64_t rows);
    // Columns [c0, c1) of rows [r0, r1) gathered from a band in place into
    // the window's own buffer, wrapped columns from their western copies.
    Status gather_from_band(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1);

    const TGridImport& grid_;
    float* const* columns_ = nullptr;
    const float* rows_ = nullptr;  // a band of rows: node (c, r) at rows_[(r - r_base_) * row_stride_ + c - c_base_]
    std::int64_t row_stride_ = 0;
    std::int64_t c_base_ = 0;
    std::int64_t r_base_ = 0;
    std::vector<float> nodes_;            // column after column, grid on disk
    std::vector<float*> column_starts_;   // into nodes_
    std::vector<unsigned char> raw_;      // the stored bytes of one read
    std::shared_ptr<const RowBand> band_;
    const float* ahead_ = nullptr;  // the next row of the expected window
    std::int64_t ahead_columns_ = 0;
    std::int64_t ahead_rows_ = 0;
};

}  // namespace crustdens
