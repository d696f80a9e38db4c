// The grid formats the load knows, in the order in which it asks their
// drivers whether a file is theirs, and what the command line and the window
// say about them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grid/grid_driver.hpp"

namespace crustdens {

// Every driver, in the order of the table in grid_registry.cpp: the order
// in which the command line's help, the window's file filter and the
// documentation list them.
std::span<const GridDriver* const> grid_drivers();

// Every driver in the order in which a load asks them whether a file is
// theirs: the formats with a signature in their first bytes first, then the
// text formats recognised by their header's keywords, then the EHdr raster
// recognised by its sibling header and the file's size, and last the
// Geosoft grid, whose magic (a first int32 of 2) is the weakest.
std::span<const GridDriver* const> grid_drivers_by_evidence();

// The driver of a format; null for GridFormat::none.
const GridDriver* find_grid_driver(GridFormat format);

// The format's name as grid-info shows it ("Surfer 7 binary grid"); "none"
// for GridFormat::none.
std::string_view format_name(GridFormat format);

// The short names in registry order, as the command line's help lists
// them: "Surfer 7, Surfer 6, Geosoft 2-byte binary, Surfer ASCII or ESRI
// ASCII".
std::string grid_format_list();

// The file chooser's filter entries: each driver's file type once, in
// registry order of first appearance.
std::vector<GridFileType> grid_file_types();

}  // namespace crustdens
