// crustdens-prepare: turns the CRUST1.0 model files into the boundary and
// density files that crustdens reads (the conversion itself is
// crust1::convert; crustdens reads its built-in model with the same checks
// straight into records of the same numbers), or into one netCDF model file
// that crustdens --model reads (docs/model_format.md).
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/crust1_model.hpp"
#include "app/netcdf_model_source.hpp"
#include "app/same_file.hpp"
#include "common/version.hpp"

using crustdens::crust1::Fixed6;

// Parses and checks the command line, converts both inputs in memory, then writes the netCDF
// model, the pair of text files, or all three. The exit status tells the stages apart: 2 for a bad
// option, thickness or clash of file names, 1 when reading, converting or writing fails, 0 on
// success. The order matters, since every check on names and input content comes before the first
// output is opened, so a refused run leaves existing files as they were.
int main(int argc, char** argv) {
    CLI::App app{"crustdens-prepare: convert the CRUST1.0 files crust1.bnds (km) and crust1.rho into the "
                 "boundary file (metres) and density file that crustdens reads.",
                 "crustdens-prepare"};
    app.set_version_flag("--version", std::string("crustdens-prepare ") + crustdens::version);
    std::string bnds_path;
    std::string rho_path;
    std::string boundary_out;
    std::string density_out;
    std::string netcdf_out;
    // Kept as text so that parse_fixed6 reads the digits itself, without a detour through double,
    // and the error messages can quote what was typed.
    std::string thickness_text = "10";
    app.add_option("--bnds", bnds_path, "CRUST1.0 boundary file crust1.bnds (9 depths per line, km)")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--rho", rho_path, "CRUST1.0 density file crust1.rho (9 densities per line)")
        ->required()
        ->check(CLI::ExistingFile);
    // Not marked required(), because whether it is needed depends on --netcdf; the check after
    // parsing decides.
    app.add_option("--boundaries-out", boundary_out,
                   "Boundary file to write: lon, lat, the nine boundaries in metres and the bottom of the layer "
                   "under the Moho (required unless --netcdf is given)");
    app.add_option("--densities-out", density_out,
                   "Density file to write: lon, lat and the nine densities (required unless --netcdf is given)");
    app.add_option("--netcdf", netcdf_out,
                   "Also, or instead, write the model as one CF netCDF file for crustdens --model: lat, lon, "
                   "top_water and bottom(layer) in metres, density(layer) in g cm-3, the same numbers as the "
                   "text files");
    app.add_option("--under-moho-thickness", thickness_text,
                   "Thickness in km of the layer under the Moho; its bottom is the Moho minus this (default 10 km)");
    try {
        app.parse(argc, argv);
        // The text files, unless the netCDF file is written instead.
        if (netcdf_out.empty() || !boundary_out.empty() || !density_out.empty()) {
            // The text files come only as a pair: --netcdf with --boundaries-out alone still ends
            // here, asking for --densities-out. Thrown inside the try, so it is reported like
            // CLI11's own errors.
            if (boundary_out.empty()) throw CLI::RequiredError("--boundaries-out");
            if (density_out.empty()) throw CLI::RequiredError("--densities-out");
        }
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version, for which exit() prints the text and returns
        // 0. Its various nonzero codes all become 2.
        return app.exit(e) == 0 ? 0 : 2;
    }

    Fixed6 thickness;
    if (!crustdens::crust1::parse_fixed6(thickness_text, thickness)) {
        std::cerr << "--under-moho-thickness: not a number of km: " << thickness_text << '\n';
        return 2;
    }
    // Zero passes: the bottom of the layer under the Moho then equals the Moho.
    if (thickness.micro < 0) {
        std::cerr << "--under-moho-thickness: a thickness must not be negative: " << thickness_text << '\n';
        return 2;
    }
    // Writing an output empties it: none may name an input or the other output.
    std::vector<crustdens::RoleAndPath> written;
    // One test covers both names, since after the parse check either both are set or neither is.
    if (!boundary_out.empty()) {
        written.push_back({"boundary output file", boundary_out});
        written.push_back({"density output file", density_out});
    }
    if (!netcdf_out.empty()) written.push_back({"netCDF model file", netcdf_out});
    if (const auto conflict = crustdens::same_file_conflict({{"boundary file", bnds_path}, {"density file", rho_path}},
                                                            written)) {
        std::cerr << *conflict << '\n';
        return 2;
    }

    // Both inputs are read and checked whole before any output is created.
    const crustdens::crust1::Conversion converted = crustdens::crust1::convert(bnds_path, rho_path, thickness);
    // Also guards a run that writes only netCDF: the conversion must succeed before that file is
    // begun.
    if (!converted.texts) {
        if (converted.error.swapped) std::cerr << "--bnds and --rho are swapped: ";
        std::cerr << converted.error.message << '\n';
        return 1;
    }

    if (!netcdf_out.empty()) {
        // The records of the same conversion, as a run reads the text files.
        const crustdens::crust1::Records read = crustdens::crust1::read_records(bnds_path, rho_path, thickness);
        if (!read.records) {
            std::cerr << read.error.message << '\n';
            return 1;
        }
        if (const auto failed =
                crustdens::write_netcdf_model(netcdf_out, crustdens::crust1::lattice, read.records->boundaries,
                                              read.records->densities, "CRUST1.0")) {
            std::cerr << *failed << '\n';
            return 1;
        }
        std::cout << "Wrote " << crustdens::crust1::cells << " cells to " << netcdf_out << '\n';
        // Only the netCDF file was asked for. Past this point both text names are known to be set.
        if (boundary_out.empty()) return 0;
    }

    std::ofstream bnd_out(boundary_out, std::ios::binary);
    if (!bnd_out) {
        std::cerr << "Cannot create " << boundary_out << '\n';
        return 1;
    }
    // Both files are opened before either is filled, so a density path that can't be created stops
    // the run before any boundary text is written.
    std::ofstream rho_out(density_out, std::ios::binary);
    if (!rho_out) {
        std::cerr << "Cannot create " << density_out << '\n';
        return 1;
    }
    bnd_out << converted.texts->boundaries;
    rho_out << converted.texts->densities;
    bnd_out.close();
    rho_out.close();
    // Tested after close(), which flushes the buffers: a full disk may show up only then, as a
    // failed stream state.
    if (!bnd_out || !rho_out) {
        std::cerr << "Cannot write the output files\n";
        return 1;
    }
    std::cout << "Wrote " << crustdens::crust1::cells << " cells to " << boundary_out << " and " << density_out << '\n';
    return 0;
}
