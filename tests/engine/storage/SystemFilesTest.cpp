// The system directory, session slots, table list and a table's own files, in one process.
#include <gtest/gtest.h>

#include "SystemFilesFixture.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRStoredInts.h"
#include "engine/storage/ACRTableListFile.h"

namespace acr::test {
namespace {

// Checks the system directory, the session slots, the table list and a table's own files against a
// real database file. The fixture creates the file with three session slots, reopens it and opens
// its system files; the tests then work through those objects or build second ones over the same
// page manager. What one object saves and commits is read back by another, so the stored form is
// tested and not just the memory of the writer. Refusals are checked by the error code that CodeOf
// returns, where 0 would mean that nothing was raised.
class SystemFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager that CreateDb returns is a temporary, destroyed at the end of this statement, so
    // the creating manager is gone before the next line opens the path again.
    CreateSystemFilesCommitted(*CreateDb(path), 3);
    pm = OpenDb(path);  // shared, so that byte locks count as they do between processes
    files = std::make_unique<OpenSystemFiles>(*pm);
  }
  // Members are destroyed in reverse order: the system files go before the page manager they were
  // built on, and the folder is removed last. path must also stay below dir, which its initializer
  // uses.
  ScratchDir dir;
  std::string path = dir.File("db");
  std::unique_ptr<TACRDiskPageManager> pm;
  std::unique_ptr<OpenSystemFiles> files;
};

TEST_F(SystemFiles, DirectoryNamesTheSessionFileAndTheTableListInCreationOrder) {
  ASSERT_EQ(files->directory.Entries().size(), 2u);
  EXPECT_EQ(files->directory.Entries()[0].SystemFileID, kSystemFileSessions);
  EXPECT_EQ(files->directory.Entries()[1].SystemFileID, kSystemFileTableList);
  EXPECT_GT(files->directory.FindFile(kSystemFileSessions), kSystemDirectoryPageNo);
  EXPECT_GT(files->directory.FindFile(kSystemFileTableList), kSystemDirectoryPageNo);
  // An ID that the directory does not hold gives -1 rather than an error, so callers must test the
  // result before using it as a page number.
  EXPECT_EQ(files->directory.FindFile(9), -1);
  EXPECT_EQ(files->sessions.SlotCount(), 3);
  EXPECT_EQ(Problems(*pm), "");
}

TEST(SystemDirectory, RefusesAFileOnAnotherPageAndADirectoryWithOneEntry) {
  ScratchDir dir;
  auto pm = CreateDb(dir.File("db"));
  pm->FreeSpaceManager()->AllocatePage();  // page 3 is taken: the directory cannot start there
  TACRSystemDirectory d(*pm);
  EXPECT_EQ(CodeOf([&] { d.Initialize(); }), 30392);
  // Drops the system session's uncommitted pages, so the refused start leaves nothing to be
  // written.
  pm->RollbackSessionPages(kSystemSessionID);

  auto pm2 = CreateDb(dir.File("db2"));
  TACRSystemDirectory one(*pm2);
  one.Initialize();
  // Initialize and Save accept a directory with a single entry; the refusal comes in Load, which
  // is why the entry is committed and then read through a new object.
  one.AddFile(kSystemFileTableList, 4);
  one.Save();
  pm2->CommitSessionPages(kSystemSessionID);
  TACRSystemDirectory loaded(*pm2);
  EXPECT_EQ(CodeOf([&] { loaded.Load(); }), 10633);
}

TEST_F(SystemFiles, SessionSlotsAreTakenInOrderUpToTheLimitAndReused) {
  EXPECT_EQ(files->sessions.ConnectSession(), 0);
  EXPECT_EQ(files->sessions.ConnectSession(), 1);
  EXPECT_EQ(files->sessions.ConnectSession(), 2);
  EXPECT_EQ(CodeOf([&] { files->sessions.ConnectSession(); }), 10842);
  files->sessions.DisconnectSession(1);
  EXPECT_EQ(files->sessions.ConnectSession(), 1);
  files->sessions.DisconnectSession(1);
  // Slot 1 was let go on the line above and slot 7 lies beyond the three that exist; both give the
  // same code, so a caller cannot tell a free slot from an impossible one.
  EXPECT_EQ(CodeOf([&] { files->sessions.DisconnectSession(1); }), 20095);
  EXPECT_EQ(CodeOf([&] { files->sessions.DisconnectSession(7); }), 20095);
}

TEST_F(SystemFiles, TableListFindsNamesIgnoringCaseAndKeepsEntriesByteForByte) {
  TACRTableListFile& list = files->tables;
  EXPECT_EQ(list.GetNextTableID(), 1);
  const TACRTableListEntry topic = CreateTableFiles(*pm, list, "Topic", 3);
  EXPECT_EQ(topic.TableID, 1);
  EXPECT_TRUE(list.TableExists("TOPIC"));
  EXPECT_FALSE(list.TableExists(""));
  EXPECT_EQ(CodeOf([&] { list.AddTable(topic); }), 30394);
  TACRTableListEntry e = topic;
  e.TableName = "topic";
  EXPECT_EQ(CodeOf([&] { list.AddTable(e); }), 30394);

  // The stored entry starts with the name's length in byte 0 and its characters from byte 1,
  // filled with zeros up to byte 255. "Topic" takes bytes 1 to 5, so the zeros are checked from 6.
  // The table ID follows at 256 and page numbers after it; the bytes from 276 to the end stay
  // zero.
  uint8_t bytes[kTableListEntrySize];
  topic.Encode(bytes);
  EXPECT_EQ(bytes[0], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 1), 5), "Topic");
  for (int i = 6; i < 256; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(GetStored<int32_t>(bytes + 256), 1);
  EXPECT_EQ(GetStored<int32_t>(bytes + 260), topic.MetadataFirstPageNo);
  EXPECT_EQ(GetStored<int32_t>(bytes + 272), topic.TableLocksFirstPageNo);
  for (int i = 276; i < kTableListEntrySize; ++i) ASSERT_EQ(bytes[i], 0) << i;

  // A second list object sees the change through the change stamp.
  TACRTableListFile other(*pm);
  other.OpenFile(files->directory.FindFile(kSystemFileTableList));
  std::vector<std::string> names;
  other.GetTablesList(names);
  EXPECT_EQ(names, std::vector<std::string>{"Topic"});
  // The old name is given in another case and still finds "Topic". The entry keeps its ID through
  // the rename, as the check for 1 below shows.
  list.RenameTable("topic", "Reply");
  pm->CommitSessionPages(kSystemSessionID);
  EXPECT_FALSE(other.TableExists("Topic"));
  TACRTableListEntry got;
  ASSERT_TRUE(other.GetTableEntry("REPLY", got));
  EXPECT_EQ(got.TableID, 1);
  EXPECT_EQ(CodeOf([&] { other.DeleteTable("Topic"); }), 40003);
  EXPECT_EQ(CodeOf([&] { other.RenameTable("Topic", "X"); }), 40003);
}

// Table names are one when they upper-case alike by the root rules, whatever their
// characters, and such names always share their hash.
TEST(TableNames, AreOneWhenTheyUpperCaseAlike) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // "[" and "{", like "@" and "`", differ by just the bit that separates ASCII cases, so folding
  // by that bit would wrongly join them. "ß" becomes two letters in upper case, so names of
  // different lengths can be one.
  const Case cases[] = {
      {"Topic", "TOPIC", true},     {"topic", "Topic", true},    {"Topic", "Topics", false},
      {"a_1 z", "A_1 Z", true},     {"a[", "A{", false},         {"Ab@", "aB`", false},
      {"ärger", "ÄRGER", true},     {"Tópic", "TOPIC", false},   {"ſ", "s", true},
      {"straße", "STRASSE", true},  {"ı", "i", true},            {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(SameTableName(c.a, c.b), c.same);
    EXPECT_EQ(SameTableName(c.b, c.a), c.same);
    // The hash is compared in one direction only: equal names must share it, but different names
    // may share it too.
    if (c.same) { EXPECT_EQ(GetNameHash(c.a, true), GetNameHash(c.b, true)); }
  }
}

TEST_F(SystemFiles, NewTableIDIsAboveTheLargestEvenAfterADeletion) {
  TACRTableListFile& list = files->tables;
  CreateTableFiles(*pm, list, "A", 3);
  CreateTableFiles(*pm, list, "B", 3);
  // A had ID 1 and B has ID 2, so dropping A leaves 2 as the largest.
  list.DeleteTable("a");
  pm->CommitSessionPages(kSystemSessionID);
  // One entry left, with ID 2: counting entries would give 2 again, a live table's ID.
  EXPECT_EQ(list.GetNextTableID(), 3);
}

TEST_F(SystemFiles, NamesWithTheSameHashAreDifferentTables) {
  // Two names whose hashes collide (found by a search over random names).
  const std::string a = "NIDMOVH", b = "bubanxn";
  // Guards the premise: if the hash function changed and these names no longer collided, the
  // checks below would pass without testing anything.
  ASSERT_EQ(GetNameHash(a, true), GetNameHash(b, true));
  TACRTableListFile& list = files->tables;
  CreateTableFiles(*pm, list, a, 3);
  EXPECT_FALSE(list.TableExists(b));
  CreateTableFiles(*pm, list, b, 3);
  TACRTableListEntry ea, eb;
  ASSERT_TRUE(list.GetTableEntry(a, ea));
  ASSERT_TRUE(list.GetTableEntry(b, eb));
  EXPECT_NE(ea.TableID, eb.TableID);
  list.DeleteTable(b);
  EXPECT_TRUE(list.TableExists(a));
  EXPECT_FALSE(list.TableExists(b));
}

TEST_F(SystemFiles, TableListOfAWrongSizeIsRefused) {
  // Writes through the general internal file class, below the table list, to store content that
  // the list itself would not produce.
  TACRInternalDBFile raw(*pm, {}, PageTypeIDTableList);
  raw.Open(files->directory.FindFile(kSystemFileTableList), false);
  raw.ReadFile(kSystemSessionID);
  raw.SetSize(545);
  std::memset(raw.Data(), 0, 545);
  raw.WriteFile(kSystemSessionID);
  pm->CommitSessionPages(kSystemSessionID);
  TACRTableListFile list(*pm);
  list.OpenFile(files->directory.FindFile(kSystemFileTableList));
  // OpenFile above must succeed with the damaged content, since it runs outside CodeOf; the size
  // is refused when the list is read.
  EXPECT_EQ(CodeOf([&] { list.Refresh(); }), 40002);
}

TEST_F(SystemFiles, PFSMapKeepsPairsInCreationOrderThroughSaveAndLoad) {
  TACRTablePFSMapFile map(*pm, {});
  const int32_t first = map.CreateFile(1);
  map.Open(first, 1);
  map.Load(kSystemSessionID);
  EXPECT_EQ(map.Pairs.size(), 0u);
  // The pages are added out of numeric order so that a map that sorted them would fail the
  // comparison after loading.
  for (int32_t p : {40, 20, 30}) map.AddMapPage(kSystemSessionID, p);
  EXPECT_EQ(CodeOf([&] { map.AddMapPage(kSystemSessionID, 30); }), 10480);
  map.Pairs[0].RecordCount = 7;
  map.Pairs[1].RecordCount = 5;
  // The test sets EntryCount itself to match the three pairs. The third pair keeps a count of 0,
  // so the total is 7 + 5 + 0 = 12.
  map.EntryCount = 3;
  EXPECT_EQ(map.GetRecordTotal(), 12);
  auto state = map.SaveState();
  map.Save(kSystemSessionID);
  pm->CommitSessionPages(kSystemSessionID);

  TACRTablePFSMapFile again(*pm, {});
  again.Open(first, 1);
  again.Load(kSystemSessionID);
  const std::vector<TACRPFSMapPair> expected{{40, 7}, {20, 5}, {30, 0}};
  EXPECT_EQ(again.Pairs, expected);
  EXPECT_EQ(again.EntryCount, 3u);
  again.Clear(kSystemSessionID);
  EXPECT_TRUE(again.Pairs.empty());
  // The state was taken from map and is restored into again after Clear, so it carries the pairs
  // itself and does not depend on the object it came from.
  again.RestoreState(state.get());
  EXPECT_EQ(again.Pairs, expected);
  TACRTablePFSMapFile::FreeState(state);
  EXPECT_EQ(CodeOf([&] { again.RestoreState(nullptr); }), 10840);

  // A content of 7 bytes cannot hold EntryCount and whole pairs.
  TACRInternalDBFile raw(*pm, {}, PageTypeIDTablePFSMap);
  raw.Open(first, false);
  raw.ReadFile(kSystemSessionID);
  raw.SetSize(7);
  std::memset(raw.Data(), 1, 7);
  raw.WriteFile(kSystemSessionID);
  pm->CommitSessionPages(kSystemSessionID);
  TACRTablePFSMapFile bad(*pm, {});
  bad.Open(first, 1);
  EXPECT_EQ(CodeOf([&] { bad.Load(kSystemSessionID); }), 11293);
}

TEST_F(SystemFiles, MetadataRoundTripsAndRefusesEmptyContent) {
  TACRTableMetadataFile meta(*pm);
  const int32_t first = meta.CreateFile(kSystemSessionID, 1);
  TACRMemoryStream empty;
  EXPECT_EQ(CodeOf([&] { meta.SaveFromStream(kSystemSessionID, first, 1, empty); }), 10668);
  // The file exists but has had no content saved, and loading that is an error rather than an
  // empty stream.
  EXPECT_EQ(CodeOf([&] { meta.LoadToStream(kSystemSessionID, first, 1, empty); }), 10667);
  TACRMemoryStream in;
  std::string text(700, 'm');  // more than one page
  // A changing pattern shows pieces joined in the wrong order, which a single repeated letter
  // would hide. With the fixture's 256-byte pages, 700 bytes need at least three.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  in.Write(text.data(), static_cast<int32_t>(text.size()));
  meta.SaveFromStream(kSystemSessionID, first, 1, in);
  pm->CommitSessionPages(kSystemSessionID);
  TACRMemoryStream out;
  meta.LoadToStream(kSystemSessionID, first, 1, out);
  ASSERT_EQ(out.GetSize(), 700);
  // The stream comes back rewound, so the Read below starts at the first byte without a seek.
  EXPECT_EQ(out.GetPosition(), 0);
  std::string back(700, '\0');
  out.Read(back.data(), 700);
  EXPECT_EQ(back, text);
}

}  // namespace
}  // namespace acr::test
