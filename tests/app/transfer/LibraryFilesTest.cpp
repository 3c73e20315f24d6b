// Backup and restore of a real library database: the backup holds the
// committed rows, is refused while another session holds the table for writing, and
// a restored file opens with the rows of the backup.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../sidepanel/TempFolder.h"
#include "DamagedDatabase.h"
#include "app/EngineLibrary.h"
#include "app/LibraryFileCopy.h"
#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/foundation/ACRVariant.h"

namespace {

using sidepanel_test::TempFolder;

// One database component and a cursor on its table "Folder" (FolderID,
// Title), with a row writer and a title reader.
class Library {
 public:
  Library(const std::string& name, const std::string& path, bool create) {
    db.SetDatabaseName(name);
    db.SetDatabaseFileName(path);
    db.LockParams.SetRetryCount(3);
    db.LockParams.SetDelay(1);
    if (create) db.CreateDatabase();
    db.Open();
    cursor.Session = db.Handle();
    cursor.TableName = "Folder";
    if (create) {
      acr::TACRFieldDefs fields;
      acr::TACRFieldDef* id = fields.AddDef();
      id->Name = "FolderID";
      id->SetFieldType(acr::aftAutoInc, 0);
      acr::TACRFieldDef* title = fields.AddDef();
      title->Name = "Title";
      title->SetFieldType(acr::aftVarchar, 250);
      cursor.CreateTable(fields, acr::TACRIndexDefs(), acr::TACRConstraintDefs());
    }
    cursor.Open();
    cursor.UseOwnRecordBuffer();
  }
  ~Library() {
    cursor.Close();
    db.Close();
  }

  void Add(const std::string& title) {
    cursor.InitRecordBuffer(cursor.CurrentRecordBuffer, true);
    acr::TACRVariant value;
    value.SetAsString(title);
    cursor.SetFieldFromVariant(cursor.FieldDefs.FindByName("Title"), value, nullptr, false);
    ASSERT_TRUE(cursor.PostRecord(true)) << cursor.StatusMessage;
  }
  int64_t Count() { return cursor.GetRecordCount(); }

  acr::TACRDatabase db;
  acr::TACRLocalCursor cursor;
};

TEST(LibraryFiles, BackupHoldsTheCommittedRowsAndIsRefusedWhileAWriterHoldsTheTable) {
  TempFolder dir;
  const std::string data = dir.File("Folder.dat");
  const std::string backup = dir.File("Folder.bak");
  app::EngineLibraryFiles files("Folder", 3, 1);
  {
    Library library("Lib", data, true);
    library.Add("我的文库");
    library.Add("讨论");
    // The library stays open while it is backed up.
    files.CopyDatabase(data, backup);

    // Another session's open transaction is not in the file yet: the copy
    // holds the rows committed before it.
    Library writer("Writer", data, false);
    writer.db.StartTransaction();
    writer.Add("还没提交");
    files.CopyDatabase(data, backup);
    writer.db.Commit(true);
    // A writer holding the table: the copy waits for it, and fails without
    // touching the old backup.
    const std::string before = dir.Read("Folder.bak");
    writer.cursor.LockTableReadWrite(10533);
    EXPECT_ANY_THROW(files.CopyDatabase(data, backup));
    EXPECT_TRUE(dir.Read("Folder.bak") == before) << "the old backup was replaced";
    writer.cursor.UnlockTableReadWrite(10534);
    library.Add("其他");
  }
  {
    Library restored("Bak", backup, false);
    EXPECT_EQ(restored.Count(), 2);
  }
  files.CopyDatabase(data, backup);
  Library again("Bak2", backup, false);
  EXPECT_EQ(again.Count(), 4);
}

// Only a file that opens as the library and whose every row reads can stand
// in for it: a database whose header reads but whose rows do not is refused
// as well.
TEST(LibraryFiles, OnlyAWholeLibraryCountsAsOneAndAMissingLibraryCannotBeCopied) {
  TempFolder dir;
  dir.Write("text.bak", std::string(8192, 'x'));
  {
    auto store = app::OpenFolderStore(dir.File("Folder.dat"));
    for (int i = 0; i < 30; ++i) store->AddFolder(1, "目录" + std::to_string(i));
  }
  const std::string whole = dir.Read("Folder.dat");
  dir.Write("rows.bak", test_support::ZeroPages(whole, acr::PageTypeIDTableDataSmall));
  ASSERT_NE(dir.Read("rows.bak"), whole);
  app::EngineLibraryFiles files;
  EXPECT_EQ(files.LibraryProblem(dir.File("Folder.dat")), "");
  for (const char* name : {"text.bak", "missing.bak", "rows.bak"})
    EXPECT_NE(files.LibraryProblem(dir.File(name)), "") << name;
  EXPECT_FALSE(dir.Exists("missing.bak"));
  EXPECT_EQ(dir.Read("Folder.dat"), whole) << "the check changed what it read";
  EXPECT_ANY_THROW(files.CopyDatabase(dir.File("missing.dat"), dir.File("out.bak")));
  EXPECT_FALSE(dir.Exists("out.bak"));
}

}  // namespace
