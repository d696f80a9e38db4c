// A relief grid whose nodes are already in memory, in an array that its
// owner keeps (the Python module's numpy arrays), loaded into the grid store
// as a file would be: the same geometry, the same post-load steps (global
// columns, the sample of heights and its check), no second copy of the
// nodes when their layout is the store's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "grid/grid_import.hpp"
#include "grid/grid_load.hpp"

namespace crustdens {

struct NodeArray {
    // What the messages call the grid ("Grid file NAME cannot be used: ...").
    std::string name;
    std::int64_t nx = 0;
    std::int64_t ny = 0;
    // Node (c, r) lies at xmin + c*dx, ymin + r*dy: column 0 west, row 0
    // south, as in the store.
    double xmin = 0.0;
    double dx = 0.0;
    double ymin = 0.0;
    double dy = 0.0;
    bool pixel_registered = false;

    // The values: node (c, r) at data[r * row_step + c * column_step]
    // (steps in values, either sign), of type float32 or float64.
    enum class Type { float32, float64 };
    Type type = Type::float32;
    const void* data = nullptr;
    std::ptrdiff_t row_step = 0;
    std::ptrdiff_t column_step = 0;
    // Metres per unit of the values (1000 for kilometres): a height is
    // float(((double(v) * 1.0) + 0.0) * metres_per_unit), the readers'
    // conversion without packing.
    double metres_per_unit = 1.0;

    // Whether the store can take the columns where they are: float32 metres
    // whose rows follow each other within a column (row_step 1).  NaN,
    // infinities and values beyond blank_threshold are blanks as they are.
    bool borrowable() const { return type == Type::float32 && row_step == 1 && metres_per_unit == 1.0; }

    // Set by each load: whether the store's columns point into `data`, the
    // array's own memory (found from the columns' addresses after the load).
    mutable bool columns_borrowed = false;
};

// Loads `nodes` into `grid` (format_kind GridFormat::arrays, in memory).
// Borrowable nodes stay where they are: values[c] points into the array,
// which must then outlive the grid's use; others are converted once into
// the store's column blocks, under options.memory_limit, on
// options.load_threads threads.  Then, as a file's load: the columns
// presented from -180 degrees when options.present_global and the grid is
// global, and a sample of the heights (GridLoad::sampled_*) refused when
// it reaches beyond the Earth's relief and options.check_heights.  Refused
// with the readers' reason when the geometry cannot serve.
GridLoad load_node_array(TGridImport& grid, const NodeArray& nodes, const LoadOptions& options);

}  // namespace crustdens
