// The built-in CRUST1.0 model as a model source: crust1.bnds and crust1.rho
// found where the program's model is installed, checked and read straight
// into records (crust1_model.hpp), with a 10 km layer under the Moho.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/array_source.hpp"
#include "app/crust1_model.hpp"
#include "app/settings.hpp"

namespace crustdens {

namespace detail {
// Holds the records before the source over them is made.
struct Crust1Records {
    crust1::ModelRecords records;
};
}  // namespace detail

// The model of one folder.  The records' names are the paths of its two
// files: they stand in the messages about the pairs, and no output may name
// them.
class Crust1Source final : private detail::Crust1Records, public CellArraySource {
public:
    Crust1Source(crust1::ModelRecords records, std::filesystem::path folder);
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// The places where the program's model is looked for, in order: the folder
// named by the environment variable CRUSTDENS_DATA, share/crustdens beside
// the bin folder of the running program, and for a program that runs in
// the folder where it was built the source tree's data folder.
std::vector<crust1::ModelPlace> builtin_model_places();

struct BuiltinModel {
    std::unique_ptr<Crust1Source> source;
    // No place holds both files: `looked` says what each place lacks.
    bool not_found = false;
    std::vector<std::string> looked;
    // The model was found but its files are not usable.
    crust1::ConversionError error;
};

// Finds the model in the first of `places` that holds both files and reads it.
BuiltinModel load_builtin_model(const std::vector<crust1::ModelPlace>& places = builtin_model_places());

// The first line of the message for a model that was not found, and the
// start of the message for one that cannot be used.
std::string builtin_model_not_found();
std::string builtin_model_unusable(const crust1::ConversionError& error);

// The outputs of a run over the built-in model, in the current folder,
// named as for crust1.bnds and crust1.rho there: crust1_topo_out.dat or
// crust1_crust_out.dat, and crust1_volume_area.dat.
std::string builtin_output_data_name(DensityType type);
std::string builtin_volume_name();

// The "crust1" kind of model_source.hpp: the program's model, or that of
// SourceRequest::model_folder.
SourceMade make_crust1_source(const SourceRequest& request);

}  // namespace crustdens
