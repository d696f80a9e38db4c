// Start-up of the window application and the display of exceptions that
// escape from it.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace crustdens::gui {

// Shows an exception's message and returns when it was acknowledged.
using ExceptionDisplay = std::function<void(const QString& message)>;

// The standard display: a modal box with the message and an OK button.
void show_exception(const QString& message);

// An application object that shows an exception escaping from an event
// handler and goes on with the message loop.
class Application : public QApplication {
public:
    Application(int& argc, char** argv, ExceptionDisplay display = show_exception);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    ExceptionDisplay display_;
};

// Answers -h/--help and -v/--version on standard output before any window
// system is touched, so that both work without a display.  Returns the exit
// status when one of them was asked for; otherwise the window is to be
// started (other arguments, such as the toolkit's own -platform or -style,
// are left to the application object).
std::optional<int> answer_information_options(int argc, char** argv);

// Creates the application object, creates and shows the main window with
// `create_main_window` and runs the message loop until the main window is
// closed (or the application is told to exit).  An exception escaping from
// any of these steps is shown with `display` (an empty message for a thrown
// value that is not a std::exception).  Returns 0 in every case.
int run_application(int& argc, char** argv,
                    const std::function<std::unique_ptr<QWidget>()>& create_main_window,
                    const ExceptionDisplay& display = show_exception);

}  // namespace crustdens::gui
