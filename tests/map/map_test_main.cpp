// The map tests draw text, which needs one application object for the
// whole process.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <memory>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no platform.
    std::unique_ptr<QGuiApplication> app;
    if (!::testing::GTEST_FLAG(list_tests)) app = std::make_unique<QGuiApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
