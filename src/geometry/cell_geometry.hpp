// The geometry of a run: how the volumes, areas, land and coverage of a cell
// are evaluated, chosen once per run.
//
// A geometry answers, for one cell at a time:
//
//   * edges_over: the cell's edges over the relief grid, from its centre and
//     the model's lattice (the centre moved by whole turns of 360 deg as the
//     geometry's window rule places it, cell_window.hpp, then the lattice's
//     edges of the moved centre);
//   * covers: whether the relief is evaluated over the cell at all;
//   * has_land, relief_volume: the land test (land.hpp) and the volume of
//     the relief above a bottom level (topo_volume.hpp), over those edges;
//   * layer_volume, area: a layer of the model between two spheres
//     (layer_volume.hpp) and the area of the cell at a height (cell_area.hpp),
//     over the cell's own edges (CellLattice::edges_of), from what the
//     cell's layers share (layers_of: the trigonometry of its corners and
//     edges), formed once a cell.
//
// Each of these is one virtual call per cell; the loops over nodes and
// squares run inside, with no call or branch of the geometry's per node.
// A geometry holds no per-call state: one object serves every thread of a
// run (the fast evaluation keeps its workspace per thread, see the .cpp).
//
// The geometries of this version all take the cell as flat triangles
// between concentric spheres; they differ in the evaluation of the relief
// volume (the fast one or the plain, literal one, bit for bit the same) and
// in the window and crossing rule (the whole cell, or the earlier window
// with its crossing rule and without the coverage rule).  A pixel-registered
// grid is a property of the grid (TGridImport::pixel_registered), which
// every geometry reads.
//
// Adding a geometry: a file with its class and its maker (declared below),
// a value of CellGeometryKind, its line in make_cell_geometry, and the
// option that chooses it.
#pragma once

#include <memory>

#include "geometry/cell_area.hpp"
#include "geometry/cell_lattice.hpp"
#include "geometry/cell_window.hpp"
#include "geometry/layer_volume.hpp"
#include "grid/grid_import.hpp"
#include "grid/grid_status.hpp"
#include "grid/node_window.hpp"

namespace crustdens {

// The part of a cell's geometry that its layers share (layers_of).
struct CellLayers {
    CellCorners corners;
    CellArcs arcs;
};

enum class CellGeometryKind {
    whole_cell,           // flat triangles, the whole-cell window, fast evaluation (the default)
    whole_cell_plain,     // the same, evaluated literally
    legacy_window,        // the earlier window and crossing rule, fast evaluation
    legacy_window_plain,  // the same, evaluated literally
};

class CellGeometry {
public:
    virtual ~CellGeometry() = default;

    // The window rule by which the geometry reads the relief grid (for
    // planning the reads of a run: cell_window with edges_over).
    virtual CellWindowRule window_rule() const = 0;

    // The edges of the cell of `lattice` centred at (lon, lat) in the grid's
    // own longitudes.
    virtual CellEdges edges_over(const TGridImport& grid, const CellLattice& lattice, double lon,
                                 double lat) const = 0;
    // Whether the relief grid is evaluated over the cell with edges `over`
    // (from edges_over): the whole-cell rule asks that the grid cover the
    // cell (cell_covered); the earlier rule evaluates every cell over the
    // nodes it finds.
    virtual bool covers(const TGridImport& grid, const CellEdges& over) const = 0;
    // Whether the relief rises above 0 in the cell (cell_has_land).
    virtual GridResult<bool> has_land(NodeWindow& nodes, const CellEdges& over) const = 0;
    // The volume of the relief above `bottom` in the cell (topo_volume).
    virtual GridResult<double> relief_volume(double earth_radius, NodeWindow& nodes, const CellEdges& over,
                                             double bottom) const = 0;

    // What the model's layers of the cell with edges `cell` share, formed
    // once for the cell's column of layers: its corners' directions, and its
    // edges' arcs when `with_areas` (otherwise left 0: `area` is not to be
    // asked of it).
    virtual CellLayers layers_of(const CellEdges& cell, bool with_areas) const = 0;
    // The volume of the layer from `top` down by `thickness` over the cell
    // (layer_volume).
    virtual double layer_volume(double earth_radius, const CellLayers& cell, double top, double thickness) const = 0;
    // The area of the cell at `height` (cell_area).
    virtual double area(double earth_radius, const CellLayers& cell, double height) const = 0;

    // The same for one layer or one area over the cell's edges.
    double layer_volume(double earth_radius, const CellEdges& cell, double top, double thickness) const {
        return layer_volume(earth_radius, layers_of(cell, false), top, thickness);
    }
    double area(double earth_radius, const CellEdges& cell, double height) const {
        return area(earth_radius, layers_of(cell, true), height);
    }
};

// The geometry of `kind`.
std::shared_ptr<const CellGeometry> make_cell_geometry(CellGeometryKind kind);

// The geometry the run's options ask for: the plain evaluation, the earlier
// window, both or neither.
CellGeometryKind cell_geometry_kind(bool plain_evaluation, bool legacy_window);

// Makers, one per file.
// flat_geometry.cpp: flat triangles between spheres, fast or plain, in
// either window rule.
std::shared_ptr<const CellGeometry> make_flat_geometry(bool plain_evaluation, CellWindowRule rule);

}  // namespace crustdens
