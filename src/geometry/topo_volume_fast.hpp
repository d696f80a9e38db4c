// The topographic volume of topo_volume.hpp, evaluated fast with the same
// bits.
//
// topo_volume converts every corner of every triangle on its own: four
// sines and cosines per corner, 21600 corner conversions for a cell at
// 1/60 deg, and it classifies every triangle by the lengths of its corners.
// The fast evaluation does the same arithmetic where it matters and leaves
// out what cannot change a bit:
//
//   * Direction factors.  A corner's direction depends only on its position,
//     and its position only on the node column and row and on its role in
//     the square: x0 or x1 of a column, y0 or y1 of a row.  x1 of one square
//     (x0 + dx) and x0 of the next square (formed from c + 1) are not always
//     the same double, so the factors are kept per role, each position formed
//     exactly as the plain evaluation forms it.  They depend on the grid's
//     origin, spacing and size and the column (row) index only, so they are
//     computed once per grid layout for all its columns and rows (about
//     4 x (nx + ny) sines and cosines, 1 MB for the global arc-minute grid)
//     and shared read-only by every thread and call; the last layout's table
//     is kept until another layout is evaluated.
//   * Row kernel.  For one row of squares, the wholly-above volume of
//     triangle A and of triangle B of every square (both tetrahedron
//     determinants, corner points formed as corner_to_xyz forms them) is
//     computed in one loop over the squares that the compiler vectorises;
//     each lane performs the plain evaluation's double operations in its
//     order (multiply, add, subtract, absolute value are exactly rounded,
//     and there is no fused multiply-add and no reassociation), so every
//     lane gives the plain evaluation's bits.  Each kernel is compiled
//     three times, for AVX-512, AVX2 and the baseline instruction set; the
//     widest the processor has is used.
//   * Classification.  By the relief rule a node's side is its relief
//     against the bottom (above: e >= bottom, below: e <= bottom), so the
//     class of every node is exact and a triangle is wholly above, wholly
//     below or crossed by its corners' classes alone.  By the earlier rule a
//     node whose relief lies more than 1 mm above or below the bottom level
//     is classed without its length: for relief and bottom within 100 km of
//     a radius between 1000 km and 100000 km the computed length of a
//     surface point differs from earth_radius + relief by less than 1e-6 m,
//     so the comparison with Rb cannot come out otherwise; any other corner
//     is measured exactly as the plain evaluation measures it.  A row pair
//     whose nodes all lie below the bottom (or are blank) adds nothing and is
//     passed over.
//   * Open triangles.  A triangle that is neither above nor below (crossed
//     by the relief rule; by the earlier rule also one with a corner to be
//     measured) is gathered; the open triangles of the whole cell go through
//     a third vectorised kernel that does what topo_volume does for them,
//     each operation in its order: by the relief rule the lone corner and
//     the crossing points of its edges from the corners' heights; by the
//     earlier rule the three lengths and the comparisons with Rb, the three
//     edge tests of segment_intersection (its early exits only leave a
//     crossing point unused); then the pieces of tetra_volume_difference.
//     It selects the corners of the lane's own pieces by bit masks and
//     computes only those, so the loop has no branch.
//   * Pixels.  A pixel-registered grid in the whole-cell window goes through
//     the row kernel pixel row by pixel row, each pixel a square whose four
//     corners have its height, between the pixel edges of the layout (a
//     second table of direction factors) and the cell's own edges outside;
//     the pixels at or above the bottom are then added in sweep order.
//   * Sum.  After the open kernel, one sweep over the rows in the plain
//     order computes each row's volumes a vector step at a time and adds,
//     while the next step is computed, the volume of every wholly-above
//     triangle and the pieces of every open one (acc = piece + acc), in the
//     plain order.
//
// The build has no fused multiply-add contraction and no fast-math, so each
// written operation is rounded to double as in the plain evaluation.  The
// tests compare both evaluations bit for bit, with every kernel the processor has.
//
// A cell is evaluated in blocks of rows of at most 2^14 squares, so that the
// workspace stays within about 7 MB per thread whatever the grid's spacing
// (a cell of a 1" grid has 3600 x 3600 squares).  No allocation per call
// once a workspace has grown to its size: the caller keeps one TopoWorkspace
// per thread and passes it to every call.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/cell_window.hpp"
#include "grid/grid_status.hpp"
#include "grid/node_window.hpp"

namespace crustdens {

struct TopoFactors;

// An allocator whose elements are left uninitialised when a vector grows:
// a buffer whose growth would fill megabytes with zeros (and make every
// page of it resident at once) when a block uses only its first entries.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Reusable buffers of topo_volume_fast; one per thread, never shared between
// concurrent calls.
class TopoWorkspace {
public:
    // Direction factors of the grid layout (shared, read-only; see the .cpp).
    std::shared_ptr<const TopoFactors> factors;

    // Per call: the cell's node window row after row, a class per node, two
    // flags per node row, and the row kernel's volumes of triangles A and B
    // of one row of squares.
    std::vector<float> nodes;
    std::vector<unsigned char> node_class;
    std::vector<unsigned char> row_quiet, row_above;
    std::vector<double> volume_a, volume_b;
    // Per square: what its triangles do; per row of squares: how it is
    // summed; the open triangles' corners and pieces (structure of arrays,
    // each entry written before it is read).
    std::vector<unsigned char> actions;
    std::vector<unsigned char> row_state;
    std::vector<double, UninitialisedAllocator<double>> open_buffer;
    // A pixel-registered grid: the direction factors of the window's column
    // edges, the cell's own edges outside.
    std::vector<double> edge_cos, edge_sin;
};

// The same result as topo_volume(earth_radius, nodes, edges, bottom, rule),
// bit for bit, in either window, also on failure (the same failure).
GridResult<double> topo_volume_fast(double earth_radius, NodeWindow& nodes, const CellEdges& edges, double bottom,
                                    TopoWorkspace& workspace, CellWindowRule rule = CellWindowRule::whole_cell);

// The most bytes one TopoWorkspace's own buffers hold after evaluating any
// cells whose windows have at most `columns` x `rows` nodes, as squares or
// as `pixels` (integrates_pixels): a cell goes in blocks of at most 2^14
// squares, so the bound is a block's or, for a smaller cell, the cell's.
// The buffers grow to their exact sizes.  The direction factors, one table
// for all workspaces, are topo_factors_bytes.
std::uint64_t topo_workspace_bytes(std::int64_t columns, std::int64_t rows, bool pixels);
// The bytes of the direction factors of `grid`'s layout.
std::uint64_t topo_factors_bytes(const TGridImport& grid);

// What the relief volume of a run over `grid` holds for the cells of
// `lattice` in the window `rule`, besides the grid: each thread its
// workspace and, for a grid read from its file, the node window of a cell
// that reads its own (the largest window of a cell); all threads together
// the direction factors.
struct ReliefWorkspace {
    std::uint64_t per_thread = 0;
    std::uint64_t shared = 0;
};
ReliefWorkspace relief_workspace(const TGridImport& grid, const CellLattice& lattice, CellWindowRule rule);

// Which compiled kernels topo_volume_fast uses.  `best` (the default) takes
// the widest instruction set the processor has: AVX-512, AVX2 or the
// baseline; `avx2` takes AVX2 at most, `baseline` always the baseline.
// Asking for a set the processor lacks gives the widest it has below it.
// For tests and benchmarks that compare them; set it while no evaluation
// runs.
enum class TopoKernel { best, baseline, avx2, avx512 };
void set_topo_kernel(TopoKernel kernel);
// The instruction set of the kernels now in use: "avx512", "avx2" or
// "baseline".
const char* topo_kernel_name();

}  // namespace crustdens
