/*
 * Exercises the ordered list of record IDs that a bitmap keeps: adding, looking up, inserting,
 * deleting and stepping through it. The list counts as sorted while IDs arrive in ascending order,
 * and lookups must still work once that ends. StubTableData supplies the ID comparison and the
 * record count. Navigation needs the bitmap to be marked valid first, and a read request then
 * carries the starting point in and the status and new ID out.
 */
#include <gtest/gtest.h>

#include "../tablehelpers/ExpectCode.h"
#include "StubCursor.h"
#include "engine/tables/ACRRecordBitmap.h"

namespace acr::test {
namespace {

TACRRecordID Id(uint32_t page, uint16_t item) { return {page, item}; }

TEST(RecordBitmap, SortedWhileAscendingAndStillFoundAfterwards) {
  StubTableData table;
  TACRRecordBitmap bitmap(&table);
  for (auto id : {Id(1, 1), Id(1, 2), Id(2, 0)}) bitmap.AddRecord(id);
  EXPECT_TRUE(bitmap.RecordIDs.IsSorted);
  // 1/5 comes after 2/0 but sorts before it, so the sorted flag drops. The IDs must be found all
  // the same.
  bitmap.AddRecord(Id(1, 5));
  EXPECT_FALSE(bitmap.RecordIDs.IsSorted);
  for (auto id : {Id(1, 1), Id(1, 2), Id(2, 0), Id(1, 5)}) EXPECT_TRUE(bitmap.Contains(id));
  EXPECT_FALSE(bitmap.Contains(Id(3, 3)));
  EXPECT_EQ(bitmap.GetCount(), 4);
  // Record numbers start at 1, so the third ID added gives 3, and an ID that is not in the list
  // gives -1.
  EXPECT_EQ(bitmap.GetRecNo(Id(2, 0)), 3);
  EXPECT_EQ(bitmap.GetRecNo(Id(9, 9)), -1);
}

TEST(RecordBitmap, Errors) {
  ExpectCode(10425, [] { TACRRecordBitmap b(nullptr); });
  StubTableData table;
  TACRRecordBitmap bitmap(&table);
  bitmap.AddRecord(Id(4, 1));
  std::string msg = ExpectCode(11328, [&] { bitmap.AddRecord(Id(4, 1)); });
  EXPECT_NE(msg.find("duplicate record ID = 4 1"), std::string::npos) << msg;
  TACRRecordID out;
  // Record number 0 becomes item -1, one below the first, which is the number the message reports.
  msg = ExpectCode(11326, [&] { bitmap.GetRecordID(out, 0); });
  EXPECT_NE(msg.find("ItemNo = -1, ItemCount = 1"), std::string::npos) << msg;
  bitmap.GetRecordID(out, 1);
  EXPECT_EQ(out, Id(4, 1));
  ExpectCode(11327, [&] { bitmap.DeleteRecord(Id(5, 5)); });
  ExpectCode(11332, [&] { bitmap.InsertRecord(Id(6, 6), Id(5, 5), false, false); });
}

TEST(RecordBitmap, InsertDeleteAndCollecting) {
  StubTableData table;
  TACRRecordBitmap bitmap(&table);
  bitmap.InsertRecord(Id(2, 0), {}, true, false);
  bitmap.InsertRecord(Id(1, 0), {}, false, true);
  // With both flags false the second ID sets the place and has to be in the list already; a
  // missing one raises 11332. The new ID lands at index 1, out of ID order.
  bitmap.InsertRecord(Id(3, 0), Id(1, 0), false, false);
  ASSERT_EQ(bitmap.GetCount(), 3);
  EXPECT_EQ(bitmap.RecordIDs.Items[1], Id(3, 0));
  bitmap.DeleteRecord(Id(3, 0));
  EXPECT_EQ(bitmap.GetCount(), 2);
  // Marking the bitmap invalid also empties it, and an empty list counts as sorted again.
  bitmap.SetValid(false);
  EXPECT_EQ(bitmap.GetCount(), 0);
  EXPECT_TRUE(bitmap.RecordIDs.IsSorted);
  bitmap.Collecting = true;
  EXPECT_TRUE(bitmap.Contains(Id(7, 7)));  // collecting adds what it is asked about
  EXPECT_EQ(bitmap.GetCount(), 1);
  // For 50000 records the growth step becomes 50, a thousandth of the count, and its limit 5000, a
  // tenth.
  table.recordCount = 50000;
  bitmap.TuneGrowth();
  EXPECT_EQ(bitmap.RecordIDs.AllocBy, 50);
  EXPECT_EQ(bitmap.RecordIDs.MaxAllocBy, 5000);
}

TEST(RecordBitmap, NavigationForReadRequests) {
  StubTableData table;
  TACRRecordBitmap bitmap(&table);
  TACRRecordReadRequest r;
  bitmap.GetRecord(r);
  EXPECT_EQ(r.Status, rrsError);  // not valid yet
  bitmap.SetValid(true);
  bitmap.GetRecord(r);
  EXPECT_EQ(r.Status, rrsEOF);  // empty
  for (auto id : {Id(1, 0), Id(2, 0), Id(3, 0)}) bitmap.AddRecord(id);
  struct Case {
    uint8_t bof, eof, mode;
    TACRRecordID from;
    uint8_t status;
    TACRRecordID to;
  };
  // At the beginning or end only a step into the list reads a record; rgmCurrent there is an
  // error. A step past either edge reports it and keeps the ID, and an ID outside the list is an
  // error.
  const Case cases[] = {
      {1, 0, rgmNext, {}, rrsRead, Id(1, 0)},
      {1, 0, rgmPrior, {}, rrsBOF, {}},
      {1, 0, rgmCurrent, {}, rrsError, {}},
      {0, 1, rgmPrior, {}, rrsRead, Id(3, 0)},
      {0, 1, rgmNext, {}, rrsEOF, {}},
      {0, 1, rgmCurrent, {}, rrsError, {}},
      {0, 0, rgmNext, Id(1, 0), rrsRead, Id(2, 0)},
      {0, 0, rgmNext, Id(3, 0), rrsEOF, Id(3, 0)},
      {0, 0, rgmPrior, Id(2, 0), rrsRead, Id(1, 0)},
      {0, 0, rgmPrior, Id(1, 0), rrsBOF, Id(1, 0)},
      {0, 0, rgmCurrent, Id(2, 0), rrsRead, Id(2, 0)},
      {0, 0, rgmNext, Id(8, 0), rrsError, Id(8, 0)},
  };
  for (const Case& c : cases) {
    TACRRecordReadRequest q;
    q.BOF = c.bof;
    q.EOF_ = c.eof;
    q.GetMode = c.mode;
    q.RecordID = c.from;
    bitmap.GetRecord(q);
    EXPECT_EQ(q.Status, c.status) << int(c.bof) << int(c.eof) << int(c.mode) << " " << c.from.PageNo;
    // Rows that start without an ID and read nothing have no meaningful ID to compare, so only
    // their status is checked.
    if (c.status == rrsRead || c.from.PageNo != 0) {
      EXPECT_EQ(q.RecordID, c.to);
    }
  }
}

}  // namespace
}  // namespace acr::test
