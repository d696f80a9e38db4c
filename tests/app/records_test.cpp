/*
 * Checks how a text file becomes numeric records, stage by stage: LineReader splits the bytes into
 * lines, normalise_line reduces each to fields with one space between them, parse_decimal converts
 * a single field, and parse_boundary_line and parse_density_line fill a record. Lists of typical
 * inputs stand beside exhaustive sweeps. In the sweeps a slow, plain reference gives the expected
 * result: normalised_by_steps for the lines and std::from_chars for the numbers. The tests share
 * no state, and the decimal separator is passed to each call explicitly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "app/records.hpp"
#include "app/text_files.hpp"

namespace crustdens {
namespace {

struct NormaliseCase {
    const char* input;
    char separator;
    const char* expected;
};

// The comma changes its role with the separator: "1,2" is two fields when the separator is a
// point, while "12,5;-3,0" keeps its commas and splits only at the semicolon. A line of nothing
// but blanks and separators becomes empty.
TEST(NormaliseLine, SeparatorsTrimAndCollapse) {
    const NormaliseCase cases[] = {
        {"  12.5;\t-3.0 ,7", '.', "12.5 -3.0 7"},
        {"12,5;-3,0", ',', "12,5 -3,0"},
        {"1,2", '.', "1 2"},
        {"\x01 a  b \r", '.', "a b"},
        {"", '.', ""},
        {" \t ; , ", '.', ""},
        {"a;;;;b", '.', "a b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalise_line(std::string_view(c.input), c.separator), c.expected) << c.input;
    }
}

// The rule in its three steps, one after the other: separators to spaces,
// the characters up to the space trimmed from both ends, runs of spaces
// collapsed.
std::string normalised_by_steps(std::string line, char separator) {
    // Separators must turn into spaces before the trimming, otherwise a leading or trailing ';'
    // would stop it: " \t ; , " would not become empty.
    for (char& ch : line)
        if ((ch == ',' && separator != ',') || ch == ';' || ch == '\t') ch = ' ';
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there, compare
    // as below the space and be trimmed from the ends.
    const auto blank = [](char ch) { return static_cast<unsigned char>(ch) <= ' '; };
    while (!line.empty() && blank(line.front())) line.erase(line.begin());
    while (!line.empty() && blank(line.back())) line.pop_back();
    // Each pass removes one space of the first pair and searches again from the start, so a run of
    // four spaces takes three passes. Control characters inside the line, such as 0x01, are no
    // spaces and stay.
    for (std::size_t at = line.find("  "); at != std::string::npos; at = line.find("  ")) line.erase(at, 1);
    return line;
}

// Eight characters at lengths 0 to 6 make 299593 lines, each tried with both separators. The lines
// are short enough to hold every mixture of leading, inner and trailing runs up to that length.
TEST(NormaliseLine, EveryShortLineOfSeparatorsBlanksAndMarksAsTheThreeSteps) {
    const char alphabet[] = {' ', ',', ';', '\t', '\x01', '\r', '1', '.'};
    // The array is a brace list without a terminating zero, so its size is exactly the number of
    // characters.
    constexpr int letters = sizeof alphabet;
    for (int length = 0; length <= 6; ++length) {
        int combinations = 1;
        for (int k = 0; k < length; ++k) combinations *= letters;
        for (int n = 0; n < combinations; ++n) {
            std::string line;
            // The number n is read as digits in base 8, lowest first, each digit choosing a
            // character. For length 2 and n = 10 the digits are 2 and 1, which gives ";,".
            for (int k = 0, rest = n; k < length; ++k, rest /= letters) line.push_back(alphabet[rest % letters]);
            for (const char separator : {'.', ','}) {
                std::string in_place = line;
                normalise_line(in_place, separator);
                ASSERT_EQ(in_place, normalised_by_steps(line, separator))
                    << "line of " << length << " characters, number " << n << ", separator " << separator;
            }
        }
    }
}

TEST(NormaliseLine, OneCharacterOfEveryKindAtEveryPlaceOfALongLine) {
    // A normal line of 45 characters (three vectors of sixteen less three),
    // and the same line with one character replaced or inserted at each
    // place, or two at each pair of neighbouring places.
    const std::string normal = "-179.5 89.5 1.02 0.92 1.93 0.00 0.00 2.55 2.85";
    // Besides the separators and blanks there are bytes that must survive: 0x7F and 0xC3 are not
    // at or below the space when taken as unsigned, and '5' is an ordinary character.
    const char kinds[] = {' ', ',', ';', '\t', '\x01', '\r', '\x7f', '\xc3', '5'};
    for (const char separator : {'.', ','}) {
        // The unchanged line is already normal under both separators, so differences found below
        // come from the characters put into it.
        ASSERT_EQ(normalise_line(std::string_view(normal), separator), normal);
        // The place after the last character is included for the insertions; the replacements need
        // an existing character and are guarded by the size.
        for (std::size_t at = 0; at <= normal.size(); ++at) {
            for (const char kind : kinds) {
                for (const char second : kinds) {
                    std::vector<std::string> lines;
                    if (at < normal.size()) {
                        std::string replaced = normal;
                        replaced[at] = kind;
                        lines.push_back(replaced);
                        if (at + 1 < normal.size()) {
                            replaced[at + 1] = second;
                            lines.push_back(replaced);
                        }
                    }
                    std::string inserted = normal;
                    inserted.insert(at, 1, kind);
                    lines.push_back(inserted);
                    // The second character goes in front of the first, so the pair reads second,
                    // kind. Both loops run over the same list, so each order still occurs.
                    inserted.insert(at, 1, second);
                    lines.push_back(inserted);
                    for (const std::string& line : lines) {
                        // The call rewrites its argument, while the reference needs the line as it
                        // was.
                        std::string in_place = line;
                        normalise_line(in_place, separator);
                        ASSERT_EQ(in_place, normalised_by_steps(line, separator))
                            << "place " << at << ", separator " << separator << ": \"" << line << "\"";
                    }
                }
            }
        }
    }
}

// The lines LineReader gives for `text`, read from memory and from a file.
std::vector<std::string> lines_of(const std::string& text, bool from_file) {
    LineReader reader;
    std::string path;
    if (from_file) {
        path = ::testing::TempDir() + "line_reader_test.txt";
        // Binary mode keeps the C library from translating line ends, which would change the very
        // bytes under test.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        // A fatal assertion needs a function returning void, so the failure is recorded above and
        // the function leaves with no lines.
        if (f == nullptr) return {};
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        EXPECT_TRUE(reader.open(path));
    } else {
        reader.open_text(text);
    }
    std::vector<std::string> lines;
    std::string line;
    // The end is asked for before each read, so a final line end adds no empty line: "a\nb\n"
    // gives two lines, and an empty text gives none.
    while (!reader.at_end()) {
        reader.read_line(line);
        lines.push_back(line);
    }
    // Closing comes before the removal because some systems refuse to delete a file that is still
    // open.
    reader.close();
    if (from_file) std::remove(path.c_str());
    return lines;
}

TEST(LineReader, EveryLineEndAnywhereInTheFirstBlockOrAcrossItsEnd) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // The filler ends 6 bytes short of the 65536 of a block, so the ten lengths tried below put
    // the line end at offsets 65530 to 65539.
    const std::string filler(65530, 'x');  // the file is read in blocks of 64 KiB
    std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"a\r\r\nb\n\nc", {"a", "", "b", "", "c"}},
        {"\xEF\xBB\xBFlon lat\r\n1 2", {"lon lat", "1 2"}},
        {"\n", {""}},
        {"\r\n\r\n", {"", ""}},
    };
    // The line end at each place around the block's end: LF, CR LF (split
    // between the blocks or not) and CR alone, then one more line.
    for (std::size_t extra = 0; extra < 10; ++extra) {
        const std::string first = filler + std::string(extra, 'y');
        // With five extra characters the CR is the last byte of the first block and the LF the
        // first of the second; the pair must still count as one line end, without an empty line
        // between.
        for (const char* end : {"\n", "\r\n", "\r"}) cases.push_back({first + end + "next\n", {first, "next"}});
        // A lone CR followed by CR LF is two line ends, hence one empty line. With four extra
        // characters the block ends between the second CR and its LF.
        cases.push_back({first + "\r\r\nnext", {first, "", "next"}});
    }
    for (const Case& c : cases) {
        for (const bool from_file : {false, true}) {
            EXPECT_EQ(lines_of(c.text, from_file), c.lines)
                << (from_file ? "file" : "memory") << ", text of " << c.text.size() << " bytes: "
                << c.text.substr(c.text.size() > 20 ? c.text.size() - 20 : 0);
        }
    }
}

struct DecimalCase {
    // The expected value is compared only where the text is accepted; refused texts carry a
    // placeholder 0.
    const char* text;
    char separator;
    bool ok;
    double value;
};

TEST(ParseDecimal, LocaleNotation) {
    // Refused along with malformed text are "nan", "inf", hexadecimal notation and "1e999", which
    // exceeds the range of a double. The mark may stand first or last, but needs at least one
    // digit beside it.
    const DecimalCase cases[] = {
        {"12.5", '.', true, 12.5},     {"-3.0", '.', true, -3.0},    {"+7", '.', true, 7.0},
        {"1.2E3", '.', true, 1200.0},  {"1.2e-3", '.', true, 0.0012}, {".5", '.', true, 0.5},
        {"5.", '.', true, 5.0},        {"12,5", ',', true, 12.5},     {"12.5", ',', false, 0},
        {"12,5", '.', false, 0},       {"abc", '.', false, 0},        {"", '.', false, 0},
        {"1e", '.', false, 0},         {"nan", '.', false, 0},        {"inf", '.', false, 0},
        {"--1", '.', false, 0},        {"1.2.3", '.', false, 0},      {"1e999", '.', false, 0},
        {"0x10", '.', false, 0},       {".", '.', false, 0},
    };
    for (const auto& c : cases) {
        double value = -99;
        EXPECT_EQ(parse_decimal(c.text, c.separator, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// Fields of every length up to and past 15 digits, the mark at every place,
// signs, leading and trailing zeros and both separators, against the
// library's correctly rounded conversion of the same digits with a point:
// the same acceptance and the same bits.
TEST(ParseDecimal, EveryPlaceOfTheMarkGivesTheLibrarysBits) {
    // Whole numbers of up to 15 digits are exact in a double. 9007199254740993 is 2^53 + 1 and is
    // not, so it and the 23-digit string show whether longer fields are rounded correctly.
    const std::string digit_strings[] = {"0",
                                         "7",
                                         "00",
                                         "10",
                                         "255",
                                         "3050",
                                         "000123",
                                         "1234567",
                                         "99999999",
                                         "314159265",
                                         "9007199254740",
                                         "123456789012345",
                                         "999999999999999",
                                         "1000000000000001",
                                         "9007199254740993",
                                         "12345678901234567890123"};
    for (const std::string& digits : digit_strings) {
        // The last value of mark stands for no mark at all: "255" is tried as ".255", "2.55",
        // "25.5", "255." and "255".
        for (std::size_t mark = 0; mark <= digits.size() + 1; ++mark) {
            for (const char* sign : {"", "-", "+"}) {
                std::string point = sign;
                if (mark > digits.size()) {
                    point += digits;  // no mark
                } else {
                    point += digits.substr(0, mark) + "." + digits.substr(mark);
                }
                double expected = 0;
                // from_chars takes no '+'.
                const std::string library = point[0] == '+' ? point.substr(1) : point;
                const auto [ptr, ec] = std::from_chars(library.data(), library.data() + library.size(), expected);
                // The library must have consumed the whole text, otherwise the expected value
                // would belong to a prefix of it.
                ASSERT_TRUE(ec == std::errc() && ptr == library.data() + library.size()) << library;
                for (const char separator : {'.', ','}) {
                    std::string text = point;
                    std::replace(text.begin(), text.end(), '.', separator);
                    double value = -99;
                    ASSERT_TRUE(parse_decimal(text, separator, value)) << text;
                    // Comparing bits tells -0.0 from 0.0, which == would take as equal; "-0" has
                    // to keep its sign.
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(expected)) << text;
                    // The other mark is refused wherever it stands.
                    if (mark <= digits.size()) {
                        // Fields without a mark are left out here, since they are valid under
                        // either separator.
                        EXPECT_FALSE(parse_decimal(text, separator == '.' ? ',' : '.', value)) << text;
                    }
                }
            }
        }
    }
}

// A refused field leaves the caller's value untouched. Blanks around a number are refused too, so
// fields must be separated and trimmed beforehand.
TEST(ParseDecimal, RefusalsOfShortFields) {
    for (const char* text : {"-", "+", ".", "-.", "+.", "1..2", "1.2.", "..5", "1-", "1+2", "12 ", " 12", "1_0",
                             "1/2", "1:2", "12a", "a12", "--5", "+-5", "0x1"}) {
        double value = -99;
        EXPECT_FALSE(parse_decimal(text, '.', value)) << text;
        EXPECT_EQ(value, -99) << text;
    }
}

// A boundary record needs 12 fields: lon, lat, the top of the water and nine bottoms. A density
// record needs 11: lon, lat and nine densities.
TEST(ParseLine, BoundaryAndDensityFieldCounts) {
    TCellBoundaries b;
    EXPECT_TRUE(parse_boundary_line("1 2 3 4 5 6 7 8 9 10 11 12 13", b, '.'));
    EXPECT_EQ(b.lon, 1);
    EXPECT_EQ(b.bottom[layer::undermoho], 12);
    EXPECT_FALSE(parse_boundary_line("1 2 3 4 5 6 7 8 9 10 11", b, '.'));
    TCellDensities d;
    EXPECT_TRUE(parse_density_line("1 2 3 4 5 6 7 8 9 10 11", d, '.'));
    EXPECT_EQ(d.density[layer::undermoho], 11);
    EXPECT_FALSE(parse_density_line("", d, '.'));
}

// The fields beyond a record are ignored, but the caller learns of them.
TEST(ParseLine, ReportsFieldsBeyondTheRecord) {
    TCellBoundaries b;
    TCellDensities d;
    // Starting from true shows that the call clears the flag when nothing follows the record.
    bool more = true;
    EXPECT_TRUE(parse_boundary_line("1 2 3 4 5 6 7 8 9 10 11 12", b, '.', &more));
    EXPECT_FALSE(more);
    // The thirteenth field is no number, yet the line is accepted: surplus fields are noticed but
    // not converted.
    EXPECT_TRUE(parse_boundary_line("1 2 3 4 5 6 7 8 9 10 11 12 x", b, '.', &more));
    EXPECT_TRUE(more);
    more = true;
    EXPECT_TRUE(parse_density_line("1 2 3 4 5 6 7 8 9 10 11", d, '.', &more));
    EXPECT_FALSE(more);
    EXPECT_TRUE(parse_density_line("1 2 3 4 5 6 7 8 9 10 11 12", d, '.', &more));
    EXPECT_TRUE(more);
}

TEST(ParseLine, FailureKeepsConvertedPrefix) {
    TCellBoundaries b;
    // Recognisable old values show which members a failed call has written.
    b.top_water = 77;
    b.bottom[layer::water] = 88;
    // Too few fields: the record is not touched at all.
    EXPECT_FALSE(parse_boundary_line("5 6", b, '.'));
    EXPECT_EQ(b.top_water, 77);
    // A title field fails at once; lon and lat were zeroed first.
    b.lon = 9;
    EXPECT_FALSE(parse_boundary_line("Lon Lat a b c d e f g h i j", b, '.'));
    EXPECT_EQ(b.lon, 0);
    // Fields before the failing one take their new values, later ones keep theirs.
    EXPECT_FALSE(parse_boundary_line("1 2 3 x 5 6 7 8 9 10 11 12", b, '.'));
    EXPECT_EQ(b.top_water, 3);
    // The fourth field, "x", belongs to this member, so the old value stays.
    EXPECT_EQ(b.bottom[layer::water], 88);
}

TEST(ParseLine, CommaLocaleLine) {
    TCellDensities d;
    // Under the comma separator only the semicolons become spaces, giving "0,5 0,5 1,02 ..." with
    // eleven fields; the third is the water's density and the last the one under the Moho.
    const std::string line = normalise_line(std::string_view("0,5;0,5;1,02;0,92;1,93;2;2,1;2,55;2,85;3,05;3,34"), ',');
    ASSERT_TRUE(parse_density_line(line, d, ','));
    EXPECT_EQ(d.density[layer::water], 1.02);
    EXPECT_EQ(d.density[layer::undermoho], 3.34);
}

}  // namespace
}  // namespace crustdens
