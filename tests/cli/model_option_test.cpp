// crustdens --model end to end: CRUST1.0 as crustdens-prepare --netcdf
// writes it runs as its text files do, and a model file that cannot serve
// is refused with its reason before anything is written.
#include <gtest/gtest.h>

#include <netcdf.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using crustdens::test_support::read_file;
using crustdens::test_support::ScratchDir;
using crustdens::test_support::write_file;

// CRUSTDENS_DATA is a macro that must expand to the folder holding crust1.bnds and crust1.rho, the
// inputs of the crustdens-prepare runs below.
const fs::path model_dir = CRUSTDENS_DATA;

// What one run left behind: its exit status, or -1 when it did not exit normally (killed by a
// signal, say), and the full text of its two output streams.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class ModelOption : public ::testing::Test {
protected:
    // Hands the line to the shell, which splits the arguments at blanks; that is how a test passes
    // several options in one string. The working directory stays that of the test program, so the
    // tests give full paths.
    Outcome execute(const std::string& program, const std::string& arguments) {
        const std::string command = program + " " + arguments + " >" + (dir / "stdout").string() + " 2>" +
                                    (dir / "stderr").string();
        // std::system returns a wait status, not the exit code, hence the macros: on Linux a
        // program that exits with 2 gives 512 here, and WEXITSTATUS turns that back into 2.
        const int raw = std::system(command.c_str());
        const Outcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "stdout"),
                              read_file(dir / "stderr")};
        // The streams were read into the outcome above, so the captures can go; the scratch folder
        // then holds just what the programs and the test itself wrote.
        fs::remove(dir / "stdout");
        fs::remove(dir / "stderr");
        return outcome;
    }
    Outcome crustdens(const std::string& arguments) { return execute(CRUSTDENS_BINARY, arguments); }

    // CRUST1.0 as model.nc and as the text files bnd.dat and rho.dat.
    void prepare() {
        // One run writes the three files, so the netCDF model and the text files come from the
        // same inputs. A failed assertion in here leaves this helper but not the test that called
        // it.
        const Outcome r = execute(CRUSTDENS_PREPARE, "--bnds " + (model_dir / "crust1.bnds").string() + " --rho " +
                                                         (model_dir / "crust1.rho").string() + " --netcdf " +
                                                         path("model.nc") + " --boundaries-out " + path("bnd.dat") +
                                                         " --densities-out " + path("rho.dat"));
        ASSERT_EQ(r.status, 0) << r.err;
        // 64800 is 360 x 180, the cells of a global lattice of one degree.
        EXPECT_EQ(r.out, "Wrote 64800 cells to " + path("model.nc") + "\nWrote 64800 cells to " + path("bnd.dat") +
                             " and " + path("rho.dat") + "\n");
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    ScratchDir scratch{"crustdens_model_option"};
    // Must stay below scratch: members are initialised in the order of their declaration, and this
    // reference is taken from scratch.
    const fs::path& dir = scratch.path();
};

// The model file written by crustdens-prepare --netcdf gives, through
// --model, the files and the figures of the run over the text files, and
// the outputs are named after the model file.
TEST_F(ModelOption, PreparedModelRunsAsItsTextFiles) {
    prepare();
    for (const std::string density : {"topo", "crust"}) {
        SCOPED_TRACE(density);
        const std::string common = " --density " + density + " --upper-boundary bottom-water";
        // A volume file is asked for in the crust run alone, matching the comparison at the end of
        // the loop.
        const Outcome text = crustdens("--boundaries " + path("bnd.dat") + " --densities " + path("rho.dat") +
                                       common + " --output " + path("text.dat") +
                                       (density == "crust" ? " --volume-output " + path("text_vol.dat") : ""));
        ASSERT_EQ(text.status, 0) << text.err;
        // No --output here, so the run has to choose the names itself: model.nc with --density
        // topo gives model_topo_out.dat, looked for in the model's folder. The volume file keeps a
        // fixed name, crust1_volume_area.dat, in that same folder.
        const Outcome model = crustdens("--model " + path("model.nc") + common);
        ASSERT_EQ(model.status, 0) << model.err;
        EXPECT_EQ(model.out, text.out);
        EXPECT_EQ(model.err, "Using the model in " + path("model.nc") +
                                 ": 360 x 180 cells of 1 x 1 degrees\nVolume weighted average density calculated\n");
        const std::string data = read_file(dir / ("model_" + density + "_out.dat"));
        // Guards the comparison that follows: two empty or nearly empty files would also be equal.
        EXPECT_GT(data.size(), 100000u);
        // Compared inside EXPECT_TRUE so that a mismatch does not print both files, each over
        // 100000 bytes, into the test log.
        EXPECT_TRUE(data == read_file(dir / "text.dat"));
        if (density == "crust") {
            EXPECT_TRUE(read_file(dir / "crust1_volume_area.dat") == read_file(dir / "text_vol.dat"));
        }
    }
}

// crustdens-prepare --netcdf alone writes the model file alone; its inputs
// are checked as for the text files, none of its outputs may name an input,
// and without --netcdf the text files are required as ever.
TEST_F(ModelOption, PrepareWritesTheModelFileAloneAndRefusesAsForTheTextFiles) {
    const std::string bnds = (model_dir / "crust1.bnds").string();
    const std::string rho = (model_dir / "crust1.rho").string();
    const Outcome alone = execute(CRUSTDENS_PREPARE, "--bnds " + bnds + " --rho " + rho + " --netcdf " + path("m.nc"));
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out, "Wrote 64800 cells to " + path("m.nc") + "\n");
    EXPECT_GT(fs::file_size(dir / "m.nc"), 100000u);
    // Removed so that the checks for m.nc in the loop below speak of the refused runs and not of
    // this successful one.
    fs::remove(dir / "m.nc");
    // An input that an output names, in the test's own folder.
    fs::copy_file(rho, dir / "rho.copy");
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    // The swapped inputs end with status 1, the other three cases, which concern the options and
    // the paths they name, with 2. The last two show when the text outputs are required: without
    // --netcdf, and also with it once one of the pair is named.
    const Case cases[] = {
        {"--bnds " + rho + " --rho " + bnds + " --netcdf " + path("m.nc"), 1,
         "--bnds and --rho are swapped: " + rho + " holds densities and " + bnds + " boundary depths\n"},
        {"--bnds " + bnds + " --rho " + path("rho.copy") + " --netcdf " + path("rho.copy"), 2,
         "The netCDF model file \"" + path("rho.copy") + "\" is the same file as the density file \"" +
             path("rho.copy") + "\"; nothing was written\n"},
        {"--bnds " + bnds + " --rho " + rho, 2,
         "--boundaries-out is required\nRun with --help for more information.\n"},
        {"--bnds " + bnds + " --rho " + rho + " --netcdf " + path("m.nc") + " --boundaries-out " + path("b.dat"), 2,
         "--densities-out is required\nRun with --help for more information.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome r = execute(CRUSTDENS_PREPARE, c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(dir / "m.nc"));
        EXPECT_FALSE(fs::exists(dir / "b.dat"));
    }
    // The second case named this copy as its output, so it must still equal its source byte for
    // byte.
    EXPECT_TRUE(read_file(dir / "rho.copy") == read_file(rho));
}

// The model file is an input: no output may name it.
TEST_F(ModelOption, OutputsNeverOverwriteTheModelFile) {
    prepare();
    // Taken before the runs, to show afterwards that neither option truncated or rewrote the
    // model.
    const std::string before = read_file(dir / "model.nc");
    for (const std::string option : {"--output", "--netcdf-output"}) {
        const Outcome r =
            crustdens("--model " + path("model.nc") + " --density topo --upper-boundary bottom-water " + option + " " +
                      path("model.nc"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is the same file as the model file \"" + path("model.nc") + "\""), std::string::npos)
            << r.err;
    }
    EXPECT_TRUE(read_file(dir / "model.nc") == before);
    EXPECT_FALSE(fs::exists(dir / "model_topo_out.dat"));
}

// The options that belong to the text files are refused beside --model with status 2, the status
// of a wrong command line, and no data file appears. One text file option is enough for the
// refusal, as the second case shows. The files named do exist, since prepare() wrote them, so the
// conflict is the one thing to complain about.
TEST_F(ModelOption, ExcludesTheTextFilesAndTheDecimalSeparator) {
    prepare();
    struct Case {
        std::string arguments;
        std::string message;
    };
    const Case cases[] = {
        {"--boundaries " + path("bnd.dat") + " --densities " + path("rho.dat"),
         "--model excludes --boundaries and --densities: the model file holds both the boundaries and the densities"},
        {"--boundaries " + path("bnd.dat"),
         "--model excludes --boundaries and --densities: the model file holds both the boundaries and the densities"},
        {"--decimal-separator ,",
         "--decimal-separator , needs --boundaries and --densities: a --model file holds numbers, not text"},
    };
    for (const Case& c : cases) {
        const Outcome r =
            crustdens("--model " + path("model.nc") + " --density topo --upper-boundary bottom-water " + c.arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message + "\nRun with --help for more information.\n");
    }
    EXPECT_FALSE(fs::exists(dir / "model_topo_out.dat"));
}

// A model of 2 x 2 cells at 10.5, 11.5 E and 45.5, 46.5 N (or of its
// southern row alone), its north-eastern cell's bottom of the middle crust
// and the units of its bottoms as a case makes them.
struct SmallModel {
    std::size_t rows = 2;
    std::string bottom_units = "m";
    // This is -23900, the value the layer formula in write_small_model gives for k = 6, so the
    // default leaves the cell in line with its neighbours.
    double north_east_midcrust = 100.0 - 4000.0 * 6;
};

// Writes a netCDF-4 model that differs from a regular one just where m says so, which ties a
// refusal to a single defect. A failed assertion returns from here, not from the test.
void write_small_model(const std::string& path, const SmallModel& m) {
    int ncid = -1, layer, lat, lon;
    ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &ncid), NC_NOERR);
    nc_def_dim(ncid, "layer", 9, &layer);
    nc_def_dim(ncid, "lat", m.rows, &lat);
    nc_def_dim(ncid, "lon", 2, &lon);
    int lat_id, lon_id, top_id, bottom_id, density_id;
    // The last dimension varies fastest, so the value of layer k, row r and column c sits at k *
    // cells_n + 2 * r + c in the arrays below.
    const int cells[2] = {lat, lon};
    const int layered[3] = {layer, lat, lon};
    nc_def_var(ncid, "lat", NC_DOUBLE, 1, &lat, &lat_id);
    nc_def_var(ncid, "lon", NC_DOUBLE, 1, &lon, &lon_id);
    nc_def_var(ncid, "top_water", NC_DOUBLE, 2, cells, &top_id);
    nc_def_var(ncid, "bottom", NC_DOUBLE, 3, layered, &bottom_id);
    nc_def_var(ncid, "density", NC_DOUBLE, 3, layered, &density_id);
    const auto units = [&](int id, const std::string& text) {
        nc_put_att_text(ncid, id, "units", text.size(), text.c_str());
    };
    units(lat_id, "degrees_north");
    units(lon_id, "degrees_east");
    units(top_id, "m");
    units(bottom_id, m.bottom_units);
    units(density_id, "g cm-3");
    ASSERT_EQ(nc_enddef(ncid), NC_NOERR);
    // With one row the file takes the first latitude and the first two tops: nc_put_var_double
    // reads as many values as the variable's dimensions call for.
    const double lats[2] = {45.5, 46.5};
    const double lons[2] = {10.5, 11.5};
    const double tops[4] = {200, 300, 200, 300};
    const std::size_t cells_n = 2 * m.rows;
    std::vector<double> bottoms(9 * cells_n), densities(9 * cells_n);
    for (std::size_t k = 0; k < 9; ++k) {
        for (std::size_t i = 0; i < cells_n; ++i) {
            // Bottoms fall by 4000 m a layer, from 100 m at k = 0 through -19900 m at k = 5 to
            // -31900 m at k = 8, so they never rise downwards by themselves.
            bottoms[k * cells_n + i] = 100.0 - 4000.0 * static_cast<double>(k);
            // The first two layers have density 0, the others run from 2.2 at k = 2 to 2.8 at k =
            // 8.
            densities[k * cells_n + i] = k < 2 ? 0.0 : 2.0 + 0.1 * static_cast<double>(k);
        }
    }
    // The last cell of layer 6: with two rows index 6 * 4 + 3 = 27, at 11.5 E, 46.5 N. A value of
    // 0 there lies above the -19900 m of layer 5, which is the refusal the "unordered" case
    // expects.
    bottoms[6 * cells_n + cells_n - 1] = m.north_east_midcrust;
    nc_put_var_double(ncid, lat_id, lats);
    nc_put_var_double(ncid, lon_id, lons);
    nc_put_var_double(ncid, top_id, tops);
    nc_put_var_double(ncid, bottom_id, bottoms.data());
    nc_put_var_double(ncid, density_id, densities.data());
    // Closing completes the file on disk; it has to happen before crustdens opens it in another
    // process.
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
}

// Files that cannot serve as a model: each is refused with its reason,
// status 1, and nothing is written beside it.
TEST_F(ModelOption, RefusedModelWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"text", [](const std::string& p) { write_file(p, "0.5 0.5 800 800 800 600 400 200 -10000\n"); },
         "it is not a netCDF file (libnetcdf: NetCDF: Unknown file format)"},
        {"one_row", [](const std::string& p) { write_small_model(p, {.rows = 1}); },
         "lat holds 1 value: a lattice needs at least two cells in each direction"},
        {"kilometres", [](const std::string& p) { write_small_model(p, {.bottom_units = "km"}); },
         "the variable bottom is in \"km\": the boundaries must be in metres (\"m\")"},
        {"unordered", [](const std::string& p) { write_small_model(p, {.north_east_midcrust = 0}); },
         "the cell at lon 11.5, lat 46.5: the bottom of the middle crust (0 m) lies above the bottom of the upper "
         "crust (-19900 m); the boundaries must not rise downwards"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case, so that the listing below sees nothing of other
        // cases. The captured streams go to the fixture's folder and do not show up in it either.
        ScratchDir own(std::string("crustdens_model_refused_") + c.name);
        const std::string model = (own.path() / "model.nc").string();
        c.make(model);
        // The three outputs are all directed into the listed folder, so one written before the
        // refusal would be found there.
        const Outcome r = crustdens("--model " + model + " --density crust --upper-boundary bottom-water --output " +
                                    (own.path() / "out.dat").string() + " --volume-output " +
                                    (own.path() / "vol.dat").string() + " --netcdf-output " +
                                    (own.path() / "grid.nc").string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "The model file \"" + model + "\" cannot be used: " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(own.path())) names.push_back(entry.path().filename().string());
        // The model alone may remain; with a single expected name the unspecified order of
        // directory_iterator does not matter.
        EXPECT_EQ(names, std::vector<std::string>{"model.nc"});
    }
}

}  // namespace
