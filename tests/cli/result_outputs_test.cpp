// The result grids and the map of the crustdens command, end to end: real
// runs with --netcdf-output, --geotiff-output and --map-output, every file
// read back with a reader of its own (libnetcdf, GDAL, QImage) and compared
// with the run's text files; the failures and refusals of the three options.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/wait.h>

#include <gdal_priv.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifdef CRUSTDENS_TEST_HAVE_MAP
#include <QImage>

#include "map/colour_scale.hpp"
#include "map/map_image.hpp"
#endif

#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using crustdens::test_support::read_file;
using crustdens::test_support::ScratchDir;
using crustdens::test_support::write_file;

constexpr int columns = 360;
constexpr int rows = 180;
constexpr std::size_t cells = static_cast<std::size_t>(columns) * rows;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// An argument for the shell that runs the command.
std::string quoted(const std::string& text) {
    std::string q = "'";
    for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The values of one written cell as the text files give them.
struct TextCell {
    double lon = 0, lat = 0;
    // density, bot_water, then volumes and areas and, when the densities of
    // the layers are known, the masses
    std::vector<double> fields;
    // half a unit of the last printed decimal, per field; -1: the stored
    // float is the field's value rounded to float
    std::vector<double> resolution;
};

// The place of a cell on the global 1-degree lattice, row 0 south and
// column 0 at longitude -179.5, longitudes taken modulo 360.
std::size_t place_of(double lon, double lat) {
    const double east = std::fmod(std::fmod(lon + 180.0, 360.0) + 360.0, 360.0);
    const auto column = static_cast<std::size_t>(std::floor(east));
    const auto row = static_cast<std::size_t>(std::floor(lat + 90.0));
    return row * columns + column;
}

// The density file's nine densities of each cell, by place.
std::map<std::size_t, std::vector<double>> layer_densities(const fs::path& densities) {
    std::map<std::size_t, std::vector<double>> result;
    std::istringstream lines(read_file(densities));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream values(line);
        double lon = 0, lat = 0;
        values >> lon >> lat;
        std::vector<double> density(9);
        for (double& d : density) values >> d;
        result[place_of(lon, lat)] = density;
    }
    return result;
}

// The data file (and for a crust run the volume file, line for line) as
// the cells they hold, by place; with the density file the layers' masses
// too, kg from the volume file's m3 and the densities' g cm-3, in the
// order the result grids state: volume * (density * 1000.0).
std::map<std::size_t, TextCell> text_cells(const fs::path& data, const fs::path& volume,
                                           const fs::path& densities = fs::path()) {
    const auto density_of = densities.empty() ? std::map<std::size_t, std::vector<double>>()
                                              : layer_densities(densities);
    std::map<std::size_t, TextCell> result;
    std::istringstream data_lines(read_file(data));
    std::istringstream volume_lines(volume.empty() ? std::string() : read_file(volume));
    std::string line, volume_line;
    std::getline(data_lines, line);  // header
    if (!volume.empty()) std::getline(volume_lines, volume_line);
    while (std::getline(data_lines, line)) {
        TextCell cell;
        double bot_water = 0, density = 0;
        std::istringstream(line) >> cell.lon >> cell.lat >> bot_water >> density;
        cell.fields = {density, bot_water};
        cell.resolution = {0.0005, 0.0005};
        if (!volume.empty()) {
            EXPECT_TRUE(std::getline(volume_lines, volume_line));
            std::istringstream values(volume_line);
            double lon = 0, lat = 0;
            values >> lon >> lat;
            EXPECT_EQ(lon, cell.lon);
            EXPECT_EQ(lat, cell.lat);
            for (int k = 0; k < 18; ++k) {
                double v = 0;
                values >> v;
                cell.fields.push_back(v);
                cell.resolution.push_back(0.05);
            }
            if (const auto found = density_of.find(place_of(cell.lon, cell.lat)); found != density_of.end()) {
                for (std::size_t k = 0; k < 9; ++k) {
                    cell.fields.push_back(cell.fields[2 + k] * (found->second[k] * 1000.0));
                    cell.resolution.push_back(-1);
                }
            }
        }
        const std::size_t place = place_of(cell.lon, cell.lat);
        EXPECT_EQ(result.count(place), 0u) << line;
        result[place] = cell;
    }
    return result;
}

// A stored float against the text file's number: the same value to the
// text's printed decimals and the float's precision.
bool agrees(float stored, double text, double resolution) {
    if (!std::isfinite(stored)) return false;
    if (resolution < 0) return stored == static_cast<float>(text);
    const double tolerance = resolution + std::abs(text) * std::numeric_limits<float>::epsilon();
    return std::abs(static_cast<double>(stored) - text) <= tolerance;
}

// Every field (south-first rows) against the text cells: the written cells
// agree, all others are NaN; a field the text cells do not give (a mass
// without the layers' densities) is finite where a cell was written.
// Returns a description of the first differences, empty when there is none.
std::string compare(const std::vector<std::vector<float>>& fields, const std::map<std::size_t, TextCell>& text) {
    std::ostringstream problems;
    int reported = 0;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        for (std::size_t i = 0; i < cells; ++i) {
            const auto found = text.find(i);
            const float stored = fields[k][i];
            const bool known = found != text.end() && k < found->second.fields.size();
            const bool good = found == text.end() ? std::isnan(stored)
                              : known ? agrees(stored, found->second.fields[k], found->second.resolution[k])
                                      : std::isfinite(stored);
            if (!good && reported++ < 5) {
                problems << "field " << k << ", cell " << i << ": " << stored << " against "
                         << (found == text.end() ? std::string("no line")
                             : known             ? std::to_string(found->second.fields[k])
                                                 : std::string("a written cell"))
                         << '\n';
            }
        }
    }
    return problems.str();
}

// The variables of a result grid with `count` of them: the topo density's
// three or the crust density's 29.
const std::vector<std::string>& variable_names(std::size_t count) {
    static const std::vector<std::string> topo{"density", "bot_water", "mass"};
    static const std::vector<std::string> crust = [] {
        std::vector<std::string> all{"density", "bot_water"};
        for (const char* prefix : {"vol_", "area_", "mass_"}) {
            for (const char* layer : {"water", "ice", "up_sed", "mid_sed", "low_sed", "up_crust", "mid_crust",
                                      "low_crust", "under_moho"}) {
                all.push_back(std::string(prefix) + layer);
            }
        }
        return all;
    }();
    EXPECT_TRUE(count == topo.size() || count == crust.size()) << count;
    return count == topo.size() ? topo : crust;
}

// ---- the three readers --------------------------------------------------

std::string netcdf_text_attribute(int file, const char* name) {
    std::size_t length = 0;
    if (nc_inq_attlen(file, NC_GLOBAL, name, &length) != NC_NOERR) return "<missing>";
    std::string text(length, '\0');
    nc_get_att_text(file, NC_GLOBAL, name, text.data());
    return text;
}

// The variables of a netCDF result grid through libnetcdf, south-first as
// the file stores them; `history` gets the global attribute.
std::vector<std::vector<float>> read_netcdf(const fs::path& path, std::size_t count, std::string* history) {
    std::vector<std::vector<float>> fields;
    int file = -1;
    if (nc_open(path.c_str(), NC_NOWRITE, &file) != NC_NOERR) {
        ADD_FAILURE() << "libnetcdf cannot open " << path;
        return fields;
    }
    double first_lat = 0;
    int lat = -1;
    const std::size_t start = 0;
    EXPECT_EQ(nc_inq_varid(file, "lat", &lat), NC_NOERR);
    nc_get_var1_double(file, lat, &start, &first_lat);
    EXPECT_EQ(first_lat, -89.5);
    for (std::size_t k = 0; k < count; ++k) {
        int variable = -1;
        std::vector<float> values(cells, 0.0f);
        EXPECT_EQ(nc_inq_varid(file, variable_names(count)[k].c_str(), &variable), NC_NOERR) << variable_names(count)[k];
        EXPECT_EQ(nc_get_var_float(file, variable, values.data()), NC_NOERR) << variable_names(count)[k];
        fields.push_back(std::move(values));
    }
    // No variable beyond those of the run's density type.
    int variables = 0;
    nc_inq_nvars(file, &variables);
    EXPECT_EQ(static_cast<std::size_t>(variables), 3 + count + 2);  // lat, lon, crs, lat_bnds, lon_bnds
    if (history != nullptr) *history = netcdf_text_attribute(file, "history");
    nc_close(file);
    return fields;
}

// One raster band through GDAL, turned from north-up lines into south-first
// rows.
std::vector<float> south_first(GDALRasterBand* band) {
    std::vector<float> image(cells), rows_south_first(cells);
    EXPECT_EQ(band->GetXSize(), columns);
    EXPECT_EQ(band->GetYSize(), rows);
    EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, columns, rows, image.data(), columns, rows, GDT_Float32, 0, 0, nullptr),
              CE_None);
    for (std::size_t line = 0; line < rows; ++line) {
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(line * columns), columns,
                    rows_south_first.begin() + static_cast<std::ptrdiff_t>((rows - 1 - line) * columns));
    }
    return rows_south_first;
}

GDALDatasetUniquePtr gdal_open(const std::string& name) {
    GDALAllRegister();
    return GDALDatasetUniquePtr(GDALDataset::Open(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
}

void expect_global_geotransform(GDALDataset& dataset) {
    double transform[6] = {};
    ASSERT_EQ(dataset.GetGeoTransform(transform), CE_None);
    const double expected[6] = {-180.0, 1.0, 0.0, 90.0, 0.0, -1.0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(transform[i], expected[i], 1e-9) << i;
}

// The netCDF file's variables as GDAL's netCDF driver sees them, one
// subdataset each.
std::vector<std::vector<float>> read_netcdf_with_gdal(const fs::path& path, std::size_t count) {
    std::vector<std::vector<float>> fields;
    for (std::size_t k = 0; k < count; ++k) {
        const std::string name = "NETCDF:\"" + path.string() + "\":" + variable_names(count)[k];
        GDALDatasetUniquePtr dataset = gdal_open(name);
        if (!dataset) {
            ADD_FAILURE() << "GDAL cannot open " << name;
            return fields;
        }
        expect_global_geotransform(*dataset);
        fields.push_back(south_first(dataset->GetRasterBand(1)));
    }
    return fields;
}

// The GeoTIFF's bands through GDAL, each described by its variable name.
std::vector<std::vector<float>> read_geotiff(const fs::path& path, std::size_t count) {
    std::vector<std::vector<float>> fields;
    GDALDatasetUniquePtr dataset = gdal_open(path.string());
    if (!dataset) {
        ADD_FAILURE() << "GDAL cannot open " << path;
        return fields;
    }
    EXPECT_STREQ(dataset->GetDriver()->GetDescription(), "GTiff");
    EXPECT_EQ(static_cast<std::size_t>(dataset->GetRasterCount()), count);
    expect_global_geotransform(*dataset);
    for (std::size_t k = 0; k < count && k < static_cast<std::size_t>(dataset->GetRasterCount()); ++k) {
        GDALRasterBand* band = dataset->GetRasterBand(static_cast<int>(k) + 1);
        EXPECT_EQ(band->GetDescription(), variable_names(count)[k]);
        EXPECT_EQ(band->GetRasterDataType(), GDT_Float32);
        fields.push_back(south_first(band));
    }
    return fields;
}

// ---- runs -------------------------------------------------------------------

class ResultOutputs : public ::testing::Test {
protected:
    // Runs crustdens as a user without a display runs it: no DISPLAY, no
    // WAYLAND_DISPLAY, no QT_QPA_PLATFORM.  `arguments` are passed to the
    // program each as one word.  With a file size limit (KiB) the signal of
    // a write beyond it is ignored, so that such a write fails as on a full
    // disk.
    Outcome crustdens(const std::vector<std::string>& arguments, int size_limit_kib = 0) {
        // Built a piece at a time: GCC 12 warns falsely (-Wrestrict) of a
        // literal + a temporary string at -O3.
        std::string command = "(";
        if (size_limit_kib > 0) {
            command += "trap '' XFSZ; ulimit -f ";
            command += std::to_string(size_limit_kib);
            command += "; ";
        }
        command += "exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM CRUSTDENS_DATA=";
        command += quoted(CRUSTDENS_DATA);
        command += ' ';
        command += quoted(CRUSTDENS_BINARY);
        for (const std::string& argument : arguments) {
            command += ' ';
            command += quoted(argument);
        }
        command += ") >";
        command += quoted((dir / "stdout").string());
        command += " 2>";
        command += quoted((dir / "stderr").string());
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "stdout"), read_file(dir / "stderr")};
    }

    std::vector<std::string> listing(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A few model cells on both sides of the antimeridian, given with
    // longitudes from 0 to 360, and a relief grid of 1 arc degree / 4 over
    // them: land over the first four cells, sea over the last two.
    void write_relief_run() {
        write_file(dir / "bnd.dat",
                   "178.5 10.5 0 -100 -100 -300 -500 -800 -10000 -20000 -30000 -40000\n"
                   "179.5 10.5 0 -100 -100 -300 -500 -800 -10000 -20000 -30000 -40000\n"
                   "180.5 10.5 0 -50 -50 -300 -500 -800 -10000 -20000 -30000 -40000\n"
                   "181.5 11.5 0 -50 -50 -300 -500 -800 -10000 -20000 -30000 -40000\n"
                   "182.5 10.5 0 -4000 -4000 -4200 -4500 -5000 -12000 -18000 -25000 -35000\n"
                   "182.5 11.5 0 -4000 -4000 -4200 -4500 -5000 -12000 -18000 -25000 -35000\n");
        write_file(dir / "rho.dat",
                   "178.5 10.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n"
                   "179.5 10.5 1.02 0.92 2.1 2.2 2.4 2.6 2.8 2.9 3.3\n"
                   "180.5 10.5 1.02 0.92 1.9 2.2 2.4 2.75 2.8 2.9 3.3\n"
                   "181.5 11.5 1.02 0.92 2.0 2.2 2.4 2.5 2.8 2.9 3.3\n"
                   "182.5 10.5 1.02 0.92 1.9 2.1 2.3 2.6 2.8 2.9 3.3\n"
                   "182.5 11.5 1.02 0.92 1.9 2.1 2.3 2.6 2.8 2.9 3.3\n");
        std::ostringstream grid;
        const int nx = 21, ny = 9;  // 178 .. 183, 10 .. 12
        grid << "DSAA\n" << nx << ' ' << ny << "\n178 183\n10 12\n-20 1500\n";
        for (int r = 0; r < ny; ++r) {
            for (int c = 0; c < nx; ++c) grid << (c < 16 ? 300 + 50 * ((c + r) % 5) : -20) << ' ';
            grid << '\n';
        }
        write_file(dir / "relief.grd", grid.str());
    }

    ScratchDir scratch{"crustdens_results"};
    const fs::path& dir = scratch.path();
};

struct RealRun {
    const char* name;
    bool builtin;  // the built-in model, otherwise the small relief-grid run
    const char* density;
    std::size_t fields;
    std::size_t min_written;  // cells the run writes at least
    bool all_written;         // every cell of the globe is written
};

void PrintTo(const RealRun& c, std::ostream* out) { *out << c.name; }

class RealRuns : public ResultOutputs, public ::testing::WithParamInterface<RealRun> {};

// Each written cell of the text files is in every grid, with its values;
// every other cell is NaN; the map shows the cells in the scale's colours.
TEST_P(RealRuns, EveryOutputHoldsTheCellsOfTheTextFiles) {
    const RealRun& c = GetParam();
    // The outputs go to a folder whose name the shell would split and quote.
    const fs::path out = dir / "results 'a'";
    fs::create_directories(out);
    std::vector<std::string> arguments{"--density", c.density};
    if (c.builtin) {
        arguments.insert(arguments.end(), {"--upper-boundary", "bottom-water"});
    } else {
        write_relief_run();
        arguments.insert(arguments.end(),
                         {"--boundaries", (dir / "bnd.dat").string(), "--densities", (dir / "rho.dat").string(),
                          "--upper-boundary", "grid", "--grid", (dir / "relief.grd").string()});
    }
    const bool crust = std::string(c.density) == "crust";
    arguments.insert(arguments.end(), {"--output", (out / "out.dat").string(), "--netcdf-output",
                                       (out / "grid.nc").string(), "--geotiff-output", (out / "grid.tif").string()});
    if (crust) arguments.insert(arguments.end(), {"--volume-output", (out / "volume.dat").string()});
#ifdef CRUSTDENS_TEST_HAVE_MAP
    arguments.insert(arguments.end(), {"--map-output", (out / "map.png").string()});
#endif
    const Outcome r = crustdens(arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    // Nothing but the run's own messages: no word from the drawing without a
    // display.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("(Using the CRUST1.0 model in [^\n]*\n)?"
                                                   "Volume weighted average density calculated\n")))
        << r.err;

    std::vector<std::string> expected_files{"grid.nc", "grid.tif", "out.dat"};
#ifdef CRUSTDENS_TEST_HAVE_MAP
    expected_files.insert(expected_files.begin() + 2, "map.png");
#endif
    if (crust) expected_files.push_back("volume.dat");
    EXPECT_EQ(listing(out), expected_files);  // and no temporary file

    const auto text = text_cells(out / "out.dat", crust ? out / "volume.dat" : fs::path(),
                                 c.builtin ? fs::path() : dir / "rho.dat");
    ASSERT_GE(text.size(), c.min_written);
    EXPECT_EQ(text.size() == cells, c.all_written);

    std::string history;
    EXPECT_EQ(compare(read_netcdf(out / "grid.nc", c.fields, &history), text), "");
    EXPECT_EQ(compare(read_netcdf_with_gdal(out / "grid.nc", c.fields), text), "");
    EXPECT_EQ(compare(read_geotiff(out / "grid.tif", c.fields), text), "");
    // When and how the grid was made: a UTC time stamp, then a command line
    // that gives the program its arguments again.
    std::string expected_command = CRUSTDENS_BINARY;
    for (const std::string& argument : arguments) {
        expected_command += " " + (argument.find_first_of(" '") == std::string::npos ? argument : quoted(argument));
    }
    EXPECT_TRUE(std::regex_match(history, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z: .*")))
        << history;
    EXPECT_EQ(history.substr(history.find(": ") + 2), expected_command);

#ifdef CRUSTDENS_TEST_HAVE_MAP
    const QImage map(QString::fromStdString((out / "map.png").string()), "PNG");
    const crustdens::map::MapLayout layout;
    ASSERT_EQ(map.size(), layout.image);
    // The lowest and the highest density written take the ends of viridis,
    // a cell not written is grey.
    auto lowest = text.begin(), highest = text.begin();
    for (auto it = text.begin(); it != text.end(); ++it) {
        if (it->second.fields[0] < lowest->second.fields[0]) lowest = it;
        if (it->second.fields[0] > highest->second.fields[0]) highest = it;
    }
    auto colour_of = [&](std::size_t place) {
        const QRect cell = layout.cell_rect(static_cast<int>(place % columns), static_cast<int>(place / columns));
        return map.pixel(cell.center()) & 0xffffffu;
    };
    EXPECT_EQ(colour_of(lowest->first), 0x440154u);
    EXPECT_EQ(colour_of(highest->first), 0xfde725u);
    if (!c.all_written) {
        std::size_t unwritten = 0;
        while (text.count(unwritten) != 0) ++unwritten;
        EXPECT_EQ(colour_of(unwritten), crustdens::map::no_value_colour & 0xffffffu);
    }
    // The colour bar: viridis from its left end to its right,
    const int y = layout.bar.center().y();
    EXPECT_EQ(map.pixel(layout.bar.left(), y) & 0xffffffu, 0x440154u);
    EXPECT_EQ(map.pixel(layout.bar.right(), y) & 0xffffffu, 0xfde725u);
    // and the middle of viridis at its middle.
    bool middle = false;
    for (int step = 120; step <= 135; ++step) {
        middle = middle || (map.pixel(layout.bar.center().x(), y) | 0xff000000u) == crustdens::map::viridis(step / 255.0);
    }
    EXPECT_TRUE(middle);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RealRuns,
    ::testing::Values(RealRun{"builtin_model_crust_density_bottom_water", true, "crust", 29, 64800, true},
                      RealRun{"relief_grid_topo_density", false, "topo", 3, 4, false},
                      RealRun{"relief_grid_crust_density", false, "crust", 29, 4, false}),
    [](const ::testing::TestParamInfo<RealRun>& info) { return std::string(info.param.name); });

// A result grid or map that cannot be written: its message names the file.
// One whose folder cannot take it stops the run before its first cell, and
// no output is written; one that fails at its end leaves the text files and
// the other grid outputs complete.  No temporary file is left, and the
// status says which.
struct FailureCase {
    const char* name;
    // The one output that fails (its path in a folder that does not exist);
    // nullptr: all three fail.
    const char* option;
    const char* first_lon;  // of the first cell: "0.5", or off the lattice
    bool repeated;          // the second line names the first cell again
    int size_limit_kib;     // the command's file size limit, as on a full disk; 0: none
    const char* reason;     // after "Cannot write <what> <path>: "
    int status;             // 1: the run stopped before its cells; 5: it completed
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailingOutput : public ResultOutputs, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingOutput, NamesTheFileAndCompletesTheOthers) {
    const FailureCase& c = GetParam();
    const std::string second_lon = c.repeated ? c.first_lon : "1.5";
    write_file(dir / "bnd.dat", std::string(c.first_lon) + " 0.5 800 800 800 600 400 200 -10000 -20000 -30000 -40000\n" +
                                    second_lon + " 0.5 0 -4000 -4000 -4200 -4500 -5000 -12000 -18000 -25000 -35000\n");
    write_file(dir / "rho.dat", std::string(c.first_lon) + " 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n" + second_lon +
                                    " 0.5 1.02 0.92 1.9 2.1 2.3 2.6 2.8 2.9 3.3\n");
    const std::vector<std::string> common{"--boundaries", (dir / "bnd.dat").string(), "--densities",
                                          (dir / "rho.dat").string(), "--density", "crust", "--upper-boundary",
                                          "bottom-water"};
    // The same run without the grid outputs gives the text files to expect.
    std::vector<std::string> reference = common;
    reference.insert(reference.end(), {"--output", (dir / "reference_out.dat").string(), "--volume-output",
                                       (dir / "reference_volume.dat").string()});
    ASSERT_EQ(crustdens(reference).status, 0);

    const fs::path out = dir / "out";
    fs::create_directories(out);
    struct Output {
        std::string option, what;
        fs::path path;
        std::size_t fields;  // 0: a picture
    };
    std::vector<Output> outputs{{"--netcdf-output", "netCDF result grid", out / "grid.nc", 29},
                                {"--geotiff-output", "GeoTIFF result grid", out / "grid.tif", 29}};
#ifdef CRUSTDENS_TEST_HAVE_MAP
    outputs.push_back({"--map-output", "map picture", out / "map.png", 0});
#endif
    bool chosen_is_built = c.option == nullptr;
    for (Output& output : outputs) {
        if (c.option != nullptr && output.option == c.option) {
            output.path = dir / "missing folder" / output.path.filename();
            chosen_is_built = true;
        }
    }
    if (!chosen_is_built) GTEST_SKIP() << c.option << " is not available in this build";
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), {"--output", (out / "out.dat").string(), "--volume-output",
                                       (out / "volume.dat").string()});
    for (const Output& output : outputs) arguments.insert(arguments.end(), {output.option, output.path.string()});
    const Outcome r = crustdens(arguments, c.size_limit_kib);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 1) {
        const Output& failed = *std::find_if(outputs.begin(), outputs.end(),
                                             [&](const Output& output) { return output.option == c.option; });
        const std::string message = "Cannot write " + failed.what + " " + failed.path.string() + ": " + c.reason;
        EXPECT_NE(r.err.find(message), std::string::npos) << message << '\n' << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing(out), std::vector<std::string>{});  // nothing written, no temporary file
        return;
    }
    std::vector<std::string> expected_files{"out.dat", "volume.dat"};
    for (const Output& output : outputs) {
        SCOPED_TRACE(output.option);
        const bool fails = c.option == nullptr || output.option == c.option;
        const std::string message = "Cannot write " + output.what + " " + output.path.string() + ": " + c.reason;
        EXPECT_EQ(r.err.find(message) != std::string::npos, fails) << message << '\n' << r.err;
        if (fails) continue;
        // The others are complete.
        expected_files.push_back(output.path.filename().string());
        if (output.option == "--netcdf-output") {
            EXPECT_EQ(read_netcdf(output.path, 29, nullptr).size(), 29u);
        } else if (output.option == "--geotiff-output") {
            EXPECT_EQ(read_geotiff(output.path, 29).size(), 29u);
        }
    }
    // The run's results are printed and its text files written all the same.
    EXPECT_NE(r.out.find("Volume weighted density [g.cm-3]: "), std::string::npos) << r.out;
    EXPECT_EQ(read_file(out / "out.dat"), read_file(dir / "reference_out.dat"));
    EXPECT_EQ(read_file(out / "volume.dat"), read_file(dir / "reference_volume.dat"));
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(listing(out), expected_files);  // no temporary file either
    EXPECT_FALSE(fs::exists(dir / "missing folder"));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FailingOutput,
    ::testing::Values(
        FailureCase{"netcdf_in_a_missing_folder", "--netcdf-output", "0.5", false, 0, "No such file or directory", 1},
        FailureCase{"geotiff_in_a_missing_folder", "--geotiff-output", "0.5", false, 0, "No such file or directory",
                    1},
        FailureCase{"map_in_a_missing_folder", "--map-output", "0.5", false, 0, "No such file or directory", 1},
        FailureCase{"cell_off_the_lattice", nullptr, "0.25", false, 0,
                    "cell lon 0.25, lat 0.5 is not a 1x1 degree cell of the global grid", 5},
        FailureCase{"cell_given_twice", nullptr, "0.5", true, 0, "cell lon 0.5, lat 0.5 repeats an earlier cell", 5},
        // Room for the text files, not for any of the grids: each write
        // fails, as on a full disk.
        FailureCase{"files_beyond_the_size_limit", nullptr, "0.5", false, 8, "File too large", 5}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A grid output that names an input, a text output or another grid output
// is refused before anything is written.
struct SameFileCase {
    const char* name;
    std::vector<std::string> arguments;  // DIR is the scratch folder
    const char* message;
};

void PrintTo(const SameFileCase& c, std::ostream* out) { *out << c.name; }

class SameFile : public ResultOutputs, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFile, IsRefusedAndNothingIsWritten) {
    const SameFileCase& c = GetParam();
    write_relief_run();
    const std::string bnd = read_file(dir / "bnd.dat"), rho = read_file(dir / "rho.dat"),
                      grid = read_file(dir / "relief.grd");
    std::vector<std::string> arguments{"--boundaries", (dir / "bnd.dat").string(), "--densities",
                                       (dir / "rho.dat").string(), "--density", "crust", "--upper-boundary", "grid",
                                       "--grid", (dir / "relief.grd").string(), "--output", (dir / "out.dat").string(),
                                       "--volume-output", (dir / "volume.dat").string()};
    for (const std::string& argument : c.arguments) {
        arguments.push_back(std::regex_replace(argument, std::regex("DIR"), dir.string()));
    }
    const Outcome r = crustdens(arguments);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::regex_replace(c.message, std::regex("DIR"), dir.string())), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "bnd.dat"), bnd);
    EXPECT_EQ(read_file(dir / "rho.dat"), rho);
    EXPECT_EQ(read_file(dir / "relief.grd"), grid);
    const std::vector<std::string> inputs_only{"bnd.dat", "relief.grd", "rho.dat", "stderr", "stdout"};
    EXPECT_EQ(listing(dir), inputs_only);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SameFile,
    ::testing::Values(
        SameFileCase{"netcdf_names_the_density_file",
                     {"--netcdf-output", "DIR/rho.dat"},
                     "The netCDF result grid \"DIR/rho.dat\" is the same file as the density file \"DIR/rho.dat\""},
        SameFileCase{"geotiff_names_the_relief_grid",
                     {"--geotiff-output", "DIR/./relief.grd"},
                     "The GeoTIFF result grid \"DIR/./relief.grd\" is the same file as the"},
        SameFileCase{"netcdf_names_the_data_file",
                     {"--netcdf-output", "DIR/out.dat"},
                     "The netCDF result grid \"DIR/out.dat\" is the same file as the output data file"},
        SameFileCase{"geotiff_names_the_netcdf_grid",
                     {"--netcdf-output", "DIR/grid", "--geotiff-output", "DIR/sub/../grid"},
                     "The GeoTIFF result grid \"DIR/sub/../grid\" is the same file as the netCDF result grid "
                     "\"DIR/grid\""}
#ifdef CRUSTDENS_TEST_HAVE_MAP
        ,
        SameFileCase{"map_names_the_volume_file",
                     {"--map-output", "DIR/volume.dat"},
                     "The map picture \"DIR/volume.dat\" is the same file as the volume output data file"},
        SameFileCase{"map_names_the_geotiff_grid",
                     {"--geotiff-output", "DIR/picture", "--map-output", "DIR/picture"},
                     "The map picture \"DIR/picture\" is the same file as the GeoTIFF result grid"}
#endif
        ),
    [](const ::testing::TestParamInfo<SameFileCase>& info) { return std::string(info.param.name); });

TEST_F(ResultOutputs, MapOptionIsAvailableOnlyWithTheMap) {
    write_relief_run();
    const Outcome r =
        crustdens({"--boundaries", (dir / "bnd.dat").string(), "--densities", (dir / "rho.dat").string(), "--density",
                   "topo", "--upper-boundary", "bottom-water", "--output", (dir / "out.dat").string(),
                   "--map-output", (dir / "map.png").string()});
#ifdef CRUSTDENS_TEST_HAVE_MAP
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "map.png"));
#else
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--map-output is not available"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.dat"));
#endif
}

}  // namespace
