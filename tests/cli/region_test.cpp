// The command's region, totals and density unit, end to end: real runs of
// crustdens over the built-in model and small model files, their text
// files and result grids read back (libnetcdf, GDAL) and compared with a
// run of the whole model.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/wait.h>

#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;
using crustdens::test_support::read_file;
using crustdens::test_support::ScratchDir;
using crustdens::test_support::write_file;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The number after "LABEL: " in the summary; NaN when there is no such line.
double summary_number(const std::string& out, const std::string& label) {
    for (const std::string& line : lines_of(out)) {
        if (line.rfind(label + ": ", 0) == 0) return std::stod(line.substr(label.size() + 2));
    }
    ADD_FAILURE() << "no line \"" << label << "\" in\n" << out;
    return std::numeric_limits<double>::quiet_NaN();
}

// The numbers of a text line.
std::vector<double> numbers_of(const std::string& line) {
    std::vector<double> numbers;
    std::istringstream in(line);
    for (double value = 0; in >> value;) numbers.push_back(value);
    return numbers;
}

// A netCDF variable or attribute through libnetcdf.
class NetcdfFile {
public:
    explicit NetcdfFile(const fs::path& path) { EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id_), NC_NOERR) << path; }
    ~NetcdfFile() {
        if (id_ >= 0) nc_close(id_);
    }
    std::size_t dimension(const char* name) const {
        int dim = -1;
        std::size_t length = 0;
        EXPECT_EQ(nc_inq_dimid(id_, name, &dim), NC_NOERR) << name;
        nc_inq_dimlen(id_, dim, &length);
        return length;
    }
    template <typename T>
    std::vector<T> values(const char* name, std::size_t count) const {
        std::vector<T> out(count);
        const int var = variable(name);
        if constexpr (std::is_same_v<T, float>) {
            EXPECT_EQ(nc_get_var_float(id_, var, out.data()), NC_NOERR) << name;
        } else {
            EXPECT_EQ(nc_get_var_double(id_, var, out.data()), NC_NOERR) << name;
        }
        return out;
    }
    std::string text(const char* var_name, const char* name) const {
        const int var = var_name == nullptr ? NC_GLOBAL : variable(var_name);
        std::size_t length = 0;
        if (nc_inq_attlen(id_, var, name, &length) != NC_NOERR) return "<missing>";
        std::string text(length, '\0');
        nc_get_att_text(id_, var, name, text.data());
        return text;
    }
    std::vector<double> numbers(const char* var_name, const char* name) const {
        const int var = var_name == nullptr ? NC_GLOBAL : variable(var_name);
        std::size_t length = 0;
        if (nc_inq_attlen(id_, var, name, &length) != NC_NOERR) return {};
        std::vector<double> out(length);
        nc_get_att_double(id_, var, name, out.data());
        return out;
    }

private:
    int variable(const char* name) const {
        int var = -1;
        EXPECT_EQ(nc_inq_varid(id_, name, &var), NC_NOERR) << name;
        return var;
    }
    int id_ = -1;
};

// The first band with the description `name` of a GeoTIFF, and its unit.
struct Band {
    std::vector<float> values;
    std::string unit;
};

Band geotiff_band(const fs::path& path, const std::string& name) {
    GDALAllRegister();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    Band band;
    if (!dataset) {
        ADD_FAILURE() << "GDAL cannot open " << path;
        return band;
    }
    for (int k = 1; k <= dataset->GetRasterCount(); ++k) {
        GDALRasterBand* raster = dataset->GetRasterBand(k);
        if (name != raster->GetDescription()) continue;
        const int nx = raster->GetXSize(), ny = raster->GetYSize();
        band.values.resize(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
        EXPECT_EQ(raster->RasterIO(GF_Read, 0, 0, nx, ny, band.values.data(), nx, ny, GDT_Float32, 0, 0, nullptr),
                  CE_None);
        band.unit = raster->GetUnitType();
        return band;
    }
    ADD_FAILURE() << "no band " << name << " in " << path;
    return band;
}

// The same values, NaN where the other has NaN.
bool same_values(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) ? !std::isnan(b[i]) : a[i] != b[i]) return false;
    }
    return true;
}

// The finite values' smallest and largest.
std::pair<float, float> finite_range(const std::vector<float>& values) {
    float low = std::numeric_limits<float>::infinity(), high = -low;
    for (const float v : values) {
        if (!std::isfinite(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    return {low, high};
}

class RegionRuns : public ::testing::Test {
protected:
    Outcome crustdens(const std::vector<std::string>& arguments) {
        std::string command = "cd ";
        command += quoted(dir.string());
        command += " && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM CRUSTDENS_DATA=";
        command += quoted(CRUSTDENS_DATA);
        command += ' ';
        command += quoted(CRUSTDENS_BINARY);
        for (const std::string& argument : arguments) {
            command += ' ';
            command += quoted(argument);
        }
        command += " >";
        command += quoted((out_dir / "stdout").string());
        command += " 2>";
        command += quoted((out_dir / "stderr").string());
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out_dir / "stdout"), read_file(out_dir / "stderr")};
    }

    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Three model cells, the first on land (bottom of water above sea level).
    void write_small_model() {
        write_file(dir / "bnd.dat",
                   "10.5 45.5 800 800 800 700 500 200 -10000 -20000 -30000 -40000\n"
                   "11.5 45.5 0 -100 -100 -300 -500 -800 -10000 -20000 -30000 -40000\n"
                   "12.5 46.5 0 -4000 -4000 -4200 -4500 -5000 -12000 -18000 -25000 -35000\n");
        write_file(dir / "rho.dat",
                   "10.5 45.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n"
                   "11.5 45.5 1.02 0.92 2.1 2.2 2.4 2.6 2.8 2.9 3.3\n"
                   "12.5 46.5 1.02 0.92 1.9 2.2 2.4 2.75 2.8 2.9 3.3\n");
    }

    ScratchDir scratch{"crustdens_region"};
    ScratchDir outs{"crustdens_region_streams"};
    const fs::path& dir = scratch.path();
    const fs::path& out_dir = outs.path();
};

// Whether the line's cell lies in 170/190/-60/-30 (longitudes of the
// built-in model from -180 to 180).
bool in_region(const std::string& line) {
    const std::vector<double> n = numbers_of(line);
    const double lon = n[0] < 170.0 ? n[0] + 360.0 : n[0];
    return lon >= 170.0 && lon < 190.0 && n[1] >= -60.0 && n[1] < -30.0;
}

// A region across 180 degrees: its data and volume lines are the global
// run's lines of its cells, byte for byte; its grid is the region's part of
// the lattice, in the region's longitudes, with the global grid's values.
TEST_F(RegionRuns, HoldsTheWholeModelsLinesOfItsCells) {
    const std::vector<std::string> run{"--density", "crust", "--upper-boundary", "bottom-water"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = run;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Outcome global = crustdens(with({"--output", "g.dat", "--volume-output", "gv.dat", "--netcdf-output", "g.nc"}));
    ASSERT_EQ(global.status, 0) << global.err;
    const Outcome region = crustdens(with({"--region", "170/190/-60/-30", "--output", "r.dat", "--volume-output",
                                           "rv.dat", "--netcdf-output", "r.nc"}));
    ASSERT_EQ(region.status, 0) << region.err;

    for (const auto& [whole, part] : {std::pair{"g.dat", "r.dat"}, std::pair{"gv.dat", "rv.dat"}}) {
        const std::vector<std::string> all = lines_of(read_file(dir / whole));
        std::vector<std::string> expected{all.front()};  // the header
        std::copy_if(all.begin() + 1, all.end(), std::back_inserter(expected), in_region);
        EXPECT_EQ(expected.size(), 1u + 20 * 30) << whole;
        EXPECT_EQ(lines_of(read_file(dir / part)), expected) << part;
    }
    EXPECT_NE(region.out.find("Line pairs read: 64800, cells written: 600, pairs passed over: 0\n"),
              std::string::npos)
        << region.out;

    NetcdfFile part(dir / "r.nc");
    ASSERT_EQ(part.dimension("lon"), 20u);
    ASSERT_EQ(part.dimension("lat"), 30u);
    const std::vector<double> lons = part.values<double>("lon", 20);
    const std::vector<double> lats = part.values<double>("lat", 30);
    for (int c = 0; c < 20; ++c) EXPECT_EQ(lons[static_cast<std::size_t>(c)], 170.5 + c);
    for (int r = 0; r < 30; ++r) EXPECT_EQ(lats[static_cast<std::size_t>(r)], -59.5 + r);
    EXPECT_EQ(part.numbers("lon", "actual_range"), (std::vector<double>{170.0, 190.0}));
    EXPECT_EQ(part.numbers("lat", "actual_range"), (std::vector<double>{-60.0, -30.0}));
    const std::vector<float> regional = part.values<float>("density", 600);
    NetcdfFile whole(dir / "g.nc");
    const std::vector<float> global_density = whole.values<float>("density", 360 * 180);
    for (int r = 0; r < 30; ++r) {
        for (int c = 0; c < 20; ++c) {
            const int global_column = (350 + c) % 360;  // 170.5 is column 350 of -179.5 .. 179.5
            const float expected = global_density[static_cast<std::size_t>((30 + r) * 360 + global_column)];
            EXPECT_EQ(regional[static_cast<std::size_t>(r * 20 + c)], expected) << "row " << r << ", column " << c;
        }
    }
}

// The totals of a crust run are the sums of the volume file's columns of the
// counted layers and of the layers' masses; the netCDF result carries them.
TEST_F(RegionRuns, CrustTotalsAreTheSumsOfTheCountedLayers) {
    write_small_model();
    const Outcome run = crustdens({"--boundaries", "bnd.dat", "--densities", "rho.dat", "--density", "crust",
                                   "--upper-boundary", "bottom-water", "--exclude", "under_moho", "--netcdf-output",
                                   "out.nc", "--decimal-separator", "."});
    ASSERT_EQ(run.status, 0) << run.err;
    // The existing summary lines come first, the totals after them.
    const std::vector<std::string> out = lines_of(run.out);
    ASSERT_EQ(out.size(), 4u) << run.out;
    EXPECT_EQ(out[0].rfind("Volume weighted density [g.cm-3]: ", 0), 0u);
    EXPECT_EQ(out[1], "Line pairs read: 3, cells written: 3, pairs passed over: 0");
    const double volume = summary_number(run.out, "Total volume of the selected layers [km3]");
    const double mass = summary_number(run.out, "Total mass of the selected layers [kg]");

    // Volume file columns: lon, lat, then the nine volumes (water first).
    const std::vector<std::string> volume_lines = lines_of(read_file(dir / "crust1_volume_area.dat"));
    const std::vector<std::string> density_lines = lines_of(read_file(dir / "rho.dat"));
    ASSERT_EQ(volume_lines.size(), 4u);
    double volume_m3 = 0, mass_kg = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::vector<double> v = numbers_of(volume_lines[i + 1]);
        const std::vector<double> rho = numbers_of(density_lines[i]);
        // The default layers (up_sed .. low_crust, 2 .. 7) less under_moho.
        for (std::size_t k = 2; k <= 7; ++k) {
            volume_m3 += v[2 + k];
            mass_kg += v[2 + k] * (rho[2 + k] * 1000.0);
        }
    }
    ASSERT_GT(volume_m3, 0);
    EXPECT_NEAR(volume, volume_m3 / 1e9, 1e-12 * volume);
    EXPECT_NEAR(mass, mass_kg, 1e-12 * mass);

    NetcdfFile file(dir / "out.nc");
    const std::vector<double> total_volume = file.numbers(nullptr, "total_volume_km3");
    const std::vector<double> total_mass = file.numbers(nullptr, "total_mass_kg");
    ASSERT_EQ(total_volume.size(), 1u);
    ASSERT_EQ(total_mass.size(), 1u);
    EXPECT_NEAR(total_volume[0], volume, 1e-14 * volume);
    EXPECT_NEAR(total_mass[0], mass, 1e-14 * mass);
}

// The topo density counts the masses above sea level: the totals agree with
// the cells' masses of the result grid and with the weighted density.
TEST_F(RegionRuns, TopoTotalsAreTheMassesAboveSeaLevel) {
    write_small_model();
    const Outcome run = crustdens({"--boundaries", "bnd.dat", "--densities", "rho.dat", "--density", "topo",
                                   "--upper-boundary", "bottom-water", "--netcdf-output", "out.nc",
                                   "--decimal-separator", "."});
    ASSERT_EQ(run.status, 0) << run.err;
    const double volume = summary_number(run.out, "Total volume of the masses above sea level [km3]");
    const double mass = summary_number(run.out, "Total mass of the masses above sea level [kg]");
    const double density = summary_number(run.out, "Volume weighted density [g.cm-3]");
    ASSERT_GT(volume, 0);
    // Only the cell on land counts: 800 m of a cell of about 1 degree.
    EXPECT_GT(volume, 0.8 * 7000.0);
    EXPECT_LT(volume, 0.8 * 9000.0);
    EXPECT_NEAR(mass / (volume * 1e9), density * 1000.0, 1e-9 * density * 1000.0);
    NetcdfFile file(dir / "out.nc");
    double grid_mass = 0;
    for (const float m : file.values<float>("mass", 360 * 180)) {
        if (std::isfinite(m)) grid_mass += m;
    }
    EXPECT_NEAR(grid_mass, mass, 1e-6 * mass);
    EXPECT_NEAR(file.numbers(nullptr, "total_mass_kg").at(0), mass, 1e-14 * mass);
}

// kg m-3 is g cm-3 times 1000 in the density variables alone: the text
// files, the masses and everything else stay as they are.
TEST_F(RegionRuns, DensityUnitChangesOnlyTheGridsDensities) {
    write_small_model();
    const std::vector<std::string> run{"--boundaries", "bnd.dat", "--densities", "rho.dat", "--density", "crust",
                                       "--upper-boundary", "bottom-water", "--decimal-separator", "."};
    for (const char* unit : {"g/cm3", "kg/m3"}) {
        std::vector<std::string> arguments = run;
        const std::string name = unit[0] == 'g' ? "g" : "kg";
        const std::vector<std::string> more{"--output",         name + ".dat",  "--volume-output",
                                            name + "v.dat",     "--netcdf-output", name + ".nc",
                                            "--geotiff-output", name + ".tif",  "--density-unit",
                                            unit};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const Outcome outcome = crustdens(arguments);
        ASSERT_EQ(outcome.status, 0) << unit << ": " << outcome.err;
    }
    EXPECT_EQ(read_file(dir / "g.dat"), read_file(dir / "kg.dat"));
    EXPECT_EQ(read_file(dir / "gv.dat"), read_file(dir / "kgv.dat"));

    NetcdfFile g(dir / "g.nc"), kg(dir / "kg.nc");
    EXPECT_EQ(g.text("density", "units"), "g cm-3");
    EXPECT_EQ(kg.text("density", "units"), "kg m-3");
    EXPECT_EQ(g.text(nullptr, "volume_weighted_density_units"), "g cm-3");
    EXPECT_EQ(kg.text(nullptr, "volume_weighted_density_units"), "kg m-3");
    EXPECT_EQ(kg.numbers(nullptr, "volume_weighted_density").at(0),
              g.numbers(nullptr, "volume_weighted_density").at(0) * 1000.0);
    const std::vector<float> g_density = g.values<float>("density", 360 * 180);
    const std::vector<float> kg_density = kg.values<float>("density", 360 * 180);
    int written = 0;
    for (std::size_t i = 0; i < g_density.size(); ++i) {
        if (std::isnan(g_density[i])) {
            EXPECT_TRUE(std::isnan(kg_density[i])) << i;
            continue;
        }
        ++written;
        // One rounding to float of density * 1000 against the float in
        // g cm-3 times 1000: within a float's step either way.
        const double scaled = static_cast<double>(g_density[i]) * 1000.0;
        EXPECT_NEAR(kg_density[i], scaled, 2.0 * scaled * std::numeric_limits<float>::epsilon()) << i;
        EXPECT_GT(kg_density[i], 1000.0f);
    }
    EXPECT_EQ(written, 3);
    for (const auto* file : {&g, &kg}) {
        const std::vector<float> values = file->values<float>("density", 360 * 180);
        const auto [low, high] = finite_range(values);
        const std::vector<double> range = file->numbers("density", "actual_range");
        ASSERT_EQ(range.size(), 2u);
        EXPECT_EQ(static_cast<float>(range[0]), low);
        EXPECT_EQ(static_cast<float>(range[1]), high);
    }
    EXPECT_TRUE(same_values(g.values<float>("mass_up_crust", 360 * 180), kg.values<float>("mass_up_crust", 360 * 180)));
    EXPECT_TRUE(same_values(g.values<float>("vol_up_crust", 360 * 180), kg.values<float>("vol_up_crust", 360 * 180)));

    const Band g_band = geotiff_band(dir / "g.tif", "density");
    const Band kg_band = geotiff_band(dir / "kg.tif", "density");
    EXPECT_EQ(g_band.unit, "g cm-3");
    EXPECT_EQ(kg_band.unit, "kg m-3");
    // The GeoTIFF holds the netCDF file's floats, north up.
    std::vector<float> kg_sorted, band_sorted;
    for (const float v : kg_density) {
        if (std::isfinite(v)) kg_sorted.push_back(v);
    }
    for (const float v : kg_band.values) {
        if (std::isfinite(v)) band_sorted.push_back(v);
    }
    std::sort(kg_sorted.begin(), kg_sorted.end());
    std::sort(band_sorted.begin(), band_sorted.end());
    EXPECT_EQ(band_sorted, kg_sorted);
    EXPECT_TRUE(
        same_values(geotiff_band(dir / "g.tif", "mass_up_crust").values, geotiff_band(dir / "kg.tif", "mass_up_crust").values));
}

// A relief grid that covers only the region serves a region run of the
// whole built-in model: every cell of the region is covered.
TEST_F(RegionRuns, ReliefGridNeedOnlyCoverTheRegion) {
    std::ostringstream grid;
    const int nx = 25, ny = 13;  // 178 .. 184, 9 .. 12, a quarter degree
    grid << "DSAA\n" << nx << ' ' << ny << "\n178 184\n9 12\n-20 1500\n";
    for (int r = 0; r < ny; ++r) {
        for (int c = 0; c < nx; ++c) grid << (c < 12 ? 300 + 50 * ((c + r) % 5) : -20) << ' ';
        grid << '\n';
    }
    write_file(dir / "relief.grd", grid.str());
    const Outcome run = crustdens({"--density", "topo", "--upper-boundary", "grid", "--grid", "relief.grd",
                                   "--region", "178/184/9/12", "--output", "r.dat", "--threads", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("cells not covered by the grid: 0\n"), std::string::npos) << run.out;
    // The totals are summed in the order the cells are written, whatever
    // the number of threads that evaluate them.
    const Outcome threaded = crustdens({"--density", "topo", "--upper-boundary", "grid", "--grid", "relief.grd",
                                        "--region", "178/184/9/12", "--output", "t.dat", "--threads", "4"});
    ASSERT_EQ(threaded.status, 0) << threaded.err;
    EXPECT_EQ(threaded.out, run.out);
    EXPECT_GT(summary_number(run.out, "Total mass of the masses above sea level [kg]"), 0);
    // Topo density: only the cells with land above sea level are written,
    // and all of them lie in the region, in the model's longitudes.
    const std::vector<std::string> data = lines_of(read_file(dir / "r.dat"));
    ASSERT_GT(data.size(), 1u);
    for (std::size_t i = 1; i < data.size(); ++i) {
        const std::vector<double> n = numbers_of(data[i]);
        const double lon = n[0] < 0 ? n[0] + 360.0 : n[0];
        EXPECT_TRUE(lon > 178.0 && lon < 184.0 && n[1] > 9.0 && n[1] < 12.0) << data[i];
    }
}

// Regions that are none, or hold no cell, are refused before anything is
// written.
TEST_F(RegionRuns, RefusedRegionsWriteNothing) {
    struct Case {
        const char* region;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"170/190/-60", 2, "\"170/190/-60\" is not W/E/S/N"},
        {"170;190;-60;-30", 2, "is not W/E/S/N"},
        {"170,5/190/-60/-30", 2, "is not W/E/S/N"},
        {"190/170/-60/-30", 2, "190/170/-60/-30: the west edge must be less than the east edge"},
        {"170/190/-30/-60", 2, "the south edge must be less than the north edge"},
        {"-190/170/-60/-30", 2, "longitudes must lie within -180 .. 360"},
        {"170/190/-95/-30", 2, "latitudes must lie within -90 .. 90"},
        {"-100/300/-60/-30", 2, "a region spans at most 360 degrees of longitude"},
        {"10.6/11.4/0/10", 1,
         "The region 10.6/11.4/0/10 holds no cell of the model (no cell centre with W <= lon < E and S <= lat < N); "
         "no output was written"},
    };
    for (const Case& c : cases) {
        const Outcome run = crustdens({"--density", "crust", "--upper-boundary", "bottom-water", "--region", c.region,
                                       "--netcdf-output", "r.nc"});
        EXPECT_EQ(run.status, c.status) << c.region << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.region << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.region;
        EXPECT_TRUE(listing().empty()) << c.region << ": " << listing().front();
    }
}

}  // namespace
