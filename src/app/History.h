// The history of visited web topics, grouped by day, newest first, kept in
// "History.xml" for a number of days (KeepDays; 0 records nothing).
//
// "History.xml": the element "root" (Title "root", Date "0", Url "Url")
// holds the day groups in tree order; a group is an element "DIR" whose
// Title is its date as "YYYY-MM-DD", Date the moment it was made and Url
// empty; it holds its visits as elements "Record" with Title (the caption),
// Date (the visit) and Url (the topic). Dates are decimal numbers of days
// since 1899-12-30, the fraction the time of day, written with a "." and read
// with a "." or a ",". Any element name other than "DIR" is a visit; an
// element whose Date cannot be read is dropped with everything below it.
//
// The clock is injectable (tests set it); dates are local time.
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include "app/ItemTreeModel.h"
#include "forum/PostDate.h"

namespace app {

class HistoryModel : public ItemTreeModel {
 public:
  static constexpr int kDayNode = 1;
  static constexpr int kVisitNode = 2;

  explicit HistoryModel(QObject* parent = nullptr) : ItemTreeModel(parent) {}

  std::function<forum::TDateTime()> now = forum::NowLocal;
  int KeepDays = 15;  // days of history to keep; 0: nothing is recorded

  // True once a visit was added since the model was made or loaded.
  bool Changed() const { return changed_; }
  // The group new visits go into.
  Id TodayNode() const { return today_; }

  // Records a visit (nothing when KeepDays is 0): into today's group, made
  // when the newest group is of an earlier day, as its first entry; an entry
  // of the same URL (ignoring case) in today's group goes. Returns the new
  // entry (to be selected), 0 when nothing was recorded.
  Id AddHistory(const std::string& title, const std::string& url, forum::TDateTime date);

  // Fills the tree from the file, leaving out what is older than KeepDays
  // days before now; then makes sure today's group is there. A missing file
  // is no error; a file that does not load is kept aside (see
  // SetAsideUnreadable). Returns what to tell the user, empty when nothing
  // went wrong.
  std::string LoadHistory(const std::string& path);
  // Writes the tree, replacing the file whole. False when it could not be
  // written, or when it is the file that did not load and could not be kept
  // aside (it is then left as it is).
  bool SaveHistory(const std::string& path) const;

  // A click on a node: what the tree is to do. The same node clicked twice
  // in a row does nothing the second time.
  struct Click {
    bool collapseDays = false;  // a day was clicked: fold every day first
    bool expand = false;        // unfold the clicked node with its subtree
    std::string openUrl;        // a visit: the topic to open
  };
  Click Clicked(Id id);

  // "今天", "昨天", "前天" or "YYYY-MM-DD" for a day, seen from `today`.
  static std::string DayCaption(forum::TDateTime day, forum::TDateTime today);
  static std::string FormatDate(forum::TDateTime value);  // "YYYY-MM-DD"

 private:
  void EnsureToday();

  Id today_ = 0;
  Id lastClicked_ = 0;
  bool changed_ = false;
  std::string unsaved_;  // a file that did not load and stayed where it was
};

}  // namespace app
