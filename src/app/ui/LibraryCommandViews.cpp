/*
 * Puts the library commands' questions to the user through modal dialogs over the main window.
 * Each method blocks until the user answers and returns plain standard types, so the callers need
 * no Qt classes. A dismissed file dialog comes back as nullopt, and the bookmark and topic
 * dialogs' optional results are passed on unchanged.
 */
#include "app/ui/LibraryCommandViews.h"

#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>
#include <limits>

#include "app/Version.h"
#include "app/ui/BookmarkFloorDialog.h"
#include "app/ui/TopicInfoDialog.h"

namespace app::ui {

namespace {

const QString kTextFilter = QStringLiteral("Text File (*.txt)");

// Turns an empty file name into nullopt, so a caller that gets a value has a non-empty path.
std::optional<std::string> Chosen(const QString& file) {
  if (file.isEmpty()) return std::nullopt;
  return file.toStdString();
}

}  // namespace

WindowTransferView::WindowTransferView(QWidget* window, std::function<void()> closeLibrary,
                                       std::function<void()> endProgram)
    : window_(window), closeLibrary_(std::move(closeLibrary)), endProgram_(std::move(endProgram)) {}

std::optional<std::string> WindowTransferView::AskImportFile(const std::string& folder) {
  QFileDialog dialog(window_, QString(), QString::fromStdString(folder), kTextFilter);
  dialog.setObjectName("odTextFile");
  // Only a file that already exists can be picked, unlike in the save dialog below.
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return Chosen(dialog.selectedFiles().front());
}

std::optional<std::string> WindowTransferView::AskTopicListFile() {
  QFileDialog dialog(window_, QString(), QString(), kTextFilter);
  dialog.setObjectName("SaveDialog1");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Added when the typed name has no suffix: "list" becomes "list.txt".
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return Chosen(dialog.selectedFiles().front());
}

bool WindowTransferView::Confirm(const std::string& question) {
  // No is the default button, so pressing Enter straight away declines; only an explicit Yes
  // returns true.
  return QMessageBox::question(window_, QString::fromUtf8(kProgramTitle), QString::fromStdString(question),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void WindowTransferView::Tell(const std::string& text) {
  QMessageBox::information(window_, QString::fromUtf8(kProgramTitle), QString::fromStdString(text));
}

std::optional<int32_t> WindowTopicRowView::AskBookmark(int32_t current) {
  // The last two arguments are constants, -1 and 2147483647; nothing about the topic itself is
  // passed, so a caller that needs a tighter range must check the answer.
  return BookmarkFloorDialog::Ask(window_, current, -1, std::numeric_limits<int32_t>::max());
}

std::optional<FolderRow> WindowTopicRowView::AskTopicInfo(const FolderRow& row) {
  return TopicInfoDialog::Ask(window_, row);
}

void WindowTopicRowView::Tell(const std::string& text) {
  QMessageBox::information(window_, QString::fromUtf8(kProgramTitle), QString::fromStdString(text));
}

}  // namespace app::ui
