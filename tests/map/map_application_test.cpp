// Programs without a window get their application object for the map from
// MapApplication.  Each test runs in a process of its own (CTest runs them
// one by one), as a program makes its application object once.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>

#include "map/map_output.hpp"
#include "result_cells.hpp"
#include "scratch_files.hpp"

namespace crustdens::map {
namespace {

using namespace crustdens::test_support;

ResultGrid some_cells() {
    ResultGrid grid(false);
    for (const CellValues& cell : test_cells(false)) (void)grid.put(cell);
    return grid;
}

TEST(MapApplication, DrawsOffscreenWhenNoPlatformIsChosen) {
    ::unsetenv("QT_QPA_PLATFORM");
    ScratchDir dir("map_app");
    const MapApplication application;
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    EXPECT_TRUE(write_map_png((dir / "map.png").string(), some_cells(), test_description(DensityType::topo),
                              RunOutcome{true, 2.0})
                    .ok());
    EXPECT_TRUE(std::filesystem::exists(dir / "map.png"));
}

TEST(MapApplication, KeepsAChosenPlatform) {
    ::setenv("QT_QPA_PLATFORM", "minimal", 1);
    const MapApplication application;
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("minimal"));
}

TEST(MapApplication, MapWithoutApplicationIsRefusedWithAMessage) {
    ScratchDir dir("map_no_app");
    const std::string path = (dir / "map.png").string();
    EXPECT_EQ(write_map_png(path, some_cells(), test_description(DensityType::topo), RunOutcome{true, 2.0}).message(),
              "Cannot write map picture " + path + ": drawing needs a QGuiApplication");
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace crustdens::map
