// One disk page store shared by threads: sessions committing and freeing pages while another
// thread builds direct internal files, all through one file; the file stays sound.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "FaultIO.h"
#include "PowerLossIO.h"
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
    ASSERT_TRUE(other->UnlockHeaderByte(true));
    SetFileIO(&fault);
  };
  pm->Wait = &wait;
  ASSERT_TRUE(other->LockHeaderByte(true));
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

// A page committed with 'A' as its first byte; its number.
int32_t CommitOnePage(TACRDiskPageManager& pm) {
  TACRPage* page = pm.AddPage(1);
  page->GetData()[0] = 'A';
  const int32_t committed = page->PageNo;
  pm.ReleasePage(page);
  pm.CommitSessionPages(1, true);
  return committed;
}

// On a thread of its own, session 2 writes 'B' over the committed page and commits durably
// under the fault; a failed commit is put back. Whether it failed.
bool CommitOnAnotherThread(TACRDiskPageManager& pm, int32_t committed, FaultIO& fault) {
  bool failed = false;
  std::thread([&] {
    TACRPage* p = pm.GetPage(2, committed);
    p->GetData()[0] = 'B';
    p->Dirty = true;
    pm.ReleasePage(p);
    ScopedFileIO scope(fault);
    try {
      pm.CommitSessionPages(2, true);
    } catch (const EACRException&) {
      failed = true;
      pm.RollbackSessionPages(2);
    }
  }).join();
  return failed;
}

// A thread makes a direct internal file on a handle it shares and fills it; another thread's
// durable commit then fails (at each sync of the journal in turn) and is put back. Either the
// file stands, whole and its pages in use, also after the handle is closed and the file
// opened again; or the failure came while the other thread ended the allocations in the file,
// and the maker is told its pages were put back (and then they are free).
TEST(DiskThreads, ANewInternalFileOutlivesAnotherThreadsFailedCommit) {
  Bytes content(500);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 1);
  int stood = 0, putBack = 0;
  for (int at = 0;; ++at) {
    SCOPED_TRACE("journal sync " + std::to_string(at));
    ASSERT_LT(at, 20);
    ScratchDir dir;
    const std::string path = dir.File("db");
    CreateDb(path, 256, 4)->CloseDatabaseFile();
    auto pm = OpenDb(path);
    const int32_t committed = CommitOnePage(*pm);

    TACRInternalLockedDBFile f(*pm, PageTypeIDTableLocks);
    f.CreateInternalFile(static_cast<int64_t>(content.size()), 7);
    f.DirectWriteBuffer(content.data(), static_cast<int32_t>(content.size()), 0);
    ASSERT_EQ(f.PageList().size(), 3u);
    const int32_t first = f.FirstPageNo;

    FaultIO fault({FaultIO::kSync}, at, EIO, "-journal");
    CommitOnAnotherThread(*pm, committed, fault);
    if (!fault.Failed()) break;
    const bool stands = pm->DirectAllocationsStand();
    pm->CloseDatabaseFile();

    auto again = OpenDb(path);
    if (stands) {
      ++stood;
      TACRInternalLockedDBFile seen(*again, PageTypeIDTableLocks);
      ASSERT_TRUE(seen.OpenInternalFile(first));
      EXPECT_EQ(seen.PageList(), f.PageList());
      Bytes back(content.size());
      seen.DirectReadBuffer(back.data(), static_cast<int32_t>(back.size()), 0);
      EXPECT_EQ(back, content);
    } else {
      ++putBack;
    }
    // In use and reached by nothing: the committed page alone (the file's pages are reached,
    // or free).
    const TACRCheckReport report = CheckDatabase(
        *again, stands ? std::vector<TACRCheckChain>{{first, true}} : std::vector<TACRCheckChain>{});
    EXPECT_TRUE(report.Ok()) << report.Violations.front();
    EXPECT_EQ(report.UnreachedPages, 1);
    TACRPage* page = again->GetPage(1, committed);
    EXPECT_EQ(page->GetData()[0], 'A');  // the failed commit itself is not in the file
    again->ReleasePage(page);
  }
  EXPECT_GT(stood, 0);
  EXPECT_GT(putBack, 0);
}

// The pages of a direct internal file whose allocation was already ended in the file are given
// back (its work failed); another thread's durable commit then fails and is put back. The
// pages given back stay free: only the committed page is in use and reached by nothing.
TEST(DiskThreads, PagesGivenBackStayFreeAfterAnotherThreadsFailedCommit) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path, 256, 4)->CloseDatabaseFile();
  auto pm = OpenDb(path);
  TACRInternalLockedDBFile f(*pm, PageTypeIDTableLocks);
  f.CreateInternalFile(500, 7);
  ASSERT_EQ(f.PageList().size(), 3u);
  const int32_t committed = CommitOnePage(*pm);  // ends the unit the allocation left open
  f.GiveBack();

  FaultIO fault({FaultIO::kSync}, 0, EIO, "-journal");
  EXPECT_TRUE(CommitOnAnotherThread(*pm, committed, fault));
  ASSERT_TRUE(fault.Failed());
  pm->CloseDatabaseFile();
  auto again = OpenDb(path);
  const TACRCheckReport report = CheckDatabase(*again);
  EXPECT_TRUE(report.Ok()) << report.Violations.front();
  EXPECT_EQ(report.UnreachedPages, 1);
}

// A session's uncommitted pages, whose numbers another thread's commit put back with its own
// failed unit, went with them: that session's commit is refused rather than reported done
// without them, until it rolls back; then it goes on.
TEST(DiskThreads, ASessionWhosePagesAnotherThreadsFailedCommitPutBackIsToldSo) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path, 256, 4)->CloseDatabaseFile();
  auto pm = OpenDb(path);
  const int32_t committed = CommitOnePage(*pm);
  TACRPage* page = pm->AddPage(3);  // not committed yet
  page->GetData()[0] = 'M';
  pm->ReleasePage(page);
  ASSERT_TRUE(pm->HasOpenAllocations());

  FaultIO fault({FaultIO::kSync}, 0, EIO, "-journal");
  EXPECT_TRUE(CommitOnAnotherThread(*pm, committed, fault));
  ASSERT_TRUE(fault.Failed());
  EXPECT_EQ(pm->PrivatePageCount(3), 0);
  EXPECT_NE(CodeOf([&] { pm->CommitSessionPages(3, true); }), 0);
  EXPECT_NE(CodeOf([&] { pm->CommitSessionPages(3, true); }), 0);  // until it rolls back
  pm->RollbackSessionPages(3);
  page = pm->AddPage(3);
  page->GetData()[0] = 'N';
  const int32_t again = page->PageNo;
  pm->ReleasePage(page);
  pm->CommitSessionPages(3, true);
  pm->CloseDatabaseFile();
  auto reopened = OpenDb(path);
  page = reopened->GetPage(4, again);
  EXPECT_EQ(page->GetData()[0], 'N');
  reopened->ReleasePage(page);
  page = reopened->GetPage(4, committed);
  EXPECT_EQ(page->GetData()[0], 'A');
  reopened->ReleasePage(page);
  EXPECT_TRUE(CheckDatabase(*reopened).Ok());
}

}  // namespace
}  // namespace acr::test
