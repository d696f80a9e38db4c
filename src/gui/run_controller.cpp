#include "gui/run_controller.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "common/message_sink.hpp"
#include "grid/mapped_rows.hpp"
#include "gui/progress_dialog.hpp"

namespace crustdens::gui {

namespace {

// What the worker tells the window about its progress.  The window polls it.
struct SharedProgress {
    enum Phase { starting = 0, loading_grid = 1, reading_cells = 2 };
    std::atomic<int> phase{starting};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    // The grid load's share done, in per mille; -1 before its first report.
    std::atomic<int> load_permille{-1};
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::string grid_path;
};

class WorkerProgress final : public RunProgress {
public:
    explicit WorkerProgress(SharedProgress& shared) : shared_(shared) {}

    void grid_loading(const std::string& path) override {
        {
            std::lock_guard lock(shared_.mutex);
            shared_.grid_path = path;
        }
        shared_.phase.store(SharedProgress::loading_grid);
    }

    bool grid_load(double fraction) override {
        shared_.load_permille.store(static_cast<int>(fraction * 1000.0));
        return !shared_.cancel.load();
    }

    bool cells(std::uint64_t pairs_done, std::uint64_t lines_total) override {
        shared_.total.store(lines_total);
        shared_.done.store(pairs_done);
        shared_.phase.store(SharedProgress::reading_cells);
        return !shared_.cancel.load();
    }

private:
    SharedProgress& shared_;
};

// Carries the run's messages from the worker to the window's thread and
// waits there until the box is closed.  The closing message is held back
// until the window has filled its result boxes, so the user reads the
// numbers and the message in the order the run produced them.
class WorkerMessages final : public MessageSink {
public:
    WorkerMessages(QObject* context, std::function<void(const QString&)> show)
        : context_(context), show_(std::move(show)) {}

    void show(std::string_view text) override {
        if (text == message::calculated) {
            closing_message_ = true;
            return;
        }
        const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        QMetaObject::invokeMethod(context_, [this, qtext] { show_(qtext); },
                                  Qt::BlockingQueuedConnection);
    }

    [[noreturn]] void terminate_program() override {
        terminate_ = true;
        throw ProgramTerminated();
    }

    bool closing_message() const { return closing_message_; }
    bool terminate_requested() const { return terminate_; }

private:
    QObject* context_;
    std::function<void(const QString&)> show_;
    bool closing_message_ = false;
    bool terminate_ = false;
};

}  // namespace

// Everything of the run in progress.  Work posted from the worker goes to
// `guard`, which outlives the worker.
struct RunController::Active {
    explicit Active(RunController& controller)
        : progress(shared),
          dialog(controller.window_, [this] { shared.cancel.store(true); }),
          messages(&guard, [this, &controller](const QString& text) {
              controller.hide_progress();
              controller.show_message(text);
              clock.restart();
          }) {}

    SharedProgress shared;
    WorkerProgress progress;
    RunProgressDialog dialog;
    QEventLoop loop;
    QElapsedTimer clock;
    QObject guard;
    WorkerMessages messages;
    QTimer poll;
    bool finished = false;
};

RunController::RunController(QWidget* window, MessagePresenter presenter)
    : QObject(window), window_(window), presenter_(std::move(presenter)) {}

RunController::~RunController() = default;

RunController::Outcome RunController::run(const RunSettings& settings, ModelSource& source,
                                          std::span<CellSink* const> outputs, const RunOptions& options,
                                          double& earth_radius) {
    Outcome outcome;
    Active active(*this);
    active_ = &active;
    RunOptions worker_options = options;
    worker_options.progress = &active.progress;
    double radius = earth_radius;

    active.dialog.setLabelText(QStringLiteral("Starting the calculation ..."));
    active.dialog.setRange(0, 0);
    active.clock.start();
    active.poll.setInterval(50);
    connect(&active.poll, &QTimer::timeout, &active.dialog, [this] { poll(); });
    active.poll.start();

    // As on the command line: bands in place in a mapping of the grid file
    // (grid/mapped_rows.hpp).
    grid_io::enable_mapped_grid_reads();
    std::thread worker([&] {
        try {
            outcome.result = run_calculation(settings, source, outputs, radius, active.messages, worker_options);
        } catch (const ProgramTerminated&) {
            // Reported through messages.terminate_requested().
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&active.guard, [&active] {
            active.finished = true;
            active.loop.quit();
        }, Qt::QueuedConnection);
    });

    // Until the progress dialog appears the window takes no input; after
    // that the modal dialog (and any message box) takes it.
    while (!active.finished) {
        active.loop.exec(active.dialog.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    }
    worker.join();
    active.poll.stop();
    // No dialog of the run is left when its last message appears.
    hide_progress();
    earth_radius = radius;
    outcome.closing_message = active.messages.closing_message();
    outcome.terminate_requested = active.messages.terminate_requested();
    active_ = nullptr;
    return outcome;
}

void RunController::show_message(const QString& text) {
    message_open_ = true;
    presenter_(text);
    message_open_ = false;
}

// Every 50 ms while the run goes on: the progress dialog appears once the
// delay has passed with no message box open, and then follows the run.
void RunController::poll() {
    if (active_ == nullptr || active_->finished) return;
    if (!active_->dialog.isVisible()) {
        if (message_open_ || active_->clock.elapsed() < progress_delay_ms_) return;
        show_progress();
        return;
    }
    if (active_->shared.cancel.load()) return;
    update_progress();
}

void RunController::show_progress() {
    active_->dialog.show();
    // From now on the modal dialog keeps the input from the window.
    active_->loop.quit();
    emit progress_shown(&active_->dialog);
}

void RunController::update_progress() {
    RunProgressDialog& dialog = active_->dialog;
    SharedProgress& shared = active_->shared;
    switch (shared.phase.load()) {
        case SharedProgress::loading_grid: {
            std::lock_guard lock(shared.mutex);
            const int permille = shared.load_permille.load();
            const QString file = QFile::decodeName(shared.grid_path.c_str());
            if (permille < 0) {
                dialog.setLabelText(QStringLiteral("Loading the relief grid\n%1").arg(file));
                dialog.setRange(0, 0);
            } else {
                dialog.setLabelText(QStringLiteral("Loading the relief grid ... %1 %\n%2").arg(permille / 10).arg(file));
                dialog.setRange(0, 1000);
                dialog.setValue(permille);
            }
            break;
        }
        case SharedProgress::reading_cells: {
            const std::uint64_t total = shared.total.load();
            const std::uint64_t done = shared.done.load();
            dialog.setLabelText(QStringLiteral("Lines read: %1 of %2").arg(done).arg(total));
            // The bar counts in per mille so that large files fit an int.
            dialog.setRange(0, total == 0 ? 0 : 1000);
            if (total != 0) dialog.setValue(static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total));
            break;
        }
        default:
            break;
    }
}

// The progress dialog is hidden before every message box of the run and the
// loop starts over without user input, which the box takes while it is
// open.  The dialog can come back only when the run goes on after the box
// was closed (a grid read from disk), and only after the delay counted from
// the closing, so that a row of boxes does not let it flicker in between.
void RunController::hide_progress() {
    if (active_ == nullptr || !active_->dialog.isVisible()) return;
    active_->dialog.hide();
    active_->loop.quit();
}

}  // namespace crustdens::gui
