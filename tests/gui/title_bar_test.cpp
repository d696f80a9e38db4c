// What the title bars read on a real X display: the window system gets the
// main window's caption as it is, and the message boxes keep their title.
//
// Offscreen there is no title bar to read, so this test starts its own Xvfb
// and reads the title property that the X platform sets on each window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "gui/application.hpp"
#include "gui/form1.hpp"

extern char** environ;

namespace crustdens::gui::test {
namespace {

// An Xvfb server on a display number it picks itself, stopped at the end.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
        const std::string fd = std::to_string(ready[1]);
        const char* args[] = {CRUSTDENS_XVFB, "-displayfd", fd.c_str(), "-nolisten", "tcp",
                              "-screen", "0", "1280x1024x24", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        const int spawned = ::posix_spawn(&pid_, CRUSTDENS_XVFB, &actions, nullptr,
                                          const_cast<char* const*>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (spawned != 0) {
            ::close(ready[0]);
            pid_ = 0;
            throw std::runtime_error(std::string("cannot start ") + CRUSTDENS_XVFB);
        }
        // Xvfb writes the display number once it accepts connections.
        std::string number;
        char c = 0;
        while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(ready[0]);
        if (number.empty()) throw std::runtime_error("Xvfb ended without a display");
        name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = 0;
    std::string name_;
};

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The title the window manager shows: the window's _NET_WM_NAME (UTF-8).
QString title_bar_of(QWidget& window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) return QStringLiteral("<not on X>");
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, id, atom(connection, "_NET_WM_NAME"),
                         atom(connection, "UTF8_STRING"), 0, 4096);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply) return QStringLiteral("<no title>");
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
}

// Shows a window the way the program does, reads its title bar once the
// message loop runs and closes the window again, which ends that loop.
QString shown_title(const std::function<void()>& show) {
    QString title = QStringLiteral("<never shown>");
    QTimer::singleShot(200, [&] {
        QWidget* window = QApplication::activeModalWidget();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (window == nullptr && w->isVisible()) window = w;
        }
        if (window == nullptr) {
            QCoreApplication::exit(1);
            return;
        }
        title = title_bar_of(*window);
        window->close();
    });
    show();
    return title;
}

struct TitleCase {
    const char* name;
    std::function<void(TForm1& form)> show;
    const char* title;
    friend void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }
};

class TitleBar : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleBar, ReadsTheDesignedTitle) {
    TForm1 form;
    const QString title = shown_title([&] { GetParam().show(form); });
    EXPECT_EQ(title.toStdString(), GetParam().title);
}

const TitleCase title_cases[] = {
    {"MainWindow",
     [](TForm1& form) {
         form.show();
         QCoreApplication::exec();
     },
     "Crust 1 - densities (calculation volume weighted topo and crust density)"},
    {"RunMessage",
     [](TForm1& form) { show_message_box(&form, QStringLiteral("Volume weighted average density calculated")); },
     "crustdens"},
    {"ExceptionBox", [](TForm1&) { show_exception(QStringLiteral("no window today")); }, "crustdens"},
};

INSTANTIATE_TEST_SUITE_P(Windows, TitleBar, ::testing::ValuesIn(title_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace crustdens::gui::test

// The application object of the program, on a display of its own.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    std::unique_ptr<crustdens::gui::test::VirtualDisplay> display;
    try {
        display = std::make_unique<crustdens::gui::test::VirtualDisplay>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    ::setenv("DISPLAY", display->name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The private display has no session bus; without this address libdbus
    // would try to start one for the toolkit's accessibility bridge.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    int status = 0;
    {
        crustdens::gui::Application app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
