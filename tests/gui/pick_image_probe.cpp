// Runs the picture dialog once, for tests that drive it from outside: prints the chosen path
// (or "<none>") and then the process's locale, each on its own line.
#include <clocale>
#include <cstdio>

#include "gui/file_dialog.h"

int main() {
    deruruzo::gui::prepare_file_dialogs();
    const auto chosen = deruruzo::gui::pick_image_file(nullptr);
    std::printf("%s\n", chosen ? chosen->c_str() : "<none>");
    std::printf("%s\n", std::setlocale(LC_ALL, nullptr));
    return 0;
}
