// A main window whose message boxes are recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>
#include <ostream>

#include "gui/form1.hpp"

// Lets GoogleTest print Qt strings readably and gives each window test a fresh TForm1. Message
// texts are collected in a list, and a file dialog counts as a failure until the test installs its
// own chooser.
QT_BEGIN_NAMESPACE
// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{';
    for (const QString& text : texts) *out << " \"" << text.toStdString() << '"';
    *out << " }";
}
QT_END_NAMESPACE

namespace crustdens::gui::test {

class WindowTest : public ::testing::Test {
protected:
    // A derived fixture that overrides this has to call it before using form.
    void SetUp() override {
        form = std::make_unique<TForm1>();
        form->set_message_presenter([this](QWidget*, const QString& text) { messages << text; });
        form->set_file_chooser([](QFileDialog&) -> QString {
            ADD_FAILURE() << "unexpected file dialog";
            return {};
        });
    }

    std::unique_ptr<TForm1> form;
    QStringList messages;
};

}  // namespace crustdens::gui::test
