// I/O errors injected into a commit: at each write, size change and sync of the database and
// its journal in turn, and a disk that is full while pages are allocated. The caller gets the
// engine's error, nothing that failed is ever in the file, the next commit and a reopen see a
// sound file.
#include <gtest/gtest.h>

#include <cstring>

#include "CommitRecord.h"
#include "FaultIO.h"
#include "PowerLossIO.h"
#include "StorageFixture.h"
#include "engine/storage/ACRInternalDBFile.h"

namespace acr::test {
namespace {

// Writes state n (its size changes with n, so pages are allocated and freed) into the system
// directory file and commits it durably. A failure before the commit rolls the session back,
// as a statement does.
void CommitState(TACRDiskPageManager& pm, uint64_t n) {
  try {
    TACRInternalDBFile file(pm, {}, PageTypeIDFileSystemDirectory);
    file.Open(kSystemDirectoryPageNo, false);
    file.ReadFile(kSystemSessionID);
    const Bytes next = CommitRecord(n);
    file.SetSize(static_cast<int32_t>(next.size()));
    std::memcpy(file.Data(), next.data(), next.size());
    file.WriteFile(kSystemSessionID);
  } catch (...) {
    pm.RollbackSessionPages(kSystemSessionID);
    throw;
  }
  pm.CommitSessionPages(kSystemSessionID, true);
}

uint64_t StoredNumber(TACRDiskPageManager& pm) {
  TACRInternalDBFile f(pm, {}, PageTypeIDFileSystemDirectory);
  f.Open(kSystemDirectoryPageNo, false);
  f.ReadFile(kSystemSessionID);
  const Bytes state(f.Data(), f.Data() + f.Size());
  EXPECT_EQ(state, CommitRecord(CommitNumber(state))) << "torn state";
  return CommitNumber(state);
}

void MakeDatabase(const std::string& path, uint64_t n) {
  auto pm = CreateDb(path, 256, 4);
  TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
  f.CreateFile(kSystemSessionID, kOwnerSystemDirectory);
  pm->CommitSessionPages(kSystemSessionID, true);
  CommitState(*pm, n);
  pm->CloseDatabaseFile();
}

struct Fault {
  const char* Name;
  FaultIO::Kind Kind;
  const char* Suffix;
};

TEST(IOErrors, EachFailingCallOfACommitLeavesTheFileAsItWas) {
  const Fault faults[] = {{"db write", FaultIO::kWrite, ".db"},       {"db sync", FaultIO::kSync, ".db"},
                          {"db truncate", FaultIO::kTruncate, ".db"}, {"journal write", FaultIO::kWrite, "-journal"},
                          {"journal sync", FaultIO::kSync, "-journal"}};
  // States 3 -> 4 grows the file, 4 -> 5 shrinks it (sizes 8 + 389n mod 1100).
  for (const uint64_t from : {uint64_t{3}, uint64_t{4}}) {
    for (const Fault& f : faults) {
      for (int at = 0;; ++at) {
        ASSERT_LT(at, 200) << f.Name;
        ScratchDir dir;
        const std::string path = dir.File("errors.db");
        MakeDatabase(path, from);
        auto pm = OpenDb(path);
        FaultIO io({f.Kind}, at, EIO, f.Suffix);
        int32_t code = 0;
        {
          ScopedFileIO scope(io);
          code = CodeOf([&] { CommitState(*pm, from + 1); });
        }
        const std::string where = std::string(f.Name) + " " + std::to_string(at) + " from " + std::to_string(from);
        if (!io.Failed()) {
          ASSERT_EQ(code, 0) << where;
          break;
        }
        ASSERT_NE(code, 0) << where;
        EXPECT_EQ(pm->PrivatePageCount(kSystemSessionID), 0) << where;
        {
          auto other = OpenDb(path);
          EXPECT_EQ(Problems(*other), "") << where;
          EXPECT_EQ(StoredNumber(*other), from) << where;
        }
        // The handle that saw the failure goes on with a sound file. After a failed sync of the
        // file it refuses every commit, and its close, with that error (the system reports a
        // lost write-back once, so no later sync could tell it); opened again, it commits.
        EXPECT_EQ(StoredNumber(*pm), from) << where;
        if (f.Kind == FaultIO::kSync && std::string(f.Suffix) == ".db") {
          EXPECT_EQ(CodeOf([&] { CommitState(*pm, from + 2); }), 30379) << where;
          EXPECT_EQ(StoredNumber(*pm), from) << where;
          EXPECT_EQ(CodeOf([&] { pm->CloseDatabaseFile(); }), 30379) << where;
          pm = OpenDb(path);
        }
        CommitState(*pm, from + 2);
        pm->CloseDatabaseFile();
        auto reopened = OpenDb(path);
        EXPECT_EQ(Problems(*reopened), "") << where;
        EXPECT_EQ(StoredNumber(*reopened), from + 2) << where;
      }
    }
  }
}

// A full disk while pages are allocated, and the rollback failing too: the error reaches the
// caller (the process is not ended while the stack unwinds), and the journal left hot puts the
// file back at the next open.
TEST(IOErrors, FullDiskDuringAllocationIsAnEngineErrorAndTheFileComesBack) {
  ScratchDir dir;
  const std::string path = dir.File("full.db");
  MakeDatabase(path, 3);
  const Bytes before = ReadAll(path);
  {
    auto pm = OpenDb(path);
    FaultIO io({FaultIO::kTruncate}, 0, ENOSPC, ".db", true);
    {
      ScopedFileIO scope(io);
      EXPECT_NE(CodeOf([&] { CommitState(*pm, 4); }), 0);
      EXPECT_TRUE(io.Failed());
      try {
        pm->CloseDatabaseFile();
      } catch (const EACRException&) {
      }
    }
  }
  auto pm = OpenDb(path);
  EXPECT_EQ(Problems(*pm), "");
  EXPECT_EQ(StoredNumber(*pm), 3u);
  pm->CloseDatabaseFile();
  EXPECT_EQ(PutBackDifference(ReadAll(path), before), "");
}

// A change stamp whose header write fails is not taken: the handle keeps the stamp the file
// holds, shared or exclusive, and the next change counts on from it.
TEST(IOErrors, AStampWhoseHeaderWriteFailsIsNotTaken) {
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    ScratchDir dir;
    const std::string path = dir.File("stamp.db");
    MakeDatabase(path, 3);
    auto pm = OpenDb(path, exclusive);
    const uint32_t before = pm->GetChangeStamp();
    FaultIO io({FaultIO::kWrite}, 0, EIO, ".db");
    {
      ScopedFileIO scope(io);
      EXPECT_NE(CodeOf([&] { pm->IncrementChangeStamp(kStampPartOther); }), 0);
    }
    ASSERT_TRUE(io.Failed());
    EXPECT_EQ(pm->Header.ChangeStamp, before);
    // A shared file's unit was journalled: put back, it leaves the stamp moved on past its own.
    const uint32_t stored = exclusive ? before : ChangeStampAfterPutBack(before);
    EXPECT_EQ(pm->IncrementChangeStamp(kStampPartOther), NextChangeStamp(stored, kStampPartOther));
    EXPECT_EQ(pm->GetChangeStamp(), NextChangeStamp(stored, kStampPartOther));
  }
}

}  // namespace
}  // namespace acr::test
