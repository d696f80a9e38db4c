#include "app/cell_rules.hpp"

#include "grid/node_window.hpp"

namespace crustdens {

namespace {

// The layers' thicknesses, indexed by layer::.
using Thicknesses = std::array<double, layer_count>;

// Running state of the topo density's clipping and counting.
struct TopoColumn {
    double bot_water;
    double used_thickness = 0;
    CellResult& result;

    // Clip t so that the thicknesses counted from the top of the water stay
    // at most bot_water.
    void clip(double& t) const {
        if (used_thickness + t > bot_water) t = bot_water - used_thickness;
    }
    // A layer of positive thickness enters the plain average.
    void count(double& t, double density) {
        if (t <= 0) {
            t = 0;
        } else {
            result.counted[static_cast<std::size_t>(result.counted_size++)] = density;
        }
    }
};

// The mass of the layers first..last, summed from the top down:
// v[first] * d[first] + ... + v[last] * d[last].
double layer_mass(const CellResult& r, const TCellDensities& d, std::size_t first, std::size_t last) {
    double mass = r.volumes[first] * d.density[first];
    for (std::size_t k = first + 1; k <= last; ++k) mass += r.volumes[k] * d.density[k];
    return mass;
}

// The relief grid could not be read: the cell is not written, and the run
// stops with the reason.
bool grid_failed(CellResult& r, const GridStatus& status) {
    r.grid_failed = true;
    r.grid_error = status.message();
    return false;
}

// The cell's edges: its own, for the model's layers, and over the relief
// grid (as the geometry places the cell there), for the relief.
struct CellPlace {
    CellEdges edges;
    CellEdges over;
};

// The relief-grid volume above `bottom`.
GridResult<double> relief_volume(const CellContext& ctx, const CellPlace& cell, double bottom) {
    return ctx.geometry->relief_volume(ctx.earth_radius, *ctx.nodes, cell.over, bottom);
}

double layer_volume(const CellContext& ctx, const CellLayers& cell, double top, double thickness) {
    return ctx.geometry->layer_volume(ctx.earth_radius, cell, top, thickness);
}

bool topo_density(const CellContext& ctx, const CellPlace& cell, const TCellBoundaries& b, const TCellDensities& d,
                  Thicknesses t, CellResult& r) {
    using namespace layer;
    const bool relief = ctx.upper_boundary == UpperBoundary::relief_grid;
    auto& v = r.volumes;
    // Cell selection: land above sea level.
    if (relief) {
        const GridResult<bool> is_land = ctx.geometry->has_land(*ctx.nodes, cell.over);
        if (!is_land.ok()) return grid_failed(r, is_land.status());
        if (!is_land.value()) return false;
    } else if (!(b.bottom[water] > 0)) {
        return false;
    }

    // The trigonometry the cell's layers share, once for its column.
    const CellLayers layers = ctx.geometry->layers_of(cell.edges, false);
    TopoColumn column{b.bottom[water], 0, r};
    r.cell_volume = 0;
    if (relief) {
        v[ice] = 0;
        column.used_thickness = t[water];
        column.clip(t[ice]);
        if (t[ice] < 0) t[ice] = 0;
        column.used_thickness += t[ice];
        column.clip(t[upsed]);
        column.count(t[upsed], d.density[upsed]);
        column.used_thickness += t[upsed];
        const double h = b.bottom[upsed] >= 0 ? b.bottom[upsed] : 0;
        const GridResult<double> relief = relief_volume(ctx, cell, h);
        if (!relief.ok()) return grid_failed(r, relief.status());
        v[upsed] = relief.value();
        if (d.density[upsed] > 0) r.cell_volume += v[upsed];
        if (v[upsed] > 0 && d.density[upsed] == 0) return false;
    } else {
        column.used_thickness = t[water];
        column.clip(t[ice]);
        if (t[ice] < 0) t[ice] = 0;
        column.used_thickness += t[ice];
        v[ice] = layer_volume(ctx, layers, b.top(ice), t[ice]);
        if (ctx.layers[ice]) {
            r.cell_volume += v[ice];
        } else {
            v[ice] = 0;
        }
        column.clip(t[upsed]);
        column.count(t[upsed], d.density[upsed]);
        column.used_thickness += t[upsed];
        v[upsed] = layer_volume(ctx, layers, b.top(upsed), t[upsed]);
        if (d.density[upsed] > 0) r.cell_volume += v[upsed];
    }

    // Mid_sed, Low_sed and Up_crust, each from its own top.
    for (const std::size_t k : {midsed, lowsed, upcrust}) {
        column.clip(t[k]);
        column.count(t[k], d.density[k]);
        v[k] = layer_volume(ctx, layers, b.top(k), t[k]);
        if (d.density[k] > 0) r.cell_volume += v[k];
        column.used_thickness += t[k];
    }

    if (!(r.cell_volume > 0)) return false;
    r.cell_density = layer_mass(r, d, ice, upcrust) / r.cell_volume;
    return true;
}

bool crust_density(const CellContext& ctx, const CellPlace& cell, const TCellBoundaries& b, const TCellDensities& d,
                   const Thicknesses& t, CellResult& r) {
    using namespace layer;
    r.cell_volume = 0;
    // The trigonometry the cell's layers share, once for its column.
    const CellLayers layers = ctx.geometry->layers_of(cell.edges, true);
    // The layer rule: area at the lower boundary, volume from the upper one.
    auto add_layer = [&](std::size_t k) {
        if (!ctx.layers[k]) return;
        r.areas[k] = ctx.geometry->area(ctx.earth_radius, layers, b.bottom[k]);
        r.volumes[k] = layer_volume(ctx, layers, b.top(k), t[k]);
        r.cell_volume += r.volumes[k];
    };
    std::size_t below_relief = water;
    if (ctx.upper_boundary == UpperBoundary::relief_grid) {
        // The relief replaces the model's water, ice and upper sediments:
        // the volume between the relief and the upper sediments' bottom.
        if (ctx.layers[upsed]) {
            const GridResult<double> relief = relief_volume(ctx, cell, b.bottom[upsed]);
            if (!relief.ok()) return grid_failed(r, relief.status());
            r.volumes[upsed] = relief.value();
            r.cell_volume += r.volumes[upsed];
        }
        below_relief = midsed;
    }
    for (std::size_t k = below_relief; k < layer_count; ++k) add_layer(k);

    if (!(r.cell_volume > 0)) return false;
    r.cell_density = layer_mass(r, d, water, undermoho) / r.cell_volume;
    return true;
}

}  // namespace

CellResult process_cell(const CellContext& context, TCellBoundaries b, TCellDensities d) {
    CellResult result;
    result.bot_water = b.bottom[layer::water];
    CellPlace cell{context.lattice.edges_of(b.lon, b.lat), CellEdges{}};
    // Coverage first: a cell whose relief is unknown over part of its area
    // is neither written nor counted, whatever the density type.
    if (context.upper_boundary == UpperBoundary::relief_grid) {
        const TGridImport& grid = context.nodes->grid();
        cell.over = context.geometry->edges_over(grid, context.lattice, b.lon, b.lat);
        if (!context.geometry->covers(grid, cell.over)) {
            result.not_covered = true;
            return result;
        }
    }
    // Preparation, common to both density types.
    if (!context.layers[layer::ice]) d.density[layer::ice] = 0;
    if (!context.layers[layer::water]) d.density[layer::water] = 0;
    if (b.top_water < b.bottom[layer::water]) b.top_water = b.bottom[layer::water];
    Thicknesses t;
    for (std::size_t k = 0; k < layer_count; ++k) t[k] = b.top(k) - b.bottom[k];
    result.written = context.density_type == DensityType::topo ? topo_density(context, cell, b, d, t, result)
                                                               : crust_density(context, cell, b, d, t, result);
    return result;
}

}  // namespace crustdens
