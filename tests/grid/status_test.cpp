// The status type of the grid, raster and output layers, and the shortest
// text of a number that the messages and the grid facts use.
#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "common/number_format.hpp"
#include "common/status.hpp"

namespace crustdens {
namespace {

TEST(Status, SaysWhetherItFailedAndWhy) {
    struct Case {
        const char* name;
        Status status;
        bool ok;
        std::string message;
        std::string system_reason;
    };
    const Case cases[] = {
        {"default", Status(), true, "", ""},
        {"success", Status::success(), true, "", ""},
        {"failure", Status::failure("Error by reading grid g.grd: the file ends before the node values"), false,
         "Error by reading grid g.grd: the file ends before the node values", ""},
        // A failure never reads as a success, not even without words.
        {"empty failure", Status::failure(""), false, "unknown failure", ""},
        {"system failure", Status::system_failure("Cannot write output data file out.dat", ENOSPC), false,
         "Cannot write output data file out.dat: " + std::string(std::strerror(ENOSPC)), std::strerror(ENOSPC)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status.ok(), c.ok) << c.name;
        EXPECT_EQ(static_cast<bool>(c.status), c.ok) << c.name;
        EXPECT_EQ(c.status.message(), c.message) << c.name;
        EXPECT_EQ(c.status.system_reason(), c.system_reason) << c.name;
    }
}

TEST(Result, HoldsTheValueOrTheFailure) {
    const Result<double> volume = 2.5e9;
    EXPECT_TRUE(volume.ok());
    EXPECT_EQ(volume.value(), 2.5e9);
    EXPECT_TRUE(volume.status().ok());

    // A failed Result<bool> holds false and the reason, whatever its value
    // would have been.
    const Result<bool> land = Status::failure("Error by reading grid g.grd: no memory");
    EXPECT_FALSE(land.ok());
    EXPECT_FALSE(land.value());
    EXPECT_EQ(land.error(), "Error by reading grid g.grd: no memory");
    EXPECT_EQ(land.status().message(), land.error());

    // A move-only value is handed over once.
    Result<std::unique_ptr<int>> opened = std::make_unique<int>(7);
    ASSERT_TRUE(opened.ok());
    const std::unique_ptr<int> taken = opened.take();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 7);
    EXPECT_EQ(opened.value(), nullptr);
}

TEST(ShortestText, ReadsBackAsTheSameDouble) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {0.1, "0.1"},
        {6371000.0, "6371000"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const Case& c : cases) {
        const std::string text = shortest_text(c.value);
        EXPECT_EQ(text, c.text);
        double back = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << text;
        EXPECT_EQ(back, c.value) << text;
    }
    EXPECT_EQ(shortest_text(std::numeric_limits<double>::quiet_NaN()), "nan");
}

}  // namespace
}  // namespace crustdens
