#include "geometry/recent_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace crustdens {
namespace {

// A function whose every call gives a new result: a remembered result shows
// as an old one.
struct Calls {
    int made = 0;
    double operator()(double) { return ++made; }
};

TEST(RecentValues, RemembersTheLastArgumentsByTheirBits) {
    RecentValues<double, 2> recent;
    Calls calls;
    const auto get = [&](double x) { return recent.get(x, calls); };
    EXPECT_EQ(get(1.5), 1);
    EXPECT_EQ(get(1.5), 1);   // remembered
    EXPECT_EQ(get(0.0), 2);
    EXPECT_EQ(get(-0.0), 3);  // equal to 0 but other bits: not the same argument
    EXPECT_EQ(get(0.0), 2);   // the last two are remembered
    EXPECT_EQ(get(-0.0), 3);
    EXPECT_EQ(get(1.5), 4);   // the oldest was forgotten
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(get(nan), 5);
    EXPECT_EQ(get(nan), 5);  // the same bits, though NaN equals nothing
    EXPECT_EQ(calls.made, 5);
}

TEST(RecentValues, GivesTheFunctionsOwnBits) {
    RecentValues<SineCosine, 4> recent;
    for (int pass = 0; pass < 2; ++pass) {
        for (const double x : {0.1, 3.0, -2.5, 1e-300}) {
            const SineCosine sc = recent.get(x, sine_cosine);
            EXPECT_EQ(sc.sin, std::sin(x)) << x;
            EXPECT_EQ(sc.cos, std::cos(x)) << x;
        }
    }
}

}  // namespace
}  // namespace crustdens
