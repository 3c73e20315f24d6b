// History: the day groups and their captions against an injected clock, the
// cut-off counted from now, duplicates within a day, the midnight rollover,
// the file read back as written (also under a decimal-comma locale), and a
// file that does not load kept aside.
#include <gtest/gtest.h>

#include <locale>
#include <pugixml.hpp>

#include "TempFolder.h"
#include "app/History.h"

namespace {

using app::HistoryModel;
using forum::TDateTime;
using Id = app::ItemTreeModel::Id;
using sidepanel_test::TempFolder;

// The result of EncodeDateTime is dereferenced unchecked, so the arguments must form a real date
// and time. The time of day is the fraction of the day number: 12:00 adds 0.5.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0) { return *forum::EncodeDateTime(y, mo, d, h, mi); }

// "caption(url)" per node, children in brackets.
std::string Shape(const HistoryModel& m, Id parent = 0) {
  std::string out;
  for (Id id : m.ChildrenOf(parent)) {
    const app::TreeItem& i = *m.Item(id);
    out += i.Caption;
    // A node without a URL prints as its bare caption, so "今天;" stands for a day group that has no
    // visits.
    if (!i.Url.empty()) out += "(" + i.Url + ")";
    if (!m.ChildrenOf(id).empty()) out += "[" + Shape(m, id) + "]";
    out += ";";
  }
  return out;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads now_ at each call, so a test moves the model's clock just by assigning now_
    // before its next call.
    model_.now = [this] { return now_; };
  }
  void WriteHistory(const std::string& body) {
    // The body goes in as raw XML, which lets tests add broken attributes; titles and URLs given
    // to the helpers must therefore already be escaped.
    dir_.Write("History.xml", "<?xml version=\"1.0\"?>\n<root Title=\"root\" Date=\"0\" Url=\"Url\">" + body + "</root>");
  }
  static std::string Dir(TDateTime date, const std::string& body = "") {
    // The title is a fixed "x", so any caption a test expects must come from Date. std::to_string
    // keeps six decimals, which is finer than a tenth of a second and enough for whole hours.
    return "<DIR Title=\"x\" Date=\"" + std::to_string(date) + "\" Url=\"\">" + body + "</DIR>";
  }
  static std::string Record(const std::string& title, TDateTime date, const std::string& url) {
    return "<Record Title=\"" + title + "\" Date=\"" + std::to_string(date) + "\" Url=\"" + url + "\"/>";
  }

  TempFolder dir_;
  TDateTime now_ = At(2024, 3, 20, 10, 0);
  HistoryModel model_;
};

TEST_F(HistoryTest, TheCutOffIsCountedFromThisMoment) {
  // Fifteen days back from 10:00 is 10:00 on the 5th: 11:00 stays, 09:00 goes.
  WriteHistory(Dir(At(2024, 3, 19, 11), Record("A", At(2024, 3, 19, 11), "http://a")) +
               Dir(At(2024, 3, 18, 8)) + Dir(At(2024, 3, 17, 8)) +
               Dir(At(2024, 3, 5, 11), Record("Old", At(2024, 3, 5, 11), "http://old") +
                                           Record("Older", At(2024, 3, 5, 9), "http://older") +
                                           Record("Undated", 0, "http://zero")) +
               Dir(At(2024, 3, 5, 9), Record("Gone", At(2024, 3, 5, 9), "http://gone")));
  EXPECT_EQ(model_.LoadHistory(dir_.File("History.xml")), "");
  // The file has no group for the 20th, so loading puts an empty "今天" first. The empty groups of
  // the 18th and 17th stay. Records are checked one by one: "Older" goes although its group stays,
  // while a date of 0 is exempt from the cut-off.
  EXPECT_EQ(Shape(model_),
            "今天;昨天[A(http://a);];前天;2024-03-17;2024-03-05[Old(http://old);Undated(http://zero);];");
  // Neither the added "今天" nor the entries dropped for age count as a change.
  EXPECT_FALSE(model_.Changed());

  // One day back from 10:00 on the 20th is 10:00 on the 19th: the group of 11:00 stays, that of
  // 08:00 on the 18th goes. The second load replaces the tree instead of adding to it.
  model_.KeepDays = 1;
  EXPECT_EQ(model_.LoadHistory(dir_.File("History.xml")), "");
  EXPECT_EQ(Shape(model_), "今天;昨天[A(http://a);];");
}

// Yesterday's file: its newest group says "昨天" under a new, empty "今天",
// and the first visit of the day goes there.
TEST_F(HistoryTest, YesterdaysFileGetsANewGroupForToday) {
  WriteHistory(Dir(At(2024, 3, 19, 8), Record("A", At(2024, 3, 19, 8), "http://a")));
  ASSERT_EQ(model_.LoadHistory(dir_.File("History.xml")), "");
  const Id visit = model_.AddHistory("B", "http://b", now_);
  EXPECT_EQ(model_.ParentOf(visit), model_.TodayNode());
  EXPECT_EQ(Shape(model_), "今天[B(http://b);];昨天[A(http://a);];");
  EXPECT_TRUE(model_.Changed());
}

TEST_F(HistoryTest, TheSameTopicTwiceTodayLeavesOneEntryFirstAndYesterdayKeepsItsOwn) {
  WriteHistory(Dir(At(2024, 3, 19, 8), Record("A", At(2024, 3, 19, 8), "http://a/T")));
  ASSERT_EQ(model_.LoadHistory(dir_.File("History.xml")), "");
  model_.AddHistory("A", "http://a/T", now_);
  model_.AddHistory("B", "http://b", now_);
  // This URL differs from the first only in letter case and still counts as the same topic. The
  // new entry brings its own caption and URL and goes to the front; the search stays within
  // today's group, so yesterday's "A" is left alone.
  model_.AddHistory("A again", "HTTP://A/t", now_);
  EXPECT_EQ(Shape(model_), "今天[A again(HTTP://A/t);B(http://b);];昨天[A(http://a/T);];");
}

// A program left running over midnight opens a new group at the next visit,
// and the group that said "今天" now says "昨天".
TEST_F(HistoryTest, MidnightRolloverAtTheNextVisit) {
  ASSERT_EQ(model_.LoadHistory(dir_.File("History.xml")), "");  // no file: an empty "今天"
  EXPECT_EQ(Shape(model_), "今天;");
  now_ = At(2024, 3, 20, 23, 59);
  model_.AddHistory("Late", "http://late", now_);
  now_ = At(2024, 3, 21, 0, 1);
  model_.AddHistory("Early", "http://early", now_);
  // The two visits are two minutes apart, yet fall in different groups: the calendar day decides,
  // not 24 hours passed.
  EXPECT_EQ(Shape(model_), "今天[Early(http://early);];昨天[Late(http://late);];");
  now_ = At(2024, 3, 23, 9, 0);
  model_.AddHistory("Later", "http://later", now_);
  // Seen from the 23rd, the 21st is two days back and becomes "前天", and the 20th is three days
  // back and shows its date. No group is made for the 22nd, which had no visit.
  EXPECT_EQ(Shape(model_), "今天[Later(http://later);];前天[Early(http://early);];2024-03-20[Late(http://late);];");
}

TEST_F(HistoryTest, WithNoDaysToKeepNothingIsRecorded) {
  model_.KeepDays = 0;
  // An id of 0 means that nothing was added. Not even a "今天" group is made, as the row count below
  // shows.
  EXPECT_EQ(model_.AddHistory("A", "http://a", now_), 0);
  EXPECT_FALSE(model_.Changed());
  EXPECT_EQ(model_.rowCount(), 0);
}

// Saved groups carry their date as title, dates are decimal day numbers with
// a ".", whatever the locale, and the file loads back unchanged.
TEST_F(HistoryTest, SavedFileReadsBackAlsoUnderADecimalCommaLocale) {
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // The new locale owns the facet and deletes it. The global locale is shared by the whole
  // process, so it is put back once the load and the save under test have run.
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new Comma));
  ASSERT_EQ(model_.LoadHistory(dir_.File("History.xml")), "");
  model_.AddHistory("标题 & <x>", "http://a/?p=1&q=2", At(2024, 3, 20, 9, 30));
  ASSERT_TRUE(model_.SaveHistory(dir_.File("History.xml")));
  std::locale::global(before);

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(dir_.File("History.xml").c_str()));
  const pugi::xml_node root = doc.child("root");
  EXPECT_STREQ(root.attribute("Title").value(), "root");
  EXPECT_STREQ(root.attribute("Date").value(), "0");
  EXPECT_STREQ(root.attribute("Url").value(), "Url");
  const pugi::xml_node day = root.child("DIR");
  EXPECT_STREQ(day.attribute("Title").value(), "2024-03-20");
  // The group was made by the load at 10:00 and keeps that time, although its only visit is dated
  // 09:30. The comparison is exact: 10/24 of a day has no short decimal form, so the save must
  // write enough digits to give back the same double.
  EXPECT_EQ(day.attribute("Date").as_double(), now_);
  EXPECT_STREQ(day.attribute("Url").value(), "");
  const pugi::xml_node visit = day.child("Record");
  EXPECT_STREQ(visit.attribute("Title").value(), "标题 & <x>");
  EXPECT_EQ(std::string(visit.attribute("Date").value()).find(','), std::string::npos);
  EXPECT_EQ(visit.attribute("Date").as_double(), At(2024, 3, 20, 9, 30));

  HistoryModel again;
  again.now = [this] { return now_; };
  ASSERT_EQ(again.LoadHistory(dir_.File("History.xml")), "");
  EXPECT_EQ(Shape(again), "今天[标题 & <x>(http://a/?p=1&q=2);];");
  EXPECT_EQ(again.Item(again.ChildrenOf(again.TodayNode()).front())->Date, At(2024, 3, 20, 9, 30));
}

// A file written where the decimal separator was a comma; an element whose
// date cannot be read is dropped and the rest loads.
TEST_F(HistoryTest, CommaDatesAreReadAndUnreadableElementsDropped) {
  // The cast to long cuts the day number down to midnight of the 19th, and ",5" then makes it
  // noon.
  const std::string yesterday = std::to_string(static_cast<long>(At(2024, 3, 19))) + ",5";
  WriteHistory("<DIR Title=\"x\" Date=\"" + yesterday + "\" Url=\"\">" +
               "<Record Title=\"Noon\" Date=\"" + yesterday + "\" Url=\"http://noon\"/>" +
               "<Record Title=\"Bad\" Date=\"yesterday\" Url=\"http://bad\"/>" +
               "<Record Title=\"None\" Url=\"http://none\"/></DIR>" +
               "<DIR Title=\"x\" Date=\"1e999\" Url=\"\"/>");
  ASSERT_EQ(model_.LoadHistory(dir_.File("History.xml")), "");
  // "Bad" has text for a date, "None" has no date at all, and 1e999 is beyond the range of a
  // double, which costs the second group its place. A missing date is thus not treated like a
  // written 0, which is kept.
  EXPECT_EQ(Shape(model_), "今天;昨天[Noon(http://noon);];");
  const Id day = model_.ChildrenOf(0).back();
  EXPECT_EQ(model_.Item(day)->Date, At(2024, 3, 19, 12, 0));
}

TEST_F(HistoryTest, AFileThatDoesNotLoadIsKeptAsideAndHistoryStartsEmpty) {
  // The first text is cut off within a tag; the second is well-formed but has another root
  // element. The same model loads both, so each failed load must also leave a tree with nothing
  // but "今天".
  for (const std::string bytes : {"<root><DIR", "<other/>"}) {
    dir_.Write("History.xml", bytes);
    EXPECT_EQ(model_.LoadHistory(dir_.File("History.xml")),
              "历史记录文件错误，已另存为 -- History.xml.bad\n本次从空白开始。");
    EXPECT_EQ(Shape(model_), "今天;");
    EXPECT_EQ(dir_.Read("History.xml.bad"), bytes);
    EXPECT_FALSE(dir_.Exists("History.xml"));
    // Both rounds expect the plain ".bad" name, so it must be free again before the next one.
    std::filesystem::remove(dir_.File("History.xml.bad"));
  }
}

TEST_F(HistoryTest, AClickOpensAVisitOnceAndADayFoldsTheOthers) {
  ASSERT_EQ(model_.LoadHistory(dir_.File("History.xml")), "");
  const Id visit = model_.AddHistory("A", "http://a", now_);
  const Id day = model_.TodayNode();
  HistoryModel::Click c = model_.Clicked(visit);
  EXPECT_EQ(c.openUrl, "http://a");
  EXPECT_FALSE(c.collapseDays);
  EXPECT_TRUE(c.expand);
  // The model remembers the node clicked last: a repeated click on it gives no URL and does not
  // expand. A click on the day in between resets this, so the last check opens the visit again.
  c = model_.Clicked(visit);
  EXPECT_EQ(c.openUrl, "");
  EXPECT_FALSE(c.expand);
  c = model_.Clicked(day);
  EXPECT_TRUE(c.collapseDays);
  EXPECT_TRUE(c.expand);
  EXPECT_EQ(c.openUrl, "");
  EXPECT_EQ(model_.Clicked(visit).openUrl, "http://a");
}

TEST(HistoryCaptions, DaysSeenFromToday) {
  // At half past midnight, elapsed hours and calendar days disagree: 23:59 on the 1st is only 31
  // minutes back but is "昨天", and midnight on 31 December is over 48 hours back but still "前天".
  const TDateTime today = At(2024, 1, 2, 0, 30);
  EXPECT_EQ(HistoryModel::DayCaption(At(2024, 1, 2, 23, 59), today), "今天");
  EXPECT_EQ(HistoryModel::DayCaption(At(2024, 1, 1, 23, 59), today), "昨天");
  EXPECT_EQ(HistoryModel::DayCaption(At(2023, 12, 31, 0, 0), today), "前天");
  EXPECT_EQ(HistoryModel::DayCaption(At(2023, 12, 30, 12, 0), today), "2023-12-30");
}

}  // namespace
