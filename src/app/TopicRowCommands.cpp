#include "app/TopicRowCommands.h"

#include <algorithm>
#include <exception>

#include "app/Bookmarks.h"
#include "app/FolderTreeModel.h"
#include "app/LibraryPaths.h"
#include "app/ViewMode.h"

namespace app {

TopicRowCommands::TopicRowCommands(const ViewState& state, FolderStore& store, FolderTreeModel& tree,
                                   TopicRowView& view, Hooks hooks)
    : state_(state), store_(store), tree_(tree), view_(view), hooks_(std::move(hooks)) {}

std::optional<FolderRow> TopicRowCommands::ShownTopicRow() const {
  if (state_.Mode != ViewMode::kLibraryTopic) return std::nullopt;
  const FolderRow* row = tree_.RowOf(hooks_.selectedRow());
  if (row == nullptr || row->FolderType != kFolderTopic) return std::nullopt;
  return *row;
}

void TopicRowCommands::SetBookmark() {
  const std::optional<FolderRow> row = ShownTopicRow();
  if (!row) return;
  const std::optional<int32_t> bookmark = view_.AskBookmark(row->Bookmark);
  if (!bookmark) return;
  try {
    store_.SetBookmark(row->FolderID, *bookmark);
    tree_.UpdateRow(store_.Row(row->FolderID).value_or(*row));
  } catch (const std::exception& e) {
    view_.Tell(std::string("设置书签错误 -- ") + e.what());
  }
}

void TopicRowCommands::GoBookmark() {
  const std::optional<FolderRow> row = ShownTopicRow();
  if (!row) return;
  // Without a bookmark the first page is shown, as the page generator does
  // for any page before it.
  hooks_.showTopicPage(std::max(1, CeilDiv(row->Bookmark, hooks_.topicPerPage())));
}

void TopicRowCommands::TopicInfo() {
  const std::optional<FolderRow> shown = ShownTopicRow();
  if (!shown) return;
  const std::optional<FolderRow> edited = view_.AskTopicInfo(*shown);
  if (!edited) return;
  try {
    // Only what was edited is written: a download that ended while the
    // dialog was open keeps what it stored (its last page above all).
    std::optional<FolderRow> now = store_.Row(shown->FolderID);
    if (!now) return;
    FolderRow row = *now;
    auto take = [](auto& into, const auto& before, const auto& after) {
      if (after != before) into = after;
    };
    take(row.Title, shown->Title, edited->Title);
    take(row.Author, shown->Author, edited->Author);
    take(row.Filename, shown->Filename, edited->Filename);
    take(row.Url, shown->Url, edited->Url);
    take(row.LastUrl, shown->LastUrl, edited->LastUrl);
    take(row.IsUpdate, shown->IsUpdate, edited->IsUpdate);
    take(row.TopicType, shown->TopicType, edited->TopicType);
    // The name becomes a path in "Data" whenever the topic is opened,
    // updated or deleted.
    if (!IsPlainDataName(row.Filename)) {
      view_.Tell("数据文件名不对: " + row.Filename);
      return;
    }
    store_.SetTopicInfo(row.FolderID, row);
    tree_.UpdateRow(store_.Row(row.FolderID).value_or(row));
  } catch (const std::exception& e) {
    view_.Tell(std::string("帖子信息错误 -- ") + e.what());
  }
}

}  // namespace app
