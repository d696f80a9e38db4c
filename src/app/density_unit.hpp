// The unit of the densities in the result grids (the netCDF density
// variable, the GeoTIFF density band).  The model's files, the text outputs
// and the summaries keep g cm-3.
#pragma once

#include <optional>
#include <string_view>

namespace crustdens {

enum class DensityUnit { g_cm3, kg_m3 };

// The unit in UDUNITS notation, as the grids' units attributes carry it:
// "g cm-3" or "kg m-3".
constexpr const char* density_unit_text(DensityUnit unit) { return unit == DensityUnit::kg_m3 ? "kg m-3" : "g cm-3"; }

// The unit as the command line names it: "g/cm3" or "kg/m3".
constexpr const char* density_unit_name(DensityUnit unit) { return unit == DensityUnit::kg_m3 ? "kg/m3" : "g/cm3"; }

// The unit a command-line name stands for; none for another name.
constexpr std::optional<DensityUnit> density_unit_named(std::string_view name) {
    if (name == "g/cm3") return DensityUnit::g_cm3;
    if (name == "kg/m3") return DensityUnit::kg_m3;
    return std::nullopt;
}

// A density in g cm-3 in `unit`, in double: kg m-3 is density * 1000.0.
constexpr double density_in(DensityUnit unit, double g_cm3) {
    return unit == DensityUnit::kg_m3 ? g_cm3 * 1000.0 : g_cm3;
}

}  // namespace crustdens
