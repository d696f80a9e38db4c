// The load's seam: one open file handed to the drivers of the registry, and
// read failures reported through the load's result.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "grid/grid_file.hpp"
#include "grid/grid_import.hpp"
#include "grid/grid_registry.hpp"
#include "grid_files.hpp"

namespace crustdens {
namespace {

using test_support::RecordingSink;

// A file whose bytes from `fail_from` on cannot be had: a read that reaches
// them fails with EIO (a damaged medium), or, with `shrunk`, ends before
// them (the file lost them after its size was taken).
class DamagedFile final : public GridFile {
public:
    DamagedFile(std::string name, std::vector<char> bytes, std::size_t fail_from, bool shrunk)
        : GridFile(std::move(name)), bytes_(std::move(bytes)), fail_from_(fail_from), shrunk_(shrunk) {}

    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t read_at(void* buffer, std::size_t bytes, std::int64_t position, int* error) const override {
        const auto start = static_cast<std::size_t>(position);
        std::size_t end = std::min(bytes_.size(), start + bytes);
        if (end > fail_from_) {
            if (!shrunk_) {
                if (error) *error = EIO;
                return -1;
            }
            end = std::max(start, fail_from_);
        }
        if (end <= start) return 0;
        std::memcpy(buffer, bytes_.data() + start, end - start);
        return static_cast<std::int64_t>(end - start);
    }

private:
    std::vector<char> bytes_;
    std::size_t fail_from_;
    bool shrunk_;
};

// A text grid of nx x ny values "1000", larger than the 4 MB a text grid is
// read in at a time when nx*ny is large enough.
std::vector<char> esri_grid(int nx, int ny) {
    std::string text = "ncols " + std::to_string(nx) + "\nnrows " + std::to_string(ny) +
                       "\nxllcorner 0\nyllcorner 0\ncellsize 0.01\nnodata_value -9999\n";
    for (int k = 0; k < nx * ny; ++k) text += "1000 ";
    return {text.begin(), text.end()};
}

std::vector<char> surfer_text_grid(int nx, int ny) {
    std::string text = "DSAA\n" + std::to_string(nx) + " " + std::to_string(ny) + "\n0 1\n0 1\n1000 1000\n";
    for (int k = 0; k < nx * ny; ++k) text += "1000 ";
    return {text.begin(), text.end()};
}

constexpr const char* name = "/nowhere/damaged.grd";
const std::string unusable = std::string("Grid file ") + name + " cannot be used: ";
const std::string io_error = unusable + "reading the file failed: " + std::strerror(EIO);
const std::string short_data = unusable + "the file holds fewer than nx*ny node values";

struct FailureCase {
    const char* case_name;
    std::vector<char> data;
    std::size_t fail_from;
    bool shrunk;
    bool calculation_load;  // no statistics, rows on two threads
    std::vector<std::string> notices;
};

std::vector<FailureCase> failure_cases() {
    test_support::GeosoftHeader rows;  // 3 x 2: vectors of 6 bytes from 512 on
    const auto geosoft = test_support::geosoft(rows, {1, 2, 3, 4, 5, 6}).data;
    // The failing reads lie beyond the first sector, which holds what
    // recognises the format, and beyond the first 64 KB, where the Surfer 7
    // driver looks for its GRID section.
    const auto surfer6 = test_support::surfer6(3, 100, 0, 2, 0, 1, 0, 5, std::vector<float>(300, 1.0f)).data;
    test_support::Surfer7Header h7;
    h7.ny = 4000;
    const auto surfer7 = test_support::surfer7(h7, std::vector<double>(3 * 4000, 1.0)).data;  // data from byte 100 on
    const auto big_esri = esri_grid(1000, 1000);                      // 5 MB
    const auto big_surfer_text = surfer_text_grid(1000, 1000);
    const auto small_esri = esri_grid(100, 20);  // 10 KB, read at once
    const std::string reading_named = std::string("Error by reading grid ") + name;
    return {
        // A Geosoft vector that cannot be read refuses the file, as every
        // other format's failed row read does.
        {"GeosoftVectorUnreadable", geosoft, 512 + 6, false, false, {reading_named, io_error}},
        {"GeosoftFileShrunk", geosoft, 512 + 6, true, false, {reading_named, short_data}},
        // The same in the calculation's load, which converts the vectors on
        // several threads.
        {"GeosoftVectorUnreadableInTheCalculationsLoad", geosoft, 512 + 6, false, true, {reading_named, io_error}},
        {"GeosoftFileShrunkInTheCalculationsLoad", geosoft, 512 + 6, true, true, {reading_named, short_data}},
        // A text grid's read error is reported as one, in its values and in
        // the header read after the first bytes recognised it.
        {"EsriValuesUnreadable", big_esri, big_esri.size() - 1000, false, false, {io_error}},
        {"SurferTextValuesUnreadable", big_surfer_text, big_surfer_text.size() - 1000, false, false, {io_error}},
        {"EsriUnreadableAfterItsFirstBytes", small_esri, 8000, false, false, {io_error}},
        {"EsriFileShrunk", big_esri, big_esri.size() - 1000, true, false, {short_data}},
        // The binary formats' row reads, as they always were.
        {"Surfer6RowUnreadable", surfer6, 56 + 12 * 60, false, false, {"Error by reading grid", short_data}},
        {"Surfer7RowUnreadableInTheCalculationsLoad", surfer7, 100 + 24 * 3000, false, true,
         {"Error by reading grid", short_data}},
    };
}

class ReadFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReadFailure, RefusesTheGridWithTheReason) {
    const FailureCase& c = GetParam();
    auto file = std::make_shared<DamagedFile>(name, c.data, c.fail_from, c.shrunk);
    LoadOptions options;
    if (c.calculation_load) {
        options.node_statistics = false;
        options.load_threads = 2;
    }
    TGridImport grid;
    const GridLoad load = grid.load(file, options);
    EXPECT_EQ(load.outcome, GridLoad::Outcome::refused);
    EXPECT_EQ(load.notices, c.notices);
    EXPECT_EQ(load.reason, c.notices.back());
    EXPECT_EQ(grid.format_kind, GridFormat::none);
    EXPECT_FALSE(grid.in_memory);
    EXPECT_EQ(grid.values, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFailure, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.case_name; });

// Every driver reads the file the load opened: a file held in memory under
// a name that does not exist loads in each format.
TEST(GridLoadSeam, DriversReadTheOpenFileNotItsName) {
    test_support::GeosoftHeader columns;
    columns.kx = -1;
    const struct {
        GridFormat format;
        std::vector<char> data;
    } cases[] = {
        {GridFormat::surfer7, test_support::surfer7({}, {1, 2, 3, 4, 5, 6}).data},
        {GridFormat::surfer6, test_support::surfer6(3, 2, 0, 2, 0, 1, 0, 5, {0, 1, 2, 3, 4, 5}).data},
        {GridFormat::geosoft, test_support::geosoft(columns, {1, 2, 3, 4, 5, 6}).data},
        {GridFormat::surfer_text, surfer_text_grid(3, 2)},
        {GridFormat::esri_text, esri_grid(3, 2)},
    };
    for (const auto& c : cases) {
        const std::string missing = test_support::temp_path("missing.grd");
        auto file = grid_file_in_memory(missing, {c.data.begin(), c.data.end()});
        TGridImport grid;
        const GridLoad load = grid.load(file);
        ASSERT_TRUE(load.ok()) << format_name(c.format) << ": " << load.reason;
        EXPECT_EQ(load.format, c.format);
        EXPECT_EQ(grid.format_kind, c.format);
        EXPECT_EQ(grid.file_name, missing);
        EXPECT_TRUE(load.notices.empty());
        EXPECT_TRUE(grid.in_memory);
    }
}

// The progress hook of a load: each format reports rising fractions up to
// the whole load, in the statistics load and in the calculation's load on
// two threads, and a hook that says stop leaves a cancelled load that holds
// nothing.
TEST(GridLoadProgress, EveryFormatReportsAndCanBeCancelled) {
    const int nx = 40;
    const int ny = 300;
    const std::vector<float> floats(nx * ny, 7.0f);
    test_support::Surfer7Header h7;
    h7.nx = nx;
    h7.ny = ny;
    test_support::GeosoftHeader rows;
    rows.ne = nx;
    rows.nv = ny;
    test_support::GeosoftHeader columns = rows;
    columns.kx = -1;
    const struct {
        GridFormat format;
        std::vector<char> data;
    } cases[] = {
        {GridFormat::surfer7, test_support::surfer7(h7, std::vector<double>(nx * ny, 7.0)).data},
        {GridFormat::surfer6, test_support::surfer6(nx, ny, 0, 2, 0, 1, 0, 5, floats).data},
        {GridFormat::geosoft, test_support::geosoft(rows, std::vector<std::int16_t>(nx * ny, 7)).data},
        {GridFormat::geosoft, test_support::geosoft(columns, std::vector<std::int16_t>(nx * ny, 7)).data},
        {GridFormat::surfer_text, surfer_text_grid(nx, ny)},
        {GridFormat::esri_text, esri_grid(nx, ny)},
    };
    for (const auto& c : cases) {
        for (const bool calculation : {false, true}) {
            const std::string label = std::string(format_name(c.format)) + (calculation ? ", calculation" : "");
            auto file = grid_file_in_memory(name, {c.data.begin(), c.data.end()});
            LoadOptions options;
            if (calculation) {
                options.node_statistics = false;
                options.load_threads = 2;
            }
            std::vector<double> fractions;
            options.progress = [&](double f) {
                fractions.push_back(f);
                return true;
            };
            TGridImport grid;
            ASSERT_TRUE(grid.load(file, options).ok()) << label;
            ASSERT_FALSE(fractions.empty()) << label;
            EXPECT_LE(fractions.size(), 1001u) << label;
            for (std::size_t k = 1; k < fractions.size(); ++k) EXPECT_LE(fractions[k - 1], fractions[k]) << label;
            EXPECT_EQ(fractions.back(), 1.0) << label;

            int calls = 0;
            options.progress = [&](double) {
                ++calls;
                return false;
            };
            TGridImport cancelled;
            const GridLoad load = cancelled.load(file, options);
            EXPECT_EQ(load.outcome, GridLoad::Outcome::cancelled) << label;
            EXPECT_EQ(calls, 1) << label;
            EXPECT_TRUE(load.notices.empty()) << label;
            EXPECT_FALSE(load.ok());
            EXPECT_FALSE(cancelled.in_memory) << label;
            EXPECT_EQ(cancelled.values, nullptr) << label;
            EXPECT_EQ(cancelled.format_kind, GridFormat::none) << label;
            RecordingSink sink;
            EXPECT_FALSE(load.show(sink));
            EXPECT_TRUE(sink.messages.empty());
        }
    }
}

// The command line's help and the window's file chooser list the formats
// from the registry.
TEST(GridRegistry, NamesTheFormatsForTheHelpAndTheFileChooser) {
    EXPECT_EQ(grid_format_list(),
              "Surfer 7, Surfer 6, ESRI EHdr, Geosoft 2-byte binary, Surfer ASCII, ESRI ASCII, netCDF, GeoTIFF or "
              "GDAL VRT");
    const std::vector<GridFileType> expected{{"Geosoft or Surfer Grid", "*.grd"},
                                             {"ESRI EHdr Grid", "*.bil *.flt"},
                                             {"ESRI ASCII Grid", "*.asc"},
                                             {"netCDF Grid", "*.nc *.grd *.cdf *.nc4"},
                                             {"GeoTIFF Grid", "*.tif *.tiff"},
                                             {"GDAL Virtual Raster", "*.vrt"}};
    EXPECT_EQ(grid_file_types(), expected);
    EXPECT_EQ(format_name(GridFormat::geosoft), "Geosoft binary grid (2-byte elements)");
    EXPECT_EQ(format_name(GridFormat::none), "none");
    for (const GridDriver* driver : grid_drivers()) EXPECT_EQ(find_grid_driver(driver->format()), driver);
    EXPECT_EQ(find_grid_driver(GridFormat::none), nullptr);
}

}  // namespace
}  // namespace crustdens
