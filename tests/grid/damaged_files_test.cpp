// Damaged grid files of every format, one table each: files cut short at
// every byte of their header, extreme counts and spacings, NaN and infinite
// values, Surfer 7 sections in odd orders and sizes, Geosoft element sizes,
// scales and orientations, and ESRI keyword lines in odd spellings.  Each
// file either loads (what it holds is checked), is refused silently (no
// reader takes it) or is refused with a message that names the file and the
// reason; and a run over a refused grid writes no output file.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "grid/grid_import.hpp"
#include "grid_files.hpp"

namespace crustdens {
namespace {

using test_support::Bytes;
using test_support::RecordingSink;
namespace fs = std::filesystem;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Reasons as the messages give them.
constexpr const char* few_counts = "it has fewer than 2 columns or rows";
constexpr const char* big_counts = "its numbers of columns and rows exceed 2147483647";
constexpr const char* spacing = "its node spacing is not a positive finite number";
constexpr const char* short_data = "the file holds fewer than nx*ny node values";
constexpr const char* short_header = "the file ends inside its header";
constexpr const char* zmult = "its ZMULT is 0 or its ZMULT or ZBASE is not a finite number";
constexpr const char* no_grid = "it has no GRID section";
constexpr const char* no_data = "its GRID section is not followed by a DATA section";
constexpr const char* silent = "";  // no reader takes the file, no message

struct Case {
    std::string name;
    std::vector<char> data;
    const char* reason;  // nullptr: the file loads
    std::function<void(const TGridImport&)> check = {};
    // ESRI ASCII headers read by the earlier rule, in the load and the run.
    bool legacy_esri = false;
};

std::vector<char> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::vector<char> prefix(const std::vector<char>& data, std::size_t n) { return {data.begin(), data.begin() + n}; }

// Loads the case's file and checks the outcome; then a crust density run
// over the same file as its relief grid must stop before any output when
// the grid does not load.
void expect_case(const Case& c) {
    SCOPED_TRACE(c.name);
    const std::string path = test_support::temp_path("damaged.grd");
    test_support::write_file(path, c.data);
    RecordingSink sink;
    {
        TGridImport g;
        LoadOptions options;
        options.legacy_esri_header = c.legacy_esri;
        const bool loaded = g.load(path, options).show(sink);
        if (c.reason == nullptr) {
            ASSERT_TRUE(loaded) << (sink.messages.empty() ? "" : sink.messages[0]);
            EXPECT_TRUE(sink.messages.empty()) << sink.messages[0];
            EXPECT_TRUE(g.in_memory);
            if (c.check) c.check(g);
            return;
        }
        EXPECT_FALSE(loaded);
        EXPECT_EQ(g.format_kind, GridFormat::none);
        EXPECT_EQ(g.values, nullptr);
        EXPECT_EQ(g.disk_nodes, nullptr);
    }
    std::vector<std::string> expected;
    if (*c.reason != '\0') expected.push_back("Grid file " + path + " cannot be used: " + c.reason);
    EXPECT_EQ(sink.messages, expected);

    const fs::path dir = fs::path(test_support::temp_path("run"));
    fs::create_directories(dir);
    RunSettings settings;
    settings.boundary_path = (dir / "bnd.dat").string();
    settings.density_path = (dir / "rho.dat").string();
    settings.output_path = (dir / "out.dat").string();
    settings.volume_path = (dir / "vol.dat").string();
    settings.grid_path = path;
    settings.density_type = DensityType::crust;
    settings.upper_boundary = UpperBoundary::relief_grid;
    test_support::write_text(settings.boundary_path, "0.5 0.5 800 800 800 600 400 200 -10000 -20000 -30000 -40000\n");
    test_support::write_text(settings.density_path, "0.5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n");
    fs::remove(settings.output_path);
    fs::remove(settings.volume_path);
    RecordingSink run_sink;
    double earth_radius = 0;
    RunOptions run_options;
    run_options.legacy_window = c.legacy_esri;
    const RunResult r = run_calculation(settings, earth_radius, run_sink, run_options);
    EXPECT_FALSE(r.completed);
    // The run says it in one message: the load's reason and that the grid
    // could not be loaded.
    std::string one;
    for (const std::string& notice : expected) one += notice + '\n';
    EXPECT_EQ(run_sink.messages, std::vector<std::string>{one + "The relief grid \"" + path + "\" could not be loaded"});
    EXPECT_FALSE(fs::exists(settings.output_path));
    EXPECT_FALSE(fs::exists(settings.volume_path));
}

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) expect_case(c);
}

// ---------------------------------------------------------------- cut short

const std::vector<double> six = {1, 2, 3, 4, 5, 6};
const std::vector<std::int16_t> six_elements = {1, 2, 3, 4, 5, 6};
const std::vector<float> four = {1, 2, 3, 4};
const std::string dsaa_text = "DSAA\n3 2\n0 2\n0 1\n-1 5\n1 2 3\n4 5 6\n";
const std::string esri_text =
    "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0.5\nnodata_value -9999\n1 2 3\n4 5 6\n";

// Every length from nothing to the whole file; `reason_at(n)` is the
// outcome of the first n bytes.
std::vector<Case> every_cut(const std::string& format, const std::vector<char>& whole,
                            const std::function<const char*(std::size_t)>& reason_at) {
    std::vector<Case> cases;
    for (std::size_t n = 0; n <= whole.size(); ++n)
        cases.push_back({format + " cut to " + std::to_string(n) + " bytes", prefix(whole, n), reason_at(n)});
    return cases;
}

TEST(DamagedFiles, Surfer7CutAtEveryHeaderField) {
    // DSRB tag, size, version (0..11); GRID tag at 12, its size, rows,
    // columns, eight doubles (to 91); DATA tag and size (92..99); values.
    const auto whole = test_support::surfer7({}, six).data;
    ASSERT_EQ(whole.size(), 100u + 48u);
    expect_cases(every_cut("surfer7", whole, [&](std::size_t n) -> const char* {
        if (n < 4) return silent;
        if (n < 16) return no_grid;
        if (n < 92) return short_header;
        if (n < 100) return no_data;
        if (n < whole.size()) return short_data;
        return nullptr;
    }));
}

TEST(DamagedFiles, Surfer6CutAtEveryHeaderField) {
    const auto whole = test_support::surfer6(2, 2, 0, 1, 0, 1, 0, 4, four).data;
    expect_cases(every_cut("surfer6", whole, [&](std::size_t n) -> const char* {
        if (n < 4) return silent;
        if (n < 56) return short_header;
        if (n < whole.size()) return short_data;
        return nullptr;
    }));
}

TEST(DamagedFiles, GeosoftCutAtEveryHeaderField) {
    // The fields end at byte 76; the rest of the 512-byte header is padding.
    const auto whole = test_support::geosoft({}, six_elements).data;
    std::vector<Case> cases = every_cut("geosoft", prefix(whole, 80), [](std::size_t n) -> const char* {
        if (n < 4) return silent;
        if (n < 76) return short_header;
        return short_data;
    });
    for (std::size_t n : {511u, 512u, 523u}) cases.push_back({"geosoft cut to " + std::to_string(n), prefix(whole, n), short_data});
    cases.push_back({"geosoft whole", whole, nullptr});
    expect_cases(cases);
}

TEST(DamagedFiles, TextGridsCutAtEveryHeaderField) {
    // A Surfer ASCII grid, or an ESRI one by the earlier rule, whose header
    // is incomplete is no text grid at all; once the last header number is
    // there, missing values are named.
    const std::size_t dsaa_header = dsaa_text.find("-1 5") + 4;
    expect_cases(every_cut("dsaa", bytes(dsaa_text), [&](std::size_t n) -> const char* {
        if (n < dsaa_header) return silent;
        if (n < dsaa_text.size() - 1) return short_data;
        return nullptr;
    }));
    const std::size_t esri_header = esri_text.find("-9999") + 2;  // "-9" is already a number
    std::vector<Case> earlier = every_cut("esri earlier rule", bytes(esri_text), [&](std::size_t n) -> const char* {
        if (n < esri_header) return silent;
        if (n < esri_text.size() - 1) return short_data;
        return nullptr;
    });
    for (Case& c : earlier) c.legacy_esri = true;
    expect_cases(earlier);

    // The tools' header: a cut in the first keyword leaves no ESRI file; a
    // later cut in a keyword leaves it missing, one after the keyword leaves
    // it without a number; nodata_value is optional, so that once cellsize
    // holds its number the cut falls among the values.
    auto end_of = [&](const std::string& text) { return esri_text.find(text) + text.size(); };
    const std::size_t nodata_line = esri_text.find("nodata_value");
    expect_cases(every_cut("esri", bytes(esri_text), [&](std::size_t n) -> const char* {
        if (n < end_of("ncols")) return silent;
        if (n < end_of("ncols 3")) return "the ncols line of its header does not hold a number";
        if (n < end_of("nrows")) return "its header has no nrows";
        if (n < end_of("nrows 2")) return "the nrows line of its header does not hold a number";
        if (n < end_of("xllcorner")) return "its header has no xllcorner or xllcenter";
        if (n < end_of("xllcorner 0")) return "the xllcorner line of its header does not hold a number";
        if (n < end_of("yllcorner")) return "its header has no yllcorner or yllcenter";
        if (n < end_of("yllcorner 0")) return "the yllcorner line of its header does not hold a number";
        if (n < end_of("cellsize")) return "its header has no cellsize, or dx and dy";
        if (n < end_of("cellsize 0")) return "the cellsize line of its header does not hold a number";
        if (n < end_of("cellsize 0.5")) return spacing;  // "0" and "0." are numbers
        // A part of the nodata keyword is the first row of values: short,
        // or as long as six values need and no number.
        if (n == nodata_line + 11) return "a node value is not a number";
        if (n < end_of("nodata_value")) return short_data;
        if (n < end_of("nodata_value -9")) return "the nodata_value line of its header does not hold a number";
        if (n < esri_text.size() - 1) return short_data;
        return nullptr;
    }));
}

// ------------------------------------------------------------------- counts

// Counts as a header would hold them: the 32-bit formats keep the low 32
// bits (2^32 - 1 reads as -1), Surfer 6 the low 16 bits.
const std::int64_t counts[] = {0, 1, 2, 32767, 65535, 2147483647, 4294967295};

const char* binary_count_reason(std::int64_t stored) {
    if (stored < 2) return few_counts;
    return stored == 2 ? nullptr : short_data;
}

TEST(DamagedFiles, ExtremeCountsInEveryFormat) {
    std::vector<Case> cases;
    for (const std::int64_t n : counts) {
        std::string tag(1, ' ');
        tag += std::to_string(n);
        const auto n32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
        const auto n16 = static_cast<std::int16_t>(static_cast<std::uint16_t>(n));
        // Data for a 2 x 2 grid follows each header.
        test_support::Surfer7Header h7;
        h7.nx = n32;
        h7.ny = 2;
        cases.push_back({"surfer7 columns" + tag, test_support::surfer7(h7, {1, 2, 3, 4}).data, binary_count_reason(n32)});
        h7.nx = 2;
        h7.ny = n32;
        cases.push_back({"surfer7 rows" + tag, test_support::surfer7(h7, {1, 2, 3, 4}).data, binary_count_reason(n32)});

        cases.push_back({"surfer6 columns" + tag, test_support::surfer6(n16, 2, 0, 1, 0, 1, 0, 4, four).data,
                         binary_count_reason(n16)});
        cases.push_back({"surfer6 rows" + tag, test_support::surfer6(2, n16, 0, 1, 0, 1, 0, 4, four).data,
                         binary_count_reason(n16)});

        test_support::GeosoftHeader hg;
        hg.ne = n32;
        hg.nv = 2;
        cases.push_back({"geosoft NE" + tag, test_support::geosoft(hg, {1, 2, 3, 4}).data, binary_count_reason(n32)});
        hg.ne = 2;
        hg.nv = n32;
        cases.push_back({"geosoft NV" + tag, test_support::geosoft(hg, {1, 2, 3, 4}).data, binary_count_reason(n32)});

        // Text headers hold the number itself.
        const char* text_reason = n < 2 ? few_counts : n == 2 ? nullptr : n > 2147483647 ? big_counts : short_data;
        const std::string count = std::to_string(n);
        cases.push_back({"dsaa columns" + tag, bytes("DSAA\n" + count + " 2\n0 1\n0 1\n0 4\n1 2\n3 4\n"), text_reason});
        cases.push_back({"dsaa rows" + tag, bytes("DSAA\n2 " + count + "\n0 1\n0 1\n0 4\n1 2\n3 4\n"), text_reason});
        cases.push_back({"esri columns" + tag,
                         bytes("ncols " + count + "\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9\n1 2\n3 4\n"),
                         text_reason});
        cases.push_back({"esri rows" + tag,
                         bytes("ncols 2\nnrows " + count + "\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9\n1 2\n3 4\n"),
                         text_reason});
    }
    // Text counts are truncated toward zero.
    cases.push_back({"dsaa 2.9 columns", bytes("DSAA\n2.9 2\n0 1\n0 1\n0 4\n1 2\n3 4\n"), nullptr,
                     [](const TGridImport& g) { EXPECT_EQ(g.nx, 2u); }});
    cases.push_back({"esri 1.99 rows", bytes("ncols 2\nnrows 1.99\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9\n1 2\n"),
                     few_counts});
    expect_cases(cases);
}

// ------------------------------------------------------------------ spacing

TEST(DamagedFiles, SpacingZeroNegativeNaNOrInfinite) {
    // The cases the hostile-grid test does not have already.
    std::vector<Case> cases;
    for (const double d : {0.0, -0.5, nan, inf, -inf}) {
        std::string tag(1, ' ');
        tag += std::to_string(d);
        test_support::GeosoftHeader hg;
        hg.de = d;
        cases.push_back({"geosoft DE" + tag, test_support::geosoft(hg, six_elements).data, spacing});
        hg.de = 0.5;
        hg.dv = d;
        cases.push_back({"geosoft DV" + tag, test_support::geosoft(hg, six_elements).data, spacing});
        test_support::Surfer7Header h7;
        h7.dy = d;
        cases.push_back({"surfer7 dy" + tag, test_support::surfer7(h7, six).data, spacing});
    }
    // Surfer 6 and Surfer ASCII give limits: a spacing of 0, a negative one
    // (limits reversed), NaN and infinity come from the limits.
    struct Limits {
        const char* name;
        double xmin, xmax;
        const char* text;
    };
    for (const Limits& l : {Limits{"equal", 1, 1, "1 1"}, Limits{"reversed", 1, 0, "1 0"},
                            Limits{"NaN", 0, nan, "0 nan"}, Limits{"infinite", 0, inf, "0 inf"},
                            Limits{"from -inf", -inf, 0, "-inf 0"}}) {
        cases.push_back({std::string("surfer6 x limits ") + l.name,
                         test_support::surfer6(2, 2, l.xmin, l.xmax, 0, 1, 0, 4, four).data, spacing});
        cases.push_back({std::string("dsaa y limits ") + l.name,
                         bytes(std::string("DSAA\n2 2\n0 1\n") + l.text + "\n0 4\n1 2 3 4\n"), spacing});
    }
    for (const char* size : {"-1", "-0", "inf", "-inf", "1e400"}) {
        cases.push_back({std::string("esri cellsize ") + size,
                         bytes(std::string("ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize ") + size +
                               "\nnodata_value -9\n1 2 3 4\n"),
                         spacing});
    }
    // A spacing so small that the grid still spans a positive width loads.
    cases.push_back({"esri cellsize 1e-300",
                     bytes("ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1e-300\nnodata_value -9\n1 2 3 4\n"),
                     nullptr, [](const TGridImport& g) { EXPECT_EQ(g.dx, 1e-300); }});
    expect_cases(cases);
}

// ------------------------------------------------------------------- values

TEST(DamagedFiles, NaNAndInfiniteValuesLoadAsTheyStand) {
    // Node values are not checked: NaN and infinity are stored as read (the
    // land test and the relief volume treat a NaN or huge node like a blank).
    // Surfer 6 and Surfer ASCII count +inf as a blank (at least 1.70141e38).
    // ESRI ASCII stores them as blanks (by the earlier rule as read).
    std::vector<Case> cases;
    auto node = [](std::uint32_t c, std::uint32_t r, double expected, std::uint32_t blanks) {
        return [=](const TGridImport& g) {
            const float v = g.values[c][r];
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(v));
            } else {
                EXPECT_EQ(v, static_cast<float>(expected));
            }
            EXPECT_EQ(g.blank_count, blanks);
        };
    };
    for (const double v : {nan, inf, -inf}) {
        std::string tag(1, ' ');
        tag += std::to_string(v);
        cases.push_back({"surfer7 value" + tag, test_support::surfer7({}, {1, 2, 3, 4, v, 6}).data, nullptr, node(1, 1, v, 0)});
        const bool huge = v > 0;
        cases.push_back({"surfer6 value" + tag, test_support::surfer6(2, 2, 0, 1, 0, 1, 0, 4, {1, static_cast<float>(v), 3, 4}).data,
                         nullptr, node(1, 0, v, huge ? 1 : 0)});
        const std::string word = std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf";
        cases.push_back({"dsaa value " + word, bytes("DSAA\n2 2\n0 1\n0 1\n0 4\n1 " + word + " 3 4\n"), nullptr,
                         node(1, 0, v, huge ? 1 : 0)});
        // ESRI: the first file row is the northern one.  The earlier rule
        // stores the value as read; an ESRI value without a height is blank.
        const std::string esri = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9\n1 " + word + "\n3 4\n";
        cases.push_back({"esri earlier rule value " + word, bytes(esri), nullptr, node(1, 1, v, 0), true});
        cases.push_back({"esri value " + word, bytes(esri), nullptr, node(1, 1, blank_marker, 1)});
    }
    // A Surfer 7 file whose blank value is NaN has no blank: NaN equals nothing.
    test_support::Surfer7Header nan_blank;
    nan_blank.blank = nan;
    cases.push_back({"surfer7 NaN blank value", test_support::surfer7(nan_blank, {1, 2, 3, 4, nan, 6}).data, nullptr,
                     node(1, 1, nan, 0)});
    // ESRI nodata NaN: by the earlier rule no value lies within 1e-6 of
    // it; a NaN value is blank in any case.
    const std::string esri_nan = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value nan\n1 nan\n3 4\n";
    cases.push_back({"esri earlier rule nodata nan", bytes(esri_nan), nullptr, node(1, 1, nan, 0), true});
    cases.push_back({"esri nodata nan", bytes(esri_nan), nullptr, node(1, 1, blank_marker, 1)});
    // Geosoft values come from 16-bit integers; a NaN ZBASE is refused.
    test_support::GeosoftHeader hg;
    hg.zbase = nan;
    cases.push_back({"geosoft ZBASE NaN", test_support::geosoft(hg, six_elements).data, zmult});
    expect_cases(cases);
}

// ----------------------------------------------------------- Surfer 7 layout

Bytes grid_section(std::int32_t size, std::int32_t ny = 2, std::int32_t nx = 3) {
    Bytes b;
    b.u32(0x44495247u).i32(size).i32(ny).i32(nx);
    b.f64(10).f64(20).f64(0.5).f64(0.25).f64(-1).f64(1).f64(0).f64(1.70141e38);
    return b;
}

Bytes data_section(std::int32_t size, const std::vector<double>& values) {
    Bytes b;
    b.u32(0x41544144u).i32(size);
    for (double v : values) b.f64(v);
    return b;
}

Bytes header_section(std::int32_t size, std::int32_t version = 2) {
    Bytes b;
    b.u32(0x42525344u).i32(size).i32(version);
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.data.insert(a.data.end(), b.data.begin(), b.data.end());
    return a;
}

TEST(DamagedFiles, HeightsBeyondTheEarthsReliefInEveryOlderFormat) {
    // Six nodes from -1 m to 25000 m (heights in feet, or a wrong scale):
    // each format refuses the grid with the range it found; within the
    // Earth's relief the same files load.
    struct Format {
        const char* name;
        std::function<std::vector<char>(double high)> file;
    };
    const Format formats[] = {
        {"surfer7", [](double high) { return test_support::surfer7({}, {-1, 2, 3, 4, 5, high}).data; }},
        {"surfer6",
         [](double high) {
             return test_support::surfer6(3, 2, 10, 11, 20, 20.25, -1, high, {-1, 2, 3, 4, 5, static_cast<float>(high)}).data;
         }},
        {"geosoft",
         [](double high) {
             return test_support::geosoft({}, {-1, 2, 3, 4, 5, static_cast<std::int16_t>(high)}).data;
         }},
        {"surfer text", [](double high) {
             return bytes("DSAA\n3 2\n10 11\n20 20.25\n-1 " + std::to_string(high) + "\n-1 2 3\n4 5 " +
                          std::to_string(high) + "\n");
         }},
        {"esri text", [](double high) {
             return bytes("ncols 3\nnrows 2\nxllcorner 10\nyllcorner 20\ncellsize 0.5\n4 5 " + std::to_string(high) +
                          "\n-1 2 3\n");
         }},
    };
    const std::string path = test_support::temp_path("beyond.grd");
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        test_support::write_file(path, f.file(25000));
        TGridImport g;
        const GridLoad load = g.load(path);
        EXPECT_FALSE(load.ok());
        EXPECT_EQ(g.values, nullptr);
        EXPECT_NE(load.reason.find("Grid file " + path + " cannot be used: its heights reach from -1 m to 25000 m (in a "
                                   "sample of 6 nodes), beyond the Earth's relief (-12000 m to 10000 m)"),
                  std::string::npos)
            << load.reason;
        test_support::write_file(path, f.file(8000));
        EXPECT_TRUE(g.load(path).ok());
    }
    // A binary grid left on disk is refused in one message, without the
    // notice that it would have been read from disk.
    test_support::AvailableMemory none(0);
    for (const Format& f : formats) {
        if (std::string_view(f.name).find("text") != std::string_view::npos) continue;
        SCOPED_TRACE(f.name);
        test_support::write_file(path, f.file(25000));
        TGridImport g;
        const GridLoad load = g.load(path);
        EXPECT_FALSE(load.ok());
        EXPECT_EQ(g.disk_nodes, nullptr);
        ASSERT_EQ(load.notices.size(), 1u);
        EXPECT_EQ(load.notices[0], load.reason);
    }
}

TEST(DamagedFiles, Surfer7SectionsInOddOrdersAndSizes) {
    auto first_node = [](float expected) {
        return [=](const TGridImport& g) {
            EXPECT_EQ(g.nx, 3u);
            EXPECT_EQ(g.ny, 2u);
            EXPECT_EQ(g.values[0][0], expected);
        };
    };
    Bytes unknown;  // a section of a kind this reader does not know, 8 bytes long
    unknown.u32(0x544C4146u).i32(8).f64(123);
    Bytes odd;  // three bytes of padding put everything after it out of step
    odd.raw("xyz");
    const std::vector<Case> cases = {
        // Section sizes are read but not used: wrong ones do not matter.
        {"all sizes 0", (header_section(0) + grid_section(0) + data_section(0, six)).data, nullptr, first_node(1)},
        {"all sizes -1", (header_section(-1) + grid_section(-1) + data_section(-1, six)).data, nullptr, first_node(1)},
        {"huge sizes", (header_section(1 << 30) + grid_section(1 << 30) + data_section(1 << 30, six)).data, nullptr,
         first_node(1)},
        {"unknown section first", (header_section(4) + unknown + grid_section(72) + data_section(48, six)).data,
         nullptr, first_node(1)},
        {"two GRID sections: the first counts",
         (header_section(4) + grid_section(72) + data_section(48, six) + grid_section(72, 7, 7)).data, nullptr,
         first_node(1)},
        {"data before grid", (header_section(4) + data_section(48, six) + grid_section(72)).data, no_data},
        {"unknown section between grid and data",
         (header_section(4) + grid_section(72) + unknown + data_section(48, six)).data, no_data},
        {"grid out of step", (header_section(4) + odd + grid_section(72) + data_section(48, six)).data, no_grid},
        {"no sections after the header", header_section(4).data, no_grid},
        {"GRID tag only", (header_section(4) + Bytes().u32(0x44495247u)).data, short_header},
        {"data section too small", (header_section(4) + grid_section(72) + data_section(48, {1, 2, 3, 4, 5})).data,
         short_data},
        {"data section too large", (header_section(4) + grid_section(72) + data_section(48, {7, 1, 2, 3, 4, 5, 6})).data,
         nullptr, first_node(7)},
    };
    expect_cases(cases);
}

// --------------------------------------------------------------- Geosoft

TEST(DamagedFiles, GeosoftElementSizeScaleAndOrientation) {
    std::vector<Case> cases;
    // Element sizes other than 2: no reader takes the file.
    for (const std::int32_t es : {0, 1, 4, 8, -2, 0x00020000}) {
        test_support::GeosoftHeader hg;
        hg.es = es;
        cases.push_back({"geosoft ES " + std::to_string(es), test_support::geosoft(hg, six_elements).data, silent});
    }
    for (const double m : {-0.0, inf, -inf}) {
        test_support::GeosoftHeader hg;
        hg.zmult = m;
        cases.push_back({"geosoft ZMULT " + std::to_string(m), test_support::geosoft(hg, six_elements).data, zmult});
    }
    // A tiny ZMULT scales elements beyond the float range: infinite nodes.
    test_support::GeosoftHeader tiny;
    tiny.zmult = 1e-300;
    cases.push_back({"geosoft ZMULT 1e-300", test_support::geosoft(tiny, six_elements).data, nullptr,
                     [](const TGridImport& g) { EXPECT_TRUE(std::isinf(g.values[0][0])); }});
    // Any orientation other than -1 means the vectors are rows: NE = 3
    // columns, NV = 2 rows, the first vector is row 0.
    for (const std::int32_t kx : {0, 2, -2, 3, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max()}) {
        test_support::GeosoftHeader hg;
        hg.kx = kx;
        cases.push_back({"geosoft KX " + std::to_string(kx), test_support::geosoft(hg, six_elements).data, nullptr,
                         [](const TGridImport& g) {
                             EXPECT_EQ(g.nx, 3u);
                             EXPECT_EQ(g.ny, 2u);
                             EXPECT_FALSE(g.vectors_are_columns);
                             EXPECT_EQ(g.values[2][0], 3.0f);
                             EXPECT_EQ(g.values[0][1], 4.0f);
                         }});
    }
    expect_cases(cases);
}

// ---------------------------------------------------------- ESRI keywords

std::string esri_with(const std::string& ncols_line, const std::string& eol = "\n") {
    return ncols_line + eol + "nrows 2" + eol + "xllcorner 0" + eol + "yllcorner 0" + eol + "cellsize 1" + eol +
           "nodata_value -9" + eol + "1 2 3" + eol + "4 5 6" + eol;
}

TEST(DamagedFiles, EsriKeywordLinesInOddSpellings) {
    auto three_by_two = [](const TGridImport& g) {
        EXPECT_EQ(g.nx, 3u);
        EXPECT_EQ(g.ny, 2u);
        EXPECT_EQ(g.values[0][1], 1.0f);  // the first file row is the northern one
        EXPECT_EQ(g.values[2][0], 6.0f);
    };
    auto first_node = [three_by_two](double xmin, double ymin) {
        return [=](const TGridImport& g) {
            three_by_two(g);
            EXPECT_EQ(g.xmin, xmin);
            EXPECT_EQ(g.ymin, ymin);
        };
    };
    const std::string centre = esri_with("ncols 3").replace(esri_with("ncols 3").find("xllcorner"), 9, "xllcenter");
    const char* ncols_number = "the ncols line of its header does not hold a number";
    // Each spelling with its outcome by the earlier rule and by the tools'
    // header.
    struct Spelling {
        const char* name;
        std::string text;
        const char* legacy_reason;
        const char* reason;
    };
    const std::vector<Spelling> spellings = {
        // Fields after the number are ignored.
        {"extra field", esri_with("ncols 3 columns"), nullptr, nullptr},
        {"extra fields", esri_with("ncols 3 4 5"), nullptr, nullptr},
        {"trailing space", esri_with("ncols 3 "), nullptr, nullptr},
        // Line ends: CR LF is a line end in text mode.
        {"CRLF", esri_with("ncols 3", "\r\n"), nullptr, nullptr},
        // Keywords are compared in lower case.
        {"upper case", esri_with("NCOLS 3"), nullptr, nullptr},
        {"mixed case", esri_with("nCoLs 3"), nullptr, nullptr},
        // The earlier rule separates fields by single spaces only: such
        // headers are no ESRI header to it, and no reader takes the file.
        {"tab", esri_with("ncols\t3"), silent, nullptr},
        {"two spaces", esri_with("ncols  3"), silent, nullptr},
        {"leading space", esri_with(" ncols 3"), silent, nullptr},
        // A carriage return alone ends no line: the first line runs on.
        {"bare CR line ends", esri_with("ncols 3", "\r"), silent, ncols_number},
        {"keyword without number", esri_with("ncols"), silent, ncols_number},
        {"centre keyword", centre, silent, nullptr},
        {"number with a comma", esri_with("ncols 3,0"), silent, ncols_number},
    };
    std::vector<Case> cases;
    for (const Spelling& s : spellings) {
        // xllcorner 0 and yllcorner 0 of cells of 1: the first node at the
        // corner by the earlier rule, at the centre of the first cell by
        // the tools' header.
        cases.push_back({s.name + std::string(", earlier rule"), bytes(s.text), s.legacy_reason, first_node(0, 0), true});
        const bool centred = s.text == centre;
        cases.push_back({s.name, bytes(s.text), s.reason, first_node(centred ? 0 : 0.5, 0.5)});
    }
    expect_cases(cases);
}

}  // namespace
}  // namespace crustdens
