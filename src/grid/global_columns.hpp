// A loaded grid whose columns cover all 360 degrees of longitude, as the
// calculation sees it (global_wrap.hpp): from the node at or just west of
// -180 degrees to the one at or just east of +180 degrees, the stored
// columns rotated and repeated across the seam.
#pragma once

#include "grid/global_wrap.hpp"
#include "grid/grid_import.hpp"

namespace crustdens {

// The presentation of a loaded grid's columns (the stored grid itself when
// it is not global).
LongitudePresentation presentation_of(const TGridImport& grid);

// Presents a loaded global grid: nx, xmin, dx, xmax and x_extent become the
// presented ones; in memory values[p] points at the stored column
// stored_column(p) (the column blocks still own the nodes, nothing is
// copied); on disk the grid's DiskNodes reads presented columns, a window
// across the seam as two ranges of stored columns.  A grid that is not
// global is left as it is.  False only when the presented column array
// cannot be had (the grid is then released).
bool present_global_columns(TGridImport& grid);

}  // namespace crustdens
