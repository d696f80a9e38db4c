#include "cli/layers.hpp"

#include <array>

#include "app/names.hpp"

namespace crustdens {

namespace {
bool LayerSelection::*const members[] = {&LayerSelection::water,    &LayerSelection::ice,
                                         &LayerSelection::upsed,    &LayerSelection::midsed,
                                         &LayerSelection::lowsed,   &LayerSelection::upcrust,
                                         &LayerSelection::midcrust, &LayerSelection::lowcrust,
                                         &LayerSelection::undermoho};
}

const std::vector<std::string>& layer_names() {
    static const std::vector<std::string> names{"water",    "ice",       "up_sed",    "mid_sed",   "low_sed",
                                                "up_crust", "mid_crust", "low_crust", "under_moho"};
    return names;
}

void apply_layers(LayerSelection& layers, const std::vector<std::string>& include,
                  const std::vector<std::string>& exclude) {
    const auto& names = layer_names();
    auto set = [&](const std::string& name, bool on) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) layers.*members[i] = on;
        }
    };
    for (const auto& name : include) set(name, true);
    for (const auto& name : exclude) set(name, false);
}

std::string command_line_volume_name(const std::string& density_path) {
    if (density_path.find('/') == std::string::npos) return "crust1_volume_area.dat";
    return volume_data_name(density_path);
}

}  // namespace crustdens
