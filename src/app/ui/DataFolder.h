// Finds the program's data root and seeds it from the installed default files
// on first start. Reports a failure in a message box.
// Main thread, at start-up.
#pragma once

#include <string>

namespace app::ui {

// The data root, ending in '/'; empty (after a message) when there is none or
// it cannot be seeded.
std::string PrepareDataRoot();

// Where the default data files are: the build tree's copy, else the installed
// "share/quellin" beside the executable's "bin".
std::string DefaultDataDir();

}  // namespace app::ui
