#include "app/ui/DataFolder.h"

#include <QtWidgets/QMessageBox>
#include <filesystem>

#include "app/Version.h"
#include "platform/DataRoot.h"

namespace app::ui {
namespace {

// A root is fresh when it does not exist yet or holds nothing of the program's:
// only then is it seeded, so a file the user removed on purpose is not brought
// back. The browser engine's own folder does not count: a named browser profile
// starts in the application's data folder (the default root) before its storage
// moves into the root given, so any run of the program with another root, or of
// its tests, leaves that folder behind in a root never seeded.
bool IsFresh(const std::string& root) {
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return true;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return false;
  for (const auto& entry : it)
    if (entry.path().filename() != "QtWebEngine") return false;
  return true;
}

}  // namespace

std::string DefaultDataDir() {
  std::error_code ec;
#ifdef QUELLIN_BUILD_DATA_DIR
  if (std::filesystem::is_directory(QUELLIN_BUILD_DATA_DIR, ec)) return QUELLIN_BUILD_DATA_DIR "/";
#endif
  return platform::ExecutableDir() + "../share/quellin/";
}

std::string PrepareDataRoot() {
  const std::string root = platform::DataRoot();
  if (root.empty()) {
    QMessageBox::critical(nullptr, kProgramTitle,
                          QStringLiteral("找不到数据目录：请设置 QUELLIN_DATA_ROOT 或 HOME。"));
    return {};
  }
  if (IsFresh(root)) {
    if (std::string error = platform::SeedDataRoot(root, DefaultDataDir()); !error.empty()) {
      QMessageBox::critical(nullptr, kProgramTitle,
                            QStringLiteral("创建数据目录错误。\n%1").arg(QString::fromStdString(error)));
      return {};
    }
  }
  return root;
}

}  // namespace app::ui
