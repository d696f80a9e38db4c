// The nine layers of a model column, from the top of the water down, and
// what each is called where.  The records of the two input files, the layer
// selection, the command line's layer names, the volume file's header, the
// result grids' variables and the window's layer boxes are all made from
// this one table.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace crustdens {

inline constexpr std::size_t layer_count = 9;

// The layers' indices, in column order: into layer_table and into every
// array that holds one value per layer (densities, bottoms, volumes, areas,
// the selection).
namespace layer {
inline constexpr std::size_t water = 0;
inline constexpr std::size_t ice = 1;
inline constexpr std::size_t upsed = 2;
inline constexpr std::size_t midsed = 3;
inline constexpr std::size_t lowsed = 4;
inline constexpr std::size_t upcrust = 5;
inline constexpr std::size_t midcrust = 6;
inline constexpr std::size_t lowcrust = 7;
inline constexpr std::size_t undermoho = 8;
}  // namespace layer

struct LayerInfo {
    // The short name: the command line's layer name, and the result grids'
    // variables vol_<key> and area_<key>.
    std::string_view key;
    // What the layer is, in words.
    std::string_view description;
    // The window's check box of the layer: its object name and caption.
    std::string_view box_name;
    std::string_view caption;
    // Whether the layer counts unless the user leaves it out.
    bool selected_by_default;
    // The volume file's header over the layer's volume and area columns,
    // each with the spaces before it.  The names are right-aligned over the
    // 21 characters of a column, except that the area header has always had
    // one space more before Low_sed_Area and one less before Up_crust_Area.
    std::string_view volume_header;
    std::string_view area_header;
};

inline constexpr std::array<LayerInfo, layer_count> layer_table{{
    {"water", "water", "chb_water", "Include WATER layer", false,  //
     "            Water_Vol", "           Water_Area"},
    {"ice", "ice", "chb_ice", "Include ICE layer", false,  //
     "              Ice_Vol", "             Ice_Area"},
    {"up_sed", "upper sediments", "chb_upsed", "Include UP_SED", true,  //
     "           Up_sed_Vol", "          Up_sed_Area"},
    {"mid_sed", "middle sediments", "chb_midsed", "Include MIS_SED", true,  //
     "          Mid_sed_Vol", "         Mid_sed_Area"},
    {"low_sed", "lower sediments", "chb_lowsed", "Include LOW_SED", true,  //
     "          Low_sed_Vol", "          Low_sed_Area"},
    {"up_crust", "upper crust", "chb_upcrust", "Include UP_CRUST", true,  //
     "         Up_crust_Vol", "       Up_crust_Area"},
    {"mid_crust", "middle crust", "chb_midcrust", "Include MID_CRUST", true,  //
     "        Mid_crust_Vol", "       Mid_crust_Area"},
    {"low_crust", "lower crust", "chb_lowcrust", "Include LOW_CRUST", true,  //
     "        Low_crust_Vol", "       Low_crust_Area"},
    {"under_moho", "layer below the Moho", "chb_undermoho", "Include UNDER_MOHO layer", true,  //
     "       Under_Moho_Vol", "      Under_Moho_Area"},
}};

// Which layers count in a run: one flag per layer, indexed by layer::.
struct LayerSelection {
    std::array<bool, layer_count> included = [] {
        std::array<bool, layer_count> defaults{};
        for (std::size_t k = 0; k < layer_count; ++k) defaults[k] = layer_table[k].selected_by_default;
        return defaults;
    }();

    bool operator[](std::size_t which) const { return included[which]; }
    bool& operator[](std::size_t which) { return included[which]; }
};

}  // namespace crustdens
