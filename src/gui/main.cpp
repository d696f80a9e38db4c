// crustdens-gui: the desktop window.
#include <memory>

#include "gui/application.hpp"
#include "gui/form1.hpp"

int main(int argc, char** argv) {
    if (const auto status = crustdens::gui::answer_information_options(argc, argv)) return *status;
    // The window is made by a function because Qt allows widgets only once the application object
    // exists.
    return crustdens::gui::run_application(
        argc, argv, [] { return std::make_unique<crustdens::gui::TForm1>(); });
}
