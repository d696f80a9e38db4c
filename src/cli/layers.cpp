/*
 * Takes the command line's layer names from layer_table, switches layers of a selection by those
 * same names, and picks the default volume file name from the density path.
 */
#include "cli/layers.hpp"

#include "app/names.hpp"

namespace crustdens {

const std::vector<std::string>& layer_names() {
    // Built once, on the first call; later calls return the same vector.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> keys;
        for (const LayerInfo& info : layer_table) keys.emplace_back(info.key);
        return keys;
    }();
    return names;
}

std::string layer_name_list() {
    std::string list;
    for (const std::string& name : layer_names()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

void apply_layers(LayerSelection& layers, const std::vector<std::string>& include,
                  const std::vector<std::string>& exclude) {
    auto set = [&](const std::string& name, bool on) {
        for (std::size_t k = 0; k < layer_count; ++k) {
            // A name that matches no key changes nothing.
            if (layer_table[k].key == name) layers[k] = on;
        }
    };
    // The order decides for a name in both lists: it ends switched off.
    for (const auto& name : include) set(name, true);
    for (const auto& name : exclude) set(name, false);
}

std::string command_line_volume_name(const std::string& density_path) {
    if (density_path.find('/') == std::string::npos) return "crust1_volume_area.dat";
    return volume_data_name(density_path);
}

}  // namespace crustdens
