// The commands on a library topic's own "Folder" row while the topic is shown
// and selected: the library bookmark (the reply number kept in "Bookmark",
// set through the bookmark dialog, gone to on its page with that reply
// highlighted) and the topic information dialog, which edits the row's
// texts, its batch-update switch and whether pictures come with updates.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/FolderStore.h"

namespace app {

class FolderTreeModel;
struct ViewState;

// What the commands ask of the window.
class TopicRowView {
 public:
  virtual ~TopicRowView() = default;
  // The bookmark dialog ("请设置书签楼数") starting at `current`; nullopt
  // when cancelled.
  virtual std::optional<int32_t> AskBookmark(int32_t current) = 0;
  // The topic information dialog ("帖子信息") over the row; the row as
  // edited, nullopt when cancelled.
  virtual std::optional<FolderRow> AskTopicInfo(const FolderRow& row) = 0;
  virtual void Tell(const std::string& text) = 0;
};

class TopicRowCommands {
 public:
  struct Hooks {
    std::function<int32_t()> selectedRow;  // FolderID of the row selected in the library tree
    std::function<int()> topicPerPage;     // replies a library topic page
    // Shows page `page` of the topic shown, its database opened again.
    std::function<void(int page)> showTopicPage;
  };

  // Everything given must outlive this object.
  TopicRowCommands(const ViewState& state, FolderStore& store, FolderTreeModel& tree, TopicRowView& view,
                   Hooks hooks);

  void SetBookmark();
  void GoBookmark();
  void TopicInfo();
  // Whether the three act now (the window's menu shows them enabled).
  bool Applies() const { return ShownTopicRow().has_value(); }

 private:
  // The selected row while a library topic is shown and it is a topic.
  std::optional<FolderRow> ShownTopicRow() const;

  const ViewState& state_;
  FolderStore& store_;
  FolderTreeModel& tree_;
  TopicRowView& view_;
  Hooks hooks_;
};

}  // namespace app
