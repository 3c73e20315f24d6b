// Turns the navigations of the two browser views into commands and carries the
// latest one out on the next tick of a 20 ms timer, after the browser has
// returned from its navigation event. A second command before the tick
// replaces the first: only the later one runs.
// Main thread only (a QObject with a QTimer).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <string>

#include "app/PseudoUrl.h"

namespace app {

// What the commands do; the main window's controller implements it.
class CommandSink {
 public:
  virtual ~CommandSink() = default;
  virtual void LoadWebList(const std::string& url) = 0;       // "weblist:"
  virtual void OpenWebTopicLink(const std::string& url) = 0;  // "topic:", "topiclist:"
  virtual void ShowLibraryTopicPage(int page) = 0;            // "pagenumber:", N > 0
  virtual void LocateFolder(int folderId) = 0;                // "folder:", N > 0
  virtual void ShowLibraryListPage(int page) = 0;             // "pagelistnumber:", N > 0
  virtual void ShowLibraryTab() = 0;                          // a "StartNavigate" link
  virtual void OpenExternal(const std::string& url) = 0;      // http and https only
};

class CommandDispatcher : public QObject {
 public:
  static constexpr int kTickMs = 20;

  explicit CommandDispatcher(CommandSink& sink, QObject* parent = nullptr);

  // The before-navigate handler of both views. Returns true when the view may
  // go on loading `url`; false cancels the navigation.
  bool Navigate(const std::string& url);

  // The timer's handler: runs the stored command once.
  void DoCommand();

  const std::string& PendingCommand() const { return pending_; }
  CommandKind PendingCommandKind() const { return kind_; }
  bool CommandWaiting() const { return timer_.isActive(); }

 private:
  CommandSink& sink_;
  QTimer timer_;
  std::string pending_;
  CommandKind kind_ = CommandKind::kNone;
};

}  // namespace app
