/*
 * Runs the generators for stored topics and folder lists on an in-memory dataset and examines the
 * HTML they return. Topic and Folder derive the fields from the record number, so an expected page
 * can be written as a range, and Floors reads the numbers back from the markup. Each test gives
 * the generator a template and the dataset's address before it calls Generate with a page number,
 * and the dataset must outlive that call. Paging rules are checked by number, and two full pages
 * also against golden files.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <variant>

#include "GoldenFile.h"
#include "forum/GenerateList.h"
#include "forum/GeneratePage.h"

namespace {

const std::string kApp = "/opt/quellin-data/";

// An in-memory dataset: records of named fields, a cursor from 1.
class FakeDataset : public forum::TLibraryDataset {
 public:
  using Value = std::variant<std::string, int32_t, bool, double>;
  using Record = std::map<std::string, Value, std::less<>>;
  std::vector<Record> records;
  int setRecNoCalls = 0;

  int32_t RecordCount() override { return static_cast<int32_t>(records.size()); }
  // Record numbers start at 1 and pos_ at 0. A number below 1 throws instead of wrapping the
  // unsigned position, so a generator that asks for one fails its test. A number past the end is
  // accepted and makes Eof true.
  void SetRecNo(int32_t recNo) override {
    if (recNo < 1) throw std::runtime_error("record number below 1");
    ++setRecNoCalls;
    pos_ = recNo - 1;
  }
  void First() override { pos_ = 0; }
  void Next() override { ++pos_; }
  bool Eof() override { return pos_ >= records.size(); }
  // std::get does not convert: reading a field as a type other than the one stored throws
  // std::bad_variant_access.
  std::string FieldAsString(std::string_view n) override { return std::get<std::string>(Field(n)); }
  int32_t FieldAsInteger(std::string_view n) override { return std::get<int32_t>(Field(n)); }
  bool FieldAsBoolean(std::string_view n) override { return std::get<bool>(Field(n)); }
  double FieldAsDateTime(std::string_view n) override { return std::get<double>(Field(n)); }

 private:
  // Reading past the last record throws, which catches a generator that misses Eof. Callers may
  // ask only for names the record holds.
  const Value& Field(std::string_view name) {
    if (Eof()) throw std::runtime_error("no current record");
    return records.at(pos_).find(name)->second;
  }
  size_t pos_ = 0;
};

// A stored topic of n replies: the first record type 0, every third by the
// starter (type 1), the others type 3; reply i is floor i.
FakeDataset Topic(int n) {
  FakeDataset ds;
  for (int i = 1; i <= n; ++i) {
    // Reply 102 divides by 3 and is the starter's; reply 101 does not, and 101 % 4 names its
    // author 路人1. The golden page test relies on both.
    int32_t type = i == 1 ? 0 : (i % 3 == 0 ? 1 : 3);
    std::string author = type == 3 ? "路人" + std::to_string(i % 4) : "楼主";
    // Dates count in days, so i / 1440.0 sets the replies one minute apart. The fixed start keeps
    // golden output the same from run to run.
    ds.records.push_back({{"Author", author},
                          {"Detail", "第" + std::to_string(i) + "楼"},
                          {"HasPic", false},
                          {"TopicID", i},
                          {"PostDate", 45366.5 + i / 1440.0},
                          {"Type", type}});
  }
  return ds;
}

std::shared_ptr<const forum::TPagePattern> TopicTemplate() {
  auto t = std::make_shared<forum::TPagePattern>();
  // A fatal assertion needs a function returning void, so a failed load is recorded here and the
  // template is still returned.
  EXPECT_TRUE(t->LoadTemplate(GeneratorTemplate("topic.html"), kApp));
  return t;
}

// Floor numbers drawn on a page, in order.
std::vector<int> Floors(const std::string& html) {
  // Follows the cell layout of the fixture template; if that markup changes, this expression must
  // change with it or no floors are found.
  static const std::regex kFloor("<td>(\\d+) 楼</td>");
  std::vector<int> floors;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), kFloor); it != std::sregex_iterator(); ++it)
    floors.push_back(std::stoi((*it)[1]));
  return floors;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(GenPage, PageWindowsOverRecordCounts) {
  struct Case {
    int records, requested;
    std::vector<int> floors;
    bool bar;
  } cases[] = {
      {0, 1, {}, false},
      {1, 1, {1}, false},
      {49, 1, Range(1, 49), false},
      {50, 1, Range(1, 50), false},
      {51, 2, {51}, true},
      {51, 1, Range(1, 50), true},
      {120, 7, Range(101, 120), true},  // above the last page: the last page
      {120, 0, Range(1, 50), true},     // below 1: page 1
      {5000, 1, Range(1, 50), true},
      {5000, 57, Range(2801, 2850), true},
      {5000, 100, Range(4951, 5000), true},
  };
  // Pages hold 50 records, so page 57 runs from 56 * 50 + 1 = 2801 to 2850. For 120 records there
  // are three pages, and a request for page 7 gives 101 to 120.
  for (const auto& c : cases) {
    FakeDataset ds = Topic(c.records);
    forum::TGenPage gen("/nonexistent/");
    gen.Template = TopicTemplate();
    gen.Dataset = &ds;
    std::string html = gen.Generate(c.requested);
    EXPECT_EQ(Floors(html), c.floors) << c.records << " records, page " << c.requested;
    EXPECT_EQ(html.find("pagenumber:") != std::string::npos, c.bar) << c.records << ", " << c.requested;
    // The starter's name must be known even on pages that do not hold the first reply, such as
    // page 57.
    EXPECT_EQ(gen.FirstAuthor, c.records ? "楼主" : "");
  }
}

TEST(GenPage, LibraryTopicGolden) {
  FakeDataset ds = Topic(300);
  // The vector counts from 0, so index 101 is floor 102, the second row of page 3.
  ds.records[101]["HasPic"] = true;
  // The closing %Detail% looks like a template field; it must come out unchanged, as inserted text
  // is not expanded again.
  ds.records[101]["Detail"] =
      std::string("<img src=\"%~~%123456.jpg%~~%\"> <img src=\"%~~%../../etc/passwd%~~%\"> %Detail%");
  forum::TGenPage gen("/nonexistent/");
  gen.Template = TopicTemplate();
  gen.Dataset = &ds;
  gen.Title = "已下载的话题";
  gen.PicFolder = "/home/u/Data/20240315120000/";
  gen.Bookmark = 105;
  gen.Highlights = {"路人1"};
  std::string html = gen.Generate(3);
  ExpectGolden("library_topic_page3.html", html);
  EXPECT_EQ(Floors(html), Range(101, 150));
  // The picture marker is resolved; a marker that is no generated name stays.
  EXPECT_NE(html.find("<img src=\"/home/u/Data/20240315120000/123456.jpg\"> "
                      "<img src=\"%~~%../../etc/passwd%~~%\"> %Detail%"),
            std::string::npos);
  // Floor 105 is the starter's as well, since 105 % 3 is 0, so this also shows that the bookmark's
  // class wins over the starter's.
  EXPECT_NE(html.find("<tr class=\"highlight\"><td>楼主</td><td>105 楼</td>"),
            std::string::npos);  // bookmark
  EXPECT_NE(html.find("<tr class=\"highlight\"><td>路人1</td><td>101 楼</td>"), std::string::npos);
  EXPECT_NE(html.find("<tr class=\"starter\"><td>楼主</td><td>102 楼</td>"), std::string::npos);
  EXPECT_NE(html.find("<table class=\"replies\">\n<tr"), std::string::npos);  // text around the rows stays
}

TEST(GenPage, FilteredRepliesStillUseTheirPlace) {
  FakeDataset ds = Topic(120);
  forum::TGenPage gen("/nonexistent/");
  gen.Template = TopicTemplate();
  gen.Dataset = &ds;
  gen.UseViewFilter = true;
  gen.Filter.TopicEqual = {"第52楼"};
  std::vector<int> expected = Range(51, 100);
  // Index 1 of the range is floor 52. The page keeps 49 rows and does not borrow floor 101, which
  // still opens page 3.
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(Floors(gen.Generate(2)), expected);
  EXPECT_EQ(Floors(gen.Generate(3)), Range(101, 120));
}

TEST(GenPage, PageSizeBelowOneCountsAsOne) {
  FakeDataset ds = Topic(3);
  forum::TGenPage gen("/nonexistent/");
  gen.Template = TopicTemplate();
  gen.Dataset = &ds;
  gen.PerPage = 0;
  EXPECT_EQ(Floors(gen.Generate(2)), (std::vector<int>{2}));
  EXPECT_EQ(forum::TGenPage("/nonexistent/").Generate(1), "");  // no template, no dataset
}

FakeDataset Folder(int n) {
  FakeDataset ds;
  // Even numbers are topics and odd ones are folders, so each page of the list mixes both kinds.
  for (int i = 1; i <= n; ++i) {
    bool topic = i % 2 == 0;
    ds.records.push_back({{"Author", topic ? "作者" + std::to_string(i) : ""},
                          {"Title", (topic ? "话题 " : "文件夹 ") + std::to_string(i)},
                          {"NewTopic", i * 1000},
                          {"TotalTopic", i * 1001},
                          {"FolderType", topic ? 2 : 1},
                          {"FolderID", 500 + i}});
  }
  return ds;
}

TEST(GenList, FolderListGoldenAndPaging) {
  forum::TGenList gen;
  ASSERT_TRUE(gen.LoadTemplate(GeneratorTemplate("List.html"), kApp));
  FakeDataset ds = Folder(35);
  gen.Dataset = &ds;
  gen.Title = "我的收藏";
  std::string html = gen.Generate(2);
  ExpectGolden("library_list_page2.html", html);
  EXPECT_NE(html.find("<a href=\"folder:511\">文件夹 11</a>"), std::string::npos);
  // Record 12 is a topic with 12 * 1000 and 12 * 1001 as its counts, each grouped by thousands and
  // padded to eight characters.
  EXPECT_NE(html.find("<td>  12,000/  12,012</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>/</td>"), std::string::npos);  // folders show no counts

  struct Case {
    int records, requested;
    int rows;
    const char* firstTitle;
  } cases[] = {
      {0, 1, 0, nullptr},   {35, 9, 5, "文件夹 31"}, {35, 0, 0, nullptr},
      {35, -3, 0, nullptr}, {10, 1, 10, "文件夹 1"},
  };
  // Lists have ten rows a page, so 35 records make four pages and page 9 falls back to the last,
  // rows 31 to 35. Requests below 1 give no rows, unlike topic pages, which turn to page 1.
  for (const auto& c : cases) {
    FakeDataset d = Folder(c.records);
    // This dataset lives for one pass of the loop, so the pointer must be set again before each
    // Generate.
    gen.Dataset = &d;
    std::string page = gen.Generate(c.requested);
    size_t rows = 0;
    for (size_t p = page.find("folder:"); p != std::string::npos; p = page.find("folder:", p + 1)) ++rows;
    EXPECT_EQ(rows, static_cast<size_t>(c.rows)) << c.records << ", " << c.requested;
    if (c.firstTitle) {
      EXPECT_NE(page.find(std::string(c.firstTitle) + "</a>"), std::string::npos);
    }
  }
}

TEST(GenList, StepLinksOnALongList) {
  forum::TGenList gen;
  ASSERT_TRUE(gen.LoadTemplate(GeneratorTemplate("List.html"), kApp));
  FakeDataset ds = Folder(500);
  gen.Dataset = &ds;
  // 500 records make 50 pages. From page 25 the step links move ten pages, to 15 and 35, and the
  // last link leads to 50.
  std::string html = gen.Generate(25);
  EXPECT_NE(html.find("<a href=\"pagelistnumber:15\">&lt;&lt;</a>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"pagelistnumber:35\">&gt;&gt;</a>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"pagelistnumber:50\">...50</a>"), std::string::npos);
}

}  // namespace
