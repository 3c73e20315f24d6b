// The library's two tables through the local cursor on a disk database: "Folder" (the folder
// tree) and "Topic" (a downloaded topic's replies) are created, filled, read back after the
// database is opened again, and the file passes acrcheck.
#include <sys/wait.h>

#include <cstdlib>

#include "../storage/AcrcheckRun.h"
#include "LocalCursorEnv.h"

namespace acr::test {
namespace {

// Field list for the "Folder" table. The test never sets FolderID: as an aftAutoInc field it is
// numbered by the engine, and the read-back expects 1, 2, 3 and so on in insertion order. The
// varchar entries carry a size as their third value.
std::unique_ptr<TACRFieldDefs> FolderFields() {
  return Fields({{"FolderID", aftAutoInc},
                 {"ParentID", aftInteger},
                 {"NewTopic", aftInteger},
                 {"TotalTopic", aftInteger},
                 {"IsUpdate", aftBoolean},
                 {"FolderType", aftInteger},
                 {"TopicType", aftInteger},
                 {"Bookmark", aftInteger},
                 {"Title", aftVarchar, 250},
                 {"Author", aftVarchar, 50},
                 {"Filename", aftVarchar, 50},
                 {"Url", aftVarchar, 250},
                 {"LastUrl", aftVarchar, 250}});
}

// Field list for "Topic". Detail is the one memo field, so it is written with SetBlob and read
// with GetBlob, while the others go through plain field values.
std::unique_ptr<TACRFieldDefs> TopicFields() {
  return Fields({{"TopicID", aftAutoInc},
                 {"Type", aftInteger},
                 {"PostDate", aftDateTime},
                 {"HasPic", aftBoolean},
                 {"Author", aftVarchar, 50},
                 {"Detail", aftMemo}});
}

void SetBool(TACRCursor& c, const std::string& field, bool v) {
  TACRVariant value;
  // True is stored as -1, not 1, so the read-back compares GetAsBoolean with 0 instead of testing
  // for one particular true value.
  value.SetAsBoolean(v ? -1 : 0);
  c.SetFieldFromVariant(FieldIndex(c, field), value, nullptr, false);
}
void SetDate(TACRCursor& c, const std::string& field, double v) {
  TACRVariant value;
  value.SetAsDateTime(v);
  c.SetFieldFromVariant(FieldIndex(c, field), value, nullptr, false);
}

// One fixed folder row; parent holds the FolderID of another row, or 0 for the root.
struct FolderRow {
  int32_t parent, type;
  std::string title;
};

// Order matters here: the root must come first to receive FolderID 1, which the other four name as
// their parent. They then become 2 to 5, the range used for the topics' ParentID.
const std::vector<FolderRow> kFolders = {
    {0, 0, "我的文库"}, {1, 1, "讨论"}, {1, 1, "游记"}, {1, 1, "贴图"}, {1, 1, "其他"}};

// Builds the reply body from k alone, so the read-back can call it again instead of keeping the
// written texts. The requested length varies by row: k = 0 asks for 100, k = 108 for 4096, and k =
// 109 wraps round to 133.
std::string Detail(int k) { return "<p>" + Text(static_cast<size_t>(100 + (k * 37) % 4000), static_cast<uint32_t>(k)) + "</p>"; }

TEST(LibraryTables, FolderAndTopicThroughTheCursorPassAcrcheck) {
  ScratchDir dir;
  const std::string path = dir.File("Folder.dat");
  constexpr int kTopics = 200;
  constexpr int kReplies = 300;
  {
    // The session is declared before the cursors that point to it, so it is destroyed after them.
    // The enclosing block ends this session before the read-back opens the file.
    TACRLocalSession s;
    PrepareSession(s, StoreKind::Disk, path);
    s.CreateDatabase();
    s.SetConnected(true);
    TACRLocalCursor folder;
    folder.Session = &s;
    folder.TableName = "Folder";
    folder.CreateTable(*FolderFields(), TACRIndexDefs(), TACRConstraintDefs());
    folder.Open();
    folder.UseOwnRecordBuffer();
    for (const FolderRow& f : kFolders) {
      // Each row starts from a freshly initialised buffer, so fields not set below stay null
      // instead of keeping the previous row's values.
      folder.InitRecordBuffer(folder.CurrentRecordBuffer, true);
      SetInt(folder, "ParentID", f.parent);
      SetInt(folder, "FolderType", f.type);
      SetText(folder, "Title", f.title);
      // The root's IsUpdate is left unset, not set to false; the read-back expects null for that
      // row alone.
      if (f.type != 0) SetBool(folder, "IsUpdate", true);
      ASSERT_TRUE(folder.PostRecord(true)) << folder.StatusMessage;
    }
    for (int k = 0; k < kTopics; ++k) {
      folder.InitRecordBuffer(folder.CurrentRecordBuffer, true);
      // Spreads the topics evenly over folders 2 to 5: k = 0 goes to 2, k = 3 to 5, and k = 4 to 2
      // again.
      SetInt(folder, "ParentID", 2 + k % 4);
      SetInt(folder, "FolderType", 2);
      SetInt(folder, "TotalTopic", k);
      SetInt(folder, "Bookmark", -1);
      SetBool(folder, "IsUpdate", true);
      SetText(folder, "Title", "话题 " + std::to_string(k));
      SetText(folder, "Filename", std::to_string(20260000 + k) + ".dat");
      SetText(folder, "Url", "http://forum.example/thread-" + std::to_string(k) + "-1-1.html");
      ASSERT_TRUE(folder.PostRecord(true)) << folder.StatusMessage;
    }
    TACRLocalCursor topic;
    topic.Session = &s;
    topic.TableName = "Topic";
    topic.CreateTable(*TopicFields(), TACRIndexDefs(), TACRConstraintDefs());
    topic.Open();
    topic.UseOwnRecordBuffer();
    // All 300 replies are posted inside one explicit transaction, whereas the folder rows above
    // were posted without one.
    s.StartTransaction();
    for (int k = 0; k < kReplies; ++k) {
      topic.InitRecordBuffer(topic.CurrentRecordBuffer, true);
      // Gives a mix of values: k = 0 stores 0, k = 5 stores 1 and k = 7 stores 3.
      SetInt(topic, "Type", k == 0 ? 0 : (k % 5 == 0 ? 1 : 3));
      // Date values count in days, so 1/1440 places the replies one minute apart.
      SetDate(topic, "PostDate", 46000.0 + k / 1440.0);
      SetBool(topic, "HasPic", k % 3 == 0);
      SetText(topic, "Author", "作者" + std::to_string(k % 17));
      SetBlob(topic, "Detail", Detail(k), true);
      ASSERT_TRUE(topic.PostRecord(true)) << topic.StatusMessage;
      // The buffer's blob data is released only after the post has used it, and before the next
      // pass initialises the buffer again.
      ReleaseRecordBlobs(topic.TableFieldDefs, topic.CurrentRecordBuffer);
    }
    s.Commit(true);
    topic.Close();
    folder.Close();
    s.SetConnected(false);
  }
  {
    TACRLocalSession s;
    TACRLocalCursor folder;
    OpenElsewhere(s, folder, path, "Folder");
    // Expects 5 + 200 = 205 rows. A mismatch ends the test here, before any row is compared.
    ASSERT_EQ(folder.GetRecordCount(), static_cast<int64_t>(kFolders.size()) + kTopics);
    folder.SetBOF();
    for (int n = 0; folder.GetRecord(rgmNext) == 0; ++n) {
      // Rows are expected in insertion order with no gaps in the numbering, which lets n select
      // the expected values for each row.
      EXPECT_EQ(GetInt(folder, "FolderID"), n + 1);
      if (n < static_cast<int>(kFolders.size())) {
        EXPECT_EQ(GetText(folder, "Title"), kFolders[static_cast<size_t>(n)].title);
        EXPECT_EQ(Get(folder, "IsUpdate").IsNull(), n == 0);
        EXPECT_TRUE(Get(folder, "Url").IsNull());
      } else {
        // Undoes the offset of the fixed folders: n = 5 is topic 0 and n = 204 is topic 199.
        const int k = n - static_cast<int>(kFolders.size());
        EXPECT_EQ(GetInt(folder, "TotalTopic"), k);
        EXPECT_EQ(GetText(folder, "Filename"), std::to_string(20260000 + k) + ".dat");
        EXPECT_NE(Get(folder, "IsUpdate").GetAsBoolean(), 0);
      }
    }
    // The second table is opened on the same session while the folder cursor is still open.
    TACRLocalCursor topic;
    topic.Session = &s;
    topic.TableName = "Topic";
    topic.Open();
    topic.UseOwnRecordBuffer();
    ASSERT_EQ(topic.GetRecordCount(), kReplies);
    topic.SetBOF();
    for (int k = 0; topic.GetRecord(rgmNext) == 0; ++k) {
      EXPECT_EQ(GetInt(topic, "TopicID"), k + 1);
      EXPECT_EQ(GetText(topic, "Author"), "作者" + std::to_string(k % 17));
      EXPECT_EQ(Get(topic, "HasPic").GetAsBoolean() != 0, k % 3 == 0);
      // The expected value repeats the expression used for writing, so both sides start from the
      // same double.
      EXPECT_DOUBLE_EQ(Get(topic, "PostDate").GetAsDateTime(), 46000.0 + k / 1440.0);
      EXPECT_EQ(GetBlob(topic, "Detail"), Detail(k)) << k;
    }
    topic.Close();
    folder.Close();
    s.SetConnected(false);
  }
  // Runs after the block above has closed the cursors and disconnected the session. A failed
  // ASSERT in this function returns before reaching it, while a failed EXPECT does not.
  ExpectAcrcheckPasses(path);
}

}  // namespace
}  // namespace acr::test
