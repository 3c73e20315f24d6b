// One disk page store shared by threads: sessions committing and freeing pages while another
// thread builds direct internal files, all through one file; the file stays sound.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "FaultIO.h"
#include "StorageFixture.h"
#include "engine/storage/ACRInternalDBFile.h"

namespace acr::test {
namespace {

TEST(DiskThreads, SessionsAndDirectFilesShareOneStore) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path, 256, 4)->CloseDatabaseFile();
  auto pm = OpenDb(path);
  std::vector<std::thread> threads;
  std::vector<std::vector<int32_t>> kept(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const int32_t session = t + 1;
      for (int i = 0; i < 60; ++i) {
        TACRPage* page = pm->AddPage(session);
        page->GetData()[0] = static_cast<uint8_t>(t);
        const int32_t no = page->PageNo;
        pm->ReleasePage(page);
        pm->CommitSessionPages(session, i % 10 == 0);
        if (i % 3 == 0) {
          pm->FreePage(session, no);
          pm->CommitSessionPages(session);
        } else {
          kept[t].push_back(no);
        }
      }
    });
  }
  std::vector<int32_t> direct;
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      TACRInternalLockedDBFile f(*pm, PageTypeIDTableLocks);
      f.CreateInternalFile(300, 7);
      direct.push_back(f.FirstPageNo);
    }
  });
  for (auto& th : threads) th.join();
  std::vector<TACRCheckChain> chains;
  for (int32_t first : direct) chains.push_back({first, true});
  const TACRCheckReport report = CheckDatabase(*pm, chains);
  EXPECT_TRUE(report.Ok()) << report.Violations.front();
  for (int t = 0; t < 4; ++t) {
    for (int32_t no : kept[t]) {
      TACRPage* page = pm->GetPage(9, no);
      EXPECT_EQ(page->GetData()[0], t) << no;
      pm->ReleasePage(page);
    }
  }
}

// A thread that runs no unit writes a page of its own (as a new internal file's pages are
// filled) while another thread's durable commit holds its writes; that commit then fails and
// is put back. The page keeps what the first thread wrote: a write of its own is not one of
// the commit's held writes, to be lost with them.
TEST(DiskThreads, WriteBesideAHeldCommitOutlivesItsRollback) {
  struct Beside : TACRLockWait {
    std::function<void()> once;
    void Sleep(int32_t) override {
      if (once) std::exchange(once, nullptr)();
    }
  } wait;  // outlives the handles that wait with it
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path, 256, 4)->CloseDatabaseFile();
  auto pm = OpenDb(path);
  auto other = OpenDb(path);
  TACRInternalLockedDBFile f(*pm, PageTypeIDTableLocks);
  f.CreateInternalFile(100, 7);
  const int32_t own = f.FirstPageNo;
  TACRPage* page = pm->AddPage(1);
  page->GetData()[0] = 'A';
  const int32_t committed = page->PageNo;
  pm->ReleasePage(page);
  pm->CommitSessionPages(1, true);  // ends the unit the file's allocation left open

  page = pm->GetPage(1, committed);
  page->GetData()[0] = 'B';
  page->Dirty = true;
  pm->ReleasePage(page);
  const uint8_t written[4] = {'w', 'r', 'i', 't'};
  FaultIO fault({FaultIO::kSync}, 0, EIO, "-journal");
  // The commit waits for the header byte the other handle holds: meanwhile a thread that runs
  // no unit writes its page, and the commit's journal will fail to sync.
  bool wrote = false;
  wait.once = [&] {
    std::thread([&] {
      pm->WritePageBuffer(written, own, kInternalFileHeaderSize, sizeof written);
      wrote = true;
    }).join();
    ASSERT_TRUE(other->UnlockHeaderByte());
    SetFileIO(&fault);
  };
  pm->Wait = &wait;
  ASSERT_TRUE(other->LockHeaderByte());
  EXPECT_THROW(pm->CommitSessionPages(1, true), EACRException);
  SetFileIO(nullptr);
  ASSERT_TRUE(wrote);
  ASSERT_TRUE(fault.Failed());
  uint8_t stored[sizeof written] = {};
  pm->ReadPageBuffer(stored, own, kInternalFileHeaderSize, sizeof stored);
  EXPECT_EQ(std::memcmp(stored, written, sizeof written), 0);
  page = pm->GetPage(2, committed);
  EXPECT_EQ(page->GetData()[0], 'A');  // the commit itself was put back
  pm->ReleasePage(page);
  EXPECT_TRUE(CheckDatabase(*pm, {{own, true}}).Ok());
}

}  // namespace
}  // namespace acr::test
