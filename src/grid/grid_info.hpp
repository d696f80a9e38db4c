// `crustdens grid-info FILE`: loads a grid and prints what the import made of it.
#pragma once

#include <ostream>
#include <string>

#include "common/message_sink.hpp"

namespace crustdens {

// Loads the grid at `path` and prints one "key: value" line each for format,
// format_kind, nx, ny, xmin, xmax, ymin, ymax, dx, dy, zmin, zmax,
// blank_count, mean, std_dev and in_memory.  Numbers are in the shortest form
// that reads back to the same double.  A grid held on disk (header only) is
// scanned through its node window for the value figures, from its
// single-precision nodes.  Returns 0 on success; 1 when the load failed, after
// the message a calculation run gives for a grid it cannot load.
int run_grid_info(const std::string& path, std::ostream& out, MessageSink& messages);

}  // namespace crustdens
