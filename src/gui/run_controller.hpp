// The window's side of a calculation: the run goes on a worker thread while
// the window's thread waits in a nested event loop, shows the run's messages
// in turn and, once the run has taken longer than a short delay, a modal
// progress dialog with Cancel.
//
// The progress dialog is hidden before every message box of a run and never
// shown while one is open.  Until the dialog appears the window takes no
// input; after that the modal dialog (and any message box) takes it.
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <span>

#include "app/run.hpp"
#include "app/settings.hpp"

namespace crustdens::gui {

class RunController : public QObject {
    Q_OBJECT
public:
    // Shows one message and returns when it was acknowledged; always called
    // on the window's thread.
    using MessagePresenter = std::function<void(const QString& text)>;

    RunController(QWidget* window, MessagePresenter presenter);
    ~RunController() override;

    // How long a run goes on before its progress dialog appears.
    void set_progress_delay_ms(int ms) { progress_delay_ms_ = ms; }
    bool running() const { return active_ != nullptr; }

    struct Outcome {
        RunResult result;
        // The run's own closing message, held back for the caller to show
        // once it has shown the results.
        bool closing_message = false;
        // A message asked to end the program (a text grid too big for the
        // memory).
        bool terminate_requested = false;
        // An exception that escaped from the run.
        std::exception_ptr failure;
    };

    // Runs the calculation over `source` into `outputs` and returns when it
    // has ended; the window's events are processed meanwhile.
    // `earth_radius` is the run's in-out radius.
    Outcome run(const RunSettings& settings, ModelSource& source, std::span<CellSink* const> outputs,
                const RunOptions& options, double& earth_radius);

signals:
    // A run's progress dialog has just been shown.
    void progress_shown(QWidget* dialog);

private:
    struct Active;

    void show_message(const QString& text);
    void poll();
    void show_progress();
    void update_progress();
    void hide_progress();

    QWidget* window_;
    MessagePresenter presenter_;
    int progress_delay_ms_ = 400;
    bool message_open_ = false;
    Active* active_ = nullptr;  // the run in progress
};

}  // namespace crustdens::gui
