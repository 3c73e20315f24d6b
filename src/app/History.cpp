/*
 * Keeps visits in a tree of day groups under the root id 0 and carries it to and from an XML file.
 * LoadHistory rebuilds the tree without outdated entries, AddHistory puts a visit at the front of
 * today's group, and SaveHistory writes the tree back recursively. Loading and adding both go
 * through EnsureToday, which keeps today_ on the current group. A load that leaves a bad file in
 * place also blocks saving over that path.
 */
#include "app/History.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/Settings.h"
#include "app/XmlFile.h"

namespace app {
namespace {

// Cuts off the time of day: 39448.1 and 39448.9 both give 39448, so two moments of one day compare
// equal.
double DayOf(forum::TDateTime value) { return std::floor(value); }

// A date written by this program ("39448.5") or by one that followed a
// locale with a decimal comma ("39448,5").
std::optional<forum::TDateTime> ParseDate(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Works on a copy because the comma must become the "." that from_chars expects in any locale.
  std::string s(text);
  for (char& c : s)
    if (c == ',') c = '.';
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number must use up the whole text, so "39448.5x" is refused. from_chars also accepts "inf"
  // and "nan", which the isfinite test keeps out of the date arithmetic.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string DateText(forum::TDateTime value) {
  char buf[64];
  // to_chars ignores the locale and writes the shortest text that reads back as the same double,
  // so a date survives saving and loading unchanged.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// Folds only ASCII letters; all other bytes, such as those of UTF-8 characters, must match
// exactly.
bool SameUrl(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Far beyond any history the program writes; deeper nesting would only
// exhaust the stack.
constexpr int kMaxDepth = 100;

}  // namespace

std::string HistoryModel::FormatDate(forum::TDateTime value) {
  int y = 0, m = 0, d = 0;
  forum::DecodeDate(value, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string HistoryModel::DayCaption(forum::TDateTime day, forum::TDateTime today) {
  // Counts calendar days, not spans of 24 hours: 39449.9 seen from 39450.3 is one day back. A day
  // in the future gives a negative count and is shown as a date.
  const double back = DayOf(today) - DayOf(day);
  if (back == 0) return "今天";
  if (back == 1) return "昨天";
  if (back == 2) return "前天";
  return FormatDate(day);
}

void HistoryModel::EnsureToday() {
  const forum::TDateTime at = now();
  const auto& top = ChildrenOf(0);
  // Only the first group is compared, which relies on the newest group standing first.
  if (!top.empty() && DayOf(Item(top.front())->Date) == DayOf(at)) {
    today_ = top.front();
    return;
  }
  // After midnight the groups already shown are a day older too.
  for (Id id : top)
    if (Item(id)->Image == kDayNode) SetCaption(id, DayCaption(Item(id)->Date, at));
  // Position 0 keeps the newest group in front for the next check.
  today_ = Add(0, TreeItem{kDayNode, "今天", "今天", "", at}, 0);
}

ItemTreeModel::Id HistoryModel::AddHistory(const std::string& title, const std::string& url,
                                           forum::TDateTime date) {
  // Leaves before EnsureToday, so no day group is made either.
  if (KeepDays == 0) return 0;
  EnsureToday();
  for (Id id : ChildrenOf(today_)) {
    if (SameUrl(Item(id)->Url, url)) {
      // The loop ends right after the removal because the list it walks has just changed.
      Remove(id);
      break;
    }
  }
  // Set here and not in EnsureToday, so a new empty day group alone does not count as a change.
  changed_ = true;
  return Add(today_, TreeItem{kVisitNode, title, title, url, date}, 0);
}

std::string HistoryModel::LoadHistory(const std::string& path) {
  Clear();
  // The old ids belong to nodes that Clear has removed; a kept lastClicked_ could swallow the
  // first click on a new node.
  today_ = lastClicked_ = 0;
  changed_ = false;
  unsaved_.clear();
  std::string problem;
  std::error_code ec;
  pugi::xml_document doc;
  if (std::filesystem::exists(path, ec)) {
    const pugi::xml_node root = LoadXmlDocument(path, doc) ? doc.child("root") : pugi::xml_node();
    if (!root) {
      bool keptAside = false;
      problem = SetAsideUnreadable(path, "历史记录文件", &keptAside);
      // Remembers the path so that SaveHistory will not overwrite the file that could not be
      // moved.
      if (!keptAside) unsaved_ = path;
    } else {
      const forum::TDateTime at = now();
      // The limit is an exact moment: at 39465.5 with 15 days kept it is 39450.5, so an entry of
      // 39450.4 is dropped although it falls on the same day.
      const forum::TDateTime cutOff = at - KeepDays;
      std::function<void(const pugi::xml_node&, Id, int)> load = [&](const pugi::xml_node& x, Id parent,
                                                                       int depth) {
        const auto date = ParseDate(x.attribute("Date").value());
        if (!date || depth > kMaxDepth) return;  // unreadable: dropped
        // Returning here also skips everything below the element. A date of 0 is exempt from the
        // age limit.
        if (*date < cutOff && *date != 0) return;
        TreeItem item;
        item.Date = *date;
        if (std::string_view(x.name()) == "DIR") {
          item.Image = kDayNode;
          // The caption is worked out afresh from the date and the stored title is ignored, since
          // the relative names change from day to day.
          item.Caption = item.Title = DayCaption(*date, at);
        } else {
          item.Image = kVisitNode;
          item.Url = x.attribute("Url").value();
          item.Caption = item.Title = x.attribute("Title").value();
        }
        const Id id = Add(parent, std::move(item));
        for (const pugi::xml_node& child : x.children())
          if (child.type() == pugi::node_element) load(child, id, depth + 1);
      };
      for (const pugi::xml_node& child : root.children())
        if (child.type() == pugi::node_element) load(child, 0, 1);
    }
  }
  // Runs after reading so that a group of today from the file is reused, and also when the file
  // was missing or unreadable.
  EnsureToday();
  return problem;
}

bool HistoryModel::SaveHistory(const std::string& path) const {
  if (!unsaved_.empty() && unsaved_ == path) return false;
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("root");
  root.append_attribute("Title") = "root";
  root.append_attribute("Date") = "0";
  root.append_attribute("Url") = "Url";
  std::function<void(Id, pugi::xml_node)> save = [&](Id id, pugi::xml_node parent) {
    const TreeItem& item = *Item(id);
    const bool day = item.Image == kDayNode;
    pugi::xml_node x = parent.append_child(day ? "DIR" : "Record");
    // A day is stored under its date because a caption such as "今天" would be wrong when read
    // later.
    x.append_attribute("Title") = (day ? FormatDate(item.Date) : item.Caption).c_str();
    x.append_attribute("Date") = DateText(item.Date).c_str();
    x.append_attribute("Url") = item.Url.c_str();
    for (Id child : ChildrenOf(id)) save(child, x);
  };
  for (Id id : ChildrenOf(0)) save(id, root);
  return SaveXmlDocument(doc, path);
}

HistoryModel::Click HistoryModel::Clicked(Id id) {
  Click click;
  const TreeItem* item = Item(id);
  // An unknown id leaves lastClicked_ as it was, so it does not interrupt a repeated click.
  if (!item || id == lastClicked_) return click;
  click.collapseDays = item->Image == kDayNode;
  click.expand = true;
  lastClicked_ = id;
  if (item->Image == kVisitNode) click.openUrl = item->Url;
  return click;
}

}  // namespace app
