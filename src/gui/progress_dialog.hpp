// The progress of a run: a text, a bar and Cancel, in a modal dialog.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QString>
#include <QWidget>

#include <functional>

namespace crustdens::gui {

// The dialog appears only when the window shows it and never by a timer of
// its own (a QProgressDialog shows itself about four seconds after it was
// made, even over a message box, and then blocks the box), so it cannot come
// up over a message box of the run.  Cancel, Escape and the close button only
// ask the run to stop (it does so at its next check) and say so; the dialog
// stays until the window hides it.
class RunProgressDialog : public QDialog {
public:
    RunProgressDialog(QWidget* parent, std::function<void()> cancel);

    void setLabelText(const QString& text) { label_->setText(text); }
    // A range of 0 to 0 shows a busy bar.
    void setRange(int minimum, int maximum) { bar_->setRange(minimum, maximum); }
    void setValue(int value) { bar_->setValue(value); }

    void reject() override { request_cancel(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void request_cancel();

    std::function<void()> cancel_;
    QLabel* label_;
    QProgressBar* bar_;
};

}  // namespace crustdens::gui
