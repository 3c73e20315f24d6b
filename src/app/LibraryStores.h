// The library's stores as the main window opens them at start-up: the folder
// store over "Folder.dat" in the data root (opened, or created with its first
// rows when missing) and the factory of topic databases in "Data". An opener
// throws (std::exception) when the library cannot be opened.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/FolderStore.h"
#include "app/TopicStore.h"

namespace app {

struct LibraryStores {
  std::unique_ptr<FolderStore> folders;
  std::unique_ptr<TopicFiles> topics;
};

// `appPath` is the data root, ending in "/".
using LibraryOpener = std::function<LibraryStores(const std::string& appPath)>;

}  // namespace app
