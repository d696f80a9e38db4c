/*
 * Derives output paths by string work alone, without touching the file system; the caller's
 * separator characters decide where the last path component starts.
 */
#include "app/names.hpp"

namespace crustdens {

std::string output_data_name(const std::string& boundary_path, DensityType type, const std::string& separators) {
    const char* suffix = type == DensityType::topo ? "_topo_out.dat" : "_crust_out.dat";
    // The extension starts at the last '.' of the last path component.
    const std::size_t dot = boundary_path.find_last_of('.');
    const std::size_t folder_end = boundary_path.find_last_of(separators);
    // A dot in a folder name is no extension: in "a.b/grid" the dot is at 1 and the folder ends at
    // 3, so the suffix goes after the whole path.
    const bool has_extension =
        dot != std::string::npos && (folder_end == std::string::npos || dot > folder_end);
    return (has_extension ? boundary_path.substr(0, dot) : boundary_path) + suffix;
}

std::string volume_data_name(const std::string& density_path, char separator, const std::string& separators) {
    const std::size_t folder_end = density_path.find_last_of(separators);
    const std::string folder = folder_end == std::string::npos ? std::string() : density_path.substr(0, folder_end + 1);
    return folder + separator + "crust1_volume_area.dat";
}

}  // namespace crustdens
