// Temporary table rows: memory first, then the spill file past a small memory limit; the
// stream form round trip and its checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "../../support/FuzzDriver.h"
#include "../tablehelpers/ExpectCode.h"
#include "StoreTestUtil.h"
#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRSlabHeap.h"
#include "engine/foundation/ACRTempFileStream.h"
#include "engine/storage/ACRTemporaryRecordManager.h"

namespace acr::test {
namespace {

constexpr int32_t kSize = 16;
constexpr int32_t kLimit = 5;  // records kept in memory

using Row = Bytes;

Row RowOf(int64_t n) {
  Row r(kSize);
  for (int32_t i = 0; i < kSize; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(n * 7 + i);
  return r;
}

// Managers made inside see a memory limit of kLimit records.
class TemporaryRecords : public ::testing::Test {
 protected:
  void SetUp() override { SetTemporaryTableMemoryLimit(int64_t{kSize} * kLimit); }
  void TearDown() override { SetTemporaryTableMemoryLimit(0); }

  static void Append(TACRTemporaryRecordManager& m, int64_t n) {
    TACRRecordID id;
    Row r = RowOf(n);
    ASSERT_TRUE(m.InsertRecord(r.data(), id, -2));
    EXPECT_EQ(TACRTemporaryRecordManager::RecordNumber(id), n);
  }
  static Row Read(TACRTemporaryRecordManager& m, int64_t n) {
    Row r(kSize);
    m.ReadRecordNo(n, r.data());
    return r;
  }
  static std::vector<uint8_t> Saved(TACRTemporaryRecordManager& m) {
    TACRMemoryStream s;
    m.SaveToStream(s);
    return BytesOf(s);
  }
};

TEST_F(TemporaryRecords, RowsPastTheLimitSpillAndReadBackWhileAppending) {
  TACRTemporaryRecordManager m(kSize, 3, 2);
  EXPECT_EQ(m.MemoryRecordLimit, kLimit);
  for (int64_t n = 0; n < kLimit + 12; ++n) {
    Append(m, n);
    // The row just appended and one from the spill file read back at once.
    EXPECT_EQ(Read(m, n), RowOf(n)) << n;
    if (n >= kLimit + 5) {
      EXPECT_EQ(Read(m, kLimit + 5), RowOf(kLimit + 5));
    }
  }
  EXPECT_EQ(m.MemoryRecords, kLimit);
  ASSERT_NE(m.SpillFile(), nullptr);
  for (int64_t n = 0; n < kLimit + 12; ++n) EXPECT_EQ(Read(m, n), RowOf(n)) << n;
  EXPECT_EQ(m.GetRecordCount(), kLimit + 12);
}

TEST_F(TemporaryRecords, SavedWithSpilledRowsLoadsEveryRowAndKeepsAppending) {
  TACRTemporaryRecordManager m(kSize, 4, 2);
  const int64_t count = kLimit + 10;  // the last rows are still in the write buffer
  for (int64_t n = 0; n < count; ++n) Append(m, n);
  TACRMemoryStream s;
  m.SaveToStream(s);
  EXPECT_EQ(s.GetPosition(), s.GetSize());

  SetTemporaryTableMemoryLimit(int64_t{kSize} * 100);  // the stored limit wins
  TACRTemporaryRecordManager loaded(kSize, 1, 1);
  s.SetPosition(0);
  loaded.LoadFromStream(s);
  EXPECT_EQ(loaded.MemoryRecordLimit, kLimit);
  ASSERT_EQ(loaded.GetRecordCount(), count);
  for (int64_t n = 0; n < count; ++n) EXPECT_EQ(Read(loaded, n), RowOf(n)) << n;
  for (int64_t n = count; n < count + 6; ++n) Append(loaded, n);
  for (int64_t n = 0; n < count + 6; ++n) EXPECT_EQ(Read(loaded, n), RowOf(n)) << n;
}

// With no limit set, a table takes the memory limit only once its first mebibyte of rows is in
// memory (the limit set by then stands for the measured one); rows already kept stay in memory
// when the limit is smaller; a table loaded below that point takes it when it gets there.
TEST_F(TemporaryRecords, TheLimitIsTakenWhenTheFirstMebibyteIsFull) {
  constexpr int32_t size = 4096;
  constexpr int32_t first = (1 << 20) / size;
  auto row = [](int64_t n) {
    Row r(size);
    for (int32_t i = 0; i < size; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(n * 13 + i * 7);
    return r;
  };
  struct Case {
    int32_t limitRows;  // the limit taken past the first mebibyte
    bool reloaded;      // saved and loaded before the first mebibyte is full
    int32_t keptRows;   // rows in memory at the end
  };
  for (const Case c : {Case{first + 50, false, first + 50}, Case{10, false, first}, Case{first + 50, true, first + 50}}) {
    SCOPED_TRACE(c.limitRows + (c.reloaded ? 0.5 : 0.0));
    SetTemporaryTableMemoryLimit(0);
    auto m = std::make_unique<TACRTemporaryRecordManager>(size, 2, 1);
    EXPECT_EQ(m->MemoryRecordLimit, first);
    const int64_t total = first + 60;
    auto append = [&](int64_t from, int64_t to) {
      for (int64_t n = from; n < to; ++n) {
        TACRRecordID id;
        Row r = row(n);
        ASSERT_TRUE(m->InsertRecord(r.data(), id, -2));
      }
    };
    append(0, first - 10);
    if (c.reloaded) {
      TACRMemoryStream s;
      m->SaveToStream(s);
      m = std::make_unique<TACRTemporaryRecordManager>(size, 2, 1);
      s.SetPosition(0);
      m->LoadFromStream(s);
    }
    append(first - 10, first);
    EXPECT_EQ(m->SpillFile(), nullptr);
    SetTemporaryTableMemoryLimit(int64_t{size} * c.limitRows);
    append(first, total);
    EXPECT_EQ(m->MemoryRecordLimit, c.keptRows);
    EXPECT_EQ(m->MemoryRecords, c.keptRows);
    EXPECT_NE(m->SpillFile(), nullptr);
    for (int64_t n = 0; n < total; ++n) {
      Row r(size);
      m->ReadRecordNo(n, r.data());
      ASSERT_EQ(r, row(n)) << n;
    }
  }
}

// Rows of several sizes, so that memory holds one, a few or many rows per chunk: saved while
// the last chunk is part full, loaded, appended past the memory limit; every row reads back.
TEST_F(TemporaryRecords, RowsOfAnySizeCrossChunksAndLoadsMidChunk) {
  for (const int32_t size : {16, 6000, 20000}) {
    SCOPED_TRACE(size);
    auto row = [&](int64_t n) {
      Row r(static_cast<size_t>(size));
      for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(n * 31 + i * 7);
      return r;
    };
    auto append = [&](TACRTemporaryRecordManager& m, int64_t n) {
      TACRRecordID id;
      Row r = row(n);
      ASSERT_TRUE(m.InsertRecord(r.data(), id, -2));
      EXPECT_EQ(TACRTemporaryRecordManager::RecordNumber(id), n);
    };
    auto readsBack = [&](TACRTemporaryRecordManager& m, int64_t count) {
      Row r(static_cast<size_t>(size));
      for (int64_t n = 0; n < count; ++n) {
        m.ReadRecordNo(n, r.data());
        EXPECT_EQ(r, row(n)) << n;
      }
    };
    constexpr int64_t kMemoryRows = 7, kSaved = 5, kAll = 12;
    SetTemporaryTableMemoryLimit(int64_t{size} * kMemoryRows);
    TACRTemporaryRecordManager m(size, 2, 1);
    ASSERT_EQ(m.MemoryRecordLimit, kMemoryRows);
    for (int64_t n = 0; n < kSaved; ++n) append(m, n);
    readsBack(m, kSaved);
    TACRMemoryStream s;
    m.SaveToStream(s);
    TACRTemporaryRecordManager loaded(size, 2, 1);
    s.SetPosition(0);
    loaded.LoadFromStream(s);
    ASSERT_EQ(loaded.GetRecordCount(), kSaved);
    for (int64_t n = kSaved; n < kAll; ++n) append(loaded, n);
    EXPECT_EQ(loaded.MemoryRecords, kMemoryRows);
    EXPECT_NE(loaded.SpillFile(), nullptr);
    readsBack(loaded, kAll);
    // Saved again with rows spilled, and loaded once more.
    TACRMemoryStream again;
    loaded.SaveToStream(again);
    TACRTemporaryRecordManager reloaded(size, 2, 1);
    again.SetPosition(0);
    reloaded.LoadFromStream(again);
    readsBack(reloaded, kAll);
  }
}

// Spilled rows on disk are encrypted while SecureTempData is set, and plain otherwise.
TEST_F(TemporaryRecords, SpilledRowsAreEncryptedUnderSecureTempData) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure);
    SecureTempData.store(secure);
    TACRTemporaryRecordManager m(kSize, 4, 2);
    const int64_t count = kLimit + 40000 / kSize;  // past the first block of the file
    for (int64_t n = 0; n < count; ++n) Append(m, n);
    SecureTempData.store(false);
    ASSERT_NE(m.SpillFile(), nullptr);
    const Bytes raw = quellin::fuzz::FileBytes(m.SpillFile()->FileName());
    ASSERT_GE(raw.size(), 32768u);
    const Row probe = RowOf(kLimit + 100);
    const bool plain = std::search(raw.begin(), raw.end(), probe.begin(), probe.end()) != raw.end();
    EXPECT_EQ(plain, !secure);
    for (int64_t n : {int64_t{0}, int64_t{kLimit}, count / 2, count - 1}) EXPECT_EQ(Read(m, n), RowOf(n)) << n;
    const std::string name = m.SpillFile()->FileName();
    m.EmptyTable(-2);
    EXPECT_FALSE(std::filesystem::exists(name));  // emptying removes the file
  }
}

TEST_F(TemporaryRecords, ReadRequestsMoveAsTheTableSays) {
  TACRTemporaryRecordManager m(kSize, 2, 2);
  Row buf(kSize);
  TACRRecordReadRequest empty;
  empty.Buffer = buf.data();
  empty.GetMode = rgmNext;
  m.ReadRecord(empty);
  EXPECT_EQ(empty.Status, rrsEOF);
  for (int64_t n = 0; n < 3; ++n) Append(m, n);
  struct Case {
    uint8_t bof, eof, mode;
    uint32_t from;
    uint8_t status;
    int64_t record;
  };
  const Case cases[] = {
      {1, 0, rgmNext, 0, rrsRead, 0},    {1, 0, rgmPrior, 0, rrsBOF, -1},  {1, 0, rgmCurrent, 0, rrsError, -1},
      {0, 1, rgmPrior, 0, rrsRead, 2},   {0, 1, rgmNext, 0, rrsEOF, -1},   {0, 1, rgmCurrent, 0, rrsError, -1},
      {0, 0, rgmCurrent, 1, rrsRead, 1}, {0, 0, rgmCurrent, 3, rrsError, -1},
      {0, 0, rgmNext, 1, rrsRead, 2},    {0, 0, rgmNext, 2, rrsEOF, -1},   {0, 0, rgmPrior, 0, rrsBOF, -1},
      {0, 0, rgmPrior, 2, rrsRead, 1},
  };
  for (const Case& c : cases) {
    TACRRecordReadRequest r;
    r.Buffer = buf.data();
    r.BOF = c.bof;
    r.EOF_ = c.eof;
    r.GetMode = c.mode;
    r.RecordID = TACRTemporaryRecordManager::RecordIDOf(c.from);
    m.ReadRecord(r);
    EXPECT_EQ(r.Status, c.status) << int(c.bof) << int(c.eof) << int(c.mode) << " from " << c.from;
    if (c.record < 0) continue;
    EXPECT_EQ(TACRTemporaryRecordManager::RecordNumber(r.RecordID), c.record);
    EXPECT_EQ(buf, RowOf(c.record));
    EXPECT_EQ(r.BOF | r.EOF_, 0);
  }
  EXPECT_EQ(m.GetApproxRecNo(TACRTemporaryRecordManager::RecordIDOf(1), -2), 2);
  EXPECT_EQ(m.GetApproxRecNo(TACRTemporaryRecordManager::RecordIDOf(3), -2), -1);
  EXPECT_TRUE(m.RecordExists(TACRTemporaryRecordManager::RecordIDOf(2), -2));
  EXPECT_FALSE(m.RecordExists(TACRTemporaryRecordManager::RecordIDOf(3), -2));
  m.EmptyTable(-2);
  EXPECT_EQ(m.GetRecordCount(), 0);
}

TEST_F(TemporaryRecords, RecordSizeZeroIsRefused) {
  ExpectCode(10124, [] { TACRTemporaryRecordManager m(0, 1, 1); });
}

// Offsets in the saved form of 7 rows (limit 5, so 2 spilled).
constexpr size_t kAtCount = 4, kAtWriteRecords = 12, kAtWriteSize = 16, kAtMemoryRecords = 20, kAtCapacity = 24,
                 kAtLimit = 28, kAtGrowBy = 32, kAtSpillSize = 36 + 5 * kSize;


TEST_F(TemporaryRecords, DamagedStreamFormsRaiseBeforeAnythingIsAllocated) {
  TACRTemporaryRecordManager m(kSize, 2, 2);
  for (int64_t n = 0; n < 7; ++n) Append(m, n);
  const std::vector<uint8_t> good = Saved(m);
  ASSERT_EQ(good.size(), kAtSpillSize + 8 + 2 * kSize);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    int32_t code;
  };
  const Case cases[] = {
      {"record size of another layout", [](auto& b) { Poke<int32_t>(b, 0, kSize + 1); }, 11217},
      {"negative count", [](auto& b) { Poke<int64_t>(b, kAtCount, -1); }, 11218},
      {"huge count", [](auto& b) { Poke<int64_t>(b, kAtCount, int64_t{1} << 50); }, 11218},
      {"write buffer of no records", [](auto& b) { Poke<int32_t>(b, kAtWriteRecords, 0); }, 11219},
      {"write buffer size off", [](auto& b) { Poke<int32_t>(b, kAtWriteSize, 3 * kSize); }, 11220},
      {"memory records off", [](auto& b) { Poke<int32_t>(b, kAtMemoryRecords, 4); }, 11221},
      {"capacity above the limit", [](auto& b) { Poke<int32_t>(b, kAtCapacity, 6); }, 11222},
      {"negative limit", [](auto& b) { Poke<int32_t>(b, kAtLimit, -1); }, 11223},
      {"memory records beyond the stream",
       [](auto& b) {
         Poke<int32_t>(b, kAtLimit, 0x7FFFFFF);
         Poke<int32_t>(b, kAtCapacity, 0x7FFFFFF);
         Poke<int64_t>(b, kAtCount, 0x7FFFFFF);
         Poke<int32_t>(b, kAtMemoryRecords, 0x7FFFFFF);
       },
       11225},
      {"grow step 0", [](auto& b) { Poke<int32_t>(b, kAtGrowBy, 0); }, 11224},
      {"spill size off", [](auto& b) { Poke<int64_t>(b, kAtSpillSize, kSize); }, 11227},
      {"spill cut short", [](auto& b) { b.resize(b.size() - 1); }, 11227},
      {"cut in the memory rows", [](auto& b) { b.resize(kAtGrowBy + 4 + 10); }, 11225},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    auto s = StreamOf(bad);
    TACRTemporaryRecordManager loaded(kSize, 1, 1);
    ExpectCode(c.code, [&] { loaded.LoadFromStream(*s); });
    EXPECT_EQ(loaded.GetRecordCount(), 0);
  }
}

// While temporary data is wiped, rows leave no bytes behind when a load lets them go: the rows
// read from a form that proves damaged further on, and those in the write buffer a load
// replaces. A block of either heap taken at once afterwards (the heaps hand the block just
// let go out first) shows none of them.
TEST_F(TemporaryRecords, RowsALoadLetsGoLeaveNoBytesBehind) {
  if (!slab::Enabled()) GTEST_SKIP() << "blocks come from the runtime heap, which holds them back a while";
  struct Wiped {
    bool was = SecureTempData.exchange(true);
    ~Wiped() { SecureTempData = was; }
  } wiped;
  TACRTemporaryRecordManager m(kSize, 2, 2);
  for (int64_t n = 0; n < 7; ++n) Append(m, n);
  const std::vector<uint8_t> good = Saved(m);
  // Whether a block of `bytes` bytes from either heap holds row n.
  const auto leftBehind = [](int64_t bytes, int64_t n) {
    const Row row = RowOf(n);
    const auto holds = [&](const uint8_t* p) {
      return std::search(p, p + bytes, row.begin(), row.end()) != p + bytes;
    };
    const TACRMemoryBlock engine = TACRMemoryBlock::Get(bytes);
    const auto runtime = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bytes));
    return holds(engine.as<uint8_t>()) || holds(runtime.get());
  };
  {
    SCOPED_TRACE("a damaged form");
    std::vector<uint8_t> bad = good;
    Poke<int64_t>(bad, kAtSpillSize, kSize);
    auto s = StreamOf(bad);
    TACRTemporaryRecordManager loaded(kSize, 1, 1);
    ExpectCode(11227, [&] { loaded.LoadFromStream(*s); });
    int64_t chunk = kSize;  // as the manager sizes its chunks of rows
    while (chunk * 2 <= 16384) chunk *= 2;
    EXPECT_FALSE(leftBehind(chunk, 3));
  }
  {
    SCOPED_TRACE("a write buffer replaced by a larger one");
    TACRTemporaryRecordManager wider(kSize, 8, 2);
    for (int64_t n = 0; n < 7; ++n) Append(wider, n);
    TACRTemporaryRecordManager loaded(kSize, 4, 2);
    for (int64_t n = 100; n < 108; ++n) {  // rows 105 .. 107 wait in the write buffer
      TACRRecordID id;
      Row r = RowOf(n);
      ASSERT_TRUE(loaded.InsertRecord(r.data(), id, -2));
    }
    auto s = StreamOf(Saved(wider));
    loaded.LoadFromStream(*s);
    EXPECT_FALSE(leftBehind(4 * kSize, 106));
    EXPECT_EQ(Read(loaded, 6), RowOf(6));
  }
}

TEST_F(TemporaryRecords, MutatedStreamFormsGiveEngineErrorsOnly) {
  TACRTemporaryRecordManager m(kSize, 2, 2);
  std::vector<quellin::fuzz::Bytes> seeds{Saved(m)};
  for (int64_t n = 0; n < 3; ++n) Append(m, n);
  seeds.push_back(Saved(m));
  for (int64_t n = 3; n < 9; ++n) Append(m, n);
  seeds.push_back(Saved(m));
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      seeds,
      [](const quellin::fuzz::Bytes& input) {
        auto s = StreamOf(input);
        TACRTemporaryRecordManager loaded(kSize, 1, 1);
        loaded.LoadFromStream(*s);
        Row r(kSize);
        for (int64_t n = 0; n < loaded.GetRecordCount(); ++n) loaded.ReadRecordNo(n, r.data());
      },
      400);
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace acr::test
