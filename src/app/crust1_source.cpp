/*
 * Turns an ordered list of candidate folders into either a ready model source or the text that
 * explains why there is none. The list comes from the environment and the running program's path,
 * or is the single folder of a request. The search picks a folder, its two files are read into
 * records, and the source takes over those records. Failures travel as fields of the result until
 * the request's entry point words them.
 */
#include "app/crust1_source.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/names.hpp"

namespace crustdens {

// The records base is filled first, so the source base is built over data already in place.
// `this->` matters: the parameter of the same name has been moved from by then. `folder` is moved
// last, after both file paths were made from it.
Crust1Source::Crust1Source(crust1::ModelRecords records, std::filesystem::path folder)
    : detail::Crust1Records{std::move(records)},
      CellArraySource(this->records.boundaries, this->records.densities, CellLattice::crust1(),
                      (folder / crust1::boundary_file_name).string(), (folder / crust1::density_file_name).string()),
      folder_(std::move(folder)) {
    names_are_files();
}

std::vector<crust1::ModelPlace> builtin_model_places() {
    std::error_code error;
    // With the error code a failed read does not throw; the program path is then passed on empty.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return crust1::model_places(std::getenv("CRUSTDENS_DATA"), error ? std::filesystem::path() : program,
                                CRUSTDENS_BUILD_FOLDER, CRUSTDENS_SOURCE_DATA);
}

BuiltinModel load_builtin_model(const std::vector<crust1::ModelPlace>& places) {
    BuiltinModel model;
    crust1::ModelSearch search = crust1::find_model(places);
    if (!search.folder) {
        model.not_found = true;
        model.looked = std::move(search.looked);
        return model;
    }
    const std::filesystem::path& folder = *search.folder;
    crust1::Records read =
        crust1::read_records((folder / crust1::boundary_file_name).string(), (folder / crust1::density_file_name).string());
    if (!read.records) {
        model.error = std::move(read.error);
        return model;
    }
    model.source = std::make_unique<Crust1Source>(std::move(*read.records), folder);
    return model;
}

std::string builtin_model_not_found() {
    return std::string("The built-in CRUST1.0 model (") + crust1::boundary_file_name + " and " +
           crust1::density_file_name + ") was not found. Looked in:";
}

std::string builtin_model_unusable(const crust1::ConversionError& error) {
    std::string text = "The built-in CRUST1.0 model cannot be used: ";
    if (error.swapped) text += "its two files are swapped: ";
    return text + error.message;
}

std::string builtin_output_data_name(DensityType type) {
    return output_data_name(crust1::boundary_file_name, type);
}

// The window's volume name for a density file in the current folder, which
// has no folder to take.
std::string builtin_volume_name() { return "crust1_volume_area.dat"; }

SourceMade make_crust1_source(const SourceRequest& request) {
    // A requested folder is the only place searched, with no fallback to the usual places.
    BuiltinModel model = request.model_folder.empty()
                             ? load_builtin_model()
                             : load_builtin_model({{request.model_folder, "the folder given"}});
    SourceMade made;
    // Tested before `source`, which is null for unusable files too.
    if (model.not_found) {
        made.error = builtin_model_not_found();
        for (const std::string& place : model.looked) made.error += "\n  " + place;
        made.error += "\nSet CRUSTDENS_DATA to the folder that holds both files, or install crustdens (its model "
                      "goes to share/crustdens beside the bin folder).";
    } else if (!model.source) {
        made.error = builtin_model_unusable(model.error);
    } else {
        made.source = std::move(model.source);
    }
    return made;
}

}  // namespace crustdens
