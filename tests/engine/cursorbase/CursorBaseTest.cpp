/*
 * Exercises the behaviour that the cursor and table data base classes supply themselves: field
 * access, variants, BLOB ownership, saved positions and record layout. Each test builds its own
 * Fixture, a stub cursor with one record buffer that is also its current record. Values usually go
 * in under cursor field numbers and are read back from that buffer, sometimes under table field
 * numbers, so a mix-up of the two orders shows. Refused calls are checked by error code through
 * ExpectCode. The count of live BLOB values is shared by the whole process, so it is compared with
 * its value at the start.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "../tablehelpers/ExpectCode.h"
#include "StubCursor.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRRecordBitmap.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace acr::test {
namespace {

// A cursor over a table of three fields (Title Varchar(8), Body Memo, Count Integer) that
// shows them in the order Count, Title, Body.
struct Fixture {
  StubCursor cursor;
  // Allocated through the cursor and released by the destructor. The cursor refers to it as its
  // current record but does not free it.
  void* buffer;
  Fixture() {
    const std::tuple<const char*, TACRAdvancedFieldType, int32_t> fields[] = {
        {"Title", aftVarchar, 8}, {"Body", aftMemo, 0}, {"Count", aftInteger, 0}};
    for (auto [name, type, size] : fields) {
      TACRFieldDef* f = cursor.TableFieldDefs.AddDef();
      f->Name = name;
      f->SetFieldType(type, size);
    }
    // The layout is calculated once all fields are added, because the record size and the buffer
    // allocated below depend on it.
    cursor.TableFieldDefs.CalcRecordLayout();
    // Cursor field 0 is table field 2 (Count), 1 is 0 (Title) and 2 is 1 (Body). No field has the
    // same number in both orders, so using the wrong one cannot go unnoticed.
    for (int32_t tableNo : {2, 0, 1}) {
      TACRFieldDef* f = cursor.FieldDefs.AddDef();
      f->Assign(*cursor.TableFieldDefs.GetItem(tableNo));
      // FieldNo links a cursor field to its table field. It is set after Assign so that the copy
      // cannot overwrite it.
      f->FieldNo = tableNo;
    }
    cursor.RecordSize = GetRecordSize(cursor.TableFieldDefs);
    cursor.TableName = "Topic";
    buffer = cursor.AllocRecordBuffer();
    // Calls that pass a null buffer work on the current record, so their results can be read from
    // buffer.
    cursor.CurrentRecordBuffer = buffer;
  }
  // The body runs before the members are destroyed, so the cursor is still there to free the
  // buffer.
  ~Fixture() { cursor.FreeRecordBuffer(buffer); }
};

// Names are compared ignoring case: "count" clashes with Count, and "title" finds Title. That last
// rename also shows that the refused one left the old name in place.
TEST(CursorBase, RenameField) {
  Fixture f;
  ExpectCode(30345, [&] { f.cursor.RenameField("Nope", "X"); });
  std::string msg = ExpectCode(30346, [&] { f.cursor.RenameField("Title", "count"); });
  EXPECT_NE(msg.find("Cannot rename field 'Title'. Field 'count' already exists"), std::string::npos) << msg;
  f.cursor.RenameField("title", "Heading");
  EXPECT_EQ(f.cursor.FieldDefs.GetItem(1)->Name.str(), "Heading");
}

TEST(CursorBase, IndexNameAndRestrictions) {
  Fixture f;
  TACRIndexDef* ix = f.cursor.IndexDefs.AddDef();
  ix->Name = "ByTitle";
  ix->ObjectID = 12;
  f.cursor.SetIndexName("bytitle");
  EXPECT_EQ(f.cursor.CurrentIndexID, 12);
  // An unknown index name raises nothing: the name is kept, while the ID falls back to -1 and the
  // cursor counts as having no index.
  f.cursor.SetIndexName("Missing");
  EXPECT_EQ(f.cursor.IndexName, "Missing");
  EXPECT_EQ(f.cursor.CurrentIndexID, -1);
  EXPECT_FALSE(f.cursor.HasIndex());
  EXPECT_FALSE(f.cursor.IsRestricted());
  f.cursor.IndexFieldCount = 1;
  EXPECT_TRUE(f.cursor.IsRestricted());
  // The count goes back to 0 so that the filter callback alone has to make the cursor restricted.
  f.cursor.IndexFieldCount = 0;
  f.cursor.FilterCallback = [](const void*, TACRCursorOwner*) { return true; };
  EXPECT_TRUE(f.cursor.IsRestricted());
}

TEST(CursorBase, FieldsThroughTheCursorsOrder) {
  Fixture f;
  int32_t count = 5;
  f.cursor.SetFieldData(0, &count, f.buffer);  // cursor field 0 is table field 2
  int32_t out = 0;
  ASSERT_TRUE(f.cursor.GetFieldData(0, &out, f.buffer));
  EXPECT_EQ(out, 5);
  // The free function takes table field numbers, so Count is 2 here. Without a destination it
  // still tells whether the field has a value.
  EXPECT_TRUE(acr::GetFieldData(2, f.cursor.TableFieldDefs, nullptr, f.buffer));
  // Valid numbers are 0 to 2, so 3 and -1 lie just outside. Reading and writing have their own
  // codes.
  ExpectCode(10005, [&] { f.cursor.GetFieldData(3, nullptr, f.buffer); });
  ExpectCode(10006, [&] { f.cursor.SetFieldData(-1, nullptr, f.buffer); });
}

TEST(CursorBase, VariantsInAndOut) {
  Fixture f;
  TACRVariant v;
  v.SetAsString("A much longer title");
  // The last argument picks the numbering: false means cursor order, true means table order. Title
  // is written as field 1 and read back as field 0, and Varchar(8) keeps the first eight
  // characters, "A much l".
  f.cursor.SetFieldFromVariant(1, v, nullptr, false);  // converted and cut to the field
  TACRVariant back;
  f.cursor.GetFieldAsVariant(0, back, f.buffer, true);
  EXPECT_EQ(back.GetAsString(), "A much l");
  v.Clear(bftInteger);
  v.SetAsInteger(77);
  f.cursor.SetFieldFromVariant(2, v, f.buffer, true);
  f.cursor.GetFieldAsVariant(0, back, f.buffer, false);
  EXPECT_EQ(back.GetAsInteger(), 77);
  TACRVariant null(bftInteger);
  // Reading a NULL field gives a null variant that still carries the type of the field.
  f.cursor.SetFieldFromVariant(0, null, nullptr, false);
  f.cursor.GetFieldAsVariant(0, back, f.buffer, false);
  EXPECT_TRUE(back.IsNull());
  EXPECT_EQ(back.DataType(), bftInteger);
  // Four codes tell the cases apart: reads give 10737 in cursor order and 10317 in table order,
  // writes 10738 and 10318.
  ExpectCode(10737, [&] { f.cursor.GetFieldAsVariant(3, back, f.buffer, false); });
  ExpectCode(10317, [&] { f.cursor.GetFieldAsVariant(3, back, f.buffer, true); });
  ExpectCode(10738, [&] { f.cursor.SetFieldFromVariant(3, v, f.buffer, false); });
  ExpectCode(10318, [&] { f.cursor.SetFieldFromVariant(3, v, f.buffer, true); });
}

// A value that cannot be converted to the field's type leaves the field as it was: its
// bytes and its null bit.
TEST(CursorBase, FailedConversionLeavesTheFieldUnchanged) {
  Fixture f;
  TACRVariant text;
  text.SetAsString("not a number");
  TACRVariant back;
  SetFieldNull(2, f.buffer, true);
  ExpectCode(30051, [&] { f.cursor.SetFieldFromVariant(0, text, nullptr, false); });
  EXPECT_TRUE(IsFieldNull(2, f.buffer));  // still NULL, not "set with old bytes"
  // The second half starts from a field that has a value, so the failed conversion must preserve
  // the 5 as well as the null bit.
  TACRVariant five;
  five.SetAsInteger(5);
  f.cursor.SetFieldFromVariant(0, five, nullptr, false);
  ExpectCode(30051, [&] { f.cursor.SetFieldFromVariant(0, text, nullptr, false); });
  f.cursor.GetFieldAsVariant(0, back, f.buffer, false);
  ASSERT_FALSE(back.IsNull());
  EXPECT_EQ(back.GetAsInteger(), 5);
}

// A session of inserts, updates and deletes through record buffers: every in-memory BLOB
// value is released by the buffer that owns it, and the count of live values comes back.
TEST(CursorBase, BlobValuesLiveOnlyAsLongAsTheirBuffers) {
  const int64_t before = LiveBlobSlotValues();
  {
    Fixture f;
    f.cursor.DataSetBufferSize = f.cursor.RecordSize;
    const int32_t body = f.cursor.TableFieldDefs.GetItem(1)->MemoryOffset;
    // Puts a new in-memory value into the Body slot of a buffer and marks the field as set. The
    // slot takes over the block, and a value already there is released.
    auto setBody = [&](void* buffer) {
      SetBlobSlotValue(static_cast<uint8_t*>(buffer) + body,
                       ACRMemoryManager().AllocMem(kInMemoryBlobHeaderSize));
      SetFieldNull(1, buffer, false);
    };
    TACRVariant null(bftMemo);
    for (int row = 0; row < 5; ++row) {
      void* insert = f.cursor.AllocRecordBuffer();
      setBody(insert);  // insert
      setBody(insert);  // update before posting: the first value goes
      void* edit = f.cursor.AllocRecordBuffer();
      setBody(edit);
      // Rows 0, 2 and 4 release the value by storing NULL; rows 1 and 3 leave that to
      // FreeRecordBuffer, so both ways are covered.
      if (row % 2 == 0) f.cursor.SetFieldFromVariant(2, null, edit, false);  // body deleted
      f.cursor.InitDataSetBuffer(insert);                                    // cleared for the next row
      f.cursor.FreeRecordBuffer(edit);
      f.cursor.FreeRecordBuffer(insert);
    }
    setBody(f.buffer);
    setBody(f.cursor.OwnRecordBuffer);
    // The loop created 15 values, three per row, and none may remain. The two counted here belong
    // to the fixture's buffer and the cursor's own.
    EXPECT_EQ(LiveBlobSlotValues(), before + 2);
  }  // the fixture frees its buffer, the cursor its own
  EXPECT_EQ(LiveBlobSlotValues(), before);
}

TEST(CursorBase, BlobFieldsAsVariants) {
  Fixture f;
  TACRVariant v;
  TACRVariant null(bftMemo);
  f.cursor.SetFieldFromVariant(2, null, nullptr, false);  // NULL on a BLOB field: allowed
  EXPECT_TRUE(IsFieldNull(1, f.buffer));
  v.SetAsString("abc");
  // A BLOB field takes NULL from a variant but no value. The message gives the number the caller
  // used, 2 in cursor order; the same field in table order is 1 and has its own code.
  std::string msg = ExpectCode(11591, [&] { f.cursor.SetFieldFromVariant(2, v, nullptr, false); });
  EXPECT_NE(msg.find("FieldNo = 2, TableName = Topic"), std::string::npos) << msg;
  ExpectCode(11589, [&] { f.cursor.SetFieldFromVariant(1, v, nullptr, true); });

  // The field was made NULL above, so the bit is cleared to let the read reach the stream that
  // StubCursor hands out.
  SetFieldNull(1, f.buffer, false);
  f.cursor.blob.Write("abc", 3);
  TACRVariant memo;
  f.cursor.GetFieldAsVariant(2, memo, f.buffer, false);
  EXPECT_EQ(memo.DataType(), bftMemo);
  ASSERT_EQ(memo.Size(), 4);  // three bytes and a zero terminator
  EXPECT_EQ(std::memcmp(memo.Data(), "abc", 4), 0);
  // Zero shows that the read closed the stream it opened.
  EXPECT_EQ(f.cursor.openBlobs, 0);
}

TEST(CursorBase, PositionsAndBuffers) {
  Fixture f;
  f.cursor.SetEOF();
  // 70000 does not fit in 16 bits; a page number cut to that width would come back as 4464.
  f.cursor.CurrentRecordID = {70000, 3};
  void* saved = f.cursor.SavePosition();
  // Eight bytes are room for a 4-byte page number, a 2-byte item number and the two flags, all of
  // which RestorePosition has to bring back.
  EXPECT_EQ(ACRMemoryManager().GetMemSize(saved), 8);
  f.cursor.SetBOF();
  f.cursor.CurrentRecordID = {1, 1};
  f.cursor.RestorePosition(saved);
  EXPECT_TRUE(f.cursor.EOF_);
  EXPECT_FALSE(f.cursor.BOF);
  EXPECT_EQ(f.cursor.CurrentRecordID, (TACRRecordID{70000, 3}));
  f.cursor.FreePosition(saved);
  EXPECT_EQ(saved, nullptr);
  f.cursor.FreePosition(saved);  // nil allowed

  // Six extra bytes follow the record. They are filled with 0xAB first, so a zero in the last one
  // proves that clearing reaches the end of the whole buffer, not just the record.
  f.cursor.DataSetBufferSize = f.cursor.RecordSize + 6;
  void* ds = f.cursor.AllocDataSetBuffer();
  std::memset(ds, 0xAB, f.cursor.DataSetBufferSize);
  f.cursor.InitDataSetBuffer(ds);
  EXPECT_EQ(static_cast<uint8_t*>(ds)[f.cursor.DataSetBufferSize - 1], 0);
  EXPECT_EQ(f.cursor.initRecordBufferCalls, 1);
  f.cursor.FreeRecordBuffer(ds);
  EXPECT_NE(f.cursor.OwnRecordBuffer, nullptr);
}

class CountingOwner : public TACRCursorOwner {
 public:
  void RefreshIndexDefs(TACRCursor&) override { ++calls; }
  int calls = 0;
};

TEST(CursorBase, RefreshGoesToTheOwningDataSet) {
  Fixture f;
  f.cursor.RefreshDataSetIndexDefs();  // no owner: nothing
  CountingOwner owner;
  f.cursor.DataSet = &owner;
  f.cursor.RefreshDataSetIndexDefs();
  EXPECT_EQ(owner.calls, 1);
}

TEST(TableData, LayoutAndBlobMarkers) {
  StubTableData table;
  // The table has no field definitions yet, so asking for its record size raises an error.
  ExpectCode(10131, [&] { table.GetRecordSize(); });
  Fixture f;
  table.defs.Assign(f.cursor.TableFieldDefs);
  table.defs.CalcRecordLayout();
  StubCursor other;
  table.InitCursorRecordLayout(other);
  EXPECT_EQ(other.RecordSize, f.cursor.RecordSize);
  // The null bits of three fields fit in one byte, so the first field starts at offset 1.
  EXPECT_EQ(other.FirstFieldOffset, 1);
  const TACRFieldDef& body = *table.defs.GetItem(1);
  SetFieldNull(1, f.buffer, false);
  // This works on the cursor's current record, which is f.buffer, and so marks Body there.
  table.SetBlobsModified(true, f.cursor);
  EXPECT_TRUE(table.IsBlobModified(f.buffer, body));
  SetFieldNull(1, f.buffer, true);
  table.SetBlobsModified(false, f.cursor);  // NULL BLOB fields are left alone
  EXPECT_TRUE(table.IsBlobModified(f.buffer, body));
  // Unlike the pass over the whole record, the call for one field changes the marker even though
  // the field is NULL.
  table.SetBlobModified(false, f.buffer, body);
  EXPECT_FALSE(table.IsBlobModified(f.buffer, body));
}

}  // namespace
}  // namespace acr::test
