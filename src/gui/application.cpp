#include "gui/application.hpp"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "common/version.hpp"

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
    // No display name: the platform would append it to every window title,
    // and the main window's caption stands alone.  Message boxes take the
    // application name as their title.
    setApplicationName(QStringLiteral("crustdens"));
    setApplicationVersion(QString::fromLatin1(crustdens::version));
    // Lets the desktop match the window to crustdens-gui.desktop (its icon).
    setDesktopFileName(QStringLiteral("crustdens-gui"));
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

std::optional<int> answer_information_options(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    // A core application object needs no window system; it only lends the
    // parser the arguments.  The usage line names the program, not the path
    // it was started by.
    std::vector<char*> arguments(argv, argv + argc);
    char program[] = "crustdens-gui";
    arguments[0] = program;
    int count = argc;
    QCoreApplication core(count, arguments.data());
    QCommandLineParser parser;
    // -platform, -style, -reverse ... are whole words, not bundles of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "The crustdens window: volume-weighted densities of the CRUST1 crust model.\n"
        "For every cell of the model's lattice (CRUST1.0: 360 x 180 cells of 1x1 degree) it\n"
        "computes the volumes of the selected layers on a sphere of radius 6371001 m and from\n"
        "them the cell's volume-weighted density, either of the\n"
        "topographic masses above sea level (Topo density) or of the whole selected column\n"
        "(Crust density).  The top of the column comes from a relief grid or from the model's\n"
        "bottom of water.  Choose the boundary and density files, the density type, the upper\n"
        "boundary and the layers, then press Calc; the two results appear at the bottom of the\n"
        "window.  The command line crustdens runs the same calculation in batch.\n"
        "Qt's standard options (such as -platform NAME or -style NAME) are accepted."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this help message and exit"));
    const QCommandLineOption version_option({QStringLiteral("v"), QStringLiteral("version")},
                                            QStringLiteral("Display program version information and exit"));
    parser.addOption(help);
    parser.addOption(version_option);
    // Options this parser does not know belong to the application object.
    (void)parser.parse(QCoreApplication::arguments());
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version_option)) {
        std::printf("crustdens-gui %s\n", crustdens::version);
        return 0;
    }
    return std::nullopt;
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
