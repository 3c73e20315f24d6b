// Internal files: whole files through the page cache, direct files with their byte locks, and
// chains that lie (cycles, sizes beyond the file) giving the engine's errors.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "../tablehelpers/ExpectCode.h"
#include "StorageFixture.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRInternalDBFile.h"

namespace acr::test {
namespace {

constexpr int32_t S = kSystemSessionID;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

void Store(TACRInternalDBFile& f, TACRPageManager& pm, const Bytes& content) {
  f.ReadFile(S);
  f.SetSize(static_cast<int32_t>(content.size()));
  if (!content.empty()) std::memcpy(f.Data(), content.data(), content.size());
  f.WriteFile(S);
  pm.CommitSessionPages(S);
}

Bytes Load(TACRPageManager& pm, int32_t first) {
  TACRInternalDBFile f(pm, {}, PageTypeIDFileSystemDirectory);
  f.Open(first, false);
  f.ReadFile(S);
  return Bytes(f.Data(), f.Data() + f.Size());
}

TEST(InternalFile, GrowsAndShrinksThroughTheCache) {
  ScratchDir dir;
  auto pm = CreateDb(dir.File("db"), 256, 4);  // 216 data bytes a page
  TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
  f.CreateFile(S, kOwnerSystemDirectory);
  pm->CommitSessionPages(S);
  ASSERT_EQ(f.FirstPageNo, 3);
  EXPECT_EQ(Load(*pm, 3), Bytes{});
  struct Step {
    size_t size;
    size_t pages;
  } steps[] = {{1, 1}, {204, 1}, {205, 2}, {600, 3}, {50, 1}, {0, 1}, {1000, 5}, {420, 2}};
  uint8_t seed = 0;
  for (const Step& s : steps) {
    const Bytes content = Pattern(s.size, ++seed);
    Store(f, *pm, content);
    EXPECT_EQ(f.PageList().size(), s.pages) << s.size;
    EXPECT_EQ(Load(*pm, 3), content) << s.size;
    const TACRCheckReport report = CheckDatabase(*pm);
    EXPECT_TRUE(report.Ok()) << report.Violations.front();
    EXPECT_EQ(report.UnreachedPages, 0) << "pages given up are free again";
  }
  pm->CloseDatabaseFile();
  auto again = OpenDb(dir.File("db"));
  EXPECT_EQ(Load(*again, 3), Pattern(420, seed));
}

TEST(InternalFile, PageSize4096HoldsUpTo4044BytesOnOnePage) {
  ScratchDir dir;
  auto pm = CreateDb(dir.File("db"), 4096, 8);
  TACRInternalDBFile f(*pm, {}, PageTypeIDTableList);
  f.CreateFile(S, kOwnerTableList);
  Store(f, *pm, Pattern(4044, 1));
  EXPECT_EQ(f.PageList().size(), 1u);
  Store(f, *pm, Pattern(4045, 2));
  EXPECT_EQ(f.PageList().size(), 2u);
  EXPECT_EQ(Problems(*pm, {{f.FirstPageNo, false}}), "");
}

TEST(InternalFile, LyingChainsRaiseInsteadOfLoopingOrAllocating) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  {
    auto pm = CreateDb(path, 256, 4);
    TACRInternalDBFile f(*pm, {}, PageTypeIDFileSystemDirectory);
    f.CreateFile(S, kOwnerSystemDirectory);
    Store(f, *pm, Pattern(600, 3));  // pages 3, 4, 5
  }
  const Bytes good = ReadAll(path);
  const size_t page3 = 298 + 3 * 256, page5 = 298 + 5 * 256;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    int32_t code;
  } cases[] = {
      {"cycle back to the first page",
       [&](Bytes& b) {
         int32_t v = 3;
         std::memcpy(&b[page5 + 10], &v, 4);
       },
       40010},
      {"size beyond the file",
       [&](Bytes& b) {
         uint32_t v = 0x7FFFFFF0;
         std::memcpy(&b[page3 + 44], &v, 4);
       },
       40013},
      {"link out of the file",
       [&](Bytes& b) {
         int32_t v = 999;
         std::memcpy(&b[page3 + 10], &v, 4);
       },
       40010},
      {"chain cut short",
       [&](Bytes& b) {
         int32_t v = -1;
         std::memcpy(&b[page3 + 10], &v, 4);
       },
       10663},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    c.change(bad);
    WriteAll(path, bad);
    auto pm = OpenDb(path);
    // A link after the last content byte is not followed but refused: the chain runs on.
    EXPECT_EQ(CodeOf([&] { Load(*pm, 3); }), c.code) << c.what;
    EXPECT_FALSE(CheckDatabase(*pm).Ok()) << c.what;
  }
}

// A chain whose link was damaged so that it runs into another file's live chain: into the
// middle of a longer one, or onto the first page of one that ends where this one should. Its
// read, its emptying and its delete refuse with the engine's error instead of taking the other
// file's bytes for its own or freeing its pages; the other file keeps its content, and the
// file check names the shared page.
TEST(InternalFile, AChainThatRunsIntoAnotherFilesChainIsRefused) {
  struct Case {
    const char* what;
    size_t from;       // the page of the three-page file whose link is changed
    size_t otherSize;  // the other file's content
    size_t to;         // the other file's page it now links to
  } cases[] = {{"into the middle of a longer file", 0, 800, 1},
               {"onto a one-page file's first page", 1, 100, 0}};
  ScratchDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pm = CreateDb(dir.File("db" + std::to_string(n++)), 256, 4);
    TACRInternalDBFile f(*pm, {}, PageTypeIDTableList), other(*pm, {}, PageTypeIDTableList);
    f.CreateFile(S, 5);
    Store(f, *pm, Pattern(600, 1));
    other.CreateFile(S, 6);
    Store(other, *pm, Pattern(c.otherSize, 2));
    const std::vector<int32_t> pages = f.PageList(), others = other.PageList();
    ASSERT_EQ(pages.size(), 3u);
    TACRPage* page = pm->GetPage(S, pages[c.from]);
    SetNextPageNo(page->Buffer, others[c.to]);
    page->Dirty = true;
    pm->ReleasePage(page);
    pm->CommitSessionPages(S);
    const auto content = [&](TACRInternalDBFile& file) {
      file.ReadFile(S);
      return Bytes(file.Data(), file.Data() + file.Size());
    };
    EXPECT_EQ(CodeOf([&] { content(f); }), 40010);
    EXPECT_NE(Problems(*pm, {{pages[0], false}, {others[0], false}}).find("with another chain"),
              std::string::npos);
    EXPECT_EQ(CodeOf([&] { f.EmptyFile(S); }), 40010);
    EXPECT_EQ(CodeOf([&] { f.DeleteFile(S, pages[0]); }), 40010);
    pm->RollbackSessionPages(S);
    EXPECT_EQ(content(other), Pattern(c.otherSize, 2));
  }
}

// A direct file's chain whose link was damaged so that it runs into another table's locks
// file, at the length its size needs: every page of a direct file carries its owner, so the
// other file's page is refused instead of being listed as this file's, where this file's
// byte locks and writes would land in the other file.
TEST(InternalFile, ADirectChainThatRunsIntoAnotherFilesChainIsRefused) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  int32_t first;
  std::vector<int32_t> others;
  {
    auto pm = CreateDb(path, 256, 4);
    pm->FreeSpaceManager()->AllocatePage();  // page 3, as the system directory would
    TACRInternalLockedDBFile f(*pm, PageTypeIDTableLocks), other(*pm, PageTypeIDTableLocks);
    f.CreateInternalFile(300, 5);  // two pages each
    other.CreateInternalFile(300, 6);
    first = f.FirstPageNo;
    others = other.PageList();
    ASSERT_EQ(others.size(), 2u);
  }
  Bytes file = ReadAll(path);
  std::memcpy(&file[298 + static_cast<size_t>(first) * 256 + 10], &others[1], 4);
  WriteAll(path, file);
  auto pm = OpenDb(path);
  TACRInternalLockedDBFile f(*pm, PageTypeIDTableLocks);
  EXPECT_EQ(CodeOf([&] { f.OpenInternalFile(first); }), 40011);
  EXPECT_NE(Problems(*pm, {{first, true}, {others[0], true}}).find("with another chain"), std::string::npos);
}

TEST(InternalFile, DirectFileReadsWritesAndLocksItsBytes) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  for (const std::string password : {"", "pw"}) {
    int32_t first;
    {
      auto pm = CreateDb(path, 256, 4, password);
      pm->FreeSpaceManager()->AllocatePage();  // page 3, as the system directory would
      TACRInternalLockedDBFile f(*pm, PageTypeIDActiveSessionList);
      f.CreateInternalFile(500, kOwnerSessionList);  // 512 bytes: three pages of 216
      first = f.FirstPageNo;
      EXPECT_EQ(f.PageList().size(), 3u);
      const Bytes content = Pattern(500, 9);
      f.DirectWriteBuffer(content.data(), 499, 0);
      f.DirectWriteBuffer("Z", 1, 499);
      EXPECT_EQ(Problems(*pm, {{first, true}}), "");
    }
    auto a = OpenDb(path, false, password), b = OpenDb(path, false, password);
    TACRInternalLockedDBFile fa(*a, PageTypeIDActiveSessionList), fb(*b, PageTypeIDActiveSessionList);
    ASSERT_TRUE(fa.OpenInternalFile(first));
    ASSERT_TRUE(fb.OpenInternalFile(first));
    EXPECT_EQ(fa.Size(), 500);
    EXPECT_EQ(fa.PageList(), fb.PageList());
    Bytes back(499);
    fb.DirectReadBuffer(back.data(), 499, 0);
    EXPECT_EQ(back, Pattern(499, 9));
    char last = 0;
    fb.DirectReadBuffer(&last, 1, 499);  // the last byte, read as it was written
    EXPECT_EQ(last, 'Z');
    // A content byte locked by one handle reads as locked through the other.
    EXPECT_TRUE(fa.LockByte(300));
    EXPECT_TRUE(fb.IsByteLocked(300));
    EXPECT_FALSE(fb.LockByte(300));
    EXPECT_TRUE(fb.IsRegionLocked(250, 100));
    EXPECT_FALSE(fb.IsRegionLocked(301, 100));
    EXPECT_TRUE(fa.UnlockByte(300));
    EXPECT_TRUE(fb.LockByte(300));
    // Exclusive file byte held elsewhere: the chain cannot be read.
    EXPECT_TRUE(fa.LockFile(true));
    a->Wait = b->Wait;
    TACRInternalLockedDBFile fc(*b, PageTypeIDActiveSessionList);
    struct NoWait : TACRLockWait {
      int64_t now = 0;
      int64_t NowMs() override { return now; }
      void Sleep(int32_t ms) override { now += ms * 1000; }
    } fast;
    b->Wait = &fast;
    EXPECT_FALSE(fc.OpenInternalFile(first));
    EXPECT_TRUE(fa.UnlockFile(true));
    // Range errors, each with its code.
    EXPECT_EQ(CodeOf([&] { fa.DirectReadBuffer(back.data(), 2, 499); }), 10649);
    EXPECT_EQ(CodeOf([&] { fa.DirectWriteBuffer(back.data(), 2, 499); }), 10653);
    EXPECT_EQ(CodeOf([&] { fa.DirectReadBuffer(back.data(), 1, 700); }), 10647);
    EXPECT_NE(ExpectCode(10729, [&] { fa.IsRegionLocked(0, 0); }).find("Invalid item count - ItemCount = 0"),
              std::string::npos);
    EXPECT_EQ(CodeOf([&] { fa.LockByte(500); }), 10655);
    EXPECT_EQ(CodeOf([&] { fa.OpenInternalFile(3); }), 10697);
    EXPECT_EQ(CodeOf([&] { fa.DirectReadBuffer(back.data(), 1, 0); }), 10642);  // closed by the refusal
  }
}

// A handle that shares its file writes into a direct file it has just made: the unit its
// allocations left open holds the journal byte, which keeps other processes' units out of the
// write as well, and the handle's own hold does not refuse it. Another handle reads it.
TEST(InternalFile, SharedHandleWritesTheDirectFileItJustMade) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path)->CloseDatabaseFile();
  auto pm = OpenDb(path);
  auto other = OpenDb(path);
  pm->FreeSpaceManager()->AllocatePage();  // page 3, as the system directory would
  TACRInternalLockedDBFile f(*pm, PageTypeIDActiveSessionList);
  f.CreateInternalFile(300, kOwnerSessionList);
  ASSERT_TRUE(pm->HasOpenAllocations());
  const Bytes content = Pattern(300, 5);
  f.DirectWriteBuffer(content.data(), 300, 0);
  TACRInternalLockedDBFile seen(*other, PageTypeIDActiveSessionList);
  ASSERT_TRUE(seen.OpenInternalFile(f.FirstPageNo));
  Bytes back(300);
  seen.DirectReadBuffer(back.data(), 300, 0);
  EXPECT_EQ(back, content);
  pm->CloseDatabaseFile();  // ends the unit: the write stays
  seen.DirectReadBuffer(back.data(), 300, 0);
  EXPECT_EQ(back, content);
  EXPECT_EQ(Problems(*other, {{f.FirstPageNo, true}}), "");
}

TEST(InternalFile, OpenChecksAndClosedFilesRefuse) {
  ScratchDir dir;
  auto pm = CreateDb(dir.File("db"));
  TACRInternalDBFile f(*pm, {}, PageTypeIDTableList);
  EXPECT_EQ(CodeOf([&] { f.ReadFile(S); }), 30389);
  EXPECT_EQ(CodeOf([&] { f.Open(2, false); }), 10698);
  EXPECT_EQ(CodeOf([&] { f.Open(3, false); }), 0);  // the system directory lives there
  TACRInternalLockedDBFile g(*pm, PageTypeIDTableLocks);
  EXPECT_EQ(CodeOf([&] { g.LockFile(false); }), 10642);
}

}  // namespace
}  // namespace acr::test
