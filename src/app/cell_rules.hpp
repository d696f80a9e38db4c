// The per-cell density rules: from a matching pair of records to the cell's
// layer volumes, areas and volume-weighted density.
//
// Topo density: the density of the masses above sea level.  Each layer from
// the top of the water down is clipped so that the thicknesses counted sum
// to at most bot_water; ice, the three sediment layers and the upper crust
// are weighted by their volumes.  Crust density: all checked layers of the
// column, unclipped.  With the relief grid as upper boundary the upper
// sediments' volume is taken between the relief surface and a bottom level
// instead of the model's own boundaries.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "app/layer_table.hpp"
#include "app/records.hpp"
#include "app/settings.hpp"
#include "geometry/cell_geometry.hpp"
#include "geometry/cell_lattice.hpp"

namespace crustdens {

class NodeWindow;

struct CellContext {
    double earth_radius = 0;
    DensityType density_type = DensityType::topo;
    UpperBoundary upper_boundary = UpperBoundary::bottom_water;
    LayerSelection layers;
    // Node access to the relief grid; required for the relief-grid boundary.
    NodeWindow* nodes = nullptr;
    // The model's lattice: a cell's edges from its centre.
    CellLattice lattice = CellLattice::crust1();
    // How the cell's volumes, areas, land and coverage are evaluated, chosen
    // once for the run (cell_geometry.hpp).  With the relief grid as upper
    // boundary, a cell the geometry does not evaluate the relief over
    // (CellGeometry::covers: by the whole-cell rule, one the grid does not
    // cover) is passed over before anything else.
    std::shared_ptr<const CellGeometry> geometry = make_cell_geometry(CellGeometryKind::whole_cell);
};

struct CellResult {
    bool written = false;            // false: the cell is skipped
    bool grid_failed = false;        // the relief grid could not be read
    std::string grid_error;          // ... and why, naming the file
    bool not_covered = false;        // skipped: the relief grid does not cover the cell
    double cell_volume = 0;
    double cell_density = 0;
    double bot_water = 0;            // as read, for the data line
    // Indexed by layer::.
    std::array<double, layer_count> volumes{};  // m³; 0 for layers not computed
    std::array<double, layer_count> areas{};    // m², crust density only
    // Topo density: the layer densities counted for the plain average, in
    // the order counted (the run adds them one by one, so that the sum does
    // not depend on how cells are grouped).
    std::array<double, 4> counted{};
    int counted_size = 0;
};

// Evaluates one cell.  Pure apart from reading the relief grid through
// `context.nodes`; the records are taken by value because the rules adjust
// them (unchecked ice and water densities become 0, top_water is raised to
// bot_water).
CellResult process_cell(const CellContext& context, TCellBoundaries boundaries, TCellDensities densities);

}  // namespace crustdens
