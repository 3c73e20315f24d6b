// The library's stores over the engine's database and table components: the
// table "Folder" of "Folder.dat" in the data root, and the table "Topic" of
// each topic database in "Data". No statement text is ever made from a value:
// rows are found by comparing field values and written field by field, so a
// URL, title or author holding quotes or SQL is stored as it is.
//
// Each store has a database component of its own under a name no other
// store uses, so the topic view, the download queue and a caller outside the
// window (export, backup) may hold the same file at once.
// Main thread only: a store is used by one owner at a time.
#pragma once

#include <memory>
#include <string>

#include "app/LibraryStores.h"

namespace app {

// Opens the folder store of `path` ("Folder.dat"). A missing file is created
// whole with the table, the root "我的文库" and its four folders "讨论",
// "游记", "贴图", "其他". A file that is there is only opened: one that
// does not read as a library, or whose table is gone or has no rows, throws
// and is left as it is.
std::unique_ptr<FolderStore> OpenFolderStore(const std::string& path);

// Topic databases through the engine.
std::unique_ptr<TopicFiles> EngineTopicFiles();

// The library of the data root `appPath` (ending in "/"): its "Folder.dat"
// and the topic databases. The main window's opener.
LibraryStores OpenEngineLibrary(const std::string& appPath);

}  // namespace app
