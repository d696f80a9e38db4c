// Flat triangles between concentric spheres: the geometry of layer_volume,
// cell_area, cell_has_land and topo_volume, with the relief volume
// evaluated fast (topo_volume_fast) or literally (topo_volume), in the
// whole-cell window or the earlier one.  The choices are template
// parameters, so that each geometry's calls are direct.
#include "geometry/cell_area.hpp"
#include "geometry/cell_geometry.hpp"
#include "geometry/land.hpp"
#include "geometry/layer_volume.hpp"
#include "geometry/topo_volume.hpp"
#include "geometry/topo_volume_fast.hpp"

namespace crustdens {

namespace {

// The fast evaluation's buffers, one set per thread, shared by every
// geometry that thread evaluates: a worker allocates nothing per cell once
// they have grown to its cells' size.
TopoWorkspace& thread_workspace() {
    thread_local TopoWorkspace workspace;
    return workspace;
}

template <bool plain, CellWindowRule rule>
class FlatGeometry final : public CellGeometry {
public:
    CellWindowRule window_rule() const override { return rule; }

    CellEdges edges_over(const TGridImport& grid, const CellLattice& lattice, double lon, double lat) const override {
        return cell_edges(grid, lattice, lon, lat, rule);
    }

    bool covers(const TGridImport& grid, const CellEdges& over) const override {
        if constexpr (rule == CellWindowRule::whole_cell) {
            return cell_covered(grid, over);
        } else {
            return true;
        }
    }

    GridResult<bool> has_land(NodeWindow& nodes, const CellEdges& over) const override {
        return cell_has_land(nodes, over, rule);
    }

    GridResult<double> relief_volume(double earth_radius, NodeWindow& nodes, const CellEdges& over,
                                     double bottom) const override {
        if constexpr (plain) {
            return topo_volume(earth_radius, nodes, over, bottom, rule);
        } else {
            return topo_volume_fast(earth_radius, nodes, over, bottom, thread_workspace(), rule);
        }
    }

    CellLayers layers_of(const CellEdges& cell, bool with_areas) const override {
        CellLayers layers{cell_corners(cell), CellArcs{}};
        if (with_areas) layers.arcs = cell_arcs(cell);
        return layers;
    }

    double layer_volume(double earth_radius, const CellLayers& cell, double top, double thickness) const override {
        return crustdens::layer_volume(earth_radius, cell.corners, top, thickness);
    }

    double area(double earth_radius, const CellLayers& cell, double height) const override {
        return cell_area(earth_radius, cell.arcs, height);
    }
};

}  // namespace

std::shared_ptr<const CellGeometry> make_flat_geometry(bool plain_evaluation, CellWindowRule rule) {
    if (rule == CellWindowRule::legacy) {
        if (plain_evaluation) return std::make_shared<FlatGeometry<true, CellWindowRule::legacy>>();
        return std::make_shared<FlatGeometry<false, CellWindowRule::legacy>>();
    }
    if (plain_evaluation) return std::make_shared<FlatGeometry<true, CellWindowRule::whole_cell>>();
    return std::make_shared<FlatGeometry<false, CellWindowRule::whole_cell>>();
}

}  // namespace crustdens
