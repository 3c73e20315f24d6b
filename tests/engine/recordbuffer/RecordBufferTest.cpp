#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../tablehelpers/ExpectCode.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRFieldDefs.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace acr::test {
namespace {

// Nine fields, so the null bitmap takes two bytes:
// 0 Char(10) 1 Varchar(5) 2 WideVarchar(4) 3 Integer 4 LargeInt 5 Memo 6 Bytes(3) 7 Double 8 Integer
struct Table {
  TACRFieldDefs defs;
  uint8_t* buffer = nullptr;
  Table() {
    const std::pair<TACRAdvancedFieldType, int32_t> types[] = {
        {aftChar, 10}, {aftVarchar, 5}, {aftWideVarchar, 4}, {aftInteger, 0}, {aftLargeInt, 0},
        {aftMemo, 0},  {aftBytes, 3},   {aftDouble, 0},      {aftInteger, 0}};
    int n = 0;
    for (auto [type, size] : types) {
      TACRFieldDef* f = defs.AddDef();
      f->Name = "F" + std::to_string(n++);
      f->SetFieldType(type, size);
    }
    defs.CalcRecordLayout();
    // A guarded block: a write past the record makes its release raise.
    buffer = static_cast<uint8_t*>(ACRMemoryManager().AllocMem(GetRecordSize(defs)));
  }
  ~Table() { ACRMemoryManager().FreeAndNillMem(buffer); }
};

TEST(RecordBuffer, LayoutOfNineFields) {
  Table t;
  EXPECT_EQ(t.defs.GetItem(0)->MemoryOffset, 2);
  EXPECT_EQ(t.defs.GetItem(1)->MemoryOffset, 2 + 11);
  EXPECT_EQ(t.defs.GetItem(8)->MemoryOffset, GetRecordSize(t.defs) - 4);
  EXPECT_EQ(GetRecordSize(t.defs), 2 + 11 + 6 + 10 + 4 + 8 + 8 + 3 + 8 + 4);
  TACRFieldDefs none;
  ExpectCode(10131, [&] { GetRecordSize(none); });
}

TEST(RecordBuffer, NullBitsAndFixedValues) {
  Table t;
  int32_t v = 42;
  SetFieldData(8, t.defs, &v, t.buffer);
  EXPECT_EQ(t.buffer[1] & 1, 0);
  SetFieldData(8, t.defs, nullptr, t.buffer);
  EXPECT_EQ(t.buffer[1] & 1, 1);  // field 8: bit 0 of the second byte
  EXPECT_FALSE(GetFieldData(8, t.defs, nullptr, t.buffer));
  int32_t out = 0;
  EXPECT_FALSE(GetFieldData(8, t.defs, &out, t.buffer));
  EXPECT_EQ(out, 0);  // untouched
  int32_t old;
  std::memcpy(&old, t.buffer + t.defs.GetItem(8)->MemoryOffset, 4);
  EXPECT_EQ(old, 42);  // a NULL field keeps its old bytes
  SetFieldData(8, t.defs, &v, t.buffer);
  EXPECT_TRUE(GetFieldData(8, t.defs, &out, t.buffer));
  EXPECT_EQ(out, 42);
}

TEST(RecordBuffer, StringsAreCutAndEmptyIsNull) {
  Table t;
  struct Case {
    int field;
    std::string text;
    std::string stored;  // empty: NULL
  };
  for (const Case& c : {Case{0, "abc", "abc"}, Case{0, "123456789012345", "1234567890"}, Case{1, "", ""},
                        Case{1, "hello!", "hello"}}) {
    SetFieldData(c.field, t.defs, c.text.c_str(), t.buffer);
    char out[32] = "guard";
    bool present = GetFieldData(c.field, t.defs, out, t.buffer);
    EXPECT_EQ(present, !c.stored.empty()) << c.text;
    if (present) {
      EXPECT_EQ(std::string(out), c.stored);
    }
  }
  std::u16string wide = u"六个汉字六个";
  const char16_t* p = wide.c_str();
  SetFieldData(2, t.defs, &p, t.buffer);
  const uint8_t* got = nullptr;
  ASSERT_TRUE(GetFieldData(2, t.defs, &got, t.buffer));
  EXPECT_EQ(got, t.buffer + t.defs.GetItem(2)->MemoryOffset);
  char16_t units[5];  // the field may lie at an odd address: copied, not dereferenced
  std::memcpy(units, got, sizeof units);
  EXPECT_EQ(std::u16string(units, 4), u"六个汉字");
  EXPECT_EQ(units[4], 0);  // 4 code units and a two-byte NUL
  std::u16string empty;
  const char16_t* e = empty.c_str();
  SetFieldData(2, t.defs, &e, t.buffer);
  EXPECT_FALSE(GetFieldData(2, t.defs, nullptr, t.buffer));
}

TEST(RecordBuffer, BlobFieldsCopyNothing) {
  Table t;
  uint8_t slot[8] = {1, 2, 3, 4, 5, 6, 0xF0, 0xF0};
  SetFieldData(5, t.defs, slot, t.buffer);
  uint8_t out[8] = {};
  EXPECT_TRUE(GetFieldData(5, t.defs, out, t.buffer));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(std::memcmp(t.buffer + t.defs.GetItem(5)->MemoryOffset, slot, 8), 0);
}

TEST(RecordBuffer, BadFieldNumbers) {
  Table t;
  std::string msg = ExpectCode(10000, [&] { GetFieldData(9, t.defs, nullptr, t.buffer); });
  EXPECT_NE(msg.find("FieldNo = 9, FieldCount = 9"), std::string::npos) << msg;
  ExpectCode(10004, [&] { SetFieldData(-1, t.defs, nullptr, t.buffer); });
}

TEST(RecordBuffer, ValuesLargerThanTheirFieldNeverOverrun) {
  Table t;
  const char big[64] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // The last field (4 bytes) gets 64 bytes, the bytes field 3 of 64, the char field a text
  // without a terminator within its size: the guarded block's tail stays whole.
  SetFieldDataSized(8, t.defs, big, sizeof big, t.buffer);
  SetFieldDataSized(6, t.defs, big, sizeof big, t.buffer);
  SetFieldDataSized(0, t.defs, big, 12, t.buffer);
  int16_t small = 7;
  SetFieldDataSized(4, t.defs, &small, sizeof small, t.buffer);
  int64_t wide = -1;
  ASSERT_TRUE(GetFieldData(4, t.defs, &wide, t.buffer));
  EXPECT_EQ(wide, 7);  // the rest of the field is zero-filled
  char out[16];
  ASSERT_TRUE(GetFieldData(0, t.defs, out, t.buffer));
  EXPECT_EQ(std::string(out), "0123456789");
  SetFieldDataSized(8, t.defs, big, 0, t.buffer);
  EXPECT_FALSE(GetFieldData(8, t.defs, nullptr, t.buffer));
}

TEST(BlobSlot, HandlesAndMarker) {
  uint8_t slot[8] = {9, 9, 9, 9, 9, 9, 0, 0};
  SetBlobSlotModified(slot, false);
  EXPECT_EQ(slot[6], 0xF0);
  EXPECT_FALSE(IsBlobSlotModified(slot));
  EXPECT_EQ(GetBlobSlotValue(slot), nullptr);  // a stored reference is never taken for a value
  void* value = ACRMemoryManager().AllocMem(kInMemoryBlobHeaderSize);
  SetBlobSlotValue(slot, value);
  EXPECT_TRUE(IsBlobSlotModified(slot));
  EXPECT_EQ(slot[6], 0x0F);
  EXPECT_EQ(slot[4], 0);
  EXPECT_EQ(GetBlobSlotValue(slot), value);
  EXPECT_EQ(TakeBlobSlotValue(slot), value);
  EXPECT_FALSE(IsBlobSlotModified(slot));
  EXPECT_EQ(GetBlobSlotValue(slot), nullptr);
  ACRMemoryManager().FreeAndNillMem(value);
}

// Text longer than its field is cut at a character boundary: UTF-8 never inside a character,
// UTF-16 never between the two halves of a surrogate pair; a cut that leaves nothing is NULL.
TEST(RecordBuffer, TextIsCutAtACharacterBoundary) {
  struct Case {
    TACRAdvancedFieldType type;
    int32_t size;
    std::u16string wide;  // for the wide types
    std::string text;     // for the ANSI types
    std::string expected;
    std::u16string expectedWide;
    bool null;
  };
  const Case cases[] = {
      {aftChar, 4, u"", "\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad", u"", false},  // 中文 into 4 bytes: 中
      {aftVarchar, 5, u"", "a\xe4\xb8\xad\xe6\x96\x87", "a\xe4\xb8\xad", u"", false},
      {aftChar, 6, u"", "\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87", u"", false},  // fits exactly
      {aftChar, 3, u"", "ab\xf0\x9f\x98\x80", "ab", u"", false},  // a four-byte character
      {aftChar, 2, u"", "\xe4\xb8\xad", "", u"", true},           // nothing fits
      {aftWideChar, 2, u"a\U0001F600", "", "", u"a", false},      // pair cut off whole
      {aftWideVarchar, 3, u"a\U0001F600", "", "", u"a\U0001F600", false},
      {aftWideChar, 1, u"\U0001F600", "", "", u"", true},
      {aftWideChar, 2, u"\u4e2d\u6587\u5b57", "", "", u"\u4e2d\u6587", false},
  };
  for (const Case& c : cases) {
    TACRFieldDefs defs;
    TACRFieldDef* f = defs.AddDef();
    f->Name = "T";
    f->SetFieldType(c.type, c.size);
    defs.CalcRecordLayout();
    void* buffer = ACRMemoryManager().AllocMem(GetRecordSize(defs));
    const bool wide = c.type == aftWideChar || c.type == aftWideVarchar;
    const char16_t* widePtr = c.wide.c_str();
    for (bool sized : {false, true}) {
      SetFieldNull(0, buffer, false);
      if (sized && wide)
        SetFieldDataSized(0, defs, c.wide.data(), static_cast<int32_t>(c.wide.size() * 2), buffer);
      else if (sized)
        SetFieldDataSized(0, defs, c.text.data(), static_cast<int32_t>(c.text.size()), buffer);
      else
        SetFieldData(0, defs, wide ? static_cast<const void*>(&widePtr) : c.text.c_str(), buffer);
      SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.size) + (sized ? " sized" : ""));
      ASSERT_EQ(IsFieldNull(0, buffer), c.null);
      if (c.null) continue;
      if (wide) {
        const void* at = nullptr;
        ASSERT_TRUE(GetFieldData(0, defs, &at, buffer));
        std::u16string back(static_cast<size_t>(c.size) + 1, u'\0');
        std::memcpy(back.data(), at, back.size() * 2);
        EXPECT_EQ(std::u16string(back.c_str()), c.expectedWide);
      } else {
        std::string back(static_cast<size_t>(c.size) + 1, '\0');
        ASSERT_TRUE(GetFieldData(0, defs, back.data(), buffer));
        EXPECT_EQ(std::string(back.c_str()), c.expected);
      }
    }
    ACRMemoryManager().FreeAndNillMem(buffer);  // raises if anything was written past the record
  }
}

// A wide slot whose terminator was lost (damaged stored bytes) is refused, not read past.
TEST(RecordBuffer, WideSlotWithoutTerminatorIsRefused) {
  Table t;
  const TACRFieldDef& f = *t.defs.GetItem(2);  // WideVarchar(4): ten bytes
  std::memset(t.buffer + f.MemoryOffset, 'A', static_cast<size_t>(f.MemoryDataSize));
  SetFieldNull(2, t.buffer, false);
  const void* at = nullptr;
  ExpectCode(10520, [&] { GetFieldData(2, t.defs, &at, t.buffer); });
  EXPECT_EQ(at, nullptr);
}

// A slot that takes a new value, NULL or other bytes releases the value it owned; a
// release of a buffer releases every value its slots own.
TEST(BlobSlot, ValuesAreReleasedWhenOverwrittenOrReleased) {
  Table t;
  const int64_t before = LiveBlobSlotValues();
  uint8_t* slot = t.buffer + t.defs.GetItem(5)->MemoryOffset;
  auto value = [] { return ACRMemoryManager().AllocMem(kInMemoryBlobHeaderSize); };
  SetBlobSlotValue(slot, value());
  SetFieldNull(5, t.buffer, false);
  EXPECT_EQ(LiveBlobSlotValues(), before + 1);
  SetBlobSlotValue(slot, value());  // replaced: the first is freed
  EXPECT_EQ(LiveBlobSlotValues(), before + 1);
  SetFieldData(5, t.defs, nullptr, t.buffer);  // NULL
  EXPECT_EQ(LiveBlobSlotValues(), before);
  SetBlobSlotValue(slot, value());
  uint8_t stored[kBlobSlotSize] = {1, 2, 3, 4, 5, 6, 0xF0, 0xF0};  // a stored reference
  SetFieldDataSized(5, t.defs, stored, kBlobSlotSize, t.buffer);
  EXPECT_EQ(LiveBlobSlotValues(), before);
  SetBlobSlotValue(slot, value());
  ReleaseRecordBlobs(t.defs, t.buffer);
  EXPECT_EQ(LiveBlobSlotValues(), before);
  EXPECT_FALSE(IsBlobSlotModified(slot));
}

// A lent value is the caller's bytes, read in place; asked for as an engine block it becomes
// a copy the slot owns (the caller's bytes may then change); released, it is forgotten and
// the caller's bytes are left alone.
TEST(BlobSlot, ALentValueIsReadInPlaceUntilAskedForAsABlock) {
  const int64_t before = LiveBlobSlotValues();
  const std::string text = "the caller's own bytes";
  std::string bytes;
  const auto size = static_cast<int64_t>(text.size());
  std::array<uint8_t, kBlobSlotSize> slot{};
  const void* at = nullptr;
  int64_t n = 0;
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    bytes = text;
    LendBlobSlotValue(slot.data(), bytes.data(), size);
    EXPECT_TRUE(IsBlobSlotModified(slot.data()));
    EXPECT_EQ(LiveBlobSlotValues(), before + 1);
    ASSERT_TRUE(GetLentBlobSlotBytes(slot.data(), at, n));
    EXPECT_EQ(at, bytes.data());
    EXPECT_EQ(n, size);
    if (way == 0) {
      ReleaseBlobSlotValue(slot.data());
      EXPECT_EQ(bytes, text);
      EXPECT_FALSE(IsBlobSlotModified(slot.data()));
      EXPECT_EQ(LiveBlobSlotValues(), before);
      continue;
    }
    // As a block: the value's header and a copy of the bytes, no longer lent.
    void* value = way == 1 ? GetBlobSlotValue(slot.data()) : TakeBlobSlotValue(slot.data());
    ASSERT_NE(value, nullptr);
    const auto* block = static_cast<const uint8_t*>(value);
    bytes.assign(bytes.size(), '#');
    int32_t blockCount = -1;
    int64_t length = -1;
    std::memcpy(&blockCount, block, 4);
    std::memcpy(&length, block + 4, 8);
    EXPECT_EQ(blockCount, 0);
    EXPECT_EQ(length, size);
    EXPECT_EQ(ACRMemoryManager().GetMemSize(value), size + kInMemoryBlobHeaderSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block) + kInMemoryBlobHeaderSize, text.size()), text);
    EXPECT_FALSE(GetLentBlobSlotBytes(slot.data(), at, n));
    if (way == 1) {
      EXPECT_EQ(GetBlobSlotValue(slot.data()), value);  // the slot owns the copy now
      ReleaseBlobSlotValue(slot.data());                // and frees it
    } else {
      EXPECT_FALSE(IsBlobSlotModified(slot.data()));
      ACRMemoryManager().FreeAndNillMem(value);
    }
    EXPECT_EQ(LiveBlobSlotValues(), before);
  }
  // A slot holding an owned value has no lent bytes; a lent value replaces it.
  SetBlobSlotValue(slot.data(), ACRMemoryManager().AllocMem(kInMemoryBlobHeaderSize));
  EXPECT_FALSE(GetLentBlobSlotBytes(slot.data(), at, n));
  LendBlobSlotValue(slot.data(), bytes.data(), size);
  EXPECT_EQ(LiveBlobSlotValues(), before + 1);
  EXPECT_TRUE(GetLentBlobSlotBytes(slot.data(), at, n));
  ReleaseBlobSlotValue(slot.data());
  EXPECT_EQ(LiveBlobSlotValues(), before);
}

// Many values live at once, given back in a shuffled order with new ones taken meanwhile:
// every slot finds its own value until it gives it back, then nothing; a copy of a slot
// whose value went finds nothing either, also once its handle's place is used again.
TEST(BlobSlot, ManyValuesEachFoundByItsOwnSlotUntilTaken) {
  const int64_t before = LiveBlobSlotValues();
  struct Held {
    std::array<uint8_t, kBlobSlotSize> slot{};
    void* value = nullptr;
  };
  std::vector<Held> held;
  std::vector<std::array<uint8_t, kBlobSlotSize>> gone;  // copies of slots whose value went
  std::mt19937 random(7);
  auto check = [&] {
    for (const Held& h : held) ASSERT_EQ(GetBlobSlotValue(h.slot.data()), h.value);
    for (const auto& copy : gone) ASSERT_EQ(GetBlobSlotValue(copy.data()), nullptr);
    ASSERT_EQ(LiveBlobSlotValues(), before + static_cast<int64_t>(held.size()));
  };
  // Rounds that go through many handles with a few values live, then rounds that grow the
  // live set past several sizes of the table and shrink it.
  std::vector<std::pair<int, int>> rounds(200, {20, 20});
  rounds.front() = {30, 10};
  rounds.insert(rounds.end(), {{300, 100}, {3000, 1500}, {500, 2000}, {0, 200}});
  for (const auto& [adds, takes] : rounds) {
    for (int i = 0; i < adds; ++i) {
      Held h;
      h.value = ACRMemoryManager().AllocMem(kInMemoryBlobHeaderSize);
      SetBlobSlotValue(h.slot.data(), h.value);
      held.push_back(h);
    }
    check();
    std::shuffle(held.begin(), held.end(), random);
    for (int i = 0; i < takes && !held.empty(); ++i) {
      Held h = held.back();
      held.pop_back();
      gone.push_back(h.slot);
      if (i % 2 == 0) {
        ASSERT_EQ(TakeBlobSlotValue(h.slot.data()), h.value);
        ACRMemoryManager().FreeAndNillMem(h.value);
      } else {
        ReleaseBlobSlotValue(h.slot.data());
      }
      EXPECT_FALSE(IsBlobSlotModified(h.slot.data()));
    }
    check();
  }
  for (Held& h : held) ReleaseBlobSlotValue(h.slot.data());
  EXPECT_EQ(LiveBlobSlotValues(), before);
}

}  // namespace
}  // namespace acr::test
