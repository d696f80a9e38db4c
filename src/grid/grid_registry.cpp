#include "grid/grid_registry.hpp"

#include <algorithm>

namespace crustdens {

// Each defined in its driver file.
const GridDriver& surfer7_driver();
const GridDriver& surfer6_driver();
const GridDriver& geosoft_driver();
const GridDriver& surfer_text_driver();
const GridDriver& esri_text_driver();
const GridDriver& ehdr_driver();
const GridDriver& netcdf_driver();
const GridDriver& geotiff_driver();
const GridDriver& vrt_driver();

std::span<const GridDriver* const> grid_drivers() {
    // The order in which the formats are listed (help, file filter); the
    // load asks them in the order of grid_drivers_by_evidence.
    static const GridDriver* const table[] = {
        &surfer7_driver(),
        &surfer6_driver(),
        &ehdr_driver(),
        &geosoft_driver(),
        &surfer_text_driver(),
        &esri_text_driver(),
        &netcdf_driver(),
        &geotiff_driver(),
        &vrt_driver(),
    };
    return table;
}

std::span<const GridDriver* const> grid_drivers_by_evidence() {
    // Content first: the binary formats and the library formats decide on
    // their signatures, the text formats on their header's keywords.  A .hdr
    // of the same name beside such a file changes nothing.  Only then the
    // EHdr raster, whose data file has no signature (its header beside it,
    // well formed, and a file of exactly the size it describes), and last
    // the Geosoft grid, whose magic (a first int32 of 2) heights can have.
    static const GridDriver* const table[] = {
        &surfer7_driver(),
        &surfer6_driver(),
        &netcdf_driver(),
        &geotiff_driver(),
        &vrt_driver(),
        &surfer_text_driver(),
        &esri_text_driver(),
        &ehdr_driver(),
        &geosoft_driver(),
    };
    return table;
}

const GridDriver* find_grid_driver(GridFormat format) {
    for (const GridDriver* driver : grid_drivers())
        if (driver->format() == format) return driver;
    return nullptr;
}

std::string_view format_name(GridFormat format) {
    const GridDriver* driver = find_grid_driver(format);
    return driver != nullptr ? driver->name() : "none";
}

std::string grid_format_list() {
    const auto drivers = grid_drivers();
    std::string list;
    for (std::size_t k = 0; k < drivers.size(); ++k) {
        if (k > 0) list += k + 1 == drivers.size() ? " or " : ", ";
        list += drivers[k]->short_name();
    }
    return list;
}

std::vector<GridFileType> grid_file_types() {
    std::vector<GridFileType> types;
    for (const GridDriver* driver : grid_drivers()) {
        const GridFileType type = driver->file_type();
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
    return types;
}

}  // namespace crustdens
