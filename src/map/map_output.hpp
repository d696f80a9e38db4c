// The map picture as an output of a run: a PNG file.
#pragma once

#include <QGuiApplication>

#include <memory>
#include <optional>
#include <string>

#include "app/cell_sink.hpp"
#include "app/result_grid.hpp"

namespace crustdens::map {

// The application object that drawing text needs, for programs without a
// window (the command line).  When the process has no application object
// yet it makes a QGuiApplication, on the offscreen platform unless
// QT_QPA_PLATFORM chooses another, so that no display is needed.  Make it
// on the main thread before the run and keep it until the run's end.
class MapApplication {
public:
    MapApplication();
    ~MapApplication();
    MapApplication(const MapApplication&) = delete;
    MapApplication& operator=(const MapApplication&) = delete;

private:
    int argc_ = 1;
    char name_[10] = "crustdens";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> application_;
};

// Draws the map and writes it as a PNG file through a temporary name in
// its folder.  Needs a QGuiApplication (MapApplication or the window's).
SinkStatus write_map_png(const std::string& path, const ResultGrid& grid, const RunDescription& description,
                         const RunOutcome& outcome);

class MapPngSink : public ResultGridSink {
public:
    explicit MapPngSink(std::string path) : path_(std::move(path)) {}
    std::optional<RoleAndPath> output_file() const override { return RoleAndPath{"map picture", path_}; }

protected:
    SinkStatus finish(const ResultGrid& grid, const RunOutcome& outcome) override {
        return write_map_png(path_, grid, description(), outcome);
    }
    std::string failure_prefix() const override { return "Cannot write map picture " + path_ + ": "; }

private:
    std::string path_;
};

}  // namespace crustdens::map
