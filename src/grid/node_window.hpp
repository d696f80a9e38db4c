// The one way the land test and the topographic volume read grid nodes.
//
// A grid held in memory is read in place: at(c, r) is values[c][r].  A grid
// left in the header-only state (a binary grid larger than the available
// memory) is read from its open file: load() fetches the nodes of a window
// with positioned reads, one read call per file row (Geosoft: per vector),
// and converts them exactly as the in-memory load does.  Several windows of
// one grid may load concurrently from different threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grid/grid_import.hpp"

namespace crustdens {

class NodeWindow {
public:
    explicit NodeWindow(const TGridImport& grid);

    const TGridImport& grid() const { return grid_; }

    // Makes the nodes of columns [c0, c1) and rows [r0, r1) available (callers
    // clamp to the grid; empty ranges are allowed).  In memory nothing is
    // copied or read.  Returns false on a read failure; error() then names
    // the grid file and the reason.
    bool load(std::int32_t c0, std::int32_t c1, std::int32_t r0, std::int32_t r1);

    // The node (c, r); within the last loaded window unless the grid is in memory.
    float at(std::int32_t c, std::int32_t r) const { return columns_[c - c_base_][r - r_base_]; }
    // Where the node (c, r) is stored; the nodes of the rows above it in the
    // window follow it contiguously.
    const float* node_address(std::int32_t c, std::int32_t r) const { return &columns_[c - c_base_][r - r_base_]; }

    const std::string& error() const { return error_; }

private:
    bool fail(std::string reason);

    const TGridImport& grid_;
    float* const* columns_ = nullptr;
    std::int32_t c_base_ = 0;
    std::int32_t r_base_ = 0;
    std::vector<float> nodes_;            // column after column, header-only state
    std::vector<float*> column_starts_;   // into nodes_
    std::vector<unsigned char> raw_;      // one file row or vector as stored
    std::string error_;
};

}  // namespace crustdens
