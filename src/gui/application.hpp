// Start-up of the window application and the display of exceptions that
// escape from it.
#pragma once

#include <QApplication>
#include <QString>

#include <QWidget>

#include <functional>
#include <memory>

namespace crustdens::gui {

// An application object that shows an exception escaping from an event
// handler in a message box and goes on with the message loop.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The box that shows an exception's message (empty for a thrown value that
// is not an exception).
void show_exception(const QString& message);

// Creates the application object, creates and shows the main window with
// `create_main_window` and runs the message loop until the main window is
// closed (or the application is told to exit).  An exception escaping from
// any of these steps is shown with show_exception.  Returns 0 in every case.
int run_application(int& argc, char** argv, const std::function<std::unique_ptr<QWidget>()>& create_main_window);

}  // namespace crustdens::gui
