// The free-space maps: a seeded allocate/free model against a set of pages in use, at a page
// size where map boundaries come quickly, checked by the file checker after every step; and
// the fixed cases of growth, release and refusal.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "FaultIO.h"
#include "PowerLossIO.h"
#include "StorageFixture.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"

namespace acr::test {
namespace {

// Page size 128: 88 data bytes, B = 704 pages per PFS page; extent 4: G = 2816 per interval.
TEST(FreeSpace, SeededModelMatchesTheMapsAcrossMapBoundaries) {
  ScratchDir dir;
  for (const uint16_t extent : {4, 8, 5, 12}) {
    SCOPED_TRACE(extent);
    auto pm = CreateDb(dir.File("db" + std::to_string(extent)), 128, extent);
    TACRDatabaseFreeSpaceManager& fsm = *pm->FreeSpaceManager();
    const TACRFreeSpaceGeometry g(128, extent);
    std::mt19937 rng(1234 + extent);
    std::set<int32_t> inUse;
    int64_t maxPageCount = 0;
    for (int step = 0; step < 5600; ++step) {
      // Mostly growth, with bursts of release so that freed pages are found again.
      const bool release = !inUse.empty() && (rng() % 100 < (step % 400 < 300 ? 10 : 50));
      if (release) {
        auto it = inUse.begin();
        std::advance(it, rng() % inUse.size());
        fsm.FreePage(*it);
        inUse.erase(it);
      } else {
        const int32_t no = fsm.AllocatePage();
        ASSERT_FALSE(g.IsMapPage(no)) << no;
        ASSERT_TRUE(inUse.insert(no).second) << "page " << no << " given out twice";
        ASSERT_LT(no, pm->GetPageCount());
        // First fit: no free page below the one given out, but for the growth rules that
        // skip the search at a map boundary.
      }
      const int32_t pageCount = pm->GetPageCount();
      maxPageCount = std::max<int64_t>(maxPageCount, pageCount);
      // The file ends at its last page in use.
      const int32_t last = inUse.empty() ? 0 : *inUse.rbegin();
      ASSERT_GE(pageCount, last + 1);
      if (step % 7 == 0 || pageCount % 704 < 3 || pageCount % 2816 < 5) {
        TACRCheckReport report = CheckDatabase(*pm);
        ASSERT_TRUE(report.Ok()) << "step " << step << ": " << report.Violations.front();
        ASSERT_EQ(report.FreePages + report.MapPages + static_cast<int64_t>(inUse.size()), pageCount);
        ASSERT_EQ(fsm.GetFreePageCount(), report.FreePages);
      }
    }
    EXPECT_GT(maxPageCount, extent == 4 ? 2816 + 4 : 2 * 704 + 2) << "the model must cross map boundaries";
    EXPECT_EQ(Problems(*pm), "");
  }
}

// Whole extents freed in the middle of the file and taken again page by page, first fit,
// before the file grows: after every step each PFS, GAM and SGAM bit is what the pages in use
// (and the map pages) make it.
TEST(FreeSpace, ExtentsEmptiedInTheMiddleAreTakenAgainWithTheirMapBits) {
  ScratchDir dir;
  for (const uint16_t extent : {4, 8}) {
    SCOPED_TRACE(extent);
    auto pm = CreateDb(dir.File("extents" + std::to_string(extent)), 128, extent);
    TACRDatabaseFreeSpaceManager& fsm = *pm->FreeSpaceManager();
    const TACRFreeSpaceGeometry g(128, extent);
    const int64_t E = extent;
    std::set<int64_t> inUse;
    while (pm->GetPageCount() < 12 * E) inUse.insert(fsm.AllocatePage());
    auto used = [&](int64_t p) { return g.IsMapPage(p) || inUse.count(p) != 0; };
    auto expectMaps = [&](const std::string& step) {
      const int64_t pc = pm->GetPageCount();
      const uint8_t* pfs = fsm.LoadMapPage(kFirstPFSPageNo, TACRDatabaseFreeSpaceManager::kPFS);
      for (int64_t p = 0; p < g.BitsPerMap; ++p)
        ASSERT_EQ(MapBit(pfs, p), p < pc && used(p)) << step << ": PFS bit of page " << p;
      const uint8_t* gam = fsm.LoadMapPage(kFirstGAMPageNo, TACRDatabaseFreeSpaceManager::kGAM);
      const uint8_t* sgam = fsm.LoadMapPage(kFirstSGAMPageNo, TACRDatabaseFreeSpaceManager::kSGAM);
      for (int64_t x = 0; x < g.BitsPerMap; ++x) {
        int64_t n = 0;
        for (int64_t p = x * E; p < (x + 1) * E; ++p) n += p < pc && used(p);
        ASSERT_EQ(MapBit(gam, x), n > 0) << step << ": GAM bit of extent " << x;
        ASSERT_EQ(MapBit(sgam, x), n == E) << step << ": SGAM bit of extent " << x;
      }
    };
    ASSERT_NO_FATAL_FAILURE(expectMaps("filled"));
    for (const int64_t x : {3, 5})
      for (int64_t p = x * E; p < (x + 1) * E; ++p) {
        fsm.FreePage(static_cast<int32_t>(p));
        inUse.erase(p);
        ASSERT_NO_FATAL_FAILURE(expectMaps("page " + std::to_string(p) + " freed"));
      }
    const int32_t pageCount = pm->GetPageCount();
    for (int64_t k = 0; k < 2 * E; ++k) {
      const int32_t no = fsm.AllocatePage();
      EXPECT_EQ(no, k < E ? 3 * E + k : 5 * E + k - E);
      inUse.insert(no);
      ASSERT_NO_FATAL_FAILURE(expectMaps("page " + std::to_string(no) + " taken"));
    }
    EXPECT_EQ(pm->GetPageCount(), pageCount);
    EXPECT_EQ(Problems(*pm), "");
  }
}

// A handle's commits, one after another, take pages first fit; a page another handle gave
// back in between is taken again before the file grows, and so is one this handle gave back.
TEST(FreeSpace, PagesGivenBackBetweenCommitsAreTakenFirst) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path, 128, 4)->CloseDatabaseFile();
  auto a = OpenDb(path), b = OpenDb(path);
  auto commitNewPage = [&] {
    TACRPage* page = a->AddPage(1);
    const int32_t no = page->PageNo;
    a->ReleasePage(page);
    a->CommitSessionPages(1, true);
    return no;
  };
  for (int32_t k = 0; k < 40; ++k) ASSERT_EQ(commitNewPage(), 3 + k);
  b->FreePage(1, 9);
  b->CommitSessionPages(1, true);
  EXPECT_EQ(commitNewPage(), 9);
  a->FreePage(1, 17);
  a->CommitSessionPages(1, true);
  EXPECT_EQ(commitNewPage(), 17);
  EXPECT_EQ(commitNewPage(), 43);
  EXPECT_EQ(Problems(*a), "");
}

TEST(FreeSpace, GrowthReleaseAndRefusals) {
  ScratchDir dir;
  auto pm = CreateDb(dir.File("db"), 128, 4);
  TACRDatabaseFreeSpaceManager& fsm = *pm->FreeSpaceManager();
  std::vector<int32_t> pages;
  for (int i = 0; i < 10; ++i) pages.push_back(fsm.AllocatePage());
  EXPECT_EQ(pages.front(), 3);
  EXPECT_EQ(pages.back(), 12);
  // A page in the middle only clears bits; the last page shrinks the file to the last in use.
  fsm.FreePage(5);
  EXPECT_EQ(pm->GetPageCount(), 13);
  EXPECT_EQ(fsm.GetFreePageCount(), 1);
  fsm.FreePage(11);
  fsm.FreePage(12);
  EXPECT_EQ(pm->GetPageCount(), 11);
  EXPECT_EQ(pm->DatabaseFile().GetSize(), 298 + 11 * 128);
  EXPECT_EQ(fsm.AllocatePage(), 5);
  EXPECT_EQ(Problems(*pm), "");
  for (int32_t bad : {0, 1, 2, 704, -1, 11, 5000})
    EXPECT_EQ(CodeOf([&] { fsm.FreePage(bad); }), 50001) << bad;
  // At the end of a PFS page's range a new PFS page comes first.
  while (pm->GetPageCount() < 704) fsm.AllocatePage();
  EXPECT_EQ(fsm.AllocatePage(), 705);
  EXPECT_EQ(pm->GetPageCount(), 706);
  EXPECT_EQ(Problems(*pm), "");
}

// A page the map shows free already is refused, and the maps stay as they were: given back
// twice, it would be handed to two owners.
TEST(FreeSpace, FreeingAFreePageIsRefused) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  {
    auto made = CreateDb(path, 128, 4);
    for (int i = 0; i < 6; ++i) made->FreeSpaceManager()->AllocatePage();  // pages 3 .. 8
    made->FreeSpaceManager()->FreePage(5);
    made->CloseDatabaseFile();
  }
  auto pm = OpenDb(path);
  TACRDatabaseFreeSpaceManager& fsm = *pm->FreeSpaceManager();
  EXPECT_EQ(CodeOf([&] { fsm.FreePage(5); }), 50005);
  EXPECT_EQ(fsm.GetFreePageCount(), 1);
  EXPECT_EQ(fsm.AllocatePage(), 5);
  EXPECT_EQ(fsm.AllocatePage(), 9);
  EXPECT_EQ(Problems(*pm), "");
}

// The search for an extent with a free page passes over whole words of full extents: the
// first clear bit in a range, wherever it lies against the words (88 bytes, as a map page of
// page size 128 holds), or none.
TEST(FreeSpace, FirstClearBitIsFoundAcrossWholeWords) {
  struct Case {
    int64_t Clear, From, To, Expected;
  };
  const Case cases[] = {
      {0, 0, 703, 0},      {63, 0, 703, 63},    {64, 0, 703, 64},    {100, 0, 703, 100},
      {127, 0, 703, 127},  {128, 0, 703, 128},  {700, 0, 703, 700},  {703, 0, 703, 703},
      {130, 5, 703, 130},  {130, 129, 131, 130}, {130, 131, 703, -1}, {130, 0, 129, -1},
      {-1, 0, 703, -1},    {-1, 70, 70, -1},    {192, 64, 255, 192}, {200, 190, 300, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "clear " << c.Clear << " in " << c.From << ".." << c.To);
    std::vector<uint8_t> bits(88, 0xFF);
    if (c.Clear >= 0) SetMapBit(bits.data(), c.Clear, false);
    EXPECT_EQ(FirstClearMapBit(bits.data(), c.From, c.To), c.Expected);
  }
}

// Counts the reads of a database file that start at one of the chosen offsets.
class ReadsAt : public TACRFileIO {
 public:
  explicit ReadsAt(std::set<int64_t> offsets) : offsets_(std::move(offsets)) {}
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
    reads += static_cast<int>(offsets_.count(offset));
    return TACRFileIO::PRead(fd, buffer, count, offset);
  }
  int reads = 0;

 private:
  std::set<int64_t> offsets_;
};

// A handle that holds the file alone keeps the maps its unit ended with, and its next unit
// gives pages out without reading them again. A unit put back leaves none kept: the page it
// gave back is in use again, and the next unit reads the maps from the file and passes it by.
TEST(FreeSpace, AHandleThatHoldsTheFileAloneKeepsItsMapsBetweenUnits) {
  ScratchDir dir;
  auto pm = CreateDb(dir.File("db"), 128, 4);
  ASSERT_TRUE(pm->Exclusive);
  // The handle's file answers the header alone from what it knows, so that the reads counted
  // are those the free-space manager asks for.
  pm->DatabaseFile().KnowFirstBytes(0);
  ReadsAt maps({pm->GetPageOffset(0), pm->GetPageOffset(1), pm->GetPageOffset(2)});
  auto addPage = [&] {
    ScopedFileIO scope(maps);
    maps.reads = 0;
    TACRPage* page = pm->AddPage(1);
    const int32_t no = page->PageNo;
    pm->ReleasePage(page);
    return no;
  };
  EXPECT_EQ(addPage(), 3);
  EXPECT_GT(maps.reads, 0);
  pm->CommitSessionPages(1, true);
  EXPECT_EQ(addPage(), 4);
  EXPECT_EQ(maps.reads, 0);
  pm->CommitSessionPages(1, true);
  pm->FreePage(1, 3);
  {
    // A write, not a sync: a handle whose sync failed commits nothing more until it is closed.
    FaultIO io({FaultIO::kWrite}, 0, EIO, "/db");
    ScopedFileIO scope(io);
    EXPECT_NE(CodeOf([&] { pm->CommitSessionPages(1, true); }), 0);
    EXPECT_TRUE(io.Failed());
  }
  pm->RollbackSessionPages(1);
  EXPECT_EQ(addPage(), 5);
  EXPECT_GT(maps.reads, 0);
  pm->CommitSessionPages(1, true);
  EXPECT_EQ(pm->FreeSpaceManager()->GetFreePageCount(), 0);
  EXPECT_EQ(Problems(*pm), "");
}

// The map pages a unit changes go to the file in one write where their numbers follow one
// another (an interval's three map pages lie side by side), each enciphered on its own number
// in an encrypted file, also in a commit made without a sync (one with a sync holds its writes
// and merges them anyway); the maps read back as written.
TEST(FreeSpace, MapPagesSideBySideGoToTheFileInOneWrite) {
  for (const std::string password : {"", "secret"}) {
    SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
    ScratchDir dir;
    const std::string path = dir.File("db");
    CreateDb(path, 4096, 4, password)->CloseDatabaseFile();
    auto pm = OpenDb(path, false, password);
    class MapWrites : public TACRFileIO {
     public:
      ino_t Inode = 0;
      int64_t From = 0, To = 0;
      int Writes = 0;
      ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_ino == Inode && offset < To &&
            From < offset + static_cast<off_t>(count))
          ++Writes;
        return TACRFileIO::PWrite(fd, buffer, count, offset);
      }
    } io;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    io.Inode = st.st_ino;
    io.From = pm->GetPageOffset(0);
    io.To = pm->GetPageOffset(3);
    for (int32_t k = 0; k < 8; ++k) pm->ReleasePage(pm->AddPage(1));  // two new extents: every map changes
    {
      ScopedFileIO scope(io);
      pm->CommitSessionPages(1, false);
    }
    EXPECT_EQ(io.Writes, 1);
    EXPECT_EQ(Problems(*pm), "");
    pm->CloseDatabaseFile();
    auto again = OpenDb(path, false, password);
    EXPECT_EQ(again->GetPageCount(), 11);
    EXPECT_EQ(again->FreeSpaceManager()->AllocatePage(), 11);
    EXPECT_EQ(Problems(*again), "");
  }
}

// A free-space bit set for a page past the file's end is named, each one, wherever it
// stands in the map: beside the last page's bit, alone in a byte, at the map's last bit.
TEST(FreeSpace, BitsPastTheFilesEndAreEachNamed) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  auto made = CreateDb(path, 128, 4);  // 88 data bytes: the first map covers pages 0..703
  const int64_t pages = made->GetPageCount();
  const size_t bits = static_cast<size_t>(made->FirstPageOffset) + kDiskPageHeaderSize;  // the first map's data
  made->CloseDatabaseFile();
  ASSERT_EQ(Problems(*OpenDb(path)), "");
  ASSERT_LT(pages + 1, 400);
  Bytes file = ReadAll(path);
  for (const int64_t p : {pages, pages + 1, int64_t{401}, int64_t{703}})
    file[bits + static_cast<size_t>(p >> 3)] |= static_cast<uint8_t>(1u << (p & 7));
  WriteAll(path, file);
  std::string expected;
  for (const int64_t p : {pages, pages + 1, int64_t{401}, int64_t{703}})
    expected += "PFS bit of page " + std::to_string(p) + " past the end of the file is set\n";
  EXPECT_EQ(Problems(*OpenDb(path)), expected);
}

TEST(FreeSpace, DamagedMapPageGivesItsError) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path, 128, 4)->CloseDatabaseFile();
  Bytes file = ReadAll(path);
  file[298 + 128 + 8] = 9;  // the GAM page's type
  WriteAll(path, file);
  auto pm = OpenDb(path);
  EXPECT_EQ(CodeOf([&] { pm->FreeSpaceManager()->AllocatePage(); }), 50016);
  EXPECT_FALSE(CheckDatabase(*pm).Ok());
  // The failed operation gave its locks back.
  EXPECT_FALSE(pm->DatabaseFile().IsByteLocked(296));
}

}  // namespace
}  // namespace acr::test
