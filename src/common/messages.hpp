// The texts of the messages the user reads, in one place.
//
// A message goes to the user through a MessageSink (message_sink.hpp): the
// window shows it in a box, the command line prints it on standard error.
// The layers below the front ends build their messages from these texts
// and hand them up in a Status (status.hpp) or a GridLoad; no library code
// prints.  Each text is exactly what the user sees: a change here is a
// change of the programs' output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/number_format.hpp"

namespace crustdens {

// The run.
namespace message {
inline constexpr const char* paths_required = "Boundary, density and out files are required";
inline constexpr const char* grid_required = "Etopo1 grid for upper boundary choice is required";
// The starts of the text outputs' failures, which go on with " <path>:
// <the system's reason>".
inline constexpr const char* cannot_open_data = "Cannot open output data file";
inline constexpr const char* cannot_open_volume = "Cannot open volume output data file";
inline constexpr const char* cannot_write_data = "Cannot write output data file";
inline constexpr const char* cannot_write_volume = "Cannot write volume output data file";
// The start of every output file's failure, "Cannot write WHAT PATH", which
// goes on with ": <the reason>"; WHAT names the kind of file ("netCDF result
// grid").
inline std::string cannot_write(std::string_view what, std::string_view path) {
    return "Cannot write " + std::string(what) + " " + std::string(path);
}
// An input text file that cannot be opened or read, with the system's
// reason.
inline std::string cannot_open_input(const std::string& path, std::string_view reason) {
    return "Cannot open file \"" + path + "\". " + std::string(reason);
}
inline std::string cannot_read_input(const std::string& path, std::string_view reason) {
    return "Cannot read file \"" + path + "\". " + std::string(reason);
}
// A run that went through its input without reading one cell.
inline constexpr const char* no_cells_read = "No line pair could be read as a cell; no output was written";
// A cell whose evaluation could not have the memory it needs.
inline std::string out_of_memory(double lon, double lat) {
    return "Not enough memory to evaluate the cell at " + format_general(lon) + " " + format_general(lat) +
           " (fewer --threads, or a --memory-limit that leaves more room, may help); no output was written";
}
// A relief-grid run whose grid covers none of the cells it read; the areas
// as "W to E E, S to N N".
inline std::string nothing_covered(const std::string& grid_path, const std::string& grid_area,
                                   const std::string& cell_area) {
    return "The relief grid \"" + grid_path + "\" covers none of the cells: the grid spans " + grid_area +
           ", the cells' centres lie at " + cell_area + "; no output was written";
}
// A run's region (as W/E/S/N) in which no cell of the model's lattice has
// its centre.
inline std::string region_holds_no_cell(const std::string& region) {
    return "The region " + region +
           " holds no cell of the model (no cell centre with W <= lon < E and S <= lat < N); no output was written";
}
inline constexpr const char* different_cells = "Different longitude or latitude";
inline constexpr const char* calculated = "Volume weighted average density calculated";
inline constexpr const char* cancelled = "Calculation cancelled";
inline constexpr const char* no_cell_written = "no cell written";
// A relief grid read from its file whose cap (the memory limit, else the
// available memory) leaves `room` bytes, less than one band of `rows` grid
// rows takes with its reader's buffers (`needed` bytes).
std::string no_room_for_bands(bool memory_limit, std::uint64_t room, std::int64_t rows, std::uint64_t needed);
// 1234 bytes, 12.3 KB, 12.3 MB, 12.3 GB (powers of 1024).
std::string byte_size(std::uint64_t bytes);
}  // namespace message

// Loading and reading a relief grid.
namespace grid_message {
inline constexpr const char* opening = "Error by opening file ";       // + file name [+ ": " + reason]
inline constexpr const char* reading = "Error by reading grid";        // a row read that came up short
inline constexpr const char* reading_named = "Error by reading grid ";  // + file name (Geosoft, node windows)
// "Error by reading grid FILE: REASON"
inline std::string read_failure(std::string_view file, std::string_view reason) {
    return reading_named + std::string(file) + ": " + std::string(reason);
}
// A grid that a driver took but that cannot serve a calculation.
inline std::string refusal(std::string_view file, std::string_view reason) {
    return "Grid file " + std::string(file) + " cannot be used: " + std::string(reason);
}
inline constexpr const char* too_big_binary = "Grid is too big to fit in memory - data will be read from HDD";
inline constexpr const char* too_big_text = "ASCII Grid is too big to fit in memory - program will be terminated";
// After every failed load, when no driver took the file or the one that did
// could not read it.
inline std::string not_loaded(const std::string& path) {
    return "The relief grid \"" + path + "\" could not be loaded";
}
// A grid whose sampled heights all lie within +-12 m (GridLoad::flat_relief).
inline std::string flat_relief(const std::string& path, double low, double high, std::uint64_t nodes) {
    return "Warning: the heights of the relief grid \"" + path + "\" all lie within -12 m .. 12 m (from " +
           height_text(low) + " m to " + height_text(high) + " m in a sample of " + std::to_string(nodes) +
           " nodes): heights in kilometres read as metres? They are taken as metres";
}
}  // namespace grid_message

// Why a grid cannot serve a calculation: the REASON of "Grid file NAME
// cannot be used: REASON".
namespace grid_reason {
inline constexpr const char* counts = "it has fewer than 2 columns or rows";
inline constexpr const char* counts_too_large = "its numbers of columns and rows exceed 2147483647";
inline constexpr const char* spacing = "its node spacing is not a positive finite number";
inline constexpr const char* limits = "its coordinate limits are not finite numbers";
inline constexpr const char* short_data = "the file holds fewer than nx*ny node values";
inline constexpr const char* short_header = "the file ends inside its header";
inline constexpr const char* not_a_number = "a node value is not a number";
inline constexpr const char* zmult = "its ZMULT is 0 or its ZMULT or ZBASE is not a finite number";
inline constexpr const char* no_grid_section = "it has no GRID section";
inline constexpr const char* no_data_section = "its GRID section is not followed by a DATA section";
inline constexpr const char* no_memory = "there is not enough memory to read it";
// + the system's reason
inline constexpr const char* read_error = "reading the file failed: ";
}  // namespace grid_reason

}  // namespace crustdens
