// Start-up of the window application: exit status and exceptions.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <memory>
#include <stdexcept>

#include "gui/application.hpp"
#include "gui/form1.hpp"

namespace crustdens::gui::test {
namespace {

// Holds what run_application() needs from its caller: writable arguments with a closing null, and
// a display function that collects messages in shown instead of opening a box. The tests add a
// window factory and then check the exit status and the messages. argv points into name and
// display() captures this, so the object must stay where it is until the run has ended; a copy
// would still point into the original.
struct StartUp {
    int argc = 1;
    char name[16] = "crustdens-gui";
    char* argv[2] = {name, nullptr};
    QStringList shown;
    ExceptionDisplay display() {
        return [this](const QString& message) { shown << message; };
    }
};

TEST(StartUpTest, ClosingTheMainWindowEndsWithStatusZero) {
    StartUp s;
    bool created = false;
    const int status = run_application(
        s.argc, s.argv,
        [&] {
            created = true;
            auto form = std::make_unique<TForm1>();
            // Exit, as the user would press it once the loop runs.
            QTimer::singleShot(0, form.get(), &TForm1::btn_exitClick);
            return std::unique_ptr<QWidget>(std::move(form));
        },
        s.display());
    EXPECT_TRUE(created);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(s.shown.isEmpty());
}

TEST(StartUpTest, ExceptionDuringStartUpIsShownAndEndsWithStatusZero) {
    StartUp s;
    const int status = run_application(
        s.argc, s.argv, []() -> std::unique_ptr<QWidget> { throw std::runtime_error("no window today"); },
        s.display());
    EXPECT_EQ(status, 0);
    // The status stays 0 even though no window came up, so the message is the only sign of the
    // failure.
    EXPECT_EQ(s.shown, QStringList{"no window today"});
}

TEST(StartUpTest, ThrownValueThatIsNoExceptionShowsAnEmptyMessage) {
    StartUp s;
    const int status = run_application(
        s.argc, s.argv, []() -> std::unique_ptr<QWidget> { throw 42; }, s.display());
    EXPECT_EQ(status, 0);
    // A list with one empty string, not an empty list: the display function was called, but an int
    // carries no text.
    EXPECT_EQ(s.shown, QStringList{QString()});
}

TEST(StartUpTest, ExceptionInAnEventHandlerIsShownAndTheLoopGoesOn) {
    StartUp s;
    bool later_event_ran = false;
    const int status = run_application(
        s.argc, s.argv,
        [&] {
            auto window = std::make_unique<QWidget>();
            QTimer::singleShot(0, window.get(), [] { throw std::runtime_error("handler failed"); });
            // The later timer fires after the throwing one, so it runs only if the loop survived.
            // It also closes the window, which ends the run.
            QTimer::singleShot(20, window.get(), [&, w = window.get()] {
                later_event_ran = true;
                w->close();
            });
            return window;
        },
        s.display());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s.shown, QStringList{"handler failed"});
    EXPECT_TRUE(later_event_ran);
}

}  // namespace
}  // namespace crustdens::gui::test
