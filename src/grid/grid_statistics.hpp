// The value figures of a grid that stays on disk.
#pragma once

#include "grid/grid_import.hpp"
#include "common/status.hpp"

namespace crustdens {

// Scans every node of a grid on disk through its node window, in the file's
// order, and sets blank_count, mean, std_dev, zmin, zmax and z_extent as
// its driver's load into memory sets them (GridDriver::statistics_rule),
// from the single-precision nodes: the same figures where single precision
// holds the values exactly.  A failure's message names the file and why.
Status scan_disk_statistics(TGridImport& grid);

}  // namespace crustdens
