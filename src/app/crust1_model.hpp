// The CRUST1.0 model as distributed, and its conversion into the boundary
// and density files that a run reads.
//
// crust1.bnds holds per line the nine boundary depths of one cell in km
// (top of water, bottom of water, bottom of ice, bottoms of the three
// sediment layers and of the three crystalline crust layers, the last one
// being the Moho); crust1.rho the nine layer densities in g/cm3.  Both have
// 64800 lines, starting at the cell centred at 89.5 N, 179.5 W, with the
// longitude as the inner loop.
//
// The boundary text gets per line: lon, lat, the nine boundaries in metres,
// and a tenth boundary under the Moho at the Moho minus a chosen thickness.
// Kilometres become metres by moving the decimal point, so the metres are
// exact decimal numbers (no binary rounding of the km values).  The density
// text gets lon, lat and the nine densities as they stand in crust1.rho.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records.hpp"
#include "geometry/cell_lattice.hpp"

namespace crustdens::crust1 {

// The model's cells: the global 1 x 1 degree lattice.
inline constexpr CellLattice lattice = CellLattice::crust1();
// One line per cell of the lattice.
inline constexpr std::size_t cells = static_cast<std::size_t>(lattice.columns) * static_cast<std::size_t>(lattice.rows);

// The two file names of the distribution.
inline constexpr const char* boundary_file_name = "crust1.bnds";
inline constexpr const char* density_file_name = "crust1.rho";

// A decimal number of km held exactly as an integer count of micro-km
// (millimetres).
struct Fixed6 {
    std::int64_t micro = 0;
};

// Reads a decimal number with at most six decimals (optional sign, digits,
// optional point and decimals); false for anything else.
bool parse_fixed6(std::string_view text, Fixed6& out);

// The thickness of the layer under the Moho when none is chosen: 10 km.
inline constexpr Fixed6 default_under_moho_thickness{10'000'000};

// The boundary and density files a run reads, as text (LF line ends, numbers
// with a decimal point).
struct ModelTexts {
    std::string boundaries;
    std::string densities;
};

// Why the two files could not be converted.  `message` names the file, the
// line and the problem (it may span lines).  When `swapped` is set the
// boundary file holds densities and the density file boundary depths, and
// `message` says just that, to follow the caller's own words for the two
// files.
struct ConversionError {
    bool swapped = false;
    std::string message;
};

struct Conversion {
    std::optional<ModelTexts> texts;  // set when both files were good
    ConversionError error;            // otherwise
};

// Reads crust1.bnds and crust1.rho whole, checks them (64800 lines each,
// nine plausible numbers a line, depths that do not rise downwards with the
// Moho below sea level, densities from 0 to 5 g/cm3) and converts them.
Conversion convert(const std::string& bnds_path, const std::string& rho_path,
                   Fixed6 under_moho_thickness = default_under_moho_thickness);

// The model read straight into the records a run takes, with the same
// numbers, bit for bit, as the texts of convert() parsed by a run.
struct ModelRecords {
    std::vector<TCellBoundaries> boundaries;
    std::vector<TCellDensities> densities;
};

struct Records {
    std::optional<ModelRecords> records;  // set when both files were good
    ConversionError error;                // otherwise
};

// Reads and checks the two files as convert() does (the same errors), and
// gives the cells as records instead of texts.
Records read_records(const std::string& bnds_path, const std::string& rho_path,
                     Fixed6 under_moho_thickness = default_under_moho_thickness);

// A folder that may hold the model, with the words that name it in a
// message ("CRUSTDENS_DATA", "beside the program").  An empty folder stands
// for a place that is not given (an environment variable that is not set):
// it is reported, never searched.
struct ModelPlace {
    std::filesystem::path folder;
    std::string origin;
};

// The places to look, in order: the folder named by the environment
// variable CRUSTDENS_DATA (`data_variable`, null when not set); the folder
// share/crustdens beside the bin folder of `program`, the program's own
// path; and, for a program that lies inside `build_folder` (a program run
// where it was built), `source_data`, the source tree's data folder.
std::vector<ModelPlace> model_places(const char* data_variable, const std::filesystem::path& program,
                                     const std::filesystem::path& build_folder,
                                     const std::filesystem::path& source_data);

struct ModelSearch {
    // The first place that holds both files.
    std::optional<std::filesystem::path> folder;
    // One line for every place looked at before it (all of them when none
    // holds the model): the place and what is missing there.
    std::vector<std::string> looked;
};

// Finds the first place that holds both crust1.bnds and crust1.rho.
ModelSearch find_model(const std::vector<ModelPlace>& places);

}  // namespace crustdens::crust1
