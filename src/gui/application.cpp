#include "gui/application.hpp"

#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <memory>

namespace crustdens::gui {

namespace {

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

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("crustdens"));
    setApplicationDisplayName(QStringLiteral("crustdens"));
    setQuitOnLastWindowClosed(true);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        show_exception(current_exception_message());
        return false;
    }
}

void show_exception(const QString& message) {
    if (qApp == nullptr) {
        // No application object, so no box: the message goes to stderr.
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), message,
                    QMessageBox::Ok);
    box.exec();
}

int run_application(int& argc, char** argv,
                    const std::function<std::unique_ptr<QWidget>()>& create_main_window) {
    std::unique_ptr<Application> app;
    std::unique_ptr<QWidget> window;
    try {
        app = std::make_unique<Application>(argc, argv);
        window = create_main_window();
        window->show();
        Application::exec();
    } catch (...) {
        show_exception(current_exception_message());
    }
    window.reset();
    return 0;
}

}  // namespace crustdens::gui
