#include "app/cell_rules.hpp"

#include "geometry/cell_area.hpp"
#include "geometry/land.hpp"
#include "geometry/layer_volume.hpp"
#include "geometry/topo_volume.hpp"
#include "geometry/topo_volume_fast.hpp"
#include "grid/node_window.hpp"

namespace crustdens {

namespace {

struct Thicknesses {
    double water, ice, upsed, midsed, lowsed, upcrust, midcrust, lowcrust, undermoho;
};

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

// The relief grid could not be read: the cell is not written, and the run
// stops with the reason.
bool grid_failed(CellResult& r, const GridStatus& status) {
    r.grid_failed = true;
    r.grid_error = status.message();
    return false;
}

// The relief-grid volume above `bottom`: the fast evaluation, or the plain
// one when the context asks for it (same bits either way).  The fast one
// keeps its buffers per thread, so a worker allocates nothing per cell.
GridResult<double> relief_volume(const CellContext& ctx, double lon, double lat, double bottom) {
    if (ctx.plain_evaluation) return topo_volume(ctx.earth_radius, *ctx.nodes, lon, lat, bottom, ctx.window_rule);
    thread_local TopoWorkspace workspace;
    return topo_volume_fast(ctx.earth_radius, *ctx.nodes, lon, lat, bottom, workspace, ctx.window_rule);
}

bool topo_density(const CellContext& ctx, const TCellBoundaries& b, const TCellDensities& d, Thicknesses t,
                  CellResult& r) {
    const bool relief = ctx.upper_boundary == UpperBoundary::relief_grid;
    auto& v = r.volumes;
    // Cell selection: land above sea level.
    if (relief) {
        const GridResult<bool> is_land = cell_has_land(*ctx.nodes, b.lon, b.lat, ctx.window_rule);
        if (!is_land.ok()) return grid_failed(r, is_land.status());
        if (!is_land.value()) return false;
    } else if (!(b.bot_water > 0)) {
        return false;
    }

    TopoColumn column{b.bot_water, 0, r};
    r.cell_volume = 0;
    if (relief) {
        v[ice] = 0;
        column.used_thickness = t.water;
        column.clip(t.ice);
        if (t.ice < 0) t.ice = 0;
        column.used_thickness += t.ice;
        column.clip(t.upsed);
        column.count(t.upsed, d.dens_upsed);
        column.used_thickness += t.upsed;
        const double h = b.bot_upsed >= 0 ? b.bot_upsed : 0;
        const GridResult<double> relief = relief_volume(ctx, b.lon, b.lat, h);
        if (!relief.ok()) return grid_failed(r, relief.status());
        v[upsed] = relief.value();
        if (d.dens_upsed > 0) r.cell_volume += v[upsed];
        if (v[upsed] > 0 && d.dens_upsed == 0) return false;
    } else {
        column.used_thickness = t.water;
        column.clip(t.ice);
        if (t.ice < 0) t.ice = 0;
        column.used_thickness += t.ice;
        v[ice] = layer_volume(ctx.earth_radius, b.lon, b.lat, b.bot_water, t.ice);
        if (ctx.layers.ice) {
            r.cell_volume += v[ice];
        } else {
            v[ice] = 0;
        }
        column.clip(t.upsed);
        column.count(t.upsed, d.dens_upsed);
        column.used_thickness += t.upsed;
        v[upsed] = layer_volume(ctx.earth_radius, b.lon, b.lat, b.bot_ice, t.upsed);
        if (d.dens_upsed > 0) r.cell_volume += v[upsed];
    }

    // Mid_sed, Low_sed and Up_crust, each from its own top.
    struct Step {
        double top;
        double* thickness;
        double density;
        Layer layer;
    };
    const Step steps[] = {{b.bot_upsed, &t.midsed, d.dens_midsed, midsed},
                          {b.bot_midsed, &t.lowsed, d.dens_lowsed, lowsed},
                          {b.bot_lowsed, &t.upcrust, d.dens_upcrust, upcrust}};
    for (const Step& s : steps) {
        column.clip(*s.thickness);
        column.count(*s.thickness, s.density);
        v[s.layer] = layer_volume(ctx.earth_radius, b.lon, b.lat, s.top, *s.thickness);
        if (s.density > 0) r.cell_volume += v[s.layer];
        column.used_thickness += *s.thickness;
    }

    if (!(r.cell_volume > 0)) return false;
    r.cell_density = (v[ice] * d.dens_ice + v[upsed] * d.dens_upsed + v[midsed] * d.dens_midsed +
                      v[lowsed] * d.dens_lowsed + v[upcrust] * d.dens_upcrust) /
                     r.cell_volume;
    return true;
}

bool crust_density(const CellContext& ctx, const TCellBoundaries& b, const TCellDensities& d, const Thicknesses& t,
                   CellResult& r) {
    const LayerSelection& on = ctx.layers;
    auto& v = r.volumes;
    auto& a = r.areas;
    r.cell_volume = 0;
    // The layer rule: area at the lower boundary, volume from the upper one.
    auto layer = [&](bool checked, Layer which, double lower, double upper, double thickness) {
        if (!checked) return;
        a[which] = cell_area(ctx.earth_radius, b.lon, b.lat, lower);
        v[which] = layer_volume(ctx.earth_radius, b.lon, b.lat, upper, thickness);
        r.cell_volume += v[which];
    };
    if (ctx.upper_boundary == UpperBoundary::relief_grid) {
        if (on.upsed) {
            const GridResult<double> relief = relief_volume(ctx, b.lon, b.lat, b.bot_upsed);
            if (!relief.ok()) return grid_failed(r, relief.status());
            v[upsed] = relief.value();
            r.cell_volume += v[upsed];
        }
    } else {
        layer(on.water, water, b.bot_water, b.top_water, t.water);
        layer(on.ice, ice, b.bot_ice, b.bot_water, t.ice);
        layer(on.upsed, upsed, b.bot_upsed, b.bot_ice, t.upsed);
    }
    layer(on.midsed, midsed, b.bot_midsed, b.bot_upsed, t.midsed);
    layer(on.lowsed, lowsed, b.bot_lowsed, b.bot_midsed, t.lowsed);
    layer(on.upcrust, upcrust, b.bot_upcrust, b.bot_lowsed, t.upcrust);
    layer(on.midcrust, midcrust, b.bot_midcrust, b.bot_upcrust, t.midcrust);
    layer(on.lowcrust, lowcrust, b.moho_depth, b.bot_midcrust, t.lowcrust);
    layer(on.undermoho, undermoho, b.bot_undermoho, b.moho_depth, t.undermoho);

    if (!(r.cell_volume > 0)) return false;
    r.cell_density = (v[water] * d.dens_water + v[ice] * d.dens_ice + v[upsed] * d.dens_upsed +
                      v[midsed] * d.dens_midsed + v[lowsed] * d.dens_lowsed + v[upcrust] * d.dens_upcrust +
                      v[midcrust] * d.dens_midcrust + v[lowcrust] * d.dens_lowcrust +
                      v[undermoho] * d.dens_undermoho) /
                     r.cell_volume;
    return true;
}

}  // namespace

CellResult process_cell(const CellContext& context, TCellBoundaries b, TCellDensities d) {
    CellResult result;
    result.bot_water = b.bot_water;
    // Coverage first: a cell whose relief is unknown over part of its area
    // is neither written nor counted, whatever the density type.
    if (context.upper_boundary == UpperBoundary::relief_grid && context.window_rule == CellWindowRule::whole_cell &&
        !cell_covered(context.nodes->grid(), b.lon, b.lat)) {
        result.not_covered = true;
        return result;
    }
    // Preparation, common to both density types.
    if (!context.layers.ice) d.dens_ice = 0;
    if (!context.layers.water) d.dens_water = 0;
    if (b.top_water < b.bot_water) b.top_water = b.bot_water;
    const Thicknesses t{b.top_water - b.bot_water,   b.bot_water - b.bot_ice,     b.bot_ice - b.bot_upsed,
                        b.bot_upsed - b.bot_midsed,  b.bot_midsed - b.bot_lowsed, b.bot_lowsed - b.bot_upcrust,
                        b.bot_upcrust - b.bot_midcrust, b.bot_midcrust - b.moho_depth,
                        b.moho_depth - b.bot_undermoho};
    result.written = context.density_type == DensityType::topo ? topo_density(context, b, d, t, result)
                                                               : crust_density(context, b, d, t, result);
    return result;
}

}  // namespace crustdens
