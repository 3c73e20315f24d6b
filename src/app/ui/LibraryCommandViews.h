// The window's side of the library's file commands (export, import, backup,
// restore, topic list) and of a topic row's commands (library bookmark,
// topic information): the file dialogs, the small dialogs and the message
// boxes they ask for.
// Main thread only.
#pragma once

#include <QtCore/QString>
#include <functional>

#include "app/LibraryTransfer.h"
#include "app/TopicRowCommands.h"

class QWidget;

namespace app::ui {

class WindowTransferView : public TransferView {
 public:
  // `closeLibrary` lets go of the library database, `endProgram` closes the
  // main window.
  WindowTransferView(QWidget* window, std::function<void()> closeLibrary, std::function<void()> endProgram);

  std::optional<std::string> AskImportFile(const std::string& folder) override;
  std::optional<std::string> AskTopicListFile() override;
  bool Confirm(const std::string& question) override;
  void Tell(const std::string& text) override;
  void CloseLibrary() override { closeLibrary_(); }
  void EndProgram() override { endProgram_(); }

 private:
  QWidget* window_;
  std::function<void()> closeLibrary_;
  std::function<void()> endProgram_;
};

class WindowTopicRowView : public TopicRowView {
 public:
  explicit WindowTopicRowView(QWidget* window) : window_(window) {}

  std::optional<int32_t> AskBookmark(int32_t current) override;
  std::optional<FolderRow> AskTopicInfo(const FolderRow& row) override;
  void Tell(const std::string& text) override;

 private:
  QWidget* window_;
};

}  // namespace app::ui
