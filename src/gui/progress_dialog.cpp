/*
 * Builds the progress dialog and leads its Cancel button, Escape (through reject()) and the close
 * button to request_cancel(), which calls the callback given at construction.
 */
#include "gui/progress_dialog.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace crustdens::gui {

RunProgressDialog::RunProgressDialog(QWidget* parent, std::function<void()> cancel)
    : QDialog(parent), cancel_(std::move(cancel)) {
    setObjectName(QStringLiteral("RunProgressDialog"));
    setWindowTitle(QStringLiteral("Calculation"));
    setWindowModality(Qt::ApplicationModal);
    setMinimumWidth(420);
    label_ = new QLabel(this);
    bar_ = new QProgressBar(this);
    auto* button = new QPushButton(QStringLiteral("Cancel"), this);
    // A push button in a QDialog is auto-default, so without this Enter would press Cancel.
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, this, [this] { request_cancel(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(bar_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(button);
    layout->addLayout(buttons);
}

void RunProgressDialog::closeEvent(QCloseEvent* event) {
    request_cancel();
    // An accepted close event would hide the dialog; only the window may do that.
    event->ignore();
}

void RunProgressDialog::request_cancel() {
    // The text changes first, so it already stands when the callback runs.
    label_->setText(QStringLiteral("Cancelling ..."));
    cancel_();
}

}  // namespace crustdens::gui
