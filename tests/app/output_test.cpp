#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/names.hpp"
#include "app/number_format.hpp"
#include "app/output_format.hpp"

namespace crustdens {
namespace {

TEST(OutputFormat, DataLinesAndHeader) {
    std::string out;
    append_data_header(out);
    // The header's columns are 15, 16, 13 and 13 characters wide, the same as those of the data
    // line below, so titles and numbers end at the same positions: 15 + 16 + 13 + 13 = 57.
    EXPECT_EQ(out, "       Lon[deg]        Lat[deg]    bot_water         Dens\n");
    out.clear();
    append_data_line(out, -179.5, 89.5, -3690.0, 2.6789);
    EXPECT_EQ(out, "  -179.50000000     89.50000000    -3690.000        2.679\n");
    EXPECT_EQ(out.size(), 58u);  // 57 characters and the line end
}

TEST(OutputFormat, FixedMatchesCFormat) {
    struct Case {
        double value;
        int width, decimals;
        const char* expected;
    };
    // The width is a minimum that pads on the left: 1234567890000.0 has 15 characters and gets 5
    // spaces to reach 20. Negative zero keeps its sign. A double holds 1e22 exactly, so its digits
    // are plain zeros.
    const Case cases[] = {
        {1.23456789e12, 20, 1, "     1234567890000.0"},
        {0.0, 20, 1, "                 0.0"},
        {-0.0, 12, 3, "      -0.000"},
        {2.0005, 12, 3, "       2.001"},   // 2.0005 is stored just above: rounds up
        {1.0005, 12, 3, "       1.000"},   // stored just below: rounds down
        {1e22, 12, 3, "10000000000000000000000.000"},  // never cut to the width
    };
    for (const auto& c : cases) {
        std::string out;
        append_fixed(out, c.value, c.width, c.decimals);
        EXPECT_EQ(out, c.expected) << c.value;
    }
}

// Every width of fraction the outputs use and the rest up to nine, over
// values of every magnitude up to and past 1e15 (random mantissas from a
// fixed seed), exact halves (which round to even), values a step beside
// them, signed zeros and subnormals, against the library's fixed-point
// conversion: the same characters.
TEST(OutputFormat, FixedGivesTheLibrarysCharactersAtEveryMagnitude) {
    std::vector<double> values = {0.0, -0.0, 0.25, 0.35, 2.5, 3.5, -2.5, 0.125, 0.375, 1.0005, 2.0005, 0.05,
                                  999999999999999.9, 1e15, -1e15, 999999999999999.875, 123456789.123456789,
                                  std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::min(),
                                  4.9999999999999996e-10, 5e-10, 0.49999999999999994, 0.5, 1.5, 1e-300, 1e300};
    // Exact halves at each number of decimals: (2k + 1) / 2^j for small j
    // and their neighbours one step away.
    for (int j = 1; j <= 12; ++j) {
        for (int k : {0, 1, 7, 12345, 999999}) {
            const double half = std::ldexp(2.0 * k + 1, -j);
            values.insert(values.end(), {half, -half, std::nextafter(half, 0.0), std::nextafter(half, 1e300)});
        }
    }
    std::mt19937_64 random(20270103);
    for (int n = 0; n < 20000; ++n) {
        const double mantissa = std::ldexp(static_cast<double>(random() >> 11), -53);  // [0, 1)
        const int exponent = static_cast<int>(random() % 70) - 20;                      // 1e-20 .. 1e49
        const double v = mantissa * std::pow(10.0, exponent);
        values.push_back((random() & 1) != 0 ? -v : v);
    }
    for (const double v : values) {
        for (int decimals = 0; decimals <= 9; ++decimals) {
            char text[400];
            const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals).ptr;
            const std::string expected(text, end);
            for (const int width : {0, 12, 20}) {
                std::string out = "x";  // appended to what is there
                append_fixed(out, v, width, decimals);
                const std::size_t pad = expected.size() < static_cast<std::size_t>(width) ? width - expected.size() : 0;
                ASSERT_EQ(out, "x" + std::string(pad, ' ') + expected)
                    << std::hexfloat << v << " decimals " << decimals << " width " << width;
            }
        }
    }
}

// A line is its fields as append_fixed forms them, joined by single spaces,
// whatever their size: fields within their widths, at the edge where a
// carry adds a digit, beyond them, and not numbers at all.
TEST(OutputFormat, LinesAreTheirFieldsJoinedBySpaces) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double samples[] = {0.0,  -0.0,   0.5,       -179.5,        9999.999999995, -9999.999999996, 1e4,
                              -1e4, -99999.999999996, 99999.999999996, 123456.78, 999999.9996, -999999.9996, 1e6, -9999999.9996,    2.0005,          1e14 + 0.05,
                              -999999999999999.9, 1e15, 1e22, nan, -inf, std::numeric_limits<double>::denorm_min()};
    const auto field = [](double v, int width, int decimals) {
        std::string text;
        append_fixed(text, v, width, decimals);
        return text;
    };
    for (const double a : samples) {
        for (const double b : samples) {
            std::string data;
            append_data_line(data, a, b, b, a);
            EXPECT_EQ(data, field(a, 15, 8) + " " + field(b, 15, 8) + " " + field(b, 12, 3) + " " + field(a, 12, 3) + "\n")
                << a << " " << b;
            std::array<double, 9> volumes;
            std::array<double, 9> areas;
            volumes.fill(a);
            areas.fill(b);
            volumes[4] = b;
            std::string line;
            append_volume_line(line, b, a, volumes, areas);
            std::string expected = field(b, 15, 8) + " " + field(a, 15, 8);
            for (const double v : volumes) expected += " " + field(v, 20, 1);
            for (const double v : areas) expected += " " + field(v, 20, 1);
            EXPECT_EQ(line, expected + "\n") << a << " " << b;
        }
    }
}

TEST(OutputFormat, VolumeHeaderAndLine) {
    std::string header;
    append_volume_header(header);
    EXPECT_EQ(header.rfind("    \t LON[deg]       LAT[deg]            Water_Vol", 0), 0u);
    EXPECT_NE(header.find("Mid_sed_Vol          Low_sed_Vol"), std::string::npos);
    EXPECT_NE(header.find("Under_Moho_Vol           Water_Area"), std::string::npos);
    EXPECT_NE(header.find("Mid_sed_Area          Low_sed_Area"), std::string::npos);
    EXPECT_EQ(header.substr(header.size() - 22), "      Under_Moho_Area\n");
    EXPECT_EQ(header.find('\n'), header.size() - 1);
    // The whole header as the file has always had it, with its one uneven
    // pair of area columns.
    EXPECT_EQ(header,
              "    \t LON[deg]       LAT[deg]            Water_Vol              Ice_Vol           Up_sed_Vol"
              "          Mid_sed_Vol          Low_sed_Vol         Up_crust_Vol        Mid_crust_Vol"
              "        Low_crust_Vol       Under_Moho_Vol           Water_Area             Ice_Area"
              "          Up_sed_Area         Mid_sed_Area          Low_sed_Area       Up_crust_Area"
              "       Mid_crust_Area       Low_crust_Area      Under_Moho_Area\n");

    // Index 3 is Mid_sed in both arrays. After 31 characters of position come nine volumes and
    // then nine areas, each 21 wide: 31 + 18 * 21 = 409. The area therefore sits in column 9 + 3 =
    // 12.
    std::array<double, 9> volumes{};
    std::array<double, 9> areas{};
    volumes[3] = 5.0;
    areas[3] = 7.0;
    std::string line;
    append_volume_line(line, 0.5, 0.5, volumes, areas);
    EXPECT_EQ(line.size(), 410u);  // 409 characters and the line end
    EXPECT_EQ(line.substr(31 + 3 * 21, 21), "                  5.0");
    EXPECT_EQ(line.substr(31 + 12 * 21, 21), "                  7.0");
}

TEST(DerivedNames, OutputAndVolume) {
    // The last extension is replaced, but a dot counts only after the last path separator:
    // /a.b/bnd has none there, so its whole name is kept.
    EXPECT_EQ(output_data_name("/model/bnd.dat", DensityType::topo), "/model/bnd_topo_out.dat");
    EXPECT_EQ(output_data_name("/model/bnd.old.dat", DensityType::crust), "/model/bnd.old_crust_out.dat");
    EXPECT_EQ(output_data_name("/a.b/bnd", DensityType::topo), "/a.b/bnd_topo_out.dat");
    EXPECT_EQ(output_data_name("", DensityType::crust), "_crust_out.dat");
    EXPECT_EQ(output_data_name("D:\\a.b\\bnd", DensityType::topo, "\\:"), "D:\\a.b\\bnd_topo_out.dat");
    // The directory part keeps its own trailing separator and another one is added, hence the
    // doubled one.
    EXPECT_EQ(volume_data_name("/model/rho.dat"), "/model//crust1_volume_area.dat");
    EXPECT_EQ(volume_data_name("rho.dat"), "/crust1_volume_area.dat");
    EXPECT_EQ(volume_data_name("D:\\rho.dat", '\\', "\\:"), "D:\\\\crust1_volume_area.dat");
}

TEST(NumberFormat, GeneralForm) {
    struct Case {
        double value;
        char separator;
        const char* expected;
    };
    // At most 15 significant digits are kept and trailing zeros dropped. 123456789012345 just fits
    // without an exponent, while 1e20 needs one, written with a capital E and neither plus sign
    // nor padding.
    const Case cases[] = {
        {2.67, '.', "2.67"},
        {2.67, ',', "2,67"},
        {2.7182818284590451, '.', "2.71828182845905"},
        {100.0, '.', "100"},
        {-0.5, '.', "-0.5"},
        {0.0, '.', "0"},
        {0.00012, '.', "0.00012"},
        {1.5e-7, '.', "1.5E-7"},
        {1e20, '.', "1E20"},
        {123456789012345.0, '.', "123456789012345"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_general(c.value, c.separator), c.expected) << c.value;
}

}  // namespace
}  // namespace crustdens
