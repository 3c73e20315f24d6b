// The main window's library side: which folder or topic the library tab
// shows, the folder lists and stored topic pages drawn into the two browser
// views, paging and the view toggles over stored topics, and the commands
// that change the library (queue a download, update, mark read, delete, new
// folder, rename, fetch missing pictures). It also receives the download
// queue's events and keeps the "Folder" rows up to date with what the tasks
// wrote.
//
// Every path comes from the library path helper; a topic's tasks are
// cancelled and the topic view lets go of its file before the file is
// deleted; a folder is deleted with everything below it in one step.
// Main thread only.
#pragma once

#include <QtCore/QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/FolderTreeModel.h"
#include "app/MainView.h"
#include "app/TaskQueue.h"
#include "app/TopicStore.h"
#include "app/ViewMode.h"
#include "forum/GenerateList.h"
#include "forum/GeneratePage.h"
#include "forum/PageTemplate.h"

namespace app {

// What the library asks of the window beyond its browser views.
class LibraryView {
 public:
  virtual ~LibraryView() = default;
  // Moves the library tree's selection to the row (the tree then reports it).
  virtual void SelectLibraryRow(int32_t folderId) = 0;
  virtual bool LibraryTabInFront() const = 0;
  virtual void ShowLibraryTab() = 0;
  virtual bool Confirm(const std::string& question) = 0;
  // Asks where a topic goes and whether its pictures come; the answer comes
  // back through AddDownload.
  virtual void AskDownloadOptions(const std::string& url) = 0;
  // A folder name, starting from `title`; nullopt when cancelled.
  virtual std::optional<std::string> AskFolderName(const std::string& title) = 0;
  // The library's folders changed (the download options list them).
  virtual void FoldersChanged() = 0;
  // The download panes: tasks waiting, page being fetched, pictures waiting
  // (empty text clears a pane), and the two stop buttons.
  virtual void SetTaskCount(const std::string& text) = 0;
  virtual void SetPageCount(const std::string& text) = 0;
  virtual void SetPictureCount(const std::string& text) = 0;
  virtual void EnableStopPages(bool on) = 0;
  virtual void EnableStopPictures(bool on) = 0;
};

struct LibrarySettings {
  std::string AppPath;  // the data root, ending in "/"
  int TopicPerPage = 50;
  int ListPerPage = 20;
  std::string ViewFilterFile = "Filter.txt";
};

class LibraryController {
 public:
  using PagePatternLookup = std::function<std::shared_ptr<const forum::TPagePattern>(const std::string& url)>;

  // Everything given must outlive the controller. It takes the queue's events.
  LibraryController(LibrarySettings settings, ViewState& state, MainView& view, LibraryView& library,
                    FolderTreeModel& tree, TopicFiles& topics, TTaskQueue& queue, PagePatternLookup findPagePattern);
  ~LibraryController();

  // Called once a topic page is drawn (the usage counter's first topic).
  std::function<void()> onTopicShown;
  // The clock new topic names are made from (tests set it).
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;

  // The tree's selection moved to a row (also while another tab is in front).
  void RowSelected(int32_t folderId);
  // The library tab came to the front.
  void LibraryTabShown();
  // The list view's tab was brought to the front by hand.
  void ListTabShown();

  // Pseudo-URL commands.
  void ShowTopicPage(int page);    // "pagenumber:"
  void LocateFolder(int folderId); // "folder:"
  void ShowListPage(int page);     // "pagelistnumber:"

  // Window commands in the library modes.
  void Up();
  void NextPage();
  void PreviousPage();
  void EnterPageBox(int page);
  // Page `page` of the topic on screen with its database opened again (going
  // to the topic's library bookmark).
  void ReopenTopicPage(int page) { ShowLibraryTopic(currentFolderId_, page, true); }
  void Refresh();
  void OnlyAuthorChanged();
  void ToggleOnlyPicture();
  void ViewFilterChanged();
  void Update();
  void Delete();
  void NewFolder();
  void Rename();
  void MarkRead();
  void FetchMissingPictures();
  void StopPageDownloads();
  void StopPictureDownloads();

  // Queuing a topic: the URL shown, typed or dropped; then the answer of the
  // download options.
  void DownloadUrl(const std::string& url);
  bool AddDownload(const std::string& url, int32_t folderId, bool downPic);
  // Queues an update of the topic's row; false when it is no topic.
  bool UpdateTopic(int32_t folderId);
  // Marks the stored new replies of a topic read and its row's "NewTopic" 0.
  void MarkTopicRead(TopicStore& table, int32_t folderId, int32_t newTopic);

  // Settings applied while the program runs: later pages use them.
  void SetPageSizes(int topicPerPage, int listPerPage) {
    genPage_.PerPage = topicPerPage;
    genList_.PerPage = listPerPage;
  }
  void SetViewFilter(const forum::TFilter& filter) { genPage_.Filter = filter; }
  void SetHighlights(const std::vector<std::string>& names) { genPage_.Highlights = names; }

  // What keeps the folder pages from showing: the template
  // "PagePatterns/List.html" that could not be read or lacks its sections
  // (the pages would be blank); empty when it loaded.
  const std::string& ListTemplateProblem() const { return listTemplateProblem_; }

  void BringLibraryTab() { library_.ShowLibraryTab(); }
  // The "Url" of the row selected in the tree, empty when none.
  std::string SelectedUrl() const;

  // The folder list on screen drawn again when rows under its folder came,
  // went or changed (an import, a finished download, a move); `parentId`
  // nullopt: the whole tree was read again.
  void FolderRowsChanged(std::optional<int32_t> parentId);

  int32_t CurrentFolderId() const { return currentFolderId_; }
  int32_t SelectedRow() const { return selected_; }
  int32_t CurrentTopicPage() const { return currentTopicPage_; }
  // The database file the topic view holds open, empty when none.
  const std::string& OpenTopicFile() const { return readerPath_; }

 private:
  const FolderRow* Selected() const { return tree_.RowOf(selected_); }
  bool InLibraryMode() const;
  bool UrlTooLong(const std::string& url);
  void ShowSelection();
  void ShowLibraryList(int32_t folderId, int page);
  void ShowLibraryTopic(int32_t folderId, int page, bool reopen);
  std::string GenerateLibraryList(int32_t folderId, int page);
  std::string GenerateLibraryTopic(int32_t folderId, int page, bool reopen);
  void ShowFolderStatus();
  void CloseTopicView();
  void DeleteTopicFiles(const std::string& fileName);
  // `queued`, after clearing a failure shown of an earlier download when true.
  bool Queued(bool queued);
  void ConnectQueue();
  void NewTopicDone(bool success, const TTopicStru& result, const TTopicTask& task);
  void UpdateTopicDone(bool success, const TTopicStru& result, const TTopicTask& task);
  void ShowNewReplies();
  void ArmNewReplies();

  LibrarySettings settings_;
  ViewState& state_;
  MainView& view_;
  LibraryView& library_;
  FolderTreeModel& tree_;
  TopicFiles& topics_;
  TTaskQueue& queue_;
  PagePatternLookup findPagePattern_;
  forum::TGenList genList_;
  forum::TGenPage genPage_;
  std::string listTemplateProblem_;
  std::unique_ptr<forum::TLibraryDataset> reader_;  // the topic on screen
  std::string readerPath_;
  int32_t currentFolderId_ = -1;
  int32_t selected_ = 0;
  int currentTopicPage_ = 1;
  int currentListPage_ = 1;
  // Context of the tree's connections: they end with this object.
  QObject treeWatch_;
  QTimer updatePage_;  // shows the new replies once the queue is empty
  bool reopenedSinceArmed_ = false;  // the topic shown was read afresh after updatePage_ started
};

}  // namespace app
