/*
 * Maps the run's two options to a kind and each kind to a flat geometry, where the flag passed to
 * make_flat_geometry selects the plain evaluation and the rule selects the window.
 */
#include "geometry/cell_geometry.hpp"

namespace crustdens {

std::shared_ptr<const CellGeometry> make_cell_geometry(CellGeometryKind kind) {
    switch (kind) {
        case CellGeometryKind::whole_cell: return make_flat_geometry(false, CellWindowRule::whole_cell);
        case CellGeometryKind::whole_cell_plain: return make_flat_geometry(true, CellWindowRule::whole_cell);
        case CellGeometryKind::legacy_window: return make_flat_geometry(false, CellWindowRule::legacy);
        case CellGeometryKind::legacy_window_plain: return make_flat_geometry(true, CellWindowRule::legacy);
    }
    // Reached only by a value outside the four enumerators, which then gets the same geometry as
    // whole_cell.
    return make_flat_geometry(false, CellWindowRule::whole_cell);
}

CellGeometryKind cell_geometry_kind(bool plain_evaluation, bool legacy_window) {
    // The options are independent: both set give legacy_window_plain, neither gives whole_cell.
    if (legacy_window)
        return plain_evaluation ? CellGeometryKind::legacy_window_plain : CellGeometryKind::legacy_window;
    return plain_evaluation ? CellGeometryKind::whole_cell_plain : CellGeometryKind::whole_cell;
}

}  // namespace crustdens
