#include "gui/application.hpp"

#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <utility>

namespace crustdens::gui {

namespace {

// The message of the exception being handled.
QString current_exception_message() {
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QString();
    }
}

}  // namespace

void show_exception(const QString& message) {
    if (qApp == nullptr) {
        // Without an application object there is no box: standard error.
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), message,
                    QMessageBox::Ok);
    box.exec();
}

Application::Application(int& argc, char** argv, ExceptionDisplay display)
    : QApplication(argc, argv), display_(std::move(display)) {
    setApplicationName(QStringLiteral("crustdens"));
    setApplicationDisplayName(QStringLiteral("crustdens"));
    setQuitOnLastWindowClosed(true);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        display_(current_exception_message());
        return false;
    }
}

int run_application(int& argc, char** argv,
                    const std::function<std::unique_ptr<QWidget>()>& create_main_window,
                    const ExceptionDisplay& display) {
    std::unique_ptr<Application> app;
    std::unique_ptr<QWidget> window;
    try {
        app = std::make_unique<Application>(argc, argv, display);
        window = create_main_window();
        window->show();
        Application::exec();
    } catch (...) {
        display(current_exception_message());
    }
    // The window goes before the application object.
    window.reset();
    return 0;
}

}  // namespace crustdens::gui
