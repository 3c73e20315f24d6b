// acrcheck and acrdump on a database made here (kept in the build tree as sample.db, with its
// direct file at the page printed by the test): the checker passes a sound file and names the
// fault of a damaged one.
#include <gtest/gtest.h>

#include "StorageFixture.h"
#include "SystemFilesFixture.h"
#include "ToolRun.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRInternalDBFile.h"

namespace acr::test {
namespace {

TEST(Tools, CheckPassesASoundFileAndDumpShowsIt) {
  const std::string path = STORAGE_SAMPLE_DB;
  std::remove(path.c_str());
  int32_t direct;
  {
    auto pm = CreateDb(path, 256, 4);
    TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
    f.CreateFile(kSystemSessionID, kOwnerSystemDirectory);
    f.ReadFile(kSystemSessionID);
    f.SetSize(500);
    std::memset(f.Data(), 'x', 500);
    f.WriteFile(kSystemSessionID);
    pm->CommitSessionPages(kSystemSessionID, true);
    TACRInternalLockedDBFile d(*pm, PageTypeIDActiveSessionList);
    d.CreateInternalFile(300, kOwnerSessionList);
    direct = d.FirstPageNo;
  }
  const ToolRun check = Tool({ACRCHECK_PATH, "--direct-chain", std::to_string(direct), path});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("ok: "), std::string::npos);
  const ToolRun dump = Tool({ACRDUMP_PATH, "--direct-chain", std::to_string(direct), path});
  EXPECT_EQ(dump.status, 0) << dump.out;
  for (const char* part : {"signature ACS2", "page size 256", "SystemDirectory", "chain at page 3: ACSF size 500",
                           "SessionList", "interval 0"})
    EXPECT_NE(dump.out.find(part), std::string::npos) << part << "\n" << dump.out;
  std::printf("sample database %s, direct file at page %d\n", path.c_str(), direct);
}

TEST(Tools, EncryptedFileIsReadWithItsPassword) {
  ScratchDir dir;
  const std::string path = dir.File("enc");
  int32_t direct;
  {
    auto pm = CreateDb(path, 256, 4, "pw");
    pm->FreeSpaceManager()->AllocatePage();
    TACRInternalLockedDBFile d(*pm, PageTypeIDActiveSessionList);
    d.CreateInternalFile(300, kOwnerSessionList);
    direct = d.FirstPageNo;
  }
  const ToolRun check = Tool({ACRCHECK_PATH, "--password", "pw", "--direct-chain", std::to_string(direct), path});
  EXPECT_EQ(check.status, 0) << check.out;
  const ToolRun dump = Tool({ACRDUMP_PATH, "--password", "pw", path});
  EXPECT_EQ(dump.status, 0) << dump.out;
  EXPECT_NE(dump.out.find("SessionList"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("cipher 1"), std::string::npos) << dump.out;
  EXPECT_EQ(Tool({ACRCHECK_PATH, "--password", "wrong", path}).status, 2);
}

TEST(Tools, CheckNamesTheFaultsOfADamagedFile) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  {
    auto pm = CreateDb(path, 256, 4);
    TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
    f.CreateFile(kSystemSessionID, kOwnerSystemDirectory);
    f.ReadFile(kSystemSessionID);
    f.SetSize(500);
    f.WriteFile(kSystemSessionID);
    pm->CommitSessionPages(kSystemSessionID, true);
  }
  Bytes file = ReadAll(path);
  file[298 + 40] &= static_cast<uint8_t>(~(1u << 4));  // page 4 of the chain marked free
  WriteAll(path, file);
  ToolRun check = Tool({ACRCHECK_PATH, path});
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_NE(check.out.find("page 4 is in use by a chain but marked free"), std::string::npos) << check.out;
  file.resize(file.size() - 256);
  WriteAll(path, file);
  check = Tool({ACRCHECK_PATH, path});
  EXPECT_EQ(check.status, 2) << check.out;
  EXPECT_NE(check.out.find("Native error: 11294"), std::string::npos) << check.out;
  EXPECT_EQ(Tool({ACRCHECK_PATH}).status, 64);
}

// In a database with its system files every page in use belongs to a structure: one that
// none reaches (taken and never handed to a table) is a violation.
TEST(Tools, CheckNamesPagesInUseThatNoStructureReaches) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  int32_t lost;
  {
    auto pm = CreateDb(path, 256, 4);
    CreateSystemFilesCommitted(*pm, 4);
    OpenSystemFiles files(*pm);
    CreateTableFiles(*pm, files.tables, "Topic", 4);
  }
  const ToolRun sound = Tool({ACRCHECK_PATH, path});
  EXPECT_EQ(sound.status, 0) << sound.out;
  {
    auto pm = OpenDb(path);
    lost = pm->FreeSpaceManager()->AllocatePage();
  }
  const ToolRun check = Tool({ACRCHECK_PATH, path});
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_NE(check.out.find("in use but reached by no structure: 1 pages (" + std::to_string(lost) + ")"),
            std::string::npos)
      << check.out;
}

// Page 3 of a database file is its system directory: zeroed, or holding another structure's
// page, it is named (the engine refuses to open such a file).
TEST(Tools, CheckNamesADamagedSystemDirectory) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  int64_t directory, list;
  {
    auto pm = CreateDb(path, 256, 4);
    const int32_t listPage = CreateSystemFiles(*pm, 4);
    pm->CommitSessionPages(kSystemSessionID, true);
    directory = pm->GetPageOffset(kSystemDirectoryPageNo);
    list = pm->GetPageOffset(listPage);
  }
  const Bytes sound = ReadAll(path);
  struct Case {
    const char* what;
    int64_t from;  // -1: zeroed
    const char* named;
  } cases[] = {
      {"zeroed", -1, "system directory page 3 has no page signature"},
      {"the table list's page", list, "system directory page 3 has type 7 instead of 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = sound;
    if (c.from < 0)
      std::memset(file.data() + directory, 0, 256);
    else
      std::memcpy(file.data() + directory, sound.data() + c.from, 256);
    WriteAll(path, file);
    const ToolRun check = Tool({ACRCHECK_PATH, path});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find(c.named), std::string::npos) << check.out;
  }
}

}  // namespace
}  // namespace acr::test
