/*
 * Checks that a calculation gives the same result whichever source its cells come from: text
 * files, the built-in model or records in memory. Most comparisons take the text route as the
 * reference: the text is parsed or run first, and the other source must then match it in bits,
 * bytes, counts or messages. In a run, run_calculation draws pairs of boundary and density records
 * from a source and hands the resulting cells to sinks, which are either the text outputs or a
 * recorder held in memory. The model tests need the real model files in the source tree's data
 * folder, while outputs and made-up inputs go to scratch folders. The last test covers the making
 * of sources by name.
 */
#include <gtest/gtest.h>

#include <bit>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/array_source.hpp"
#include "app/cell_sink.hpp"
#include "app/crust1_model.hpp"
#include "app/crust1_source.hpp"
#include "app/model_source.hpp"
#include "app/run.hpp"
#include "app/text_file_source.hpp"
#include "app/text_outputs.hpp"
#include "recording_sink.hpp"
#include "scratch_files.hpp"

namespace crustdens {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::RecordingSink;
using test_support::ScratchDir;
using test_support::write_file;

// Three steps up lead from tests/app/model_source_test.cpp to the root of the source tree, so
// moving this file to another depth breaks the path. Where the compiler is given a relative path,
// __FILE__ is relative too, and the folder then depends on where the tests are run.
const fs::path model_folder = fs::path(__FILE__).parent_path().parent_path().parent_path() / "data";
// Must stay below model_folder: namespace-scope objects that are initialised at run time in one
// file are set up in the order of their definitions.
const std::string model_bnds = (model_folder / crust1::boundary_file_name).string();
const std::string model_rho = (model_folder / crust1::density_file_name).string();

// Two land cells and one ocean cell, in metres.
const char* const boundary_text =
    "0.5 0.5 800 800 800 600 400 200 -10000 -20000 -30000 -40000\n"
    "1.5 0.5 0 -4000 -4000 -4200 -4500 -5000 -12000 -18000 -25000 -35000\n"
    "2.5 0.5 300 300 300 250 200 150 -12000 -22000 -32000 -42000\n";
// Row k belongs to row k of boundary_text and repeats its coordinates. Nine densities go with ten
// heights there, since the heights are the top of the first layer and the nine layer bottoms.
const char* const density_text =
    "0.5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n"
    "1.5 0.5 1.02 0.92 1.9 2.1 2.3 2.6 2.8 2.9 3.3\n"
    "2.5 0.5 1.02 0.92 2.1 2.3 2.5 2.75 2.8 2.9 3.3\n";

// The records a text source gives for the lines of `boundaries` and
// `densities`.
void parse_texts(const std::string& boundaries, const std::string& densities, std::vector<TCellBoundaries>& b,
                 std::vector<TCellDensities>& d) {
    // The results go out through parameters because ASSERT macros need a function that returns
    // void. A failed ASSERT leaves only this helper, not the calling test, so a caller that
    // indexes the vectors has to check their size first. Records are appended; what the vectors
    // already hold stays.
    TextFileSource source(InputLines{boundaries, densities}, "b", "d", '.');
    ASSERT_FALSE(source.open());
    while (!source.at_end()) {
        TCellBoundaries boundary;
        TCellDensities density;
        ASSERT_TRUE(source.next(boundary, density).parsed);
        // Both vectors grow together, and only after the pair has parsed, so index k is the same
        // cell in both.
        b.push_back(boundary);
        d.push_back(density);
    }
}

// Comparing bit patterns is stricter than comparing doubles: 0.0 and -0.0 are equal as numbers but
// differ here, and a NaN matches another of the same bits although NaN == NaN is false.
std::vector<std::uint64_t> bits(const TCellBoundaries& b) {
    std::vector<std::uint64_t> out{std::bit_cast<std::uint64_t>(b.lon), std::bit_cast<std::uint64_t>(b.lat),
                                   std::bit_cast<std::uint64_t>(b.top_water)};
    for (const double v : b.bottom) out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
}

std::vector<std::uint64_t> bits(const TCellDensities& d) {
    std::vector<std::uint64_t> out{std::bit_cast<std::uint64_t>(d.lon), std::bit_cast<std::uint64_t>(d.lat)};
    for (const double v : d.density) out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
}

// The built-in model read straight into records has, in every cell, the
// doubles that its converted text parses into, whatever the thickness of
// the layer under the Moho.
TEST(BuiltinModel, RecordsAreTheParsedTextBitForBit) {
    // The thickness is varied because it enters the model's numbers: the default, a value with
    // seven significant digits and the smallest positive count. A difference in rounding between
    // the two routes could stay hidden with a round default alone.
    for (const crust1::Fixed6 under_moho : {crust1::default_under_moho_thickness, crust1::Fixed6{7'654'321},
                                            crust1::Fixed6{1}}) {
        SCOPED_TRACE(under_moho.micro);
        const crust1::Conversion text = crust1::convert(model_bnds, model_rho, under_moho);
        ASSERT_TRUE(text.texts) << text.error.message;
        std::vector<TCellBoundaries> parsed_b;
        std::vector<TCellDensities> parsed_d;
        parse_texts(text.texts->boundaries, text.texts->densities, parsed_b, parsed_d);
        const crust1::Records direct = crust1::read_records(model_bnds, model_rho, under_moho);
        ASSERT_TRUE(direct.records) << direct.error.message;
        // Stops the test if parse_texts gave up early. The loop below indexes all the vectors up
        // to crust1::cells, so a short one would be read past its end.
        ASSERT_EQ(parsed_b.size(), crust1::cells);
        ASSERT_EQ(direct.records->boundaries.size(), crust1::cells);
        ASSERT_EQ(direct.records->densities.size(), crust1::cells);
        std::size_t differing = 0;
        for (std::size_t k = 0; k < crust1::cells; ++k) {
            if (bits(direct.records->boundaries[k]) != bits(parsed_b[k]) ||
                bits(direct.records->densities[k]) != bits(parsed_d[k])) {
                // Only the first differing cell is reported by number. The others are just
                // counted, so a general mismatch does not flood the log with a message for each
                // cell.
                if (differing++ == 0) ADD_FAILURE() << "cell " << k << " differs";
            }
        }
        EXPECT_EQ(differing, 0u);
    }
}

// Files that are not the model are refused with the conversion's words.
TEST(BuiltinModel, RefusesWhatTheConversionRefuses) {
    ScratchDir scratch("crustdens_model_refused");
    const std::string short_file = (scratch.path() / "short.rho").string();
    // A single row of densities, far fewer than the model has cells.
    write_file(short_file, "1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n");
    const std::string absent = (scratch.path() / "absent.bnds").string();
    struct Case {
        std::string bnds, rho;
    };
    // The three cases are the two files given in each other's place, a density file that is too
    // short, and a boundary file that does not exist.
    for (const Case& c : {Case{model_rho, model_bnds}, Case{model_bnds, short_file}, Case{absent, model_rho}}) {
        const crust1::Conversion text = crust1::convert(c.bnds, c.rho);
        const crust1::Records records = crust1::read_records(c.bnds, c.rho);
        ASSERT_FALSE(text.texts);
        EXPECT_FALSE(records.records);
        // Without this check, two empty messages would pass as equal on the next line.
        EXPECT_FALSE(records.error.message.empty());
        EXPECT_EQ(records.error.message, text.error.message);
        EXPECT_EQ(records.error.swapped, text.error.swapped);
    }
}

// A whole run over the built-in source writes the bytes, and ends with the
// figures, of the same run over the model's converted text.
TEST(BuiltinModel, RunGivesTheOutputsOfTheConvertedText) {
    const BuiltinModel model = load_builtin_model({{model_folder, "the test's model"}});
    ASSERT_TRUE(model.source);
    EXPECT_EQ(model.source->folder(), model_folder);
    const crust1::Conversion text = crust1::convert(model_bnds, model_rho);
    ASSERT_TRUE(text.texts);
    // The options hold a pointer to this object, so it has to outlive the text runs in the loop.
    const InputLines lines{text.texts->boundaries, text.texts->densities};
    ScratchDir scratch("crustdens_builtin_run");
    for (const DensityType type : {DensityType::topo, DensityType::crust}) {
        // Made anew in each round, so nothing set for one density type carries over to the next.
        RunSettings settings;
        settings.boundary_path = model_bnds;
        settings.density_path = model_rho;
        settings.output_path = (scratch.path() / "out.dat").string();
        settings.volume_path = (scratch.path() / "vol.dat").string();
        settings.density_type = type;
        settings.upper_boundary = UpperBoundary::bottom_water;
        settings.layers[layer::water] = settings.layers[layer::ice] = true;
        RecordingSink messages;
        double radius = 0;
        RunOptions options;
        options.input_lines = &lines;
        const RunResult from_text = run_calculation(settings, radius, messages, options);
        ASSERT_TRUE(from_text.completed);
        // The volume file is read only for the crust type; for topo the output file alone is
        // compared. Both runs write to the same paths, so the first run's bytes have to be taken
        // before the second starts.
        const std::string text_outputs =
            read_file(scratch.path() / "out.dat") + (type == DensityType::crust ? read_file(scratch.path() / "vol.dat") : "");
        // With the old files gone, the second run cannot pass on bytes left by the first. Removing
        // a file that does not exist is no error for fs::remove, so the volume file needs no
        // condition here.
        fs::remove(scratch.path() / "out.dat");
        fs::remove(scratch.path() / "vol.dat");

        TextOutputs outputs(settings);
        // These are plain pointers, so the outputs object stays in scope until the run has ended.
        const std::vector<CellSink*> sinks = outputs.sinks();
        const RunResult direct = run_calculation(settings, *model.source, sinks, radius, messages, {});
        ASSERT_TRUE(direct.completed);
        EXPECT_EQ(direct.pairs_read, crust1::cells);
        EXPECT_EQ(direct.cells_written, from_text.cells_written);
        // The sums are compared exactly, with no tolerance. Floating-point addition depends on
        // order, so both routes have to supply the same values in the same sequence.
        EXPECT_EQ(direct.weighted_density, from_text.weighted_density);
        EXPECT_EQ(direct.average_density, from_text.average_density);
        const std::string direct_outputs =
            read_file(scratch.path() / "out.dat") + (type == DensityType::crust ? read_file(scratch.path() / "vol.dat") : "");
        // Guards the comparison below, which two empty strings would also satisfy.
        EXPECT_GT(direct_outputs.size(), 1'000'000u);
        // EXPECT_TRUE on the comparison, rather than EXPECT_EQ, keeps a failure from printing two
        // strings of more than a million characters.
        EXPECT_TRUE(direct_outputs == text_outputs);
    }
}

// The model's files are inputs: no output may name one.
TEST(BuiltinModel, KeepsItsFilesFromBeingOverwritten) {
    const BuiltinModel model = load_builtin_model({{model_folder, "the test's model"}});
    ASSERT_TRUE(model.source);
    RunSettings settings;
    // This is the real model file of the source tree, not a scratch copy. No input path is set in
    // the settings, so the density file named in the expected message has to come from the source.
    settings.output_path = model_rho;
    settings.upper_boundary = UpperBoundary::bottom_water;
    TextOutputs outputs(settings);
    RecordingSink messages;
    double radius = 0;
    const RunResult r = run_calculation(settings, *model.source, outputs.sinks(), radius, messages, {});
    EXPECT_FALSE(r.completed);
    // Comparing the whole list also requires that the refusal is the only message.
    EXPECT_EQ(messages.messages, std::vector<std::string>{"The output data file \"" + model_rho +
                                                          "\" is the same file as the density file \"" + model_rho +
                                                          "\"; nothing was written"});
}

TEST(BuiltinModel, NotFoundSaysWhereItLooked) {
    ScratchDir scratch("crustdens_no_model");
    // The first place has an empty path and is reported as not set; the second exists but holds
    // neither file. The report keeps the order in which the places were given.
    const BuiltinModel model = load_builtin_model({{fs::path(), "CRUSTDENS_DATA"}, {scratch.path(), "here"}});
    EXPECT_FALSE(model.source);
    EXPECT_TRUE(model.not_found);
    EXPECT_EQ(model.looked, (std::vector<std::string>{"CRUSTDENS_DATA: not set",
                                                      scratch.path().string() + " (here): neither crust1.bnds nor "
                                                                                "crust1.rho"}));
}

// Records every cell handed to it.
class CellRecorder : public CellSink {
public:
    // A count rather than a flag, so that a test can tell no start, one start and repeated starts
    // apart.
    void begin(const RunDescription&) override { ++begun; }
    // Keeps a copy of the values, so they can be examined after the run has ended.
    void cell(const CellValues& values) override { cells.push_back(values); }
    SinkStatus end(const RunOutcome& outcome) override {
        // Keeps the outcome as the sink was told it, which a test can check separately from the
        // RunResult.
        completed = outcome.completed;
        return SinkStatus::success();
    }
    void abandon() override { abandoned = true; }

    int begun = 0;
    bool completed = false;
    bool abandoned = false;
    std::vector<CellValues> cells;
};

// Gives the tests the same three cells in two forms: as files in a scratch folder and as the
// records parsed from the same text. GoogleTest builds a new fixture for each test, so a test may
// alter the records, settings or files without affecting another.
class ArraySourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "bnd.dat", boundary_text);
        write_file(dir / "rho.dat", density_text);
        parse_texts(boundary_text, density_text, b, d);
        settings.boundary_path = (dir / "bnd.dat").string();
        settings.density_path = (dir / "rho.dat").string();
        settings.output_path = (dir / "out.dat").string();
        settings.volume_path = (dir / "vol.dat").string();
        settings.upper_boundary = UpperBoundary::bottom_water;
        settings.density_type = DensityType::crust;
    }

    // Runs in one test share messages and radius, and nothing is cleared between them. A test that
    // compares the messages of two runs has to empty the list itself.
    RunResult run(ModelSource& source, std::span<CellSink* const> outputs) {
        return run_calculation(settings, source, outputs, radius, messages, {});
    }

    // Must be declared before dir, whose initialiser calls scratch.path(): members are initialised
    // in the order of their declaration.
    ScratchDir scratch{"crustdens_array_source"};
    const fs::path& dir = scratch.path();
    std::vector<TCellBoundaries> b;
    std::vector<TCellDensities> d;
    RunSettings settings;
    RecordingSink messages;
    double radius = 0;
};

// Records in memory run as the text files they were read from: the same
// output bytes, counts and sums.
TEST_F(ArraySourceTest, RunsAsTheTextFilesOfTheSameRecords) {
    TextFileSource files(settings.boundary_path, settings.density_path, '.');
    TextOutputs file_outputs(settings);
    // The temporary vector from sinks() lives until the end of this full expression, so the span
    // made from it stays valid for the whole run.
    const RunResult from_files = run(files, file_outputs.sinks());
    ASSERT_TRUE(from_files.completed);
    const std::string expected = read_file(dir / "out.dat") + read_file(dir / "vol.dat");
    fs::remove(dir / "out.dat");
    fs::remove(dir / "vol.dat");

    CellArraySource arrays(b, d);
    EXPECT_EQ(arrays.pair_total(), 3u);
    EXPECT_TRUE(arrays.input_files().empty());
    TextOutputs array_outputs(settings);
    const RunResult from_arrays = run(arrays, array_outputs.sinks());
    ASSERT_TRUE(from_arrays.completed);
    EXPECT_EQ(read_file(dir / "out.dat") + read_file(dir / "vol.dat"), expected);
    EXPECT_EQ(from_arrays.pairs_read, from_files.pairs_read);
    EXPECT_EQ(from_arrays.cells_written, from_files.cells_written);
    EXPECT_EQ(from_arrays.weighted_density, from_files.weighted_density);
}

// A run needs no output file: the cells go to the sinks it is given.
TEST_F(ArraySourceTest, RunNeedsNoOutputFile) {
    // SetUp fills in both paths, so they are emptied here to leave the recorder as the only
    // output.
    settings.output_path.clear();
    settings.volume_path.clear();
    CellArraySource arrays(b, d);
    CellRecorder recorder;
    CellSink* const sinks[] = {&recorder};
    const RunResult r = run(arrays, sinks);
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(messages.messages, std::vector<std::string>{message::calculated});
    EXPECT_EQ(recorder.begun, 1);
    EXPECT_TRUE(recorder.completed);
    ASSERT_EQ(recorder.cells.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        // Cell k has to match record k, so this checks the order of delivery as well as the
        // coordinates.
        EXPECT_EQ(recorder.cells[k].lon, b[k].lon);
        EXPECT_EQ(recorder.cells[k].lat, b[k].lat);
        // The layer has thickness in all three cells. In the second it is thinnest, from -5000
        // down to -12000 m, which is 7000 m, so a zero volume would mean a lost layer.
        EXPECT_GT(recorder.cells[k].volumes[layer::upcrust], 0.0);
    }
    // Only the inputs are in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A pair without its density record, or with a number that is not finite,
// is passed over as a line pair that does not parse.
TEST_F(ArraySourceTest, PassesOverPairsThatHoldNoCell) {
    struct Case {
        const char* what;
        // How many of the three density records are kept, counted from the front.
        std::size_t densities;
        std::size_t broken;  // the pair given a non-finite number (3: none)
        double value;
        std::uint64_t written;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case spoils one pair of three, so three are read, one is skipped and two are written.
    // In the first case only two density records are kept, which leaves the third boundary record
    // without a partner.
    for (const Case& c : {Case{"no density record", 2, 3, 0, 2}, Case{"infinite bottom", 3, 1, -inf, 2},
                          Case{"NaN density", 3, 0, nan, 2}}) {
        SCOPED_TRACE(c.what);
        std::vector<TCellBoundaries> bb = b;
        std::vector<TCellDensities> dd(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(c.densities));
        // The kind of value decides which record it goes into: NaN into a density, infinity into a
        // layer bottom. The test on broken comes first because 3 means no pair and would index
        // past the end.
        if (c.broken < 3 && std::isnan(c.value)) dd[c.broken].density[layer::upcrust] = c.value;
        if (c.broken < 3 && std::isinf(c.value)) bb[c.broken].bottom[layer::midcrust] = c.value;
        CellArraySource arrays(bb, dd);
        CellRecorder recorder;
        CellSink* const sinks[] = {&recorder};
        const RunResult r = run(arrays, sinks);
        ASSERT_TRUE(r.completed);
        EXPECT_EQ(r.pairs_read, 3u);
        EXPECT_EQ(r.pairs_skipped, 1u);
        EXPECT_EQ(r.cells_written, c.written);
        EXPECT_EQ(recorder.cells.size(), c.written);
    }
}

// Records are checked as the pairs of text files are, in the same words,
// with the source's names for the files.
TEST_F(ArraySourceTest, ImplausibleRecordsStopTheRunInTheFilesWords) {
    // Densities in kg m-3.
    const std::string kg =
        "0.5 0.5 1020 920 2000 2200 2400 2700 2800 2900 3300\n"
        "1.5 0.5 1020 920 1900 2100 2300 2600 2800 2900 3300\n"
        "2.5 0.5 1020 920 2100 2300 2500 2750 2800 2900 3300\n";
    // Replaces the file written by SetUp with densities a thousand times larger; the boundaries
    // stay as they were.
    write_file(dir / "rho.dat", kg);
    TextFileSource files(settings.boundary_path, settings.density_path, '.');
    TextOutputs file_outputs(settings);
    const RunResult from_files = run(files, file_outputs.sinks());
    ASSERT_TRUE(from_files.implausible_input);
    ASSERT_EQ(messages.messages.size(), 1u);
    const std::string expected = messages.messages[0];
    // The recorder is shared with the second run, whose list must hold its own message alone.
    messages.messages.clear();

    std::vector<TCellBoundaries> kb;
    std::vector<TCellDensities> kd;
    // The large densities still parse, as parse_texts asserts for every pair. The refusal
    // therefore belongs to the run's check of the records and not to the reading of the numbers.
    parse_texts(boundary_text, kg, kb, kd);
    // The array source is given the two file paths as names, so its message can match the one from
    // the text files word for word.
    CellArraySource arrays(kb, kd, CellLattice::crust1(), settings.boundary_path, settings.density_path);
    CellRecorder recorder;
    CellSink* const sinks[] = {&recorder};
    const RunResult from_arrays = run(arrays, sinks);
    EXPECT_TRUE(from_arrays.implausible_input);
    EXPECT_FALSE(from_arrays.completed);
    EXPECT_EQ(messages.messages, std::vector<std::string>{expected});
    EXPECT_EQ(recorder.begun, 0);  // stopped before any output was opened
}

// The run checks the cells against the source's lattice: cells of a
// half-degree lattice are on it, and off the 1-degree lattice of CRUST1.0.
TEST_F(ArraySourceTest, CellsAreCheckedAgainstTheSourcesLattice) {
    for (std::size_t k = 0; k < b.size(); ++k) {
        // Gives longitudes 0.25, 0.75 and 1.25, all at latitude 0.25. The boundary and density
        // records of a pair are moved together so that they still describe the same cell.
        b[k].lon = d[k].lon = 0.25 + 0.5 * static_cast<double>(k);
        b[k].lat = d[k].lat = 0.25;
    }
    const CellLattice half{0.25, 0.25, 0.5, 0.5, 10, 10};
    struct Case {
        CellLattice lattice;
        std::uint64_t off;
    };
    // On the half-degree lattice the longitudes lie 0, 1 and 2 whole steps from 0.25, so none is
    // off. The cell centres of CRUST1.0 lie at half degrees such as 0.5 and 1.5, so all three are
    // off.
    for (const Case& c : {Case{half, 0}, Case{CellLattice::crust1(), 3}}) {
        CellArraySource arrays(b, d, c.lattice);
        CellRecorder recorder;
        CellSink* const sinks[] = {&recorder};
        const RunResult r = run(arrays, sinks);
        // Cells off the lattice are counted but do not stop the run, even when all of them are
        // off.
        ASSERT_TRUE(r.completed);
        EXPECT_EQ(r.off_lattice_cells.count, c.off);
    }
}

TEST(SourceKinds, TableMakesEveryKindByName) {
    std::vector<std::string> names;
    for (const SourceKind& kind : source_kinds()) names.emplace_back(kind.name);
    // The order of the table is checked along with the names, so adding or moving a kind means
    // changing this list.
    EXPECT_EQ(names, (std::vector<std::string>{"files", "crust1", "arrays", "netcdf"}));

    // One request is filled step by step and reused, so fields set for an earlier kind are still
    // present when a later one is made.
    SourceRequest request;
    request.boundary_path = "b.dat";
    request.density_path = "d.dat";
    const SourceMade files = make_source("files", request);
    ASSERT_TRUE(files.source);
    const std::vector<RoleAndPath> inputs = files.source->input_files();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].path, "b.dat");
    EXPECT_EQ(inputs[1].path, "d.dat");
    // A request without paths still yields a source; it is complete() that tells that something is
    // missing.
    EXPECT_FALSE(make_source("files", SourceRequest{}).source->complete());

    // The records' contents do not matter here, only their number, which has to come back as
    // pair_total().
    const std::vector<TCellBoundaries> b(5);
    const std::vector<TCellDensities> d(5);
    request.boundaries = b;
    request.densities = d;
    const SourceMade arrays = make_source("arrays", request);
    ASSERT_TRUE(arrays.source);
    EXPECT_EQ(arrays.source->pair_total(), 5u);

    // The test program runs in the build folder: the source tree's model.
    const SourceMade builtin = make_source("crust1", request);
    ASSERT_TRUE(builtin.source) << builtin.error;
    EXPECT_EQ(builtin.source->pair_total(), crust1::cells);

    request.model_folder = model_folder.string();
    const SourceMade given = make_source("crust1", request);
    ASSERT_TRUE(given.source) << given.error;
    ASSERT_EQ(given.source->input_files().size(), 2u);
    // The boundary file comes first and the density file second, the same order as in the "files"
    // source above.
    EXPECT_EQ(given.source->input_files()[0].path, model_bnds);
    EXPECT_EQ(given.source->input_files()[1].path, model_rho);
    ScratchDir empty("crustdens_no_model_given");
    request.model_folder = empty.path().string();
    // A given folder is the only place searched. The model was found above without one, yet here
    // the request fails and the message lists just the empty folder.
    const SourceMade none = make_source("crust1", request);
    EXPECT_FALSE(none.source);
    EXPECT_EQ(none.error, "The built-in CRUST1.0 model (crust1.bnds and crust1.rho) was not found. Looked in:\n  " +
                              empty.path().string() +
                              " (the folder given): neither crust1.bnds nor crust1.rho\nSet CRUSTDENS_DATA to the "
                              "folder that holds both files, or install crustdens (its model goes to share/crustdens "
                              "beside the bin folder).");

    // The request is still filled in, so the failure is due to the name alone, and the error
    // repeats that name.
    const SourceMade unknown = make_source("grib", request);
    EXPECT_FALSE(unknown.source);
    EXPECT_EQ(unknown.error, "No model source of the kind \"grib\"");
}

}  // namespace
}  // namespace crustdens
