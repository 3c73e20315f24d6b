// The two kinds of library store the library's tests run over: the in-memory
// stand-ins and the engine's, whose "Folder.dat" lives in the folder a test
// gives.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "MemoryFolderStore.h"
#include "MemoryTopicFiles.h"
#include "app/EngineLibrary.h"

namespace test_support {

struct LibraryBackend {
  const char* name;
  std::function<std::unique_ptr<app::FolderStore>(const std::string& path)> folders;  // "Folder.dat"
  std::function<std::unique_ptr<app::TopicFiles>()> topics;
};

inline void PrintTo(const LibraryBackend& b, std::ostream* os) { *os << b.name; }

inline const LibraryBackend kMemoryLibrary{
    "memory",
    [](const std::string&) { return std::make_unique<MemoryFolderStore>(MemoryFolderStore::FirstRun()); },
    [] { return std::make_unique<MemoryTopicFiles>(); }};
inline const LibraryBackend kEngineLibrary{"engine", app::OpenFolderStore, app::EngineTopicFiles};

}  // namespace test_support
