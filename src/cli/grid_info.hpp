// `crustdens grid-info FILE`: loads a grid and prints what the load made of it.
#pragma once

#include <ostream>
#include <string>

#include "common/message_sink.hpp"
#include "grid/grid_import.hpp"

namespace crustdens {

// Loads the grid at `path` and prints its figures (print_grid_info).  A grid
// held on disk is scanned through its node window for the value figures,
// from its single-precision nodes.  Returns 0 on success; 1 when the load
// failed, after the load's notices and the message a calculation run gives
// for a grid it cannot load.
int run_grid_info(const std::string& path, std::ostream& out, MessageSink& messages);

// One "key: value" line each for format (the format's name), nx, ny, xmin,
// xmax, ymin, ymax, dx, dy, zmin, zmax, blank_count, mean, std_dev and in_memory,
// then one for each of the driver's facts.  Numbers are in the shortest form
// that reads back to the same double.
void print_grid_info(const TGridImport& grid, std::ostream& out);

}  // namespace crustdens
