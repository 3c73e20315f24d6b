// Records in row pages and chains: the small/large boundary, a page freed with its last
// record, physical order and record numbers, items kept or rewritten on update, and a
// mutation loop over row pages and item pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "../../support/FuzzDriver.h"
#include "DiskTestUtil.h"
#include "engine/storage/ACRDatabaseHeader.h"

namespace acr::test {
namespace {

// Pages of the table by kind, read from its map.
int32_t CountPages(TACRDiskRecordManager& rm, uint8_t kind) {
  int32_t n = 0;
  auto& map = rm.PageMap();
  for (uint32_t p = 0; p < map.EntryCount; ++p) {
    uint16_t v = 0;
    uint8_t k = 0;
    map.GetPageInfo(kSid, static_cast<int32_t>(p), v, k);
    if (v != kPageMapUnused && k == kind) ++n;
  }
  return n;
}

void FillBytes(DiskTable& t, uint32_t seed) {
  const TACRFieldDef& f = *t.Defs->GetItem(0);
  for (int32_t i = 0; i < f.MemoryDataSize; ++i) t.Field(0)[i] = static_cast<uint8_t>(seed * 31 + i);
}

// With PDS = 4056 (page size 4096): 2027 bytes are small, two to a page; 2028 bytes take a
// chain of one page; 4057 bytes a chain of two.
TEST(DiskRecords, SmallAndLargeRecordsAtTheBoundary) {
  struct Case {
    int32_t s;
    bool large;
    int32_t rpp;
    int32_t chain;
  };
  const Case cases[] = {{10, false, 400, 1}, {2027, false, 2, 1}, {2028, true, 1, 1}, {4057, true, 1, 2}, {9000, true, 1, 3}};
  ScratchDir dir;
  for (const auto& c : cases) {
    DiskTable t(dir.File("s" + std::to_string(c.s) + ".db"), 4096, {{"B", aftBytes, c.s - 1}});
    ASSERT_EQ(t.Rm->DiskRecordSize(), c.s);
    EXPECT_EQ(t.Rm->LargeRecords(), c.large) << c.s;
    EXPECT_EQ(t.Rm->RecordsPerPage(), c.rpp) << c.s;
    std::vector<TACRRecordID> ids;
    for (uint32_t k = 0; k < 5; ++k) {
      FillBytes(t, k);
      TACRRecordID id;
      t.Rm->InsertRecord(t.Buffer.data(), id, kSid);
      ids.push_back(id);
    }
    EXPECT_EQ(CountPages(*t.Rm, pmkRows), c.large ? 5 : (5 + c.rpp - 1) / c.rpp) << c.s;
    EXPECT_EQ(CountPages(*t.Rm, pmkLargeRecordNext), c.large ? 5 * (c.chain - 1) : 0) << c.s;
    EXPECT_EQ(t.Rm->GetRecordCount(), 5);
    t.CommitAndReopen();
    EXPECT_EQ(t.ScanForward(), ids) << c.s;
    for (uint32_t k = 0; k < 5; ++k) {
      ASSERT_TRUE(t.Read(ids[k]));
      std::vector<uint8_t> expect(t.Buffer);
      FillBytes(t, k);
      EXPECT_EQ(expect, t.Buffer) << c.s << " record " << k;
    }
    // Rewritten in place, and deleted with all the pages of its chain.
    FillBytes(t, 77);
    t.Rm->UpdateRecord(t.Buffer.data(), ids[2], kSid);
    const std::vector<uint8_t> updated = t.Buffer;
    t.Clear();
    ASSERT_TRUE(t.Read(ids[2]));
    EXPECT_EQ(t.Buffer, updated);
    for (const auto& id : ids) t.Rm->DeleteRecord(id, kSid);
    EXPECT_EQ(t.Rm->GetRecordCount(), 0);
    EXPECT_EQ(CountPages(*t.Rm, pmkRows) + CountPages(*t.Rm, pmkLargeRecordNext), 0);
    t.CommitAndReopen();
    EXPECT_EQ(Problems(*t.Pm), "");
  }
}

// A new record takes the lowest free slot of the page, wherever in the page's bitmap it is.
TEST(DiskRecords, ANewRecordTakesTheLowestFreeSlot) {
  ScratchDir dir;
  DiskTable t(dir.File("slots.db"), 4096, {{"B", aftBytes, 9}});
  ASSERT_EQ(t.Rm->RecordsPerPage(), 400);
  std::vector<TACRRecordID> ids;
  for (uint32_t k = 0; k < 30; ++k) {
    FillBytes(t, k);
    TACRRecordID id;
    t.Rm->InsertRecord(t.Buffer.data(), id, kSid);
    ASSERT_EQ(id, (TACRRecordID{ids.empty() ? id.PageNo : ids[0].PageNo, static_cast<uint16_t>(k)}));
    ids.push_back(id);
  }
  for (int slot : {17, 3, 29, 9, 8}) t.Rm->DeleteRecord(ids[static_cast<size_t>(slot)], kSid);
  for (uint16_t want : {3, 8, 9, 17, 29, 30}) {
    FillBytes(t, 100 + want);
    TACRRecordID id;
    t.Rm->InsertRecord(t.Buffer.data(), id, kSid);
    EXPECT_EQ(id, (TACRRecordID{ids[0].PageNo, want}));
  }
  t.CommitAndReopen();
  ASSERT_TRUE(t.Read({ids[0].PageNo, 17}));
  std::vector<uint8_t> got(t.Buffer);
  FillBytes(t, 117);
  EXPECT_EQ(got, t.Buffer);
  EXPECT_EQ(Problems(*t.Pm), "");
}

TEST(DiskRecords, TheLastDeleteOnAPageFreesIt) {
  ScratchDir dir;
  DiskTable t(dir.File("free.db"), 4096, {{"B", aftBytes, 2026}});
  std::vector<TACRRecordID> ids(3);
  for (auto& id : ids) t.Rm->InsertRecord(t.Buffer.data(), id, kSid);
  ASSERT_EQ(PageOf(ids[0]), PageOf(ids[1]));
  ASSERT_NE(PageOf(ids[1]), PageOf(ids[2]));
  t.CommitAndReopen();
  const int64_t freeBefore = CheckDatabase(*t.Pm).FreePages;
  const int32_t page = PageOf(ids[0]);
  t.Rm->DeleteRecord(ids[0], kSid);
  EXPECT_EQ(t.Rm->PageMap().GetPageValue(kSid, page), 1);
  EXPECT_EQ(CodeOf([&] { t.Read(ids[0]); }), 10525);
  EXPECT_EQ(CodeOf([&] { t.Rm->DeleteRecord(ids[0], kSid); }), 10525);
  t.Rm->DeleteRecord(ids[1], kSid);
  EXPECT_EQ(t.Rm->PageMap().GetPageValue(kSid, page), kPageMapUnused);
  EXPECT_EQ(t.Rm->PageMap().FindFirstRowPage(kSid), PageOf(ids[2]));
  EXPECT_FALSE(t.Rm->RecordExists(ids[1], kSid));
  EXPECT_TRUE(t.Rm->RecordExists(ids[2], kSid));
  t.CommitAndReopen();
  EXPECT_EQ(CheckDatabase(*t.Pm).FreePages, freeBefore + 1);
  EXPECT_EQ(t.ScanForward(), std::vector<TACRRecordID>{ids[2]});
  t.Rm->DeleteRecord(ids[2], kSid);
  // An empty table: forward from before the first ends after the last, backward the reverse.
  TACRRecordReadRequest r;
  r.SessionID = kSid;
  r.Buffer = t.Buffer.data();
  r.GetMode = rgmNext;
  r.BOF = 1;
  t.Rm->ReadRecord(r);
  EXPECT_EQ(r.Status, rrsEOF);
  r.GetMode = rgmPrior;
  r.BOF = 1;
  t.Rm->ReadRecord(r);
  EXPECT_EQ(r.Status, rrsBOF);
  r.BOF = 0;
  r.EOF_ = 1;
  t.Rm->ReadRecord(r);
  EXPECT_EQ(r.Status, rrsBOF);
  r.GetMode = rgmNext;
  t.Rm->ReadRecord(r);
  EXPECT_EQ(r.Status, rrsEOF);
}

// Physical order, record numbers and positions over several map pages (page size 128,
// eight records to a page), with holes left by deletes.
TEST(DiskRecords, PhysicalOrderAndRecordNumbersAgree) {
  ScratchDir dir;
  DiskTable t(dir.File("order.db"), 128, {{"B", aftBytes, 9}});
  ASSERT_EQ(t.Rm->RecordsPerPage(), 8);
  std::mt19937 rng(4);
  std::map<std::pair<uint32_t, uint16_t>, uint32_t> live;  // id -> seed
  for (uint32_t k = 0; k < 1200; ++k) {
    FillBytes(t, k);
    TACRRecordID id;
    t.Rm->InsertRecord(t.Buffer.data(), id, kSid);
    live[{id.PageNo, id.PageItemNo}] = k;
    if (rng() % 3 == 0) {
      auto it = std::next(live.begin(), static_cast<long>(rng() % live.size()));
      t.Rm->DeleteRecord({it->first.first, it->first.second}, kSid);
      live.erase(it);
    }
  }
  t.CommitAndReopen();
  std::vector<TACRRecordID> expected;
  for (const auto& [key, seed] : live) expected.push_back({key.first, key.second});
  ASSERT_GT(t.Rm->PageMap().MapPageCount(), 2);
  EXPECT_EQ(t.Rm->GetRecordCount(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(t.ScanForward(), expected);
  // Backward from after the last.
  std::vector<TACRRecordID> backward;
  TACRRecordReadRequest r;
  r.SessionID = kSid;
  r.GetMode = rgmPrior;
  r.EOF_ = 1;
  r.Buffer = t.Buffer.data();
  for (;;) {
    t.Rm->ReadRecord(r);
    if (r.Status != rrsRead) break;
    backward.push_back(r.RecordID);
    std::vector<uint8_t> got(t.Buffer);
    FillBytes(t, live[{r.RecordID.PageNo, r.RecordID.PageItemNo}]);
    ASSERT_EQ(got, t.Buffer);
  }
  EXPECT_EQ(r.Status, rrsBOF);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, expected);
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(t.Rm->GetRecNo(expected[i], kSid), static_cast<int64_t>(i + 1));
    TACRRecordID at;
    t.Rm->SetRecNo(kSid, at, static_cast<int64_t>(i + 1));
    ASSERT_EQ(at, expected[i]);
    ASSERT_TRUE(t.Rm->RecordExists(expected[i], kSid));
  }
  TACRRecordID past;
  t.Rm->SetRecNo(kSid, past, static_cast<int64_t>(expected.size() + 1));
  EXPECT_EQ(PageOf(past), -1);
  EXPECT_EQ(Problems(*t.Pm), "");
}

// An update keeps the item of a BLOB it did not change and rewrites the varchar's; a new
// BLOB value replaces the old item; a delete takes every item along.
TEST(DiskRecords, UpdatesKeepUnchangedBlobsAndRewriteVarchars) {
  ScratchDir dir;
  DiskTable t(dir.File("upd.db"), 256, {{"Id", aftInteger, 0}, {"V", aftVarchar, 40}, {"B", aftBLOB, 0}});
  const std::string blob = Text(600, 3);
  std::memcpy(t.Field(1), "first", 6);
  SetBlobSlotValue(t.Field(2), MakeBlobValue(blob, caNone, 0));
  TACRRecordID rid;
  t.Rm->InsertRecord(t.Buffer.data(), rid, kSid);
  const TACRRecordID blobID = LoadRecordID(t.Field(2));
  EXPECT_EQ(CountPages(*t.Rm, pmkVarcharItems), 1);
  t.CommitAndReopen();

  t.Clear();
  ASSERT_TRUE(t.Read(rid));
  EXPECT_FALSE(IsBlobSlotModified(t.Field(2)));
  const int32_t one = 1;
  std::memcpy(t.Field(0), &one, 4);
  std::memcpy(t.Field(1), "second value", 13);
  t.Rm->UpdateRecord(t.Buffer.data(), rid, kSid);
  t.Clear();
  ASSERT_TRUE(t.Read(rid));
  EXPECT_EQ(LoadRecordID(t.Field(2)), blobID);
  EXPECT_EQ(ReadBlobItem(*t.Rm, blobID, caNone, 0), blob);
  EXPECT_STREQ(reinterpret_cast<const char*>(t.Field(1)), "second value");
  // The old varchar item went: still one item on one varchar page.
  EXPECT_EQ(CountPages(*t.Rm, pmkVarcharItems), 1);

  const std::string other = Text(50, 9);
  SetBlobSlotValue(t.Field(2), MakeBlobValue(other, caNone, 0));
  t.Rm->UpdateRecord(t.Buffer.data(), rid, kSid);
  const TACRRecordID newBlob = LoadRecordID(t.Field(2));
  EXPECT_EQ(ReadBlobItem(*t.Rm, newBlob, caNone, 0), other);
  EXPECT_EQ(t.Rm->PageMap().GetPageValue(kSid, PageOf(blobID)), kPageMapUnused);

  t.Rm->DeleteRecord(rid, kSid);
  EXPECT_EQ(CountPages(*t.Rm, pmkVarcharItems) + CountPages(*t.Rm, pmkBlobItems) + CountPages(*t.Rm, pmkRows), 0);
  t.CommitAndReopen();
  EXPECT_EQ(Problems(*t.Pm), "");
}

// A record's stored bytes are what its values make them, whatever the handle wrote or read
// before: the place of a NULL field holds nothing of an earlier record (nor of the bytes the
// buffer keeps behind the NULL), in a new record and in one updated to NULL, small or large.
TEST(DiskRecords, ANullFieldsPlaceHoldsNothingOfEarlierRecords) {
  ScratchDir dir;
  for (const int32_t width : {24, 5000}) {
    SCOPED_TRACE(width);
    const std::vector<FieldSpec> fields = {{"Id", aftInteger, 0}, {"T", aftChar, width}, {"V", aftVarchar, 40}};
    const auto stored = [](DiskTable& t, const TACRRecordID& id) {
      std::vector<uint8_t> bytes(static_cast<size_t>(t.Rm->DiskRecordSize()));
      t.Rm->ReadDiskRecord(kSid, id, bytes.data());
      return bytes;
    };
    const auto fill = [width](DiskTable& t, int32_t id, bool nulls) {
      std::memcpy(t.Field(0), &id, 4);
      std::memset(t.Field(1), 'S', static_cast<size_t>(width));
      std::memcpy(t.Field(2), "secret varchar", 15);
      SetFieldNull(1, t.Buffer.data(), nulls);
      SetFieldNull(2, t.Buffer.data(), nulls);
    };
    // The same records as their only history: each in a table of its own, from a clear buffer.
    const auto alone = [&](int32_t id, const std::string& file) {
      DiskTable t(dir.File(file), 4096, fields);
      t.Clear();
      fill(t, id, true);
      TACRRecordID rid;
      t.Rm->InsertRecord(t.Buffer.data(), rid, kSid);
      return stored(t, rid);
    };
    DiskTable t(dir.File("history" + std::to_string(width) + ".db"), 4096, fields);
    fill(t, 1, false);
    TACRRecordID a, b;
    t.Rm->InsertRecord(t.Buffer.data(), a, kSid);
    ASSERT_TRUE(t.Read(a));
    fill(t, 2, true);  // the buffer still holds the first record's text behind the NULLs
    t.Rm->InsertRecord(t.Buffer.data(), b, kSid);
    EXPECT_EQ(stored(t, b), alone(2, "b" + std::to_string(width) + ".db"));
    ASSERT_TRUE(t.Read(a));
    fill(t, 1, true);
    t.Rm->UpdateRecord(t.Buffer.data(), a, kSid);
    EXPECT_EQ(stored(t, a), alone(1, "a" + std::to_string(width) + ".db"));
    t.Clear();
    ASSERT_TRUE(t.Read(a));
    EXPECT_TRUE(IsFieldNull(1, t.Buffer.data()));
    EXPECT_TRUE(IsFieldNull(2, t.Buffer.data()));
    t.CommitAndReopen();
    EXPECT_EQ(Problems(*t.Pm), "");
  }
}

// A read that names the fields it needs gets them, stored values included; the fields it leaves
// out read as NULL and their stored values are not read.
TEST(DiskRecords, AReadLoadsTheFieldsItNames) {
  ScratchDir dir;
  DiskTable t(dir.File("fields.db"), 256,
              {{"Id", aftInteger, 0}, {"V", aftVarchar, 40}, {"W", aftVarchar, 40, caZLIB, 6}, {"N", aftVarchar, 40}});
  const int32_t id = 42;
  std::memcpy(t.Field(0), &id, 4);
  std::memcpy(t.Field(1), "first value", 12);
  std::memcpy(t.Field(2), "second value", 13);
  SetFieldNull(3, t.Buffer.data(), true);
  TACRRecordID rid;
  t.Rm->InsertRecord(t.Buffer.data(), rid, kSid);
  t.CommitAndReopen();

  struct Case {
    std::vector<uint8_t> marks;  // empty: no list
    bool id;                     // Id read
    const char* v;               // nullptr: NULL
    const char* w;
  };
  for (const Case& c : {Case{{}, true, "first value", "second value"},
                        Case{{1, 1, 1, 1}, true, "first value", "second value"},
                        Case{{0, 0, 1, 0}, false, nullptr, "second value"}, Case{{1, 1, 0}, true, "first value", nullptr},
                        Case{{1}, true, nullptr, nullptr}, Case{{0, 0, 0, 0}, false, nullptr, nullptr}}) {
    SCOPED_TRACE(::testing::Message() << "marks " << c.marks.size() << " " << (c.v ? c.v : "NULL") << "/"
                                      << (c.w ? c.w : "NULL"));
    std::fill(t.Buffer.begin(), t.Buffer.end(), 0xAB);
    TACRRecordReadRequest r;
    r.SessionID = kSid;
    r.GetMode = rgmCurrent;
    r.RecordID = rid;
    r.Buffer = t.Buffer.data();
    if (!c.marks.empty()) r.Fields = &c.marks;
    t.Rm->ReadRecord(r);
    ASSERT_EQ(r.Status, rrsRead);
    EXPECT_EQ(IsFieldNull(0, t.Buffer.data()), !c.id);
    if (c.id) {
      int32_t got = 0;
      std::memcpy(&got, t.Field(0), 4);
      EXPECT_EQ(got, id);
    }
    for (int32_t f : {1, 2}) {
      const char* want = f == 1 ? c.v : c.w;
      EXPECT_EQ(IsFieldNull(f, t.Buffer.data()), want == nullptr) << "field " << f;
      if (want == nullptr) continue;
      const TACRFieldDef& def = *t.Defs->GetItem(f);
      std::string slot(reinterpret_cast<const char*>(t.Field(f)), static_cast<size_t>(def.MemoryDataSize));
      EXPECT_EQ(slot, std::string(want) + std::string(slot.size() - std::strlen(want), '\0'));
    }
    EXPECT_TRUE(IsFieldNull(3, t.Buffer.data()));
  }
}

// Records read onward in one go, stopped now and then and taken up again from the record
// last taken, are the records and values that reads one at a time give, whatever fields the
// read names (with holes left by deletes, values stored apart and NULLs).
TEST(DiskRecords, RecordsReadOnwardAreThoseReadOneAtATime) {
  ScratchDir dir;
  DiskTable t(dir.File("onward.db"), 256, {{"Id", aftInteger, 0}, {"V", aftVarchar, 30}});
  const int32_t perPage = t.Rm->RecordsPerPage();
  ASSERT_GT(perPage, 4);
  std::mt19937 rng(8);
  std::vector<TACRRecordID> inserted;
  for (int32_t k = 0; k < perPage * 12; ++k) {
    t.Clear();
    std::memcpy(t.Field(0), &k, 4);
    if (k % 5 == 0) {
      SetFieldNull(1, t.Buffer.data(), true);
    } else {
      const std::string v = Text(3 + k % 20, static_cast<uint32_t>(k));
      std::memcpy(t.Field(1), v.c_str(), v.size() + 1);
    }
    TACRRecordID id;
    t.Rm->InsertRecord(t.Buffer.data(), id, kSid);
    inserted.push_back(id);
  }
  // Holes, and one page emptied whole.
  for (size_t i = 0; i < inserted.size(); ++i)
    if (rng() % 3 == 0 || (i >= static_cast<size_t>(perPage) * 4 && i < static_cast<size_t>(perPage) * 5))
      t.Rm->DeleteRecord(inserted[i], kSid);
  t.CommitAndReopen();

  // What a record read gives: its identifier and, per field, NULL or the value's bytes.
  using Row = std::vector<std::string>;
  auto row = [&](const TACRRecordID& id) {
    Row r{std::to_string(id.PageNo) + ":" + std::to_string(id.PageItemNo)};
    for (int32_t f = 0; f < 2; ++f)
      r.push_back(IsFieldNull(f, t.Buffer.data())
                      ? "NULL"
                      : std::string(reinterpret_cast<const char*>(t.Field(f)),
                                    static_cast<size_t>(t.Defs->GetItem(f)->MemoryDataSize)));
    return r;
  };
  struct Case {
    std::vector<uint8_t> marks;  // empty: no list
    int32_t stopEvery;           // 0: never
  };
  for (const Case& c : {Case{{}, 0}, Case{{}, 1}, Case{{1, 0}, 3}, Case{{0, 1}, 0}, Case{{0, 1}, 2},
                        Case{{1, 1}, perPage}, Case{{1, 0}, 0}}) {
    SCOPED_TRACE(::testing::Message() << "marks " << c.marks.size() << " stop every " << c.stopEvery);
    // A forward read from before the first record.
    auto fromTheFirst = [&] {
      TACRRecordReadRequest r;
      r.SessionID = kSid;
      r.GetMode = rgmNext;
      r.BOF = 1;
      r.Buffer = t.Buffer.data();
      r.Fields = c.marks.empty() ? nullptr : &c.marks;
      return r;
    };
    std::vector<Row> expected;
    TACRRecordReadRequest one = fromTheFirst();
    for (;;) {
      t.Clear();
      t.Rm->ReadRecord(one);
      if (one.Status != rrsRead) break;
      expected.push_back(row(one.RecordID));
    }
    ASSERT_EQ(one.Status, rrsEOF);

    std::vector<Row> got;
    TACRRecordReadRequest r = fromTheFirst();
    int32_t calls = 0;
    for (; calls <= static_cast<int32_t>(expected.size()) + 1; ++calls) {
      t.Clear();
      int32_t taken = 0;
      t.Rm->ReadRecordsOnward(r, [&] {
        got.push_back(row(r.RecordID));
        t.Clear();
        return c.stopEvery > 0 && ++taken == c.stopEvery;
      });
      if (r.Status != rrsRead) break;
    }
    EXPECT_EQ(r.Status, rrsEOF);
    EXPECT_EQ(got, expected);
    if (c.stopEvery > 0) {
      EXPECT_EQ(calls, static_cast<int32_t>(expected.size()) / c.stopEvery);
    }
  }
}

// A walk that tests each record with one field and, for some, reads the record again with
// other lists of fields (as a scan reads the rows that pass) gets every record with the walk's
// own list, and every read in between with its own list, whichever order the lists come in.
TEST(DiskRecords, ReadsWithOtherFieldsDuringAWalkKeepEachReadsFields) {
  ScratchDir dir;
  DiskTable t(dir.File("lists.db"), 256, {{"Id", aftInteger, 0}, {"V", aftVarchar, 30}, {"K", aftInteger, 0}});
  const int32_t count = t.Rm->RecordsPerPage() * 3 + 5;
  for (int32_t k = 0; k < count; ++k) {
    t.Clear();
    std::memcpy(t.Field(0), &k, 4);
    const std::string v = Text(4 + k % 9, static_cast<uint32_t>(k));
    std::memcpy(t.Field(1), v.c_str(), v.size() + 1);
    const int32_t twice = 2 * k;
    if (k % 7 == 0)
      SetFieldNull(2, t.Buffer.data(), true);
    else
      std::memcpy(t.Field(2), &twice, 4);
    TACRRecordID id;
    t.Rm->InsertRecord(t.Buffer.data(), id, kSid);
  }
  t.CommitAndReopen();

  // Per field: NULL, or the integer / text the field holds.
  auto fieldsOf = [&](const std::vector<uint8_t>& buffer) {
    std::vector<std::string> r;
    for (int32_t f = 0; f < 3; ++f) {
      const uint8_t* at = buffer.data() + t.Defs->GetItem(f)->MemoryOffset;
      if (IsFieldNull(f, buffer.data())) {
        r.push_back("NULL");
      } else if (f == 1) {
        r.push_back(reinterpret_cast<const char*>(at));
      } else {
        int32_t n = 0;
        std::memcpy(&n, at, 4);
        r.push_back(std::to_string(n));
      }
    }
    return r;
  };
  auto expectedFor = [&](int32_t k, const std::vector<uint8_t>& list) {
    std::vector<std::string> r;
    r.push_back(list[0] != 0 ? std::to_string(k) : "NULL");
    r.push_back(list[1] != 0 ? Text(4 + k % 9, static_cast<uint32_t>(k)) : "NULL");
    r.push_back(list[2] == 0 || k % 7 == 0 ? "NULL" : std::to_string(2 * k));
    return r;
  };
  const std::vector<uint8_t> walkList{1, 0, 0}, all{1, 1, 1}, textOnly{0, 1, 0}, lastOnly{0, 0, 1};
  struct Case {
    std::vector<const std::vector<uint8_t>*> between;  // the lists read in turn after each tested record
    int32_t every;                                     // a record of every `every` is read again
  };
  for (const Case& c : {Case{{&all}, 3}, Case{{&all, &textOnly}, 2}, Case{{&textOnly, &lastOnly, &all}, 1},
                        Case{{&walkList, &all}, 4}}) {
    SCOPED_TRACE(::testing::Message() << "lists " << c.between.size() << " every " << c.every);
    std::vector<uint8_t> walked(t.Buffer.size()), other(t.Buffer.size());
    TACRRecordReadRequest r;
    r.SessionID = kSid;
    r.GetMode = rgmNext;
    r.BOF = 1;
    r.Buffer = walked.data();
    r.Fields = &walkList;
    int32_t seen = 0, again = 0;
    t.Rm->ReadRecordsOnward(r, [&] {
      const std::vector<std::string> got = fieldsOf(walked);
      EXPECT_EQ(got, expectedFor(seen, walkList)) << "walked record " << seen;
      if (seen % c.every == 0) {
        for (const std::vector<uint8_t>* list : c.between) {
          TACRRecordReadRequest one;
          one.SessionID = kSid;
          one.GetMode = rgmCurrent;
          one.RecordID = r.RecordID;
          one.Buffer = other.data();
          one.Fields = list;
          t.Rm->ReadRecord(one);
          EXPECT_EQ(one.Status, rrsRead);
          EXPECT_EQ(fieldsOf(other), expectedFor(seen, *list)) << "record " << seen << " read again";
          ++again;
        }
      }
      ++seen;
      return false;
    });
    EXPECT_EQ(r.Status, rrsEOF);
    EXPECT_EQ(seen, count);
    EXPECT_GT(again, 0);
  }
}

// A walk with integer tests gives exactly the records whose stored fields pass them (a NULL
// field as the test says), over pages that hold none and pages that hold some; a test the
// stored form cannot answer (a text field, a type the field does not have) refuses nothing.
TEST(DiskRecords, AWalkPassesOverRecordsThatFailItsTests) {
  ScratchDir dir;
  DiskTable t(dir.File("tests.db"), 512,
              {{"Id", aftInteger, 0}, {"V", aftVarchar, 30}, {"K", aftSmallInt, 0}, {"L", aftLargeInt, 0}});
  const int32_t count = t.Rm->RecordsPerPage() * 6 + 3;
  auto kOf = [](int32_t k) { return static_cast<int16_t>(k % 7 - 3); };
  auto lOf = [](int32_t k) { return (int64_t{k} - 40) * 3000000000LL; };
  auto kNull = [](int32_t k) { return k % 5 == 0; };
  for (int32_t k = 0; k < count; ++k) {
    t.Clear();
    std::memcpy(t.Field(0), &k, 4);
    const std::string v = Text(3 + k % 9, static_cast<uint32_t>(k));
    std::memcpy(t.Field(1), v.c_str(), v.size() + 1);
    const int16_t key = kOf(k);
    if (kNull(k))
      SetFieldNull(2, t.Buffer.data(), true);
    else
      std::memcpy(t.Field(2), &key, 2);
    const int64_t l = lOf(k);
    std::memcpy(t.Field(3), &l, 8);
    TACRRecordID id;
    t.Rm->InsertRecord(t.Buffer.data(), id, kSid);
  }
  t.CommitAndReopen();

  using T = TACRIntegerFieldTest;
  auto test = [](int32_t field, TACRBaseFieldType type, uint8_t op, int64_t value, bool nullPasses = false) {
    T x;
    x.Field = field;
    x.Type = type;
    x.Operator = op;
    x.Value = value;
    x.NullPasses = nullPasses;
    return x;
  };
  const int32_t lastId = count - 1;
  struct Case {
    const char* name;
    std::vector<T> tests;
    bool (*model)(int32_t k, int32_t last);
  } cases[] = {
      {"K = 2", {test(2, bftSmallInt, T::Equal, 2)}, [](int32_t k, int32_t) { return k % 5 != 0 && k % 7 - 3 == 2; }},
      {"K <> 2, NULL passes", {test(2, bftSmallInt, T::NotEqual, 2, true)},
       [](int32_t k, int32_t) { return k % 5 == 0 || k % 7 - 3 != 2; }},
      {"K < -1", {test(2, bftSmallInt, T::Less, -1)}, [](int32_t k, int32_t) { return k % 5 != 0 && k % 7 - 3 < -1; }},
      {"K <= -1, NULL passes", {test(2, bftSmallInt, T::LessOrEqual, -1, true)},
       [](int32_t k, int32_t) { return k % 5 == 0 || k % 7 - 3 <= -1; }},
      {"K > 1 and L >= 0", {test(2, bftSmallInt, T::Greater, 1), test(3, bftLargeInt, T::GreaterOrEqual, 0)},
       [](int32_t k, int32_t) { return k % 5 != 0 && k % 7 - 3 > 1 && k >= 40; }},
      // Past the 32-bit range: the whole stored value is compared.
      {"L = 3 * 3000000000", {test(3, bftLargeInt, T::Equal, 9000000000LL)},
       [](int32_t k, int32_t) { return k == 43; }},
      {"Id = last", {test(0, bftInteger, T::Equal, 0)}, [](int32_t k, int32_t last) { return k == last; }},
      {"Id > last", {test(0, bftInteger, T::Greater, 0)}, [](int32_t, int32_t) { return false; }},
      {"a text field", {test(1, bftInteger, T::Equal, 0)}, [](int32_t, int32_t) { return true; }},
      {"not the field's type", {test(2, bftInteger, T::Equal, 2)}, [](int32_t, int32_t) { return true; }},
  };
  cases[6].tests[0].Value = lastId;
  cases[7].tests[0].Value = lastId;
  // Read with the tested fields only, as a scan reads them, and with every field.
  const std::vector<uint8_t> tested{1, 0, 1, 1};
  for (const auto& c : cases)
    for (const std::vector<uint8_t>* fields : {&tested, static_cast<const std::vector<uint8_t>*>(nullptr)}) {
      SCOPED_TRACE(::testing::Message() << c.name << (fields != nullptr ? ", tested fields" : ", all fields"));
      std::vector<int32_t> expected;
      for (int32_t k = 0; k < count; ++k)
        if (c.model(k, lastId)) expected.push_back(k);
      std::vector<uint8_t> buffer(t.Buffer.size());
      TACRRecordReadRequest r;
      r.SessionID = kSid;
      r.GetMode = rgmNext;
      r.BOF = 1;
      r.Buffer = buffer.data();
      r.Fields = fields;
      r.Tests = &c.tests;
      std::vector<int32_t> given;
      t.Rm->ReadRecordsOnward(r, [&] {
        int32_t id = 0;
        std::memcpy(&id, buffer.data() + t.Defs->GetItem(0)->MemoryOffset, 4);
        given.push_back(id);
        // The record given is the one read, with its own values.
        int16_t key = 0;
        std::memcpy(&key, buffer.data() + t.Defs->GetItem(2)->MemoryOffset, 2);
        EXPECT_EQ(IsFieldNull(2, buffer.data()), kNull(id)) << id;
        if (!kNull(id)) { EXPECT_EQ(key, kOf(id)) << id; }
        return false;
      });
      EXPECT_EQ(r.Status, rrsEOF);
      EXPECT_EQ(given, expected);
    }
}

// Row pages, item pages and map pages of a table mutated at random: reading, numbering and
// deleting the records gives engine errors at most, never a crash or a foreign exception.
// A row page whose bitmap marks other records than its map counts (a bit flipped in the file)
// is the engine's error for a reader that enters it, and for an insert, which would otherwise
// write over the record whose slot reads as free.
TEST(DiskRecords, ARowPageWhoseBitmapDisagreesWithItsMapIsRefused) {
  ScratchDir dir;
  DiskTable t(dir.File("bitmap.db"), 4096, {{"B", aftBytes, 9}});
  std::vector<TACRRecordID> ids(3);
  for (uint32_t k = 0; k < 3; ++k) {
    FillBytes(t, k);
    t.Rm->InsertRecord(t.Buffer.data(), ids[k], kSid);
  }
  t.CommitAndReopen();
  const auto flip = [&](uint8_t mask) {
    TACRPage* page = t.Pm->GetPage(kSid, static_cast<int32_t>(ids[0].PageNo));
    page->GetData()[0] ^= mask;
    t.Pm->ReleasePage(page);
  };
  const auto codeOf = [](const std::function<void()>& step) {
    try {
      step();
    } catch (const EACRException& e) {
      return e.NativeError();
    }
    return 0;
  };
  // Slot 0 (used) marked free; slot 3 (free) marked used.
  for (const uint8_t mask : {uint8_t{0x01}, uint8_t{0x08}}) {
    SCOPED_TRACE(int{mask});
    flip(mask);
    TACRRecordReadRequest r;
    r.SessionID = kSid;
    r.GetMode = rgmNext;
    r.BOF = 1;
    r.Buffer = t.Buffer.data();
    TACRRecordReadRequest onward = r;
    EXPECT_EQ(codeOf([&] { t.Rm->ReadRecord(r); }), 10529);
    EXPECT_EQ(codeOf([&] { t.Rm->ReadRecordsOnward(onward, [] { return false; }); }), 10529);
    FillBytes(t, 9);
    TACRRecordID id;
    EXPECT_EQ(codeOf([&] { t.Rm->InsertRecord(t.Buffer.data(), id, kSid); }), 10529);
    flip(mask);
  }
  EXPECT_EQ(t.ScanForward(), ids);
  for (uint32_t k = 0; k < 3; ++k) {
    ASSERT_TRUE(t.Read(ids[k]));
    const std::vector<uint8_t> got(t.Buffer);
    FillBytes(t, k);
    EXPECT_EQ(got, t.Buffer) << k;
  }
}

// A large record's chain that comes back to one of its own pages is refused before any of its
// pages goes: freed twice, a page would be handed out twice by the session's next allocations.
TEST(DiskRecords, ALargeRecordsChainThatLoopsIsRefusedWithNothingFreed) {
  struct Case {
    const char* what;
    size_t from;  // the chain page whose next page is changed
    size_t to;    // to this chain page
  };
  const Case cases[] = {
      {"last page back to the first", 2, 0}, {"first page to itself", 0, 0}, {"middle page to itself", 1, 1}};
  ScratchDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Page size 256: PDS = 216, so a record of 500 bytes is a chain of three pages.
    DiskTable t(dir.File("loop" + std::to_string(n++) + ".db"), 256, {{"B", aftBytes, 499}});
    ASSERT_TRUE(t.Rm->LargeRecords());
    FillBytes(t, 1);
    TACRRecordID id;
    t.Rm->InsertRecord(t.Buffer.data(), id, kSid);
    t.CommitAndReopen();
    const std::vector<int32_t> chain = t.Chain(PageOf(id));
    ASSERT_EQ(chain.size(), 3u);
    TACRPage* page = t.Pm->GetPage(kSid, chain[c.from]);
    TACRDiskPageHeader h = ReadDiskPageHeader(page->GetBuffer());
    h.NextPageNo = chain[c.to];
    WriteDiskPageHeader(page->GetBuffer(), h);
    page->Dirty = true;
    t.Pm->ReleasePage(page);
    EXPECT_EQ(CodeOf([&] { t.Rm->DeleteRecord(id, kSid); }), 10542);
    EXPECT_EQ(t.Rm->GetRecordCount(), 1);
    EXPECT_TRUE(t.Rm->RecordExists(id, kSid));
    for (size_t k = 0; k < chain.size(); ++k)
      EXPECT_EQ(t.Rm->PageMap().GetPageValue(kSid, chain[k]), k == 0 ? 1 : 0) << k;
  }
}

// A large record's chain whose link was damaged: one that runs into another record's chain is
// refused by a read, an update and a delete, and the other record keeps its bytes and pages
// (the update wrote over them, the delete freed them); one that ends before the record is
// refused instead of read past its last page.
TEST(DiskRecords, ALargeRecordsChainThatRunsIntoAnotherOrEndsEarlyIsRefused) {
  struct Case {
    const char* what;
    size_t from;  // the chain page whose next page is changed
    int to;       // to this page of the other record's chain; -1: the chain ends there
  };
  const Case cases[] = {{"first page onto the other's first page", 0, 0},
                        {"middle page into the other's middle", 1, 1},
                        {"first page ending the chain", 0, -1},
                        {"middle page ending the chain", 1, -1}};
  ScratchDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Page size 256: PDS = 216, so a record of 499 bytes is a chain of three pages.
    DiskTable t(dir.File("runs" + std::to_string(n++) + ".db"), 256, {{"B", aftBytes, 499}});
    TACRRecordID id, other;
    FillBytes(t, 1);
    t.Rm->InsertRecord(t.Buffer.data(), id, kSid);
    FillBytes(t, 2);
    t.Rm->InsertRecord(t.Buffer.data(), other, kSid);
    t.CommitAndReopen();
    const std::vector<int32_t> chain = t.Chain(PageOf(id)), others = t.Chain(PageOf(other));
    ASSERT_EQ(chain.size(), 3u);
    TACRPage* page = t.Pm->GetPage(kSid, chain[c.from]);
    TACRDiskPageHeader h = ReadDiskPageHeader(page->GetBuffer());
    h.NextPageNo = c.to < 0 ? -1 : others[static_cast<size_t>(c.to)];
    WriteDiskPageHeader(page->GetBuffer(), h);
    page->Dirty = true;
    t.Pm->ReleasePage(page);
    EXPECT_EQ(CodeOf([&] { t.Read(id); }), 10524);
    FillBytes(t, 3);
    EXPECT_EQ(CodeOf([&] { t.Rm->UpdateRecord(t.Buffer.data(), id, kSid); }), 10547);
    if (c.to >= 0) {
      EXPECT_EQ(CodeOf([&] { t.Rm->DeleteRecord(id, kSid); }), 10542);
    }
    for (size_t k = 0; k < others.size(); ++k)
      EXPECT_EQ(t.Rm->PageMap().GetPageValue(kSid, others[k]), k == 0 ? 1 : 0) << k;
    ASSERT_TRUE(t.Read(other));
    const std::vector<uint8_t> got(t.Buffer);
    FillBytes(t, 2);
    EXPECT_EQ(got, t.Buffer);
  }
}

TEST(DiskRecordsFuzz, DamagedRowAndItemPagesGiveEngineErrors) {
  ScratchDir dir;
  const std::string seedPath = dir.File("seed.db");
  const std::vector<FieldSpec> fields = {
      {"Id", aftInteger, 0}, {"V", aftVarchar, 60}, {"W", aftVarchar, 60, caZLIB, 6}, {"B", aftMemo, 0}};
  MemoryMapList seedList;
  {
    DiskTable t(seedPath, 128, fields);
    for (uint32_t k = 0; k < 12; ++k) {
      t.Clear();
      std::memcpy(t.Field(0), &k, 4);
      const std::string v = Text(5 + k * 4, k);
      std::memcpy(t.Field(1), v.c_str(), v.size() + 1);
      std::memcpy(t.Field(2), v.c_str(), v.size() + 1);
      SetBlobSlotValue(t.Field(3), MakeBlobValue(Text(k * 40, k), caNone, 0));
      TACRRecordID id;
      t.Rm->InsertRecord(t.Buffer.data(), id, kSid);
    }
    t.Rm->SaveMap(kSid);
    t.Pm->CommitSessionPages(kSid);
    t.Pm->CloseDatabaseFile();
    seedList = t.List;
  }
  const quellin::fuzz::Bytes seed = ReadAll(seedPath);
  const size_t pagesAt = kDatabaseHeaderSize + 2 + 4 * 128;  // past the header and the maps
  auto defs = MakeFields(fields);
  const std::string path = dir.File("fuzz.db");
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      {seed},
      [&](const quellin::fuzz::Bytes& mutated) {
        // Keep the header and free-space maps; the mutation hits the table's pages.
        quellin::fuzz::Bytes file(seed.begin(), seed.begin() + static_cast<long>(pagesAt));
        quellin::fuzz::Bytes tail(mutated.begin() + static_cast<long>(std::min(pagesAt, mutated.size())), mutated.end());
        file.insert(file.end(), tail.begin(), tail.end());
        file.resize(seed.size(), 0);
        WriteAll(path, file);
        auto pm = OpenDb(path);
        MemoryMapList list = seedList;
        TACRDiskRecordManager rm(*pm, *defs, kTestTableID, "T", list, nullptr, 1000);
        rm.CheckFlag = true;
        rm.RefreshMap(kSid);
        std::vector<uint8_t> buffer(static_cast<size_t>(GetRecordSize(*defs)), 0);
        struct Release {
          TACRFieldDefs& d;
          std::vector<uint8_t>& b;
          ~Release() { ReleaseRecordBlobs(d, b.data()); }
        } release{*defs, buffer};
        TACRRecordReadRequest r;
        r.SessionID = kSid;
        r.GetMode = rgmNext;
        r.BOF = 1;
        r.Buffer = buffer.data();
        // The records in one go, with every field and with the integer alone.
        const std::vector<uint8_t> idOnly{1, 0, 0, 0};
        for (const std::vector<uint8_t>* list : {static_cast<const std::vector<uint8_t>*>(nullptr), &idOnly}) {
          TACRRecordReadRequest onward = r;
          onward.Fields = list;
          int32_t seen = 0;
          rm.ReadRecordsOnward(onward, [&] { return ++seen == 200; });
          ASSERT_LT(seen, 200);
        }
        std::vector<TACRRecordID> ids;
        for (int guard = 0; guard < 200; ++guard) {
          rm.ReadRecord(r);
          if (r.Status != rrsRead) break;
          ids.push_back(r.RecordID);
          rm.GetRecNo(r.RecordID, kSid);
          TACRItemHeader h;
          std::vector<uint8_t> blob;
          if (!IsFieldNull(3, buffer.data())) rm.ReadItem(kSid, LoadRecordID(buffer.data() + defs->GetItem(3)->MemoryOffset), h, blob);
        }
        ASSERT_LT(ids.size(), 200u);
        for (const auto& id : ids) rm.DeleteRecord(id, kSid);
        pm->RollbackSessionPages(kSid);
      },
      200, 1);
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace acr::test
