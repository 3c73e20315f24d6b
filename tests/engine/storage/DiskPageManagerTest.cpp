// The database header and the disk page manager: creation, the checks a header passes, a
// database inside a larger file, encryption, partial page access and the change stamp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "FaultIO.h"
#include "PowerLossIO.h"
#include "StorageFixture.h"
#include "SystemFilesFixture.h"
#include "engine/foundation/ACRConst.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"

namespace acr::test {
namespace {

template <class T>
void Patch(Bytes& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

TEST(DiskPageManager, NewDatabaseHoldsItsHeaderAndThreeMapPages) {
  ScratchDir dir;
  auto pm = CreateDb(dir.File("db"), 4096, 8);
  EXPECT_EQ(pm->GetPageCount(), 3);
  EXPECT_EQ(pm->DatabaseFile().GetSize(), 298 + 3 * 4096);
  EXPECT_EQ(pm->FreeSpaceManager()->AllocatePage(), 3);
  EXPECT_EQ(pm->GetPageCount(), 4);
  EXPECT_EQ(pm->FreeSpaceManager()->GetFreePageCount(), 0);
  EXPECT_EQ(Problems(*pm), "");
  pm->CloseDatabaseFile();
  const Bytes file = ReadAll(dir.File("db"));
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "ACS2");
  uint16_t headerSize, pageSize, extent, extra;
  double version;
  std::memcpy(&headerSize, &file[4], 2);
  std::memcpy(&version, &file[6], 8);
  std::memcpy(&pageSize, &file[14], 2);
  std::memcpy(&extent, &file[16], 2);
  std::memcpy(&extra, &file[294], 2);
  EXPECT_EQ(headerSize, 294);
  EXPECT_DOUBLE_EQ(version, 4.97);
  EXPECT_EQ(pageSize, 4096);
  EXPECT_EQ(extent, 8);
  EXPECT_EQ(extra, 2);
  EXPECT_EQ(file[286], 0);  // not encrypted
  EXPECT_EQ(std::string(file.begin() + 298, file.begin() + 302), "ACSP");
}

TEST(DiskPageManager, EveryHeaderFieldIsCheckedBeforeUse) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path)->CloseDatabaseFile();
  const Bytes good = ReadAll(path);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    int32_t code;
  } cases[] = {
      {"nothing", [](Bytes&) {}, 0},
      {"signature", [](Bytes& b) { b[0] = 'X'; }, 11289},
      {"version 1.2", [](Bytes& b) { Patch(b, 6, 1.2); }, 10637},
      {"version 100.1", [](Bytes& b) { Patch(b, 6, 100.1); }, 10637},
      {"version NaN", [](Bytes& b) { Patch(b, 6, std::numeric_limits<double>::quiet_NaN()); }, 10637},
      {"version 1.3", [](Bytes& b) { Patch(b, 6, 1.3); }, 0},
      {"version 100", [](Bytes& b) { Patch(b, 6, 100.0); }, 0},
      {"header size", [](Bytes& b) { Patch<uint16_t>(b, 4, 293); }, 11290},
      {"page size 0", [](Bytes& b) { Patch<uint16_t>(b, 14, 0); }, 11291},
      {"page size 127", [](Bytes& b) { Patch<uint16_t>(b, 14, 127); }, 11291},
      {"extent page count 3", [](Bytes& b) { Patch<uint16_t>(b, 16, 3); }, 11292},
      {"extent page count 0", [](Bytes& b) { Patch<uint16_t>(b, 16, 0); }, 11292},
      {"page count beyond the file", [](Bytes& b) { Patch<uint32_t>(b, 18, 4); }, 11294},
      {"page count 2^32-1", [](Bytes& b) { Patch<uint32_t>(b, 18, 0xFFFFFFFFu); }, 11294},
      {"file cut by a byte", [](Bytes& b) { b.pop_back(); }, 11294},
      {"extra size past the end", [](Bytes& b) { Patch<uint16_t>(b, 294, 0xFFFF); }, 11294},
      {"cipher byte", [](Bytes& b) { b[286] = 1; }, 10712},
      {"file of 294 bytes", [](Bytes& b) { b.resize(294); }, 11289},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    c.change(bad);
    WriteAll(path, bad);
    EXPECT_EQ(CodeOf([&] { OpenDb(path); }), c.code) << c.what;
  }
}

TEST(DiskPageManager, DatabaseAppendedToHostDataIsFoundOpenedAndCutOff) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  {
    auto pm = CreateDb(path, 256, 4, "secret");
    TACRPage* page = pm->AddPage(kSystemSessionID);
    std::memcpy(page->GetData(), "payload", 7);
    const int32_t no = page->PageNo;
    pm->ReleasePage(page);
    pm->CommitSessionPages(kSystemSessionID, true);
    EXPECT_EQ(no, 3);
  }
  Bytes host(10000);
  for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<uint8_t>(i * 7);
  // A decoy header in the host data that fails the checks is passed over.
  std::memcpy(&host[500], "ACS2", 4);
  Patch<uint16_t>(host, 504, 294);
  Patch(host, 506, 4.97);
  Patch<uint16_t>(host, 514, 0);
  Bytes file = host;
  const Bytes db = ReadAll(path);
  file.insert(file.end(), db.begin(), db.end());
  const std::string appended = dir.File("appended");
  WriteAll(appended, file);
  {
    auto pm = OpenDb(appended, false, "secret");
    EXPECT_EQ(pm->HeaderOffset, 10000);
    EXPECT_EQ(pm->GetPageOffset(0), 10298);
    EXPECT_EQ(pm->LockBaseOffset, 296);
    TACRPage* page = pm->GetPage(1, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page->GetData()), 7), "payload");
    pm->ReleasePage(page);
    EXPECT_EQ(Problems(*pm), "");
    EXPECT_TRUE(pm->IsDatabaseFile(appended, u""));
  }
  TACRDiskPageManager pm(FastLocks());
  pm.TruncateAtDatabase(appended, u"");
  EXPECT_EQ(ReadAll(appended), host);
  pm.TruncateAtDatabase(appended, u"");  // no header left: unchanged
  EXPECT_EQ(ReadAll(appended), host);
  EXPECT_FALSE(pm.IsDatabaseFile(appended, u""));
  // A damaged header is no reason to cut anything, at the start of a file either.
  Bytes damaged = db;
  Patch<uint16_t>(damaged, 14, 0);
  WriteAll(appended, damaged);
  EXPECT_FALSE(pm.IsDatabaseFile(appended, u""));
  pm.TruncateAtDatabase(appended, u"");
  EXPECT_EQ(ReadAll(appended), damaged);
}

TEST(DiskPageManager, EncryptedDatabaseRefusesAWrongKeyAndStoresNoPlainText) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  {
    auto pm = CreateDb(path, 512, 4, "right");
    TACRPage* page = pm->AddPage(kSystemSessionID);
    std::memcpy(page->GetData(), "plain words here", 16);
    pm->ReleasePage(page);
    pm->CommitSessionPages(kSystemSessionID, true);
  }
  const Bytes stored = ReadAll(path);
  EXPECT_EQ(std::search(stored.begin(), stored.end(), "plain words", "plain words" + 11), stored.end());
  EXPECT_EQ(CodeOf([&] { OpenDb(path, false, "wrong"); }), 10712);
  EXPECT_EQ(CodeOf([&] { OpenDb(path, false, ""); }), 10712);
  EXPECT_EQ(CodeOf([&] { OpenDb(path, false, "wrong", true); }), 0);  // no password check asked
  auto pm = OpenDb(path, false, "right");
  EXPECT_TRUE(pm->IsEncrypted());
  TACRPage* page = pm->GetPage(1, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page->GetData()), 16), "plain words here");
  pm->ReleasePage(page);
  EXPECT_EQ(Problems(*pm), "");
}

// Pages read together in one run come back as they were written, in a plain file and in an
// encrypted one (each page deciphered with its own number).
TEST(DiskPageManager, PagesReadTogetherComeBackAsWritten) {
  ScratchDir dir;
  for (const std::string password : {"", "key"}) {
    SCOPED_TRACE(password);
    const std::string path = dir.File("run" + password);
    std::vector<int32_t> numbers;
    {
      auto pm = CreateDb(path, 512, 4, password);
      for (int i = 0; i < 6; ++i) {
        TACRPage* page = pm->AddPage(kSystemSessionID);
        std::memset(page->GetData(), 'a' + i, 100);
        numbers.push_back(page->PageNo);
        pm->ReleasePage(page);
      }
      pm->CommitSessionPages(kSystemSessionID, true);
    }
    for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[0] + static_cast<int32_t>(i));
    auto pm = OpenDb(path, false, password);
    std::vector<std::unique_ptr<TACRPage>> run;
    std::vector<TACRPage*> pages;
    for (const int32_t no : numbers) {
      run.push_back(std::make_unique<TACRPage>(pm.get()));
      run.back()->PageNo = no;
      pages.push_back(run.back().get());
    }
    pm->ReadPages(pages.data(), static_cast<int32_t>(pages.size()));
    for (size_t i = 0; i < run.size(); ++i) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(run[i]->GetData()), 100),
                std::string(100, static_cast<char>('a' + i)))
          << i;
      // Whole, header included, as a read of the page alone gives it.
      TACRPage alone(pm.get());
      alone.PageNo = numbers[i];
      pm->ReadPage(alone);
      EXPECT_EQ(std::memcmp(alone.GetBuffer(), run[i]->GetBuffer(), 512), 0) << i;
    }
  }
}

TEST(DiskPageManager, PartialPageAccessStaysInsideThePage) {
  ScratchDir dir;
  auto pm = CreateDb(dir.File("db"), 256, 4);
  uint8_t head[40];
  pm->ReadPageBuffer(head, 0, -40, 40);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 4), "ACSP");
  const Bytes data(16, 0xAB);
  Bytes back(16);
  EXPECT_EQ(CodeOf([&] { pm->ReadPageBuffer(back.data(), 2, 256 - 40 - 15, 16); }), 10476);
  EXPECT_EQ(CodeOf([&] { pm->WritePageBuffer(data.data(), 2, 256 - 40 - 15, 16); }), 10477);
  EXPECT_EQ(CodeOf([&] { pm->ReadPageBuffer(back.data(), 2, -41, 1); }), 10476);
  EXPECT_EQ(CodeOf([&] { pm->GetPageOffset(-1); }), 10471);
  // A range that ends exactly at the page end, enciphered as a unit of its own.
  auto enc = CreateDb(dir.File("enc"), 256, 4, "key");
  enc->WritePageBuffer(data.data(), 2, 256 - 40 - 16, 16);
  enc->ReadPageBuffer(back.data(), 2, 256 - 40 - 16, 16);
  EXPECT_EQ(back, data);
  Bytes raw(16);
  enc->DatabaseFile().ReadBuffer(raw.data(), 1, 16, enc->GetPageOffset(3) - 16);
  EXPECT_NE(raw, data);
}

TEST(DiskPageManager, ReadOnlyFileGivesAReadOnlyDatabase) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path)->CloseDatabaseFile();
  ::chmod(path.c_str(), 0444);
  const Bytes before = ReadAll(path);
  TACRDiskPageManager pm(FastLocks());
  bool readOnly = false;
  pm.OpenDatabaseFile(path, u"", readOnly, false, false);
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(pm.ReadOnly);
  pm.Header.ChangeStamp += 5;
  pm.WriteHeader(false);
  pm.FlushBuffers();
  pm.CloseDatabaseFile();
  EXPECT_EQ(ReadAll(path), before);
}

TEST(DiskPageManager, ChangeStampPartsMoveAloneAndWrap) {
  struct Case {
    uint32_t stamp;
    uint8_t part;
    uint32_t next;
  } cases[] = {
      {0x00000000, 0, 0x00000100}, {0x0000FF00, 0, 0x00000000}, {0x12345678, 0, 0x12345778},
      {0x000000FF, 1, 0x00000000}, {0x12345678, 1, 0x12345679}, {0xFFFF0000, 2, 0x00000000},
      {0x12345678, 2, 0x12355678}, {0x12345678, 3, 0x12345678},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextChangeStamp(c.stamp, c.part), c.next) << c.stamp << " part " << int{c.part};
    for (uint8_t p = 0; p < 3; ++p)
      EXPECT_EQ(IsChangeStampPartChanged(c.stamp, c.next, p), p == c.part && c.stamp != c.next);
  }
  // 256 changes bring an 8-bit part back; the page count still tells the file changed.
  ScratchDir dir;
  auto pm = CreateDb(dir.File("db"));
  const TACRChangeToken before = pm->GetChangeToken();
  for (int i = 0; i < 85; ++i) {  // 255 changes of part 0, then one more
    const int32_t no = pm->FreeSpaceManager()->AllocatePage();
    pm->FreeSpaceManager()->AllocatePage();
    pm->FreeSpaceManager()->FreePage(no);
  }
  pm->FreeSpaceManager()->AllocatePage();
  const TACRChangeToken after = pm->GetChangeToken();
  EXPECT_FALSE(IsChangeStampPartChanged(before.ChangeStamp, after.ChangeStamp, 0));
  EXPECT_TRUE(pm->IsChangeTokenChanged(before, after, 0));
}

TEST(DiskPageManager, CommitsAreSeenByASecondHandleThroughTheStamp) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path)->CloseDatabaseFile();
  auto a = OpenDb(path), b = OpenDb(path);
  TACRPage* page = a->AddPage(1);
  const int32_t no = page->PageNo;
  page->GetData()[0] = 1;
  a->ReleasePage(page);
  a->CommitSessionPages(1);
  page = b->GetPage(1, no);
  EXPECT_EQ(page->GetData()[0], 1);
  b->ReleasePage(page);
  page = a->GetPage(1, no);
  page->GetData()[0] = 2;
  page->Dirty = true;
  a->ReleasePage(page);
  a->CommitSessionPages(1);
  page = b->GetPage(1, no);
  EXPECT_EQ(page->GetData()[0], 2);
  b->ReleasePage(page);
  EXPECT_EQ(Problems(*b), "");
}

// Pages a session adds take their numbers from maps kept in memory: nothing is written, cut
// or synced before the commit; the commit syncs the journal, the file and the journal's end
// once each; a rollback writes nothing and gives the numbers back.
TEST(DiskPageManager, AddedPagesReachTheFileOnlyWithTheirCommit) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path, 256, 4)->CloseDatabaseFile();
  RecordingIO io;
  ScopedFileIO scope(io);
  auto pm = OpenDb(path);
  const auto addPages = [&](int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      TACRPage* page = pm->AddPage(1);
      page->GetData()[0] = static_cast<uint8_t>('a' + k);
      pm->ReleasePage(page);
    }
  };
  addPages(1);
  pm->CommitSessionPages(1, true);  // the journal is there from now on
  const int32_t count = pm->GetPageCount();
  const Bytes before = ReadAll(path);
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const size_t from = io.Count();
    addPages(10);
    EXPECT_EQ(pm->GetPageCount(), count + 10);
    EXPECT_EQ(io.Count(), from);
    if (!commit) {
      pm->RollbackSessionPages(1);
      EXPECT_EQ(io.Count(), from);
      EXPECT_EQ(pm->GetPageCount(), count);
      EXPECT_EQ(ReadAll(path), before);
      continue;
    }
    pm->CommitSessionPages(1, true);
    const std::vector<FileOp> ops = io.Ops();
    std::vector<std::string> syncs;
    for (size_t i = from; i < ops.size(); ++i)
      if (ops[i].Kind == FileOp::kSync || ops[i].Kind == FileOp::kSyncDir) syncs.push_back(ops[i].Path);
    // The journal (sealed) once, then the file; the journal's clear is not synced.
    EXPECT_EQ(syncs, (std::vector<std::string>{path + "-journal", path}));
    EXPECT_EQ(pm->GetPageCount(), count + 10);
    EXPECT_EQ(pm->DatabaseFile().GetSize(), pm->FirstPageOffset + int64_t{count + 10} * 256);
    EXPECT_EQ(Problems(*pm), "");
  }
}

// A database of 256-byte pages, plain or enciphered, opened again under a recorder.
struct RecordedDb {
  explicit RecordedDb(const std::string& key) : path(Made(dir, key)), scope(io), pm(OpenDb(path, false, key)) {}
  static std::string Made(const ScratchDir& dir, const std::string& key) {
    const std::string path = dir.File("db");
    CreateDb(path, 256, 4, key)->CloseDatabaseFile();
    return path;
  }
  ScratchDir dir;
  std::string path;
  RecordingIO io;
  ScopedFileIO scope;
  std::unique_ptr<TACRDiskPageManager> pm;
};

// A page the session added in an earlier commit is one that committed structures reach: when
// the session changes it again and then adds pages past the bound, only the new ones are
// written early, and another handle reads the committed page until the commit.
TEST(DiskPageManager, APageAddedByAnEarlierCommitIsNotWrittenEarly) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path, 256, 4)->CloseDatabaseFile();
  auto a = OpenDb(path), b = OpenDb(path);
  a->MaxSessionPages = 8;
  TACRPage* page = a->AddPage(1);
  const int32_t no = page->PageNo;
  page->GetData()[0] = 'o';
  a->ReleasePage(page);
  a->CommitSessionPages(1, true);
  page = a->GetPage(1, no);
  page->GetData()[0] = 'n';
  page->Dirty = true;
  a->ReleasePage(page);
  for (int32_t k = 0; k < 40; ++k) a->ReleasePage(a->AddPage(1));
  ASSERT_GT(a->PagesWrittenEarly, 0);
  page = b->GetPage(1, no);
  EXPECT_EQ(page->GetData()[0], 'o');
  b->ReleasePage(page);
  a->CommitSessionPages(1, true);
  page = b->GetPage(1, no);
  EXPECT_EQ(page->GetData()[0], 'n');
  b->ReleasePage(page);
  EXPECT_EQ(Problems(*b), "");
}

// A session's changed pages past the bound: the pages it added are written ahead of the commit
// (the file grown by several extents at once, nothing journalled or synced for them), those
// numbered in turn in one write, so the session holds at most about the bound; they read back
// as written (also enciphered, each page on its own number); the commit leaves the file
// exactly its page count long, and a rollback leaves the file as it was.
TEST(DiskPageManager, AddedPagesPastTheBoundAreWrittenEarlyAndCutOffByARollback) {
  for (const std::string key : {"", "key"}) {
    SCOPED_TRACE(key.empty() ? "plain" : "enciphered");
    RecordedDb db(key);
    const std::string& path = db.path;
    RecordingIO& io = db.io;
    auto& pm = db.pm;
    pm->MaxSessionPages = 8;
    TACRPage* first = pm->AddPage(1);
    pm->ReleasePage(first);
    pm->CommitSessionPages(1, true);
    const int32_t count = pm->GetPageCount();
    const Bytes before = ReadAll(path);
    constexpr int32_t kAdded = 100;
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(commit ? "commit" : "rollback");
      const int64_t early = pm->PagesWrittenEarly;
      const size_t from = io.Count();
      std::vector<int32_t> numbers;
      int32_t most = 0;
      for (int32_t k = 0; k < kAdded; ++k) {
        TACRPage* page = pm->AddPage(1);
        std::memset(page->GetData(), 'a' + k % 26, 16);
        numbers.push_back(page->PageNo);
        pm->ReleasePage(page);
        most = std::max(most, pm->PrivatePageCount(1));
      }
      EXPECT_LE(most, 2 * pm->MaxSessionPages);
      const int64_t written = pm->PagesWrittenEarly - early;
      EXPECT_GT(written, kAdded / 2);
      const std::vector<FileOp> ops = io.Ops();
      int64_t writes = 0;
      for (size_t i = from; i < ops.size(); ++i)
        if (ops[i].Kind == FileOp::kWrite && ops[i].Path == path) ++writes;
      EXPECT_LE(writes, written / 4);
      for (int32_t k = 0; k < kAdded; ++k) {
        TACRPage* page = pm->GetPage(1, numbers[k]);
        EXPECT_EQ(page->GetData()[15], 'a' + k % 26) << numbers[k];
        pm->ReleasePage(page);
      }
      if (!commit) {
        pm->RollbackSessionPages(1);
        EXPECT_EQ(pm->GetPageCount(), count);
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_EQ(Problems(*pm), "");
        continue;
      }
      pm->CommitSessionPages(1, true);
      EXPECT_EQ(pm->DatabaseFile().GetSize(), pm->FirstPageOffset + int64_t{count + kAdded} * 256);
      EXPECT_EQ(Problems(*pm), "");
      const Bytes stored = ReadAll(path);
      const std::string plain(16, 'q');
      EXPECT_EQ(std::search(stored.begin(), stored.end(), plain.begin(), plain.end()) == stored.end(), !key.empty());
      auto other = OpenDb(path, false, key);
      for (int32_t k = 0; k < kAdded; ++k) {
        TACRPage* page = other->GetPage(3, numbers[k]);
        EXPECT_EQ(page->GetData()[0], 'a' + k % 26) << numbers[k];
        other->ReleasePage(page);
      }
    }
  }
}

// Whether a descriptor is the test's database file (a path ending in "/db"), as the system names it.
bool IsDbFile(int fd) {
  char link[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
  return n > 3 && std::string_view(link, static_cast<size_t>(n)).ends_with("/db");
}

// A new database of 4 KB pages in the folder, closed: its path.
std::string NewDb(const ScratchDir& dir) {
  const std::string path = dir.File("db");
  CreateDb(path, 4096, 4)->CloseDatabaseFile();
  return path;
}

// The most pages of 4 KB a held unit keeps with the header's area under its bound of 1 MB.
constexpr int32_t kLastHeldPages = static_cast<int32_t>(((int64_t{1} << 20) - 298) / 4096);

// `count` new pages of session 1, page k's first 32 bytes the letter 'a' + k % 26; their numbers.
std::vector<int32_t> AddLetteredPages(TACRDiskPageManager& pm, int32_t count) {
  std::vector<int32_t> numbers;
  for (int32_t k = 0; k < count; ++k) {
    TACRPage* page = pm.AddPage(1);
    std::memset(page->GetData(), 'a' + k % 26, 32);
    numbers.push_back(page->PageNo);
    pm.ReleasePage(page);
  }
  return numbers;
}

// The header the file holds now, as stored.
TACRDatabaseHeader StoredHeader(const std::string& path) {
  const Bytes file = ReadAll(path);
  TACRHeaderBytes bytes;
  std::copy(file.begin(), file.begin() + kDatabaseHeaderSize, bytes.begin());
  return DecodeDatabaseHeader(bytes);
}

// A page its session wrote early and uses again in the same transaction (a row or item page it
// still fills) comes back from the spare that holds what was written, without a read of the
// file; its new bytes reach the file with the commit. A page whose spare went to another page
// is read from the file, and so is one after the commit, when its page is everybody's.
TEST(DiskPageManager, APageWrittenEarlyComesBackFromTheSpareThatHoldsItsBytes) {
  class PageReads : public TACRFileIO {
   public:
    std::vector<int32_t> Reads;  // page numbers read from the database
    ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
      if (count == 256 && IsDbFile(fd)) Reads.push_back(static_cast<int32_t>((offset - 298) / 256));
      return TACRFileIO::PRead(fd, buffer, count, offset);
    }
  } io;
  // An encrypted file opened earlier in this process keeps every later one from keeping spares.
  struct PlainTempData {
    bool was = acr::SecureTempData.exchange(false);
    ~PlainTempData() { acr::SecureTempData = was; }
  } plain;
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path, 256, 4)->CloseDatabaseFile();
  ScopedFileIO scope(io);
  auto pm = OpenDb(path);
  pm->MaxSessionPages = 8;
  std::vector<int32_t> numbers;
  // The 9th page's addition writes the 8 before it early and takes the last one's spare.
  const auto add = [&] {
    TACRPage* page = pm->AddPage(1);
    std::memset(page->GetData(), 'a' + static_cast<int>(numbers.size()), 16);
    numbers.push_back(page->PageNo);
    pm->ReleasePage(page);
  };
  for (int32_t k = 0; k < 9; ++k) add();
  ASSERT_EQ(pm->PagesWrittenEarly, 8);
  const auto use = [&](std::initializer_list<int32_t> ks, bool change) {
    io.Reads.clear();
    for (const int32_t k : ks) {
      TACRPage* page = pm->GetPage(1, numbers[static_cast<size_t>(k)]);
      EXPECT_EQ(page->GetData()[15], 'a' + k);
      if (change) {
        page->GetData()[0] = 'X';
        page->Dirty = true;
      }
      pm->ReleasePage(page);
    }
    return io.Reads;
  };
  EXPECT_EQ(use({0, 3}, true), std::vector<int32_t>{});
  // Page 7's spare went to page 9, and page 7's read takes page 6's; page 10 takes page 5's.
  EXPECT_EQ(use({7}, true), std::vector<int32_t>{numbers[7]});
  add();
  EXPECT_EQ(use({2, 4}, false), std::vector<int32_t>{});
  pm->CommitSessionPages(1, true);
  EXPECT_EQ(use({1}, false), std::vector<int32_t>{numbers[1]});
  auto other = OpenDb(path);
  for (int32_t k = 0; k < 10; ++k) {
    TACRPage* page = other->GetPage(3, numbers[static_cast<size_t>(k)]);
    EXPECT_EQ(page->GetData()[0], k == 0 || k == 3 || k == 7 ? 'X' : 'a' + k) << numbers[k];
    EXPECT_EQ(page->GetData()[15], 'a' + k) << numbers[k];
    other->ReleasePage(page);
  }
  EXPECT_EQ(Problems(*other), "");
}

// Early writing passes over the index nodes a session added (every insert passes through
// them again) and takes its leaves and other pages; the node is committed with the rest and
// reads back elsewhere as it was changed last.
TEST(DiskPageManager, AnAddedIndexNodeStaysWhenPagesAreWrittenEarly) {
  struct Case {
    const char* page;
    uint8_t leafFlag;  // index page byte 1; 2: not an index page (its generic header kept)
    bool writtenEarly;
  };
  const Case cases[] = {{"index node", 0, false}, {"index leaf", 1, true}, {"item page", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    RecordedDb db("");
    auto& pm = db.pm;
    pm->MaxSessionPages = 8;
    const size_t from = db.io.Count();
    TACRPage* page = pm->AddPage(1);
    const int32_t no = page->PageNo;
    if (c.leafFlag <= 1) {
      // An index page's own header from byte 0: not the root, the leaf flag, a 5-byte key.
      std::memset(page->Buffer, 0, 18);
      page->Buffer[1] = c.leafFlag;
      page->Buffer[12] = 5;
    }
    page->GetData()[100] = 'a';
    page->Dirty = true;
    pm->ReleasePage(page);
    for (int32_t k = 0; k < 40; ++k) pm->ReleasePage(pm->AddPage(1));
    ASSERT_GT(pm->PagesWrittenEarly, 30);
    const int64_t at = pm->FirstPageOffset + int64_t{no} * 256;
    const auto writtenAt = [&] {
      const std::vector<FileOp> ops = db.io.Ops();
      for (size_t i = from; i < ops.size(); ++i)
        if (ops[i].Kind == FileOp::kWrite && ops[i].Path == db.path && ops[i].Offset <= at &&
            at < ops[i].Offset + static_cast<int64_t>(ops[i].Data.size()))
          return true;
      return false;
    };
    EXPECT_EQ(writtenAt(), c.writtenEarly);
    page = pm->GetPage(1, no);
    EXPECT_EQ(page->GetData()[100], 'a');
    page->GetData()[100] = 'b';
    page->Dirty = true;
    pm->ReleasePage(page);
    pm->CommitSessionPages(1, true);
    auto other = OpenDb(db.path);
    page = other->GetPage(3, no);
    EXPECT_EQ(page->GetData()[100], 'b');
    other->ReleasePage(page);
    EXPECT_EQ(Problems(*other), "");
  }
}

// Added pages written ahead of a long transaction's commit have their write-back started, and
// are synced on the helper, while the transaction goes on (the commit's flush is left the
// tail), also in a file whose durability is deferred (MakeDurable's sync is left the tail), held
// exclusively or not; a rollback still leaves the file as it was, and a commit's pages read
// back elsewhere.
TEST(DiskPageManager, PagesWrittenAheadOfALongCommitGoToTheDiskWhileItRuns) {
  struct Case {
    bool deferred, exclusive;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}})
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(std::string(c.deferred ? "deferred, " : "") + (c.exclusive ? "exclusive, " : "") +
                   (commit ? "commit" : "rollback"));
      ScratchDir dir;
      const std::string path = NewDb(dir);
      RecordingIO io;
      ScopedFileIO scope(io);
      auto pm = std::make_unique<TACRDiskPageManager>(FastLocks());
      pm->DeferDurability = c.deferred;
      bool readOnly = false;
      pm->OpenDatabaseFile(path, u"", readOnly, c.exclusive, false);
      pm->MaxSessionPages = 8;
      const Bytes before = ReadAll(path);
      constexpr int32_t kAdded = 200;  // 800 KB: past a start's run and a sync's
      const size_t from = io.Count();
      const int writeBacks = io.WriteBacks();
      std::vector<int32_t> numbers;
      for (int32_t k = 0; k < kAdded; ++k) {
        TACRPage* page = pm->AddPage(1);
        std::memset(page->GetData(), 'a' + k % 26, 64);
        numbers.push_back(page->PageNo);
        pm->ReleasePage(page);
        // A start in flight makes the next ones wait for a later spill: each is let end here.
        pm->DatabaseFile().FinishWriteBack();
      }
      EXPECT_GT(io.WriteBacks(), writeBacks);
      const std::vector<FileOp> ops = io.Ops();
      EXPECT_TRUE(std::any_of(ops.begin() + static_cast<std::ptrdiff_t>(from), ops.end(),
                              [&](const FileOp& op) { return op.Kind == FileOp::kSync && op.Path == path; }))
          << "no sync of the file before the end of the transaction";
      if (!commit) {
        pm->RollbackSessionPages(1);
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_EQ(Problems(*pm), "");
        continue;
      }
      pm->CommitSessionPages(1, true);
      pm->MakeDurable();
      pm->CloseDatabaseFile();  // an exclusive handle keeps the file to itself
      auto other = OpenDb(path);
      for (int32_t k = 0; k < kAdded; ++k) {
        TACRPage* page = other->GetPage(3, numbers[k]);
        EXPECT_EQ(page->GetData()[63], 'a' + k % 26) << numbers[k];
        other->ReleasePage(page);
      }
      EXPECT_EQ(Problems(*other), "");
    }
}

// A new topic's way of holding its file: exclusively, its durability deferred, its units
// written ahead past 16 pages.
std::unique_ptr<TACRDiskPageManager> OpenDeferredExclusive(const std::string& path) {
  auto pm = std::make_unique<TACRDiskPageManager>(FastLocks());
  pm->DeferDurability = true;
  bool readOnly = false;
  pm->OpenDatabaseFile(path, u"", readOnly, true, false);
  pm->MaxSessionPages = 16;
  return pm;
}

// A new file held exclusively whose durability is deferred grows by its page writes, not by a
// size change at every unit (nor at every spill): no call but the writes sizes it, and its size
// is its page count's at every unit's end and once it is made durable.
TEST(DiskPageManager, ADeferredExclusiveFileGrowsByItsPageWrites) {
  ScratchDir dir;
  const std::string path = NewDb(dir);
  class SizingIO : public TACRFileIO {
   public:
    std::atomic<int> Truncates = 0;
    int Truncate(int fd, off_t size) override {
      ++Truncates;
      return TACRFileIO::Truncate(fd, size);
    }
  } io;
  ScopedFileIO scope(io);
  auto pm = OpenDeferredExclusive(path);
  const auto sizeOf = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return int64_t{st.st_size};
  };
  std::vector<int32_t> numbers;
  for (int32_t unit = 0; unit < 6; ++unit) {  // 6 units of 64 pages, each spilt on the way
    for (int32_t k = 0; k < 64; ++k) {
      TACRPage* page = pm->AddPage(1);
      std::memset(page->GetData(), 'a' + static_cast<int>(numbers.size() % 26), 64);
      numbers.push_back(page->PageNo);
      pm->ReleasePage(page);
    }
    pm->CommitSessionPages(1, true);
    EXPECT_EQ(sizeOf(), 298 + int64_t{pm->GetPageCount()} * 4096) << "unit " << unit;
  }
  EXPECT_EQ(io.Truncates, 0);
  pm->MakeDurable();
  EXPECT_EQ(sizeOf(), 298 + int64_t{pm->GetPageCount()} * 4096);
  pm->CloseDatabaseFile();
  auto other = OpenDb(path);
  for (size_t k = 0; k < numbers.size(); ++k) {
    TACRPage* page = other->GetPage(3, numbers[k]);
    EXPECT_EQ(page->GetData()[63], 'a' + static_cast<int>(k % 26)) << numbers[k];
    other->ReleasePage(page);
  }
  EXPECT_EQ(Problems(*other), "");
}

// A handle that holds its file alone (a new topic's) journals the header, the first maps and
// the first pages behind them (where a file's first structures lie) at every unit from what it
// last read or wrote there, not from reads of the file: after the open, each map page is read
// once, the header and the pages it wrote never. What it journals is what the file held: a
// unit that fails at any of its writes is put back to the file's bytes before it.
TEST(DiskPageManager, AnExclusiveHandleJournalsItsFirstPagesFromWhatItLastWroteThere) {
  class HeadReads : public TACRFileIO {
   public:
    std::map<off_t, int> Reads;  // reads of the database's first 16 pages (and header) by offset
    ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
      if (offset < 298 + 16 * 4096 && IsDbFile(fd)) ++Reads[offset];
      return TACRFileIO::PRead(fd, buffer, count, offset);
    }
  };
  for (const int failAt : {-1, 0, 1, 2, 3}) {
    SCOPED_TRACE(::testing::Message() << "fail at write " << failAt);
    ScratchDir dir;
    const std::string path = NewDb(dir);
    HeadReads reads;
    std::optional<FaultIO> io;
    std::optional<ScopedFileIO> scope(reads);
    auto pm = OpenDeferredExclusive(path);
    reads.Reads.clear();  // the open reads the header
    int32_t added = 0;
    // Pages added (3 on), and pages 3 and 4 changed again once they are in the file.
    const auto change = [&](int32_t count) {
      for (int32_t no = 3; added > 0 && no < 5; ++no) {
        TACRPage* page = pm->GetPage(1, no);
        page->GetData()[0] = static_cast<uint8_t>(added);
        page->Dirty = true;
        pm->ReleasePage(page);
      }
      for (int32_t k = 0; k < count; ++k, ++added) {
        TACRPage* page = pm->AddPage(1);
        std::memset(page->GetData(), 'a' + added % 26, 64);
        pm->ReleasePage(page);
      }
    };
    for (int32_t unit = 0; unit < 5; ++unit) {  // units of 40 pages, each spilt on the way
      change(40);
      pm->CommitSessionPages(1, true);
    }
    EXPECT_EQ(reads.Reads, (std::map<off_t, int>{{298, 1}, {298 + 4096, 1}, {298 + 2 * 4096, 1}}));
    if (failAt < 0) continue;
    // A unit whose pages reach the file at its commit (none spilt) fails at one of its writes
    // of the database: its header, its pages, its maps.
    pm->MaxSessionPages = 0;
    change(40);
    const Bytes before = ReadAll(path);
    scope.reset();
    io.emplace(std::set{FaultIO::kWrite}, failAt, EIO, "/db");
    scope.emplace(*io);
    EXPECT_NE(CodeOf([&] { pm->CommitSessionPages(1, true); }), 0);
    EXPECT_TRUE(io->Failed());
    EXPECT_EQ(PutBackDifference(ReadAll(path), before), "");
  }
}

// A unit of a file held exclusively whose durability is deferred (a new topic's) writes the
// header once, at its end: its stamp move and its maps' change are kept until then. After each
// unit the file's header is the one the handle reads, with the stamp moved and the page count.
TEST(DiskPageManager, ADeferredExclusiveUnitWritesTheHeaderOnce) {
  class HeaderWrites : public TACRFileIO {
   public:
    int Writes = 0;  // writes over the database's header
    ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override {
      if (offset < kDatabaseHeaderSize && IsDbFile(fd)) ++Writes;
      return TACRFileIO::PWrite(fd, buffer, count, offset);
    }
  } io;
  ScratchDir dir;
  const std::string path = NewDb(dir);
  ScopedFileIO scope(io);
  auto pm = OpenDeferredExclusive(path);
  for (int32_t unit = 0; unit < 4; ++unit) {  // units of 24 pages, spilt on the way
    SCOPED_TRACE(unit);
    const uint32_t before = pm->GetChangeStamp();
    io.Writes = 0;
    for (int32_t k = 0; k < 24; ++k) {
      TACRPage* page = pm->AddPage(1);
      pm->ReleasePage(page);
    }
    pm->CommitSessionPages(1, true);
    EXPECT_EQ(io.Writes, 1);
    const TACRDatabaseHeader stored = StoredHeader(path);
    EXPECT_NE(stored.ChangeStamp, before);
    EXPECT_EQ(stored.ChangeStamp, pm->GetChangeStamp());
    EXPECT_EQ(int64_t{stored.PageCount}, pm->GetPageCount());
    EXPECT_EQ(int64_t{stored.PageCount}, 3 + 24 * (unit + 1));
  }
  pm->MakeDurable();
  pm->CloseDatabaseFile();
  EXPECT_EQ(Problems(*OpenDb(path)), "");
}

// A shared handle's commit reads the header's area from the file where another handle may have
// changed it since the handle last looked: a durable commit at its journal's start (unless its
// allocations opened the unit already) and at its stamp move, whose read its maps' end and its
// header's write take; a one-sector commit at its stamp move and where the last sealed commit's
// check needs the stored bytes (it journals nothing, so it saves no header). What another
// handle changed between the units is kept: its stamp part survives both kinds of commit.
TEST(DiskPageManager, ACommitReadsTheHeaderWhereAnotherHandleMayHaveChangedIt) {
  class HeaderReads : public TACRFileIO {
   public:
    int Reads = 0;  // reads that meet the header's area (the header to page 0)
    ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
      if (offset < 298 && IsDbFile(fd)) ++Reads;
      return TACRFileIO::PRead(fd, buffer, count, offset);
    }
  } io;
  ScratchDir dir;
  const std::string path = NewDb(dir);
  ScopedFileIO scope(io);
  auto pm = OpenDb(path);
  auto other = OpenDb(path);
  int32_t no = -1;
  const auto stored = [&] { return StoredHeader(path); };
  // Another handle moves the table list's part of the stamp just before each commit's changes
  // (its move waits for any unit, and the first commit's allocation opens the commit's unit).
  struct Case {
    const char* what;
    bool sector;
    int reads;
  } cases[] = {{"durable commit adding a page", false, 1},
               {"one-sector commit after it", true, 1},
               {"durable commit changing the page", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t bumped = other->IncrementChangeStamp(kStampPartTableList);
    if (no < 0) {
      TACRPage* page = pm->AddPage(1);
      no = page->PageNo;
      std::memset(page->GetData(), 'a', 64);
      pm->ReleasePage(page);
    } else {
      TACRPage* page = pm->GetPage(1, no);
      page->GetData()[c.sector ? 100 : 0] = c.sector ? 's' : 'b';
      page->Dirty = true;
      pm->ReleasePage(page);
    }
    io.Reads = 0;
    if (c.sector)
      pm->CommitSessionPagesVisible(1);
    else
      pm->CommitSessionPages(1, true);
    EXPECT_EQ(io.Reads, c.reads);
    const TACRDatabaseHeader h = stored();
    EXPECT_FALSE(IsChangeStampPartChanged(bumped, h.ChangeStamp, kStampPartTableList));
    EXPECT_TRUE(IsChangeStampPartChanged(bumped, h.ChangeStamp, kStampPartOther));
    EXPECT_EQ(int64_t{h.PageCount}, 4);
  }
  EXPECT_EQ(other->GetChangeStamp(), stored().ChangeStamp);
  TACRPage* page = other->GetPage(2, no);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page->GetData()), 2), "ba");
  EXPECT_EQ(page->GetData()[100], 's');
  other->ReleasePage(page);
  EXPECT_EQ(Problems(*other), "");
}

// A held commit's maps' end writes its maps and header into what the unit holds, so it takes
// the header byte only when that could take the held bytes past their bound (they then go to
// the file at once): a commit of one page takes the byte at its stamp move and where its held
// header goes to the file; one whose maps take the held bytes past the bound takes it at its
// maps' end, where the held writes go out under it; one whose pages did already, at its maps'
// end too. Each leaves the file sound and seen by another handle.
TEST(DiskPageManager, AHeldCommitTakesTheHeaderByteAtItsMapsEndOnlyWhenTheyGoToTheFile) {
  class HeaderByteTakes : public TACRFileIO {
   public:
    int Takes = 0;  // the header byte taken exclusively on the database
    int LockRange(int fd, int cmd, struct flock* range) override {
      if (cmd == F_OFD_SETLK && range->l_type == F_WRLCK && range->l_start == kDatabaseHeaderSize + 2 &&
          IsDbFile(fd))
        ++Takes;
      return TACRFileIO::LockRange(fd, cmd, range);
    }
  } io;
  struct Case {
    int32_t pages;
    int takes;
  };
  // The most pages a held unit keeps: their maps' end takes it past the bound. One page more
  // goes out before the maps' end.
  const Case cases[] = {{1, 2}, {kLastHeldPages, 2}, {kLastHeldPages + 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    ScratchDir dir;
    const std::string path = NewDb(dir);
    ScopedFileIO scope(io);
    auto pm = OpenDb(path);
    const std::vector<int32_t> numbers = AddLetteredPages(*pm, c.pages);
    io.Takes = 0;
    pm->CommitSessionPages(1, true);
    EXPECT_EQ(io.Takes, c.takes);
    auto other = OpenDb(path);
    EXPECT_EQ(other->GetPageCount(), 3 + c.pages);
    for (int32_t k = 0; k < c.pages; k += 37) {
      TACRPage* page = other->GetPage(2, numbers[static_cast<size_t>(k)]);
      EXPECT_EQ(page->GetData()[31], 'a' + k % 26);
      other->ReleasePage(page);
    }
    EXPECT_EQ(Problems(*other), "");
  }
}

// A held commit writes the header's area to the file at its end (or where its held writes pass
// their bound) under the header byte held exclusively, so that another handle's reader never
// meets a stamp half written. A reader of the same handle that took the byte shared meanwhile
// does not keep the commit out (it waits for the handle's file access, which the commit's end
// holds); its hold stands after the commit's.
TEST(DiskPageManager, AHeldCommitWritesTheHeaderUnderTheHeaderByte) {
  class HeaderWrites : public TACRFileIO {
   public:
    std::map<int, bool> Held;  // the header byte of each descriptor held for writing
    int Writes = 0, Bare = 0;  // writes that meet the header's area; those without the byte
    int LockRange(int fd, int cmd, struct flock* range) override {
      const int rc = TACRFileIO::LockRange(fd, cmd, range);
      if (rc == 0 && cmd == F_OFD_SETLK && range->l_start == kDatabaseHeaderSize + 2)
        Held[fd] = range->l_type == F_WRLCK;
      return rc;
    }
    ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override {
      Note(fd, offset);
      return TACRFileIO::PWrite(fd, buffer, count, offset);
    }
    ssize_t PWriteV(int fd, const struct iovec* pieces, int count, off_t offset) override {
      Note(fd, offset);
      return TACRFileIO::PWriteV(fd, pieces, count, offset);
    }
    int Sync(int fd) override {
      if (OnJournalSync && !IsDbFile(fd)) std::exchange(OnJournalSync, nullptr)();
      return TACRFileIO::Sync(fd);
    }
    std::function<void()> OnJournalSync;
    void Note(int fd, off_t offset) {
      if (offset >= 298 || !IsDbFile(fd)) return;
      ++Writes;
      if (!Held[fd]) ++Bare;
    }
  } io;
  struct Case {
    const char* what;
    int32_t pages;
    bool ownReader;
  } cases[] = {{"one page", 1, false},
               {"past the held bound", kLastHeldPages + 1, false},
               {"beside a reader of the handle", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = NewDb(dir);
    ScopedFileIO scope(io);
    auto pm = OpenDb(path);
    auto other = OpenDb(path);
    FastClockWait fast;
    pm->Wait = &fast;
    AddLetteredPages(*pm, c.pages);
    // The reader takes the byte between the commit's stamp move and its end (the journal's sync).
    bool readerIn = false;
    if (c.ownReader) io.OnJournalSync = [&] { readerIn = pm->LockHeaderByte(false); };
    io.Writes = io.Bare = 0;
    pm->CommitSessionPages(1, true);
    EXPECT_EQ(readerIn, c.ownReader);
    EXPECT_GT(io.Writes, 0);
    EXPECT_EQ(io.Bare, 0);
    if (c.ownReader) {
      EXPECT_FALSE(other->LockHeaderByte(true)) << "the reader's hold went with the commit's";
      EXPECT_TRUE(other->LockHeaderByte(false));
      EXPECT_TRUE(other->UnlockHeaderByte(false));
      ASSERT_TRUE(pm->UnlockHeaderByte(false));
    }
    EXPECT_TRUE(other->LockHeaderByte(true)) << "the commit let the byte go";
    EXPECT_TRUE(other->UnlockHeaderByte(true));
    EXPECT_EQ(other->GetPageCount(), 3 + c.pages);
    EXPECT_EQ(Problems(*other), "");
  }
}

// A sync of pages written ahead that fails on the helper fails the commit they were written
// for, though the commit's own sync finds nothing wrong (the system reports a failed write-back
// once): the commit is put back, the file left as it was and in order.
TEST(DiskPageManager, ASyncThatFailsOnTheHelperFailsTheCommitOfThePagesWrittenAhead) {
  ScratchDir dir;
  const std::string path = NewDb(dir);
  class FailingAside : public TACRFileIO {
   public:
    std::thread::id Caller = std::this_thread::get_id();
    std::atomic<int> Failed = 0;
    int Sync(int fd) override {
      if (std::this_thread::get_id() == Caller) return TACRFileIO::Sync(fd);
      ++Failed;
      errno = EIO;
      return -1;
    }
  } io;
  ScopedFileIO scope(io);
  auto pm = OpenDb(path);
  pm->MaxSessionPages = 8;
  const Bytes before = ReadAll(path);
  for (int32_t k = 0; k < 200; ++k) {  // 800 KB: past a sync's run on the helper
    TACRPage* page = pm->AddPage(1);
    std::memset(page->GetData(), 'a', 64);
    pm->ReleasePage(page);
    pm->DatabaseFile().FinishWriteBack();
  }
  ASSERT_GT(io.Failed, 0) << "no sync was made on the helper";
  EXPECT_EQ(CodeOf([&] { pm->CommitSessionPages(1, true); }), 30379);
  EXPECT_EQ(PutBackDifference(ReadAll(path), before), "");
  EXPECT_EQ(Problems(*pm), "");
}

// A commit writes its pages in page order, those whose numbers follow one another in one
// write (each enciphered on its own number); a page apart from the others goes alone.
TEST(DiskPageManager, ACommitsPagesGoToTheFileInRunsOfFollowingNumbers) {
  for (const std::string key : {"", "key"}) {
    SCOPED_TRACE(key.empty() ? "plain" : "enciphered");
    RecordedDb db(key);
    TACRDiskPageManager* pm = db.pm.get();
    TACRPage* lone = pm->AddPage(1);
    const int32_t loneNo = lone->PageNo;
    pm->ReleasePage(lone);
    pm->CommitSessionPages(1, true);
    constexpr int32_t kAdded = 40;
    std::vector<int32_t> numbers;
    for (int32_t k = 0; k < kAdded; ++k) {
      TACRPage* page = pm->AddPage(1);
      std::memset(page->GetData(), 'a' + k % 26, 16);
      numbers.push_back(page->PageNo);
      pm->ReleasePage(page);
    }
    ASSERT_EQ(numbers.back(), numbers.front() + kAdded - 1);
    TACRPage* again = pm->GetPage(1, loneNo);
    std::memset(again->GetData(), 'z', 16);
    again->Dirty = true;
    pm->ReleasePage(again);
    const size_t from = db.io.Count();
    pm->CommitSessionPages(1, true);
    const std::vector<FileOp> ops = db.io.Ops();
    int64_t pageWrites = 0;
    for (size_t i = from; i < ops.size(); ++i)
      if (ops[i].Kind == FileOp::kWrite && ops[i].Path == db.path && ops[i].Offset >= pm->FirstPageOffset &&
          ops[i].Data.size() >= 256)
        ++pageWrites;
    // The lone page, and the forty in two runs of at most 32 (map pages may add a few).
    EXPECT_LE(pageWrites, 6);
    EXPECT_EQ(Problems(*pm), "");
    auto other = OpenDb(db.path, false, key);
    for (int32_t k = 0; k < kAdded; ++k) {
      TACRPage* page = other->GetPage(3, numbers[k]);
      EXPECT_EQ(page->GetData()[15], 'a' + k % 26) << numbers[k];
      other->ReleasePage(page);
    }
    TACRPage* stored = other->GetPage(3, loneNo);
    EXPECT_EQ(stored->GetData()[15], 'z');
    other->ReleasePage(stored);
  }
}

}  // namespace
}  // namespace acr::test
