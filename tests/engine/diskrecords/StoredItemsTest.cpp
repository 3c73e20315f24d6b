// Stored items: where an item moves from an item page to a chain, ItemIDs reused and pages
// kept packed, every compression algorithm, and damaged directories and sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "DiskTestUtil.h"
#include "engine/storage/ACRDatabaseHeader.h"

namespace acr::test {
namespace {

// Page size 256: PDS = 216, so an item of T = StoredSize + 20 bytes is small while
// T < 210 (an empty page with a one-entry directory holds 210 bytes).
constexpr uint16_t kPage = 256;
constexpr int32_t kPDS = 216;

const std::vector<FieldSpec> kItemFields = {{"Id", aftInteger, 0}, {"Memo", aftMemo, 0}};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

TACRRecordID Write(DiskTable& t, const std::vector<uint8_t>& data, bool varchar = false) {
  TACRItemHeader h{varchar ? -1 : 1, static_cast<int64_t>(data.size()), static_cast<int64_t>(data.size())};
  TACRRecordID id;
  t.Rm->WriteItem(kSid, h, id, varchar, data.data());
  return id;
}

std::vector<uint8_t> Read(DiskTable& t, const TACRRecordID& id) {
  TACRItemHeader h;
  std::vector<uint8_t> data;
  t.Rm->ReadItem(kSid, id, h, data);
  EXPECT_EQ(h.StoredSize, static_cast<int64_t>(data.size()));
  return data;
}

uint16_t PageType(DiskTable& t, int32_t pageNo) {
  TACRPage* p = t.Pm->GetPage(kSid, pageNo);
  const uint16_t type = ReadDiskPageHeader(p->GetBuffer()).PageType;
  t.Pm->ReleasePage(p);
  return type;
}

int32_t ChainLength(DiskTable& t, int32_t pageNo) {
  int32_t n = 0;
  while (pageNo != -1 && n < 1000) {
    TACRPage* p = t.Pm->GetPage(kSid, pageNo);
    pageNo = ReadDiskPageHeader(p->GetBuffer()).NextPageNo;
    t.Pm->ReleasePage(p);
    ++n;
  }
  return n;
}

TEST(StoredItems, SmallAndLargeAtTheExactBoundary) {
  struct Case {
    int32_t stored;
    bool small;
    int32_t chain;
    uint16_t mapValue;
  };
  const Case cases[] = {
      {0, true, 1, kPDS - 6 - 20},
      {kPDS - 27, true, 1, 1},  // T = PDS - 7: alone on a new page, one byte left
      {kPDS - 26, false, 1, 0}, // T = PDS - 6: a chain of one page
      {kPDS - 20, false, 1, 0}, // T = PDS: still one page
      {kPDS - 19, false, 2, 0}, // T = PDS + 1: two pages
      {3 * kPDS, false, 4, 0},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    DiskTable t(dir.File("b" + std::to_string(c.stored) + ".db"), kPage, kItemFields);
    const auto data = Bytes(static_cast<size_t>(c.stored), static_cast<uint8_t>(c.stored));
    const TACRRecordID id = Write(t, data);
    EXPECT_EQ(id.PageItemNo, 0);
    EXPECT_EQ(PageType(t, PageOf(id)), c.small ? PageTypeIDTableDataSmall : PageTypeIDTableDataLarge) << c.stored;
    EXPECT_EQ(ChainLength(t, PageOf(id)), c.chain) << c.stored;
    uint16_t v = 0;
    uint8_t kind = 0;
    t.Rm->PageMap().GetPageInfo(kSid, PageOf(id), v, kind);
    EXPECT_EQ(v, c.mapValue) << c.stored;
    EXPECT_EQ(kind, pmkBlobItems);
    EXPECT_EQ(Read(t, id), data) << c.stored;
    t.CommitAndReopen();
    EXPECT_EQ(Read(t, id), data) << c.stored;
    // Deleting frees every page of the item.
    t.Rm->DeleteItem(kSid, id, false, "Memo");
    EXPECT_EQ(t.Rm->PageMap().GetPageValue(kSid, PageOf(id)), kPageMapUnused);
  }
}

TEST(StoredItems, ItemIDsAreReusedAndPagesStayPacked) {
  ScratchDir dir;
  DiskTable t(dir.File("reuse.db"), kPage, kItemFields);
  const auto a = Bytes(30, 1), b = Bytes(40, 2), c = Bytes(10, 3), d = Bytes(25, 4);
  const TACRRecordID ia = Write(t, a), ib = Write(t, b), ic = Write(t, c);
  ASSERT_EQ(PageOf(ia), PageOf(ib));
  ASSERT_EQ(PageOf(ib), PageOf(ic));
  EXPECT_EQ(ib.PageItemNo, 1);
  EXPECT_EQ(ic.PageItemNo, 2);
  const int32_t page = PageOf(ia);
  EXPECT_EQ(t.Rm->PageMap().GetPageValue(kSid, page), kPDS - 2 - 3 * 4 - (50 + 60 + 30));

  t.Rm->DeleteItem(kSid, ia, false, "Memo");
  // Items after the deleted one moved down: item 1 now starts the page.
  TACRPage* p = t.Pm->GetPage(kSid, page);
  auto dirEntries = t.Rm->ReadItemDirectory(*p, 10537);
  EXPECT_EQ(GetStored<int64_t>(p->GetData() + 12), 40);  // item 1's StoredSize at offset 0
  t.Pm->ReleasePage(p);
  ASSERT_EQ(dirEntries.size(), 2u);
  EXPECT_EQ(dirEntries[0].ItemID, 1);
  EXPECT_EQ(dirEntries[1].ItemID, 2);
  EXPECT_EQ(t.Rm->PageMap().GetPageValue(kSid, page), kPDS - 2 - 2 * 4 - (60 + 30));

  // The next item takes ItemID 0 again and goes after the others' data.
  const TACRRecordID id = Write(t, d);
  EXPECT_EQ(PageOf(id), page);
  EXPECT_EQ(id.PageItemNo, 0);
  p = t.Pm->GetPage(kSid, page);
  EXPECT_EQ(GetStored<int64_t>(p->GetData() + 60 + 30 + 12), 25);
  t.Pm->ReleasePage(p);
  EXPECT_EQ(Read(t, ib), b);
  EXPECT_EQ(Read(t, ic), c);
  EXPECT_EQ(Read(t, id), d);
  EXPECT_EQ(CodeOf([&] { Read(t, ia); }), 0);  // ID 0 names the new item now
  // The last item of the page takes the page with it.
  t.Rm->DeleteItem(kSid, ib, false, "Memo");
  t.Rm->DeleteItem(kSid, id, false, "Memo");
  EXPECT_EQ(CodeOf([&] { t.Rm->DeleteItem(kSid, ib, false, "Memo"); }), 10546);
  t.Rm->DeleteItem(kSid, ic, false, "Memo");
  EXPECT_EQ(t.Rm->PageMap().GetPageValue(kSid, page), kPageMapUnused);
}

// Items stored one after another go on the page as its directory now stands, whatever
// changed it since the last item was placed there.
TEST(StoredItems, AnItemGoesWhereThePageNowSays) {
  struct Case {
    const char* what;
    std::function<void(DiskTable&, const TACRRecordID& first)> change;
    uint16_t newID;
    std::vector<uint16_t> ids;  // the directory after the new item, in page order
  };
  const std::vector<Case> cases = {
      {"nothing", [](DiskTable&, const TACRRecordID&) {}, 2, {0, 1, 2}},
      {"the first item deleted",
       [](DiskTable& t, const TACRRecordID& first) { t.Rm->DeleteItem(kSid, first, false, "Memo"); }, 0, {1, 0}},
      {"an item written and rolled back",
       [](DiskTable& t, const TACRRecordID&) {
         t.Rm->SaveMap(kSid);
         t.Pm->CommitSessionPages(kSid);
         Write(t, Bytes(20, 5));
         t.Pm->RollbackSessionPages(kSid);
       },
       2, {0, 1, 2}},
  };
  ScratchDir dir;
  int n = 0;
  for (const auto& c : cases) {
    DiskTable t(dir.File("now" + std::to_string(n++) + ".db"), kPage, kItemFields);
    const auto a = Bytes(30, 1), b = Bytes(40, 2), d = Bytes(25, 4);
    const TACRRecordID ia = Write(t, a), ib = Write(t, b);
    c.change(t, ia);
    const TACRRecordID id = Write(t, d);
    ASSERT_EQ(PageOf(id), PageOf(ib)) << c.what;
    EXPECT_EQ(id.PageItemNo, c.newID) << c.what;
    TACRPage* p = t.Pm->GetPage(kSid, PageOf(id));
    const auto entries = t.Rm->ReadItemDirectory(*p, 10537);
    int64_t itemBytes = 0;
    std::vector<uint16_t> ids;
    for (const auto& e : entries) {
      ids.push_back(e.ItemID);
      itemBytes += e.ItemSize;
    }
    t.Pm->ReleasePage(p);
    EXPECT_EQ(ids, c.ids) << c.what;
    EXPECT_EQ(t.Rm->PageMap().GetPageValue(kSid, PageOf(id)),
              kPDS - 2 - 4 * static_cast<int64_t>(entries.size()) - itemBytes)
        << c.what;
    if (c.newID != 0) { EXPECT_EQ(Read(t, ia), a) << c.what; }
    EXPECT_EQ(Read(t, ib), b) << c.what;
    EXPECT_EQ(Read(t, id), d) << c.what;
  }
}

// Varchar values raw and under each algorithm, BLOB values under each algorithm, through
// whole records: stored, committed, reopened and read back.
TEST(StoredItems, EveryCompressionAlgorithmRoundTrips) {
  const TCompressionAlgorithm algorithms[] = {caNone, caZLIB, caBZIP, caPPM};
  ScratchDir dir;
  for (TCompressionAlgorithm alg : algorithms) {
    const uint8_t mode = alg == caNone ? 0 : 5;
    DiskTable t(dir.File("c" + std::to_string(alg) + ".db"), 1024,
                {{"V", aftVarchar, 3000, alg, mode}, {"W", aftWideVarchar, 100, alg, mode}, {"B", aftBLOB, 0, alg, mode}});
    const std::string v = Text(2500, alg);
    const std::string blob = Text(7000, alg + 10);
    const std::u16string w = u"wide \u4e2d\u6587 text";
    std::memcpy(t.Field(0), v.c_str(), v.size() + 1);
    std::memcpy(t.Field(1), w.c_str(), (w.size() + 1) * 2);
    SetBlobSlotValue(t.Field(2), MakeBlobValue(blob, alg, mode));
    TACRRecordID rid;
    t.Rm->InsertRecord(t.Buffer.data(), rid, kSid);
    // The slot now names the stored item and is no longer marked modified.
    EXPECT_FALSE(IsBlobSlotModified(t.Field(2)));
    const TACRRecordID blobID = LoadRecordID(t.Field(2));
    t.CommitAndReopen();
    t.Clear();
    ASSERT_TRUE(t.Read(rid));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.Field(0))), v) << int(alg);
    std::u16string wr(w.size(), u'\0');
    std::memcpy(wr.data(), t.Field(1), w.size() * 2);
    EXPECT_EQ(wr, w);
    EXPECT_EQ(LoadRecordID(t.Field(2)), blobID);
    EXPECT_EQ(ReadBlobItem(*t.Rm, blobID, alg, mode), blob) << int(alg);
    // A compressed varchar takes fewer bytes than its text.
    TACRRecordID vid;
    {
      std::vector<uint8_t> disk(static_cast<size_t>(t.Rm->DiskRecordSize()));
      t.Rm->ReadDiskRecord(kSid, rid, disk.data());
      vid = LoadRecordID(disk.data() + t.Defs->GetItem(0)->DiskOffset);
    }
    TACRItemHeader h;
    std::vector<uint8_t> stored;
    t.Rm->ReadItem(kSid, vid, h, stored);
    EXPECT_EQ(h.BlockCount, -1);
    EXPECT_EQ(h.UncompressedSize, static_cast<int64_t>(v.size() + 1));
    if (alg == caNone)
      EXPECT_EQ(h.StoredSize, h.UncompressedSize);
    else
      EXPECT_LT(h.StoredSize, h.UncompressedSize / 2) << int(alg);
  }
}

// A page changed behind the reader's back, as a damaged or hostile file would hold it.
void Poke(DiskTable& t, int32_t pageNo, const std::function<void(uint8_t* data)>& change) {
  TACRPage* p = t.Pm->GetPage(kSid, pageNo);
  change(p->GetData());
  p->Dirty = true;
  t.Pm->ReleasePage(p);
}

TEST(StoredItems, DamagedDirectoriesAndSizesGiveEngineErrors) {
  struct Case {
    const char* what;
    bool large;
    std::function<void(uint8_t*)> change;
    int32_t readCode;
    bool wholePage = true;  // the damage concerns every item of the page
  };
  const int32_t count = kPDS - 2;
  const std::vector<Case> cases = {
      {"item count 0", false, [&](uint8_t* d) { PutStored<uint16_t>(d + count, 0); }, 10537},
      {"item count larger than the page", false, [&](uint8_t* d) { PutStored<uint16_t>(d + count, 0xFFFF); }, 10538},
      {"item count a little too large", false, [&](uint8_t* d) { PutStored<uint16_t>(d + count, 60); }, 10538},
      {"item size below the header", false, [&](uint8_t* d) { PutStored<uint16_t>(d + count - 4 * 2 + 2, 5); }, 10538},
      {"item sizes past the room", false, [&](uint8_t* d) { PutStored<uint16_t>(d + count - 4 * 2 + 2, 190); }, 10538},
      {"item ID twice", false, [&](uint8_t* d) { PutStored<uint16_t>(d + count - 4, 0); }, 10538},
      {"stored size beside the item size", false, [&](uint8_t* d) { PutStored<int64_t>(d + 12, 31); }, 10538, false},
      {"page type", false, [&](uint8_t* d) { PutStored<uint16_t>(d - kDiskPageHeaderSize + 8, 7); }, 10536},
      {"chain stored size huge", true, [&](uint8_t* d) { PutStored<int64_t>(d + 12, int64_t{1} << 40); }, 10538},
      {"chain stored size negative", true, [&](uint8_t* d) { PutStored<int64_t>(d + 12, -5); }, 10538},
      {"chain stored size at the largest", true, [&](uint8_t* d) { PutStored<int64_t>(d + 12, INT64_MAX); }, 10538},
      {"chain cut short", true, [&](uint8_t* d) { PutStored<int32_t>(d - kDiskPageHeaderSize + 10, -1); }, 10538},
      {"chain into a foreign page", true, [&](uint8_t* d) { PutStored<int32_t>(d - kDiskPageHeaderSize + 10, 1); }, 10536},
  };
  ScratchDir dir;
  int n = 0;
  for (const auto& c : cases) {
    DiskTable t(dir.File("d" + std::to_string(n++) + ".db"), kPage, kItemFields);
    // Two small items on one page (IDs 0 and 1, 30 and 40 data bytes), or a two-page chain.
    const TACRRecordID id = c.large ? Write(t, Bytes(300, 9)) : Write(t, Bytes(30, 1));
    TACRRecordID second{};
    if (!c.large) second = Write(t, Bytes(40, 2));
    // Read once while sound: what a reader learnt of the page must not hide the damage.
    ASSERT_EQ(CodeOf([&] { Read(t, id); }), 0) << c.what;
    Poke(t, PageOf(id), c.change);
    EXPECT_EQ(CodeOf([&] { Read(t, id); }), c.readCode) << c.what;
    if (!c.large && c.wholePage) {
      EXPECT_NE(CodeOf([&] { Read(t, second); }), 0) << c.what;
      EXPECT_NE(CodeOf([&] { Write(t, Bytes(10, 3)); }), 0) << c.what;
    }
    const int32_t deleteCode = CodeOf([&] { t.Rm->DeleteItem(kSid, id, false, "Memo"); });
    // A cut chain is still deleted as far as it goes; a small item whose own header alone
    // is damaged is deleted by its directory entry.
    if (c.wholePage && std::string(c.what) != "chain cut short") {
      EXPECT_NE(deleteCode, 0) << c.what;
    }
  }
}

// A chain whose pages come back to one of its own, or run into a small item page, is refused
// before any of its pages goes: freed twice, a page would be handed out twice by the session's
// next allocations; the small item page holds other values.
TEST(StoredItems, ADeleteRefusesAChainThatLoopsOrLeavesItsPages) {
  struct Case {
    const char* what;
    size_t from;  // the chain page whose next page is changed
    int to;       // to this chain page; -1: to the small item page
    int32_t code;
  };
  const Case cases[] = {{"first page to itself", 0, 0, 10546},
                        {"middle page back to the first", 1, 0, 10546},
                        {"middle page to itself", 1, 1, 10546},
                        {"middle page to a small item page", 1, -1, 10544}};
  ScratchDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskTable t(dir.File("chain" + std::to_string(n++) + ".db"), kPage, kItemFields);
    const TACRRecordID small = Write(t, Bytes(30, 5));
    const TACRRecordID id = Write(t, Bytes(2 * kPDS, 9));  // T = 2 * PDS + 20: three pages
    t.CommitAndReopen();
    const std::vector<int32_t> chain = t.Chain(PageOf(id));
    ASSERT_EQ(chain.size(), 3u);
    const int32_t to = c.to < 0 ? PageOf(small) : chain[static_cast<size_t>(c.to)];
    Poke(t, chain[c.from], [&](uint8_t* d) { PutStored<int32_t>(d - kDiskPageHeaderSize + 10, to); });
    EXPECT_EQ(CodeOf([&] { t.Rm->DeleteItem(kSid, id, false, "Memo"); }), c.code);
    for (const int32_t p : chain) EXPECT_EQ(t.Rm->PageMap().GetPageValue(kSid, p), 0) << p;
    EXPECT_EQ(Read(t, small), Bytes(30, 5));
  }
}

// A chain whose link was damaged so that it runs into another item's live chain: a read says
// so instead of handing out the other item's bytes as its own, and a delete refuses instead of
// freeing the other item's pages, which stays whole.
TEST(StoredItems, AChainThatRunsIntoAnotherItemsChainIsRefused) {
  struct Case {
    const char* what;
    size_t from;  // the page of the three-page chain whose next page is changed
    size_t to;    // to this page of the four-page chain
  };
  const Case cases[] = {{"first page into the middle of the other", 0, 1},
                        {"middle page onto the other's first page", 1, 0}};
  ScratchDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskTable t(dir.File("into" + std::to_string(n++) + ".db"), kPage, kItemFields);
    const TACRRecordID id = Write(t, Bytes(2 * kPDS, 9));     // three pages
    const TACRRecordID other = Write(t, Bytes(3 * kPDS, 4));  // four pages
    t.CommitAndReopen();
    const std::vector<int32_t> chain = t.Chain(PageOf(id)), others = t.Chain(PageOf(other));
    ASSERT_EQ(chain.size(), 3u);
    ASSERT_EQ(others.size(), 4u);
    Poke(t, chain[c.from],
         [&](uint8_t* d) { PutStored<int32_t>(d - kDiskPageHeaderSize + 10, others[c.to]); });
    EXPECT_EQ(CodeOf([&] { Read(t, id); }), 10538);
    EXPECT_EQ(CodeOf([&] { t.Rm->DeleteItem(kSid, id, false, "Memo"); }), 10546);
    for (const int32_t p : others) EXPECT_EQ(t.Rm->PageMap().GetPageValue(kSid, p), 0) << p;
    EXPECT_EQ(Read(t, other), Bytes(3 * kPDS, 4));
  }
}

// A directory found damaged stands for no page afterwards, also where it was read into the
// place of one a reader had found sound: that page's items are read as the page holds them.
TEST(StoredItems, ADamagedDirectoryLeavesNoneItDisplacedStanding) {
  ScratchDir dir;
  DiskTable t(dir.File("displaced.db"), kPage, kItemFields);
  // Five pages of two items each (80 + k and 90 + k bytes with their headers: no third fits).
  std::vector<std::pair<TACRRecordID, TACRRecordID>> pages;
  for (uint8_t k = 0; k < 5; ++k) {
    const TACRRecordID first = Write(t, Bytes(60 + k, k)), second = Write(t, Bytes(70 + k, k + 10));
    ASSERT_EQ(PageOf(first), PageOf(second));
    ASSERT_TRUE(pages.empty() || PageOf(first) != PageOf(pages.back().first));
    pages.push_back({first, second});
  }
  for (uint8_t k = 0; k < 4; ++k) ASSERT_EQ(Read(t, pages[k].second), Bytes(70 + k, k + 10));
  // The last page's second entry repeats the first's ID: its read is refused part-way.
  Poke(t, PageOf(pages[4].first), [](uint8_t* d) { PutStored<uint16_t>(d + kPDS - 2 - 4, 0); });
  EXPECT_EQ(CodeOf([&] { Read(t, pages[4].first); }), 10538);
  for (uint8_t k = 0; k < 4; ++k) {
    EXPECT_EQ(Read(t, pages[k].first), Bytes(60 + k, k)) << int{k};
    EXPECT_EQ(Read(t, pages[k].second), Bytes(70 + k, k + 10)) << int{k};
  }
}

// A varchar item holds its value up to and with its terminator, or the whole field when it has
// none; a wide value's terminator is a NUL character at an even place.
TEST(StoredItems, AVarcharItemEndsWithItsValuesTerminator) {
  struct Case {
    std::string bytes;
    int32_t unit;
    int32_t stored;
  };
  const Case cases[] = {
      {std::string("\0xyz", 4), 1, 1},          {std::string("abc\0x\0", 6), 1, 4},
      {"abcdef", 1, 6},                          {"", 1, 0},
      {std::string("a\0\0b\0\0", 6), 2, 6},  {std::string("a\0b\0\0\0c\0", 8), 2, 6},
      {std::string("a\0b\0c\0", 6), 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(StoredTextLength(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                               static_cast<int32_t>(c.bytes.size()), c.unit),
              c.stored);
  }
}

// A stored varchar is never copied past its field, whatever the item says.
TEST(StoredItems, AVarcharItemLargerThanItsFieldIsRefused) {
  ScratchDir dir;
  for (TCompressionAlgorithm alg : {caNone, caZLIB}) {
    DiskTable t(dir.File("v" + std::to_string(alg) + ".db"), kPage, {{"V", aftVarchar, 20, alg, 6}});
    std::memcpy(t.Field(0), "short", 6);
    TACRRecordID rid;
    t.Rm->InsertRecord(t.Buffer.data(), rid, kSid);
    std::vector<uint8_t> disk(static_cast<size_t>(t.Rm->DiskRecordSize()));
    t.Rm->ReadDiskRecord(kSid, rid, disk.data());
    const TACRRecordID old = LoadRecordID(disk.data() + t.Defs->GetItem(0)->DiskOffset);
    t.Rm->DeleteItem(kSid, old, true, "V");
    // Put a 100-byte value where the record points.
    const std::string big = std::string(99, 'x');
    std::vector<uint8_t> packed;
    TACRItemHeader h{-1, 100, 100};
    const void* data = big.c_str();
    if (alg != caNone) {
      ASSERT_TRUE(CompressBuffer(alg, 6, big.c_str(), 100, packed));
      h.StoredSize = static_cast<int64_t>(packed.size());
      data = packed.data();
    }
    TACRRecordID now;
    t.Rm->WriteItem(kSid, h, now, true, data);
    ASSERT_EQ(now, old);
    EXPECT_NE(CodeOf([&] { t.Read(rid); }), 0) << int(alg);
    EXPECT_EQ(CodeOf([&] { t.Read(rid); }), alg == caNone ? 10538 : 10520);
  }
}

}  // namespace
}  // namespace acr::test
