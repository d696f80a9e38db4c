/*
 * Turns the name of a kind of model source into a source by looking it up in one constant table
 * and calling that row's make function. The comparison is exact, case included, and the first
 * match wins.
 */
#include "app/model_source.hpp"

#include <array>

#include "app/array_source.hpp"
#include "app/crust1_source.hpp"
#include "app/netcdf_model_source.hpp"
#include "app/text_file_source.hpp"

namespace crustdens {

namespace {

// One line per kind of source.
constexpr std::array kinds{
    SourceKind{"files", "a boundary file and a density file, read in step line by line", &make_text_file_source},
    SourceKind{"crust1", "the built-in CRUST1.0 model, read into records", &make_crust1_source},
    SourceKind{"arrays", "boundary and density records in memory", &make_array_source},
    SourceKind{"netcdf", "a layered model in one CF netCDF file, read a row of cells at a time",
               &make_netcdf_model_source},
};

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole program.
std::span<const SourceKind> source_kinds() { return kinds; }

SourceMade make_source(std::string_view kind, const SourceRequest& request) {
    for (const SourceKind& known : kinds) {
        if (known.name == kind) return known.make(request);
    }
    SourceMade made;
    made.error = "No model source of the kind \"" + std::string(kind) + "\"";
    return made;
}

}  // namespace crustdens
