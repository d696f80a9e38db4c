/*
 * Supplies the application object that text drawing needs and turns a result grid into PNG bytes
 * in memory before handing them to the staged file writer.
 */
#include "map/map_output.hpp"

#include <QCoreApplication>

#include "app/staged_file.hpp"
#include "map/map_image.hpp"

namespace crustdens::map {

MapApplication::MapApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    // Set before the QGuiApplication is made, because its constructor reads the variable to choose
    // the platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
}

MapApplication::~MapApplication() = default;

SinkStatus write_map_png(const std::string& path, const ResultGrid& grid, const RunDescription& description,
                         const RunOutcome& outcome) {
    const std::string what = "map picture";
    // The cast also gives null for a plain QCoreApplication, which cannot draw text.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return SinkStatus::failure("Cannot write " + what + " " + path + ": drawing needs a QGuiApplication");
    }
    const QByteArray png = encode_png(render_map(grid, description, outcome), description);
    if (png.isEmpty()) return SinkStatus::failure("Cannot write " + what + " " + path + ": the PNG encoder failed");
    return write_staged(path, what, png.constData(), static_cast<std::size_t>(png.size()));
}

}  // namespace crustdens::map
