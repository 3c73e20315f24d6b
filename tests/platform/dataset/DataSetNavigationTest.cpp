/*
 * Checks how a dataset's cursor behaves while it walks, deletes, searches, refreshes and filters
 * small sets of rows whose order is known beforehand. Rows usually come from Fill, which numbers
 * them from 1 in Num, so a row can be told apart even where names repeat. The walking and deleting
 * tests are run with several buffer counts, because the size of the window must not show in the
 * results. Where a call is expected to fail, the tests often go on to check the state, record or
 * filter it leaves behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFilter.h"
#include "VectorDataSet.h"

namespace dbtest {
namespace {

using Names = std::vector<std::string>;

std::vector<TVectorDataSet::Column> NameAndNumber() { return {{"Name", ftString, 20}, {"Num", ftInteger}}; }

// Gives "a", "b", "c" and so on; the results stay letters up to n = 26.
Names Letters(int n) {
  Names out;
  for (int i = 0; i < n; ++i) out.push_back(std::string(1, static_cast<char>('a' + i)));
  return out;
}

// Num is the index plus 1, which equals RecNo while nothing is filtered, moved or deleted.
void Fill(TVectorDataSet& ds, const Names& names) {
  std::vector<std::vector<TDBValue>> rows;
  for (size_t i = 0; i < names.size(); ++i)
    rows.push_back({TDBValue::String(names[i]), TDBValue::Integer(static_cast<int64_t>(i + 1))});
  ds.AddRows(rows);
}

// Depends on Bof staying false after Last on a non-empty dataset, even when the last row is also
// the first, and turning true when Prior finds no earlier row. With an empty dataset the loop body
// does not run.
Names Backwards(TVectorDataSet& ds) {
  Names out;
  for (ds.Last(); !ds.Bof(); ds.Prior()) out.push_back(ds.FieldByName("Name").AsString());
  return out;
}

struct NavCase {
  int rows;
  int bufferCount;
};

class Navigation : public ::testing::TestWithParam<NavCase> {};

// Walking forwards and backwards, the counts and the flags agree with the
// rows, whatever the size of the buffer window.
TEST_P(Navigation, WalksCountsAndNumbersRows) {
  TVectorDataSet ds(NameAndNumber());
  ds.Open();
  Names names = Letters(GetParam().rows);
  Fill(ds, names);
  struct Window : TVectorDataSet {
    using TVectorDataSet::SetBufferCount;
  };
  static_cast<Window&>(ds).SetBufferCount(GetParam().bufferCount);

  // Reading the column must leave the cursor past the last row, so the Eof check has to follow
  // directly, before Backwards moves it.
  EXPECT_EQ(ds.Column0(), names);
  EXPECT_TRUE(ds.Eof());
  Names back(names.rbegin(), names.rend());
  EXPECT_EQ(Backwards(ds), back);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.RecordCount(), GetParam().rows);
  EXPECT_EQ(ds.IsEmpty(), names.empty());

  ds.First();
  EXPECT_TRUE(ds.Bof());
  // First on a non-empty dataset sets Bof alone, even with a single row; an empty dataset reports
  // both ends at once.
  EXPECT_EQ(ds.Eof(), names.empty());
  if (names.empty()) {
    // With no record there is no number, no distance to move and no value, yet the field can still
    // be asked for without an error.
    EXPECT_EQ(ds.RecNo(), -1);
    EXPECT_EQ(ds.MoveBy(1), 0);
    EXPECT_TRUE(ds.FieldByName("Name").IsNull());
    return;
  }
  EXPECT_EQ(ds.RecNo(), 1);
  // MoveBy returns the distance really covered, not the one requested: with 7 rows, 100 gives 6
  // and -100 gives -6. With one row both give 0, though Eof must still be set.
  EXPECT_EQ(ds.MoveBy(100), GetParam().rows - 1);
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), GetParam().rows);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), names.back());
  EXPECT_EQ(ds.MoveBy(-100), -(GetParam().rows - 1));
  EXPECT_EQ(ds.FieldByName("Num").AsInteger(), 1);
}

// Covers empty and single-row datasets, seven rows seen through windows of one and three, and a
// window larger than the number of rows.
INSTANTIATE_TEST_SUITE_P(RowsAndWindows, Navigation,
                         ::testing::Values(NavCase{0, 1}, NavCase{1, 1}, NavCase{7, 1}, NavCase{0, 3},
                                           NavCase{1, 3}, NavCase{7, 3}, NavCase{2, 5}));

// One deletion and the name of the record the cursor must show afterwards.
struct DeleteCase {
  int rows;
  int deleteAt;  // 0-based position of the deleted record
  int bufferCount;
  const char* landsOn;  // "" when the dataset becomes empty
};

class ResyncAfterDelete : public ::testing::TestWithParam<DeleteCase> {};

// Of five rows, deleting index 2 ("c") lands on "d", the next one. Deleting index 4 ("e") has no
// next row, so the cursor falls back to "d". Deleting the sole row leaves nothing to stand on.
TEST_P(ResyncAfterDelete, LandsOnNextElsePrior) {
  TVectorDataSet ds(NameAndNumber());
  ds.Open();
  Fill(ds, Letters(GetParam().rows));
  struct Window : TVectorDataSet {
    using TVectorDataSet::SetBufferCount;
  };
  static_cast<Window&>(ds).SetBufferCount(GetParam().bufferCount);
  ds.First();
  // Starting from the first record, the distance moved equals the zero-based position to delete.
  ds.MoveBy(GetParam().deleteAt);
  ds.Delete();
  // An emptied dataset has a null Name, which reads as empty text and so matches the "" in the
  // case.
  EXPECT_EQ(ds.FieldByName("Name").AsString(), GetParam().landsOn);
  EXPECT_EQ(ds.IsEmpty(), std::string(GetParam().landsOn).empty());
  EXPECT_EQ(ds.RecordCount(), GetParam().rows - 1);
  // The window still walks the remaining rows in order.
  Names left = Letters(GetParam().rows);
  left.erase(left.begin() + GetParam().deleteAt);
  EXPECT_EQ(ds.Column0(), left);
}

INSTANTIATE_TEST_SUITE_P(Positions, ResyncAfterDelete,
                         ::testing::Values(DeleteCase{5, 2, 1, "d"}, DeleteCase{5, 4, 1, "d"},
                                           DeleteCase{5, 0, 1, "b"}, DeleteCase{1, 0, 1, ""},
                                           DeleteCase{5, 2, 3, "d"}, DeleteCase{5, 4, 3, "d"},
                                           DeleteCase{3, 2, 5, "b"}));

TEST(Navigation, BookmarksReturnAndCompareInRowOrder) {
  TVectorDataSet ds(NameAndNumber());
  ds.Open();
  Fill(ds, Letters(6));
  ds.First();
  ds.MoveBy(1);
  // This bookmark marks "b" at index 1; the later one, three rows on, marks "e" at index 4.
  TBookmark b = ds.GetBookmark();
  ds.MoveBy(3);
  TBookmark later = ds.GetBookmark();
  ds.GotoBookmark(b);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "b");
  // The result is the sign of the row order, from the first argument's side. A second bookmark
  // taken on the same record compares equal to the first.
  EXPECT_EQ(ds.CompareBookmarks(b, later), -1);
  EXPECT_EQ(ds.CompareBookmarks(later, b), 1);
  EXPECT_EQ(ds.CompareBookmarks(b, ds.GetBookmark()), 0);
  EXPECT_TRUE(ds.BookmarkValid(b));
  // The cursor is back on "b" here, so this removes the very record that the bookmark names.
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(b));
  EXPECT_THROW(ds.GotoBookmark(b), EDatabaseError);  // the record must exist
}

TEST(Navigation, RecNoMovesAndAnInactiveDatasetHasNoRecords) {
  TVectorDataSet ds(NameAndNumber());
  EXPECT_EQ(ds.RecordCount(), 0);
  ds.Open();
  Fill(ds, Letters(4));
  // The setter counts from 1 as the getter does, so 3 is "c".
  ds.RecNo(3);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "c");
  EXPECT_EQ(ds.RecNo(), 3);
  ds.First();
  ds.Insert();
  EXPECT_EQ(ds.RecNo(), -1);  // a new record has no number yet
  ds.Cancel();
  EXPECT_EQ(ds.RecNo(), 1);
}

TEST(Navigation, LocateAndLookupFindByKeysWithOptions) {
  TVectorDataSet ds(NameAndNumber());
  ds.Open();
  Fill(ds, {"Apple", "banana", "Cherry", "apricot"});
  ds.First();
  EXPECT_TRUE(ds.Locate("Name", {TDBValue::String("cherry")}, loCaseInsensitive));
  EXPECT_EQ(ds.FieldByName("Num").AsInteger(), 3);
  EXPECT_FALSE(ds.Locate("Name", {TDBValue::String("cherry")}, 0));
  EXPECT_EQ(ds.FieldByName("Num").AsInteger(), 3);  // not found: the record stays
  // The case still counts with loPartialKey alone: "ap" passes over "Apple" and matches "apricot".
  EXPECT_TRUE(ds.Locate("Name", {TDBValue::String("ap")}, loPartialKey));
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "apricot");
  // Field names are separated by semicolons and the values follow in the same order. Every pair
  // must match, so "banana" with 3 fails because its Num is 2.
  EXPECT_TRUE(ds.Locate("Name;Num", {TDBValue::String("banana"), TDBValue::Integer(2)}, 0));
  EXPECT_FALSE(ds.Locate("Name;Num", {TDBValue::String("banana"), TDBValue::Integer(3)}, 0));

  // The result holds one value for each requested field, in the order asked for; without a match
  // it is empty.
  TDBValues v = ds.Lookup("Num", {TDBValue::Integer(1)}, "Name;Num");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].AsString(), "Apple");
  EXPECT_EQ(v[1].AsInteger(), 1);
  EXPECT_TRUE(ds.Lookup("Num", {TDBValue::Integer(9)}, "Name").empty());
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "banana");  // lookup never moves
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Cherry");  // and the cursor follows the window again
}

TEST(Navigation, TemporaryStatesAreRestoredAfterCallbacksAndLocate) {
  TVectorDataSet ds(NameAndNumber());
  ds.Open();
  Fill(ds, Letters(3));
  TDataSetState seen = dsInactive;
  // Records the state as seen from inside the callback, which can be observed nowhere else in the
  // test.
  ds.OnFilterRecord([&](TDataSet& d, bool& accept) {
    seen = d.State();
    accept = d.FieldByName("Name").AsString() != "b";
  });
  // Takes effect at once and runs the handler, so seen is already set when the next line reads it.
  ds.Filtered(true);
  EXPECT_EQ(seen, dsFilter);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.Column0(), (Names{"a", "c"}));

  // A handler that raises: taking effect at once, it fails the move to the first record.
  EXPECT_THROW(ds.OnFilterRecord([](TDataSet& d, bool&) { d.FieldByName("NoSuchField"); }), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  // The handler stayed installed although setting it raised, so this move fails too. Both times
  // the state must return from the temporary one to dsBrowse.
  EXPECT_THROW(ds.First(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);

  // Filtered is still on, but with the raising handler gone the move to the first record works
  // again.
  ds.OnFilterRecord(nullptr);
  ds.First();
  // Two ways to fail: an unknown key field here, and below it more values than key fields. Both
  // must leave the dataset browsing.
  EXPECT_THROW(ds.Locate("Name;Nope", {TDBValue::String("a"), TDBValue::Integer(1)}, 0), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_THROW(ds.Locate("Name", {TDBValue::String("a"), TDBValue::Integer(1)}, 0), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.Locate("Name", {TDBValue::String("c")}, 0));
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST(Navigation, RefreshShowsChangesMadeBesideTheDatasetAndKeepsTheRecord) {
  TVectorDataSet ds(NameAndNumber());
  struct Window : TVectorDataSet {
    using TVectorDataSet::SetBufferCount;
  };
  static_cast<Window&>(ds).SetBufferCount(3);
  ds.Open();
  Fill(ds, Letters(5));
  ds.First();
  ds.MoveBy(2);
  ds.Rows.erase(ds.Rows.begin() + 1);  // another writer removes "b", which the window still holds
  ds.Prior();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "b");  // stale until refreshed
  ds.Next();
  // "c" has gone from third to second place in Rows, so staying on it means finding the record
  // again, not keeping its number.
  ds.Refresh();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "c");
  ds.Prior();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "a");
  EXPECT_EQ(ds.RecordCount(), 4);
}

TEST(Navigation, GetCurrentRecordCopiesTheRecordTheDatasetStandsOn) {
  TVectorDataSet ds(NameAndNumber());
  ds.Open();
  std::vector<uint8_t> buffer(static_cast<size_t>(ds.BufferSize()));
  EXPECT_FALSE(ds.GetCurrentRecord(buffer.data()));  // empty
  Fill(ds, Letters(3));
  ds.First();
  ds.Next();
  ASSERT_TRUE(ds.GetCurrentRecord(buffer.data()));
  // The characters of Name, the first column, start at byte 1 and end with a zero byte.
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + 1), "b");
  ds.Insert();  // a new record is not yet a record of the table
  // Wipes the copied "b", so that a refused call which still wrote a name would show in the byte
  // checked below.
  buffer[1] = 0;
  EXPECT_FALSE(ds.GetCurrentRecord(buffer.data()));
  EXPECT_EQ(buffer[1], 0);
  ds.Cancel();
  ds.ForgetBuffer(buffer.data());
}

TEST(Filters, TextFilterThatFailsToParseKeepsTheOldFilter) {
  InstallTestFilterCompiler();
  TVectorDataSet ds(NameAndNumber());
  ds.Open();
  Fill(ds, {"x", "y", "x"});
  ds.Filter("Name = 'x'");
  ds.Filtered(true);
  EXPECT_EQ(ds.RecordCount(), 2);

  // Filtering is on, so a new text is parsed at once. The error must leave the old text and the
  // two visible rows in place.
  EXPECT_THROW(ds.Filter("Name ~ broken"), EDatabaseError);
  EXPECT_EQ(ds.Filter(), "Name = 'x'");
  EXPECT_EQ(ds.Column0(), (Names{"x", "x"}));

  // Turning filtering on with a text that does not parse leaves it off.
  ds.Filtered(false);
  // With filtering off the unusable text is accepted; the error comes when filtering is turned on.
  ds.Filter("NoSuchField = 1");
  EXPECT_THROW(ds.Filtered(true), EDatabaseError);
  EXPECT_FALSE(ds.Filtered());
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST(Filters, FindFirstUsesTheFilterTextOnAnUnfilteredDataset) {
  InstallTestFilterCompiler();
  TVectorDataSet ds(NameAndNumber());
  ds.Open();
  Fill(ds, {"p", "q", "p", "r", "p"});
  bool handlerCalled = false;
  // Rejects every record, so if the Find calls consulted it they would find nothing. The matches
  // must come from the text alone: Num 1, 3 and 5.
  ds.OnFilterRecord([&](TDataSet&, bool& accept) {
    handlerCalled = true;
    accept = false;
  });
  ds.Filter("Name = p");
  ASSERT_TRUE(ds.FindFirst());
  EXPECT_EQ(ds.FieldByName("Num").AsInteger(), 1);
  ASSERT_TRUE(ds.FindNext());
  EXPECT_EQ(ds.FieldByName("Num").AsInteger(), 3);
  ASSERT_TRUE(ds.FindLast());
  EXPECT_EQ(ds.FieldByName("Num").AsInteger(), 5);
  ASSERT_TRUE(ds.FindPrior());
  EXPECT_EQ(ds.FieldByName("Num").AsInteger(), 3);
  EXPECT_FALSE(handlerCalled);
  ds.Filter("Name = z");
  // A failed search leaves the cursor on the record that the last successful one found, Num 3.
  EXPECT_FALSE(ds.FindFirst());
  EXPECT_EQ(ds.FieldByName("Num").AsInteger(), 3);
}

TEST(Filters, SettingFilteredAgainStillMovesToTheFirstRecord) {
  TVectorDataSet ds(NameAndNumber());
  ds.Open();
  Fill(ds, Letters(3));
  ds.Last();
  // Filtered is off already. Skipping an unchanged value as a shortcut would leave the cursor on
  // "c".
  ds.Filtered(false);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "a");
}

}  // namespace
}  // namespace dbtest
