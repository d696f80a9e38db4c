// Surfer ASCII and ESRI ASCII readers and their header line parsers.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grid/grid_import.hpp"
#include "grid/text_header.hpp"
#include "grid/text_source.hpp"
#include "grid_files.hpp"

namespace crustdens {
namespace {

using test_support::RecordingSink;

// The file's line order is north row first, and the values count up from 1 to 6 in reading order,
// so the number found at a node tells which place in the text it came from. The tests load text
// like this through TGridImport: load() reads the file, show() reports the result to a
// RecordingSink, and the grid's public fields are then compared. The memory test at the end reuses
// this text.
const char* const esri_3x2 =
    "ncols 3\n"
    "nrows 2\n"
    "xllcorner -1.5\n"
    "yllcorner 40\n"
    "cellsize 0.5\n"
    "nodata_value -9999\n"
    "1 2 3\n"
    "4 5 6\n";

// values is indexed [column][row] with row 0 in the south. The file's first line, 1 2 3, must
// therefore land in row 1 and its second line, 4 5 6, in row 0.
TEST(EsriReader, FirstFileRowIsTheNorthernRow) {
    const std::string path = test_support::temp_path("a.asc");
    test_support::write_text(path, esri_3x2);
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(g.format_kind, GridFormat::esri_text);
    EXPECT_EQ(g.nx, 3u);
    EXPECT_EQ(g.ny, 2u);
    EXPECT_EQ(g.xmin, -1.5);  // the corner as it stands
    EXPECT_EQ(g.ymin, 40.0);
    EXPECT_EQ(g.dx, 0.5);
    EXPECT_EQ(g.dy, 0.5);
    // The far edges are the corner plus one step less than the node count: -1.5 + (3 - 1) * 0.5 =
    // -0.5, and 40 + (2 - 1) * 0.5 = 40.5. No half cell is added.
    EXPECT_EQ(g.xmax, -0.5);
    EXPECT_EQ(g.ymax, 40.5);
    EXPECT_EQ(g.values[0][1], 1.0f);  // first value of the file
    EXPECT_EQ(g.values[2][1], 3.0f);
    EXPECT_EQ(g.values[0][0], 4.0f);
    EXPECT_EQ(g.values[2][0], 6.0f);  // last value of the file
    // This header carries no value range, so the limits come from the nodes: 1 to 6, an extent of
    // 5, and a mean of 21 / 6 = 3.5.
    EXPECT_EQ(g.zmin, 1.0);
    EXPECT_EQ(g.zmax, 6.0);
    EXPECT_EQ(g.z_extent, 5.0);
    EXPECT_DOUBLE_EQ(g.mean, 3.5);
}

// All cases share the same four node values and differ only in the header, so a refusal can only
// be caused by the header line under test. Keywords may be in either case, but their order and the
// single space after them are fixed.
TEST(EsriReader, HeaderLineVariants) {
    struct Case {
        const char* name;
        std::string header;
        bool accepted;
    };
    // The four lines after the two counts, for the cases that vary only the ncols and nrows lines.
    const std::string rest = "xllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
    const Case cases[] = {
        {"capital keywords", "NCOLS 2\nNROWS 2\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\nNODATA_VALUE -9999\n", true},
        {"CRLF line ends", "ncols 2\r\nnrows 2\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1\r\nnodata_value -9999\r\n",
         true},
        {"third field ignored", "ncols 2 columns\nnrows 2\n" + rest, true},
        {"exponent", "ncols 2e0\nnrows 2\n" + rest, true},
        {"two spaces", "ncols  2\nnrows 2\n" + rest, false},
        {"tab", "ncols\t2\nnrows 2\n" + rest, false},
        {"leading space", " ncols 2\nnrows 2\n" + rest, false},
        {"centre keywords", "ncols 2\nnrows 2\nxllcenter 0\nyllcenter 0\ncellsize 1\nnodata_value -9999\n", false},
        {"no nodata line", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n", false},
        {"lines swapped", "nrows 2\nncols 2\n" + rest, false},
        {"decimal comma", "ncols 2\nnrows 2\nxllcorner 0,5\nyllcorner 0\ncellsize 1\nnodata_value -9999\n", false},
    };
    for (const Case& c : cases) {
        const std::string path = test_support::temp_path("variant.asc");
        test_support::write_text(path, c.header + "1 2\n3 4\n");
        RecordingSink sink;
        TGridImport g;
        // EXPECT rather than ASSERT lets the remaining variants run after a failure; the name
        // tells which one failed.
        EXPECT_EQ(g.load(path).show(sink), c.accepted) << c.name;
        // Accepted or not, the sink stays empty: a header that does not fit gives false from
        // show() without a message.
        EXPECT_TRUE(sink.messages.empty()) << c.name;
        if (c.accepted) {
            // The last number of the text belongs to the east node of the southern row. Finding 4
            // there shows that the header took up exactly its six lines and left all four values
            // to the nodes.
            EXPECT_EQ(g.values[1][0], 4.0f) << c.name;
        }
    }
}

// The separator option reaches the header numbers alone. In one file 0,5 is read as 0.5 in the
// header while 1.5 among the nodes still uses a point.
TEST(EsriReader, HeaderNumbersFollowTheUsersDecimalSeparator) {
    const std::string path = test_support::temp_path("comma.asc");
    test_support::write_text(path, "ncols 2\nnrows 2\nxllcorner 0,5\nyllcorner 0\ncellsize 0,25\nnodata_value -9999\n1.5 2\n3 4\n");
    RecordingSink sink;
    LoadOptions comma;
    comma.header_decimal_separator = ',';
    TGridImport g;
    ASSERT_TRUE(g.load(path, comma).show(sink));
    EXPECT_EQ(g.xmin, 0.5);
    EXPECT_EQ(g.dx, 0.25);
    EXPECT_EQ(g.values[0][1], 1.5f);  // node values always use a point

    // The reverse case: with a comma set as the separator, the header number 0.5 is refused
    // instead of being accepted as a second spelling.
    const std::string dotted = test_support::temp_path("dotted.asc");
    test_support::write_text(dotted, "ncols 2\nnrows 2\nxllcorner 0.5\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2\n3 4\n");
    TGridImport h;
    EXPECT_FALSE(h.load(dotted, comma).show(sink));
}

// The distances from -9999 decide. The second and third values are 9e-7 away and become blank; the
// two in the next line are 2e-6 away, past the limit of 1e-6, and stay ordinary values.
TEST(EsriReader, NodataToleranceIsOneMillionthBothEndsIncluded) {
    const std::string path = test_support::temp_path("nodata.asc");
    test_support::write_text(path,
                     "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n"
                     "-9999 -9999.0000009 -9998.9999991\n"
                     "-9999.000002 -9998.999998 7\n");
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    // Three different spellings end as one and the same bit pattern, the blank marker, so the
    // comparison is made on bits rather than on numbers.
    EXPECT_EQ(test_support::bits(g.values[0][1]), 0x7EFFFFEEu);
    EXPECT_EQ(test_support::bits(g.values[1][1]), 0x7EFFFFEEu);
    EXPECT_EQ(test_support::bits(g.values[2][1]), 0x7EFFFFEEu);
    // Floats near -9999 lie about 0.001 apart, so both casts round to -9999. What these two lines
    // show is that the nodes were not replaced by the blank marker.
    EXPECT_EQ(g.values[0][0], static_cast<float>(-9999.000002));
    EXPECT_EQ(g.values[1][0], static_cast<float>(-9998.999998));
    EXPECT_EQ(g.blank_count, 3u);
    // The minimum keeps the digits that the float node has lost, so the statistics must be taken
    // from the double value before it is narrowed. Blanks are left out of the range.
    EXPECT_EQ(g.zmin, -9999.000002);
    EXPECT_EQ(g.zmax, 7.0);
}

// Line ends carry no meaning among the node values: tabs, repeated spaces, an empty line and CR LF
// all just separate numbers, and the last one needs no newline. Rows come from counting nx values,
// so the 3 on its own line still closes the northern row.
TEST(EsriReader, ValuesAreFreeFormat) {
    const std::string path = test_support::temp_path("free.asc");
    test_support::write_text(path,
                     "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n"
                     "  +1.5e2\t-2.25E-1\r\n\n 3\n4 5\n6");
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_EQ(g.values[0][1], 150.0f);
    EXPECT_EQ(g.values[1][1], -0.225f);
    EXPECT_EQ(g.values[2][1], 3.0f);
    EXPECT_EQ(g.values[2][0], 6.0f);
}

// The whole check runs once with LF and once with CR LF line ends, and both must give the same
// grid.
TEST(SurferTextReader, FirstFileRowIsTheSouthernRow) {
    for (const char* eol : {"\n", "\r\n"}) {
        const std::string e = eol;
        const std::string path = test_support::temp_path("a.grd");
        // After the mark come the node counts, the x range, the y range and the z range, in that
        // order, and then the nodes.
        test_support::write_text(path, "DSAA" + e + "3 2" + e + "10 11" + e + "20 22" + e + "-5 60" + e +
                                   "1 2 3" + e + "4 1.70141e38 60" + e);
        RecordingSink sink;
        TGridImport g;
        ASSERT_TRUE(g.load(path).show(sink));
        EXPECT_TRUE(sink.messages.empty());
        EXPECT_EQ(g.format_kind, GridFormat::surfer_text);
        // Spacing is derived from the ranges: (11 - 10) / (3 - 1) = 0.5 and (22 - 20) / (2 - 1) =
        // 2. The ESRI header gives it directly instead.
        EXPECT_EQ(g.dx, 0.5);
        EXPECT_EQ(g.dy, 2.0);
        // The rows are stored in file order here, with no flip: 1 2 3 is row 0, and 4 opens row 1.
        EXPECT_EQ(g.values[0][0], 1.0f);
        EXPECT_EQ(g.values[2][0], 3.0f);
        EXPECT_EQ(g.values[0][1], 4.0f);
        EXPECT_EQ(test_support::bits(g.values[1][1]), 0x7EFFFFEEu);  // as written
        EXPECT_EQ(g.blank_count, 1u);
        // The smallest node is 1, yet zmin stays at the -5 of the header. The extent follows from
        // the header too: 60 - -5 = 65.
        EXPECT_EQ(g.zmin, -5.0);  // header numbers kept
        EXPECT_EQ(g.zmax, 60.0);
        EXPECT_EQ(g.z_extent, 65.0);
        // The blank node counts neither in the sum nor in the divisor: 1 + 2 + 3 + 4 + 60 = 70
        // over five nodes.
        EXPECT_DOUBLE_EQ(g.mean, 70.0 / 5);
    }
}

TEST(SurferTextReader, ValuesAreReadInSinglePrecision) {
    // 0.1 read as a float directly, not through a double first.
    const std::string path = test_support::temp_path("single.grd");
    test_support::write_text(path, "DSAA\n2 2\n0 1\n0 1\n0 1\n0.1 16777217 1e-50 3.4028236e38\n");
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_EQ(g.values[0][0], 0.1f);
    // 16777217 is 2^24 + 1, halfway between two neighbouring floats, and rounds to the even one,
    // 16777216.
    EXPECT_EQ(g.values[1][0], 16777216.0f);
    // Values outside the float range do not refuse the grid: 1e-50 is below the smallest float and
    // becomes zero, and 3.4028236e38 is just above the largest and becomes infinite.
    EXPECT_EQ(g.values[0][1], 0.0f);
    EXPECT_TRUE(std::isinf(g.values[1][1]));
}

// Apart from the lower-case mark the file is a complete 2 by 2 grid, so the mark alone causes the
// refusal, which brings no message.
TEST(SurferTextReader, MarkIsCaseSensitive) {
    const std::string path = test_support::temp_path("lower.grd");
    test_support::write_text(path, "dsaa\n2 2\n0 1\n0 1\n0 1\n1 2 3 4\n");
    RecordingSink sink;
    TGridImport g;
    EXPECT_FALSE(g.load(path).show(sink));
    EXPECT_TRUE(sink.messages.empty());
}

TEST(SurferTextReader, ReadsEveryColumnOfAWideGrid) {
    // More columns than a 16-bit counter holds.
    const std::uint32_t nx = 40000;
    std::string text = "DSAA\n40000 2\n0 39999\n0 1\n0 1\n";
    // The longest numbers have five digits and one separator follows, so seven bytes per node is
    // enough to keep the string from growing again.
    text.reserve(text.size() + 2 * nx * 7);
    // The node in column c and row r holds c + r, so a shifted or wrapped column index shows up as
    // a wrong number.
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t c = 0; c < nx; ++c) text += std::to_string(c + r) + (c + 1 == nx ? "\n" : " ");
    const std::string path = test_support::temp_path("wide.grd");
    test_support::write_text(path, text);
    RecordingSink sink;
    TGridImport g;
    ASSERT_TRUE(g.load(path).show(sink));
    EXPECT_EQ(g.values[nx - 1][0], 39999.0f);
    EXPECT_EQ(g.values[nx - 1][1], 40000.0f);
    // Column 32768 is the first one past the largest signed 16-bit number, and its value in row 1
    // is 32768 + 1.
    EXPECT_EQ(g.values[32768][1], 32769.0f);
}

TEST(HeaderParsers, KeywordLine) {
    // Both outputs start with stale contents, so the checks below can tell whether the parser
    // really wrote them.
    std::string keyword = "old";
    double number = 9;
    EXPECT_TRUE(parse_keyword_line("cellsize 0.25\n", keyword, number));
    EXPECT_EQ(keyword, "cellsize");
    EXPECT_EQ(number, 0.25);
    // A failed parse clears both outputs instead of leaving the cellsize and 0.25 of the call
    // before.
    EXPECT_FALSE(parse_keyword_line("cellsize\n", keyword, number));
    EXPECT_EQ(keyword, "");
    EXPECT_EQ(number, 0.0);
    EXPECT_FALSE(parse_keyword_line("cellsize x\n", keyword, number));
    EXPECT_FALSE(parse_keyword_line("cellsize 1\r", keyword, number));  // no text mode here
    // Fields after the second are ignored, and the line needs no newline at its end.
    EXPECT_TRUE(parse_keyword_line("a 1.5e-3 b c", keyword, number));
    EXPECT_EQ(number, 1.5e-3);
}

TEST(HeaderParsers, NumberPair) {
    double a = 7, b = 7;
    EXPECT_TRUE(parse_number_pair("-180 180\r\n", a, b));
    EXPECT_EQ(a, -180.0);
    EXPECT_EQ(b, 180.0);
    // One number is not a pair. The call fails and resets a, which held -180 from the line before.
    EXPECT_FALSE(parse_number_pair("5\n", a, b));
    EXPECT_EQ(a, 0.0);
    EXPECT_FALSE(parse_number_pair("5 x\n", a, b));
    EXPECT_FALSE(parse_number_pair("5 6\r", a, b));  // a carriage return alone stays
    // The separator is an argument of the parser, with the point as default; given a comma, 1,5
    // reads as 1.5.
    EXPECT_TRUE(parse_number_pair("1,5 2", a, b, ','));
    EXPECT_EQ(a, 1.5);
}

}  // namespace
}  // namespace crustdens

namespace crustdens {
namespace {

// The size check comes once the header has been read, and it ends in ProgramTerminated, not in a
// false result. Both formats must give the same message.
TEST(TextGridMemory, TooBigTextGridEndsTheProgramAfterItsHeader) {
    const std::string esri = test_support::temp_path("big.asc");
    test_support::write_text(esri, esri_3x2);
    const std::string dsaa = test_support::temp_path("big.grd");
    test_support::write_text(dsaa, "DSAA\n2 2\n0 1\n0 1\n0 1\n1 2 3 4\n");
    for (const std::string& path : {esri, dsaa}) {
        test_support::RecordingSink sink;
        TGridImport g;
        // The limit must be in place before load() and is set anew for each of the two files.
        test_support::AvailableMemory small(15);
        EXPECT_THROW(g.load(path).show(sink), ProgramTerminated) << path;
        // ASSERT stops here if the message is missing, because the next line indexes the list.
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(sink.messages[0], "ASCII Grid is too big to fit in memory - program will be terminated");
        EXPECT_FALSE(g.in_memory);
    }
}

}  // namespace
}  // namespace crustdens

namespace crustdens {
namespace {

// The values of a text grid are parsed in pieces on several threads; the
// grid, its statistics and its refusals do not depend on where the pieces
// are cut or on how many threads parse them.

// The pieces' size for the life of the object.
class PieceSize {
public:
    // The size is a setting outside this object, so it reaches loads made anywhere while the
    // object lives.
    explicit PieceSize(std::optional<std::int64_t> bytes) { grid_detail::set_text_piece_bytes_for_testing(bytes); }
    // This puts back the default, not the size set before, so two of these objects must not be
    // nested. Being a destructor, it also runs when a failed ASSERT leaves the test early.
    ~PieceSize() { grid_detail::set_text_piece_bytes_for_testing(std::nullopt); }
};

// Sizes that cut the text everywhere: in tokens, in CR LF pairs, just before
// and after white space; and the default, which takes the whole file.
const std::optional<std::int64_t> piece_sizes[] = {1, 2, 3, 4, 5, 7, 11, 16, 64, std::nullopt};

struct TextGridCase {
    const char* name;
    bool esri;  // else Surfer ASCII
    // These must agree with the counts in the header text: expected_nodes() works from them and
    // does not read the header.
    int nx, ny;
    std::string header;
    std::string values;  // the text after the header
};

// Found by GoogleTest through overload lookup, so that a failing case is printed by its name.
void PrintTo(const TextGridCase& c, std::ostream* out) { *out << c.name; }

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. Every ESRI header here must keep -9999 as its nodata value, because
// expected_nodes() has that number built in.
std::vector<TextGridCase> text_grid_cases() {
    const std::string esri4x3 = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
    const std::string esri4x3_crlf =
        "ncols 4\r\nnrows 3\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1\r\nnodata_value -9999\r\n";
    const std::string dsaa5x3 = "DSAA\n5 3\n0 4\n0 2\n-3 1e4\n";
    return {
        {"esri_crlf", true, 4, 3, esri4x3_crlf,
         "1 -2.5 +7 3e2\r\n-0 -9999 -9999.0000005 0.125\r\n123456789012 1.5e-3 -4E+1 65504.25\r\n"},
        {"esri_no_final_newline", true, 4, 3, esri4x3, "10 20 30 40\n50 60 70 80\n90 100 110 120"},
        {"esri_rows_across_lines", true, 4, 3, esri4x3, "  1\t2\n\n3   4 5\n6 7 8 9 10\n\n 11 12  \n"},
        {"esri_values_after_the_last_node_ignored", true, 4, 3, esri4x3, "1 2 3 4\n5 6 7 8\n9 10 11 12\nnot a grid\n"},
        {"surfer_crlf_and_blanks", false, 5, 3, dsaa5x3,
         "1 2 1.70141e38 4 5\r\n6.1 7.25 -8 9 10\r\n11 12 13 1e39 0.1\r\n"},
        {"surfer_one_line", false, 5, 3, dsaa5x3, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
        // Whole numbers of up to 15 digits and longer ones, signs, zeros.
        {"esri_digits", true, 4, 3, esri4x3,
         "123456789012345 1234567890123456 -000000000000007 007\n+0 -0 -0.0 9007199254740993\n"
         "99999999999999999999 -1 +15 1.\n"},
    };
}

// The node values as each format defines them, from the test's own split of
// the text.
std::vector<float> expected_nodes(const TextGridCase& c) {
    // The tokens are views into c.values, so no text is copied; the case outlives them.
    std::vector<std::string_view> tokens;
    std::string_view rest = c.values;
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        // The last token may have no white space after it. find_first_of() then returns npos, and
        // the minimum turns that into the rest of the text.
        const auto end = std::min(rest.find_first_of(" \t\r\n"), rest.size());
        tokens.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    std::vector<float> nodes(static_cast<std::size_t>(c.nx * c.ny));
    for (int k = 0; k < c.nx * c.ny; ++k) {
        // Only the first nx * ny tokens are used, so trailing words such as "not a grid" are not
        // parsed. With too few tokens at() throws.
        std::string_view t = tokens.at(static_cast<std::size_t>(k));
        // std::from_chars does not take a leading plus sign, while the readers under test do.
        if (t.front() == '+') t.remove_prefix(1);
        const int file_row = k / c.nx;
        const int column = k % c.nx;
        // Grid rows from the south: ESRI files start in the north.
        const int row = c.esri ? c.ny - 1 - file_row : file_row;
        // Nodes lie column by column, from south to north. In a 4 by 3 ESRI case token k = 2 is in
        // file row 0 and column 2, so it goes to grid row 2 and index 2 * 3 + 2 = 8; in a Surfer
        // file it would be in grid row 0.
        float& node = nodes[static_cast<std::size_t>(column * c.ny + row)];
        if (c.esri) {
            double v = 0;
            std::from_chars(t.data(), t.data() + t.size(), v);
            // ESRI values pass through a double so that the nodata distance is measured before
            // narrowing: -9999.0000005 is 5e-7 away and becomes blank.
            node = std::abs(v - -9999.0) <= 1e-6 ? blank_marker : static_cast<float>(v);
        } else {
            // Beyond the float range: infinite (1e39 here).
            if (std::from_chars(t.data(), t.data() + t.size(), node).ec == std::errc::result_out_of_range)
                node = std::numeric_limits<float>::infinity();
        }
    }
    return nodes;
}

class TextGridPieces : public ::testing::TestWithParam<TextGridCase> {};

// Each text is loaded under every mix of ten piece sizes, one or two threads, and statistics on or
// off. Nodes are compared with the test's own parse, statistics with a reference load.
TEST_P(TextGridPieces, GiveTheSameGridWhereverTheTextIsCut) {
    const TextGridCase& c = GetParam();
    const std::string path = test_support::temp_path("pieces.txt");
    test_support::write_text(path, c.header + c.values);
    const std::vector<float> expected = expected_nodes(c);
    // Loaded before any PieceSize exists, so the reference is parsed with the default size.
    TGridImport reference;
    ASSERT_TRUE(reference.load(path).ok());
    for (const auto& size : piece_sizes) {
        for (const unsigned threads : {1u, 2u}) {
            for (const bool statistics : {true, false}) {
                // Must be declared before the load; it goes out of scope with each round, which
                // restores the default.
                PieceSize pieces(size);
                LoadOptions options;
                options.load_threads = threads;
                options.node_statistics = statistics;
                TGridImport g;
                const GridLoad load = g.load(path, options);
                const std::string label = "piece " + std::to_string(size.value_or(0)) + ", threads " +
                                          std::to_string(threads) + (statistics ? ", statistics" : "");
                ASSERT_TRUE(load.ok()) << label << ": " << load.reason;
                ASSERT_EQ(g.nx, static_cast<std::uint32_t>(c.nx));
                ASSERT_EQ(g.ny, static_cast<std::uint32_t>(c.ny));
                // The comparison is on bits because -0 and +0 are equal as numbers, and the texts
                // contain both.
                for (int col = 0; col < c.nx; ++col)
                    for (int row = 0; row < c.ny; ++row)
                        ASSERT_EQ(test_support::bits(g.values[col][row]),
                                  test_support::bits(expected[static_cast<std::size_t>(col * c.ny + row)]))
                            << label << " node " << col << ',' << row;
                if (statistics) {
                    EXPECT_EQ(g.blank_count, reference.blank_count) << label;
                    // Comparing bits leaves no room for rounding: sums that depended on the cuts
                    // would fail here even in their last digit.
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(g.mean), std::bit_cast<std::uint64_t>(reference.mean))
                        << label;
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(g.std_dev),
                              std::bit_cast<std::uint64_t>(reference.std_dev))
                        << label;
                    EXPECT_EQ(g.zmin, reference.zmin) << label;
                    EXPECT_EQ(g.zmax, reference.zmax) << label;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, TextGridPieces, ::testing::ValuesIn(text_grid_cases()),
                         [](const ::testing::TestParamInfo<TextGridCase>& info) { return std::string(info.param.name); });

// The first damaged value before the last node refuses the grid wherever it
// lies among the pieces, as one pass through the file does; text that ends
// before the last node is short.
TEST(TextGridPieces, RefusalsDoNotDependOnTheCuts) {
    // Four by three nodes need twelve values; the case that is one node short supplies eleven.
    const std::string header = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
    const std::string not_a_number = "a node value is not a number";
    const std::string short_data = "the file holds fewer than nx*ny node values";
    const struct {
        const char* name;
        std::string values;
        std::string reason;
    } cases[] = {
        {"damaged_in_the_second_half", "1 2 3 4\n5 6 7 8\n9 1x0 11 12\n", not_a_number},
        {"damaged_last_node", "1 2 3 4\n5 6 7 8\n9 10 11 --12\n", not_a_number},
        {"two_damaged_values", "1 2 3 4\n5 6 7 8\n9 y 11 z\n", not_a_number},
        {"two_signs", "1 2 3 4\n5 6 7 8\n9 +-10 11 12\n", not_a_number},
        {"sign_after_digits", "1 2 3 4\n5 6 7 8-\n9 10 11 12\n", not_a_number},
        {"a_sign_alone", "1 2 3 4\n5 - 7 8\n9 10 11 12\n", not_a_number},
        {"one_node_short", "1 2 3 4\n5 6 7 8\n9 10 11\n", short_data},
        {"no_values", "", short_data},
    };
    for (const auto& c : cases) {
        const std::string path = test_support::temp_path("damaged.asc");
        test_support::write_text(path, header + c.values);
        // With the smallest sizes the cuts fall inside the damaged words themselves, such as 1x0
        // or --12, and the refusal must still be the same.
        for (const auto& size : piece_sizes) {
            for (const unsigned threads : {1u, 2u}) {
                PieceSize pieces(size);
                LoadOptions options;
                options.load_threads = threads;
                TGridImport g;
                const GridLoad load = g.load(path, options);
                // Unlike a header that does not fit, damaged or missing nodes give the outcome
                // refused together with a reason that names the file.
                EXPECT_EQ(load.outcome, GridLoad::Outcome::refused) << c.name;
                EXPECT_EQ(load.reason, "Grid file " + path + " cannot be used: " + c.reason)
                    << c.name << ", piece " << size.value_or(0) << ", threads " << threads;
                EXPECT_FALSE(g.in_memory);
            }
        }
    }
}

}  // namespace
}  // namespace crustdens
