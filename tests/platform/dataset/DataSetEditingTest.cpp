/*
 * Fixes the order of events and internal calls when a dataset is opened, edited, posted, cancelled
 * or deleted, and the records it holds afterwards. The test dataset logs its internal calls, and
 * the hooks add the events to that same log, so one list shows how the two interleave. A table of
 * operations is run twice, once going through and once stopped by an event. The other tests deal
 * with the cursor's place, refused records, blob fields, error handlers and opening.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VectorDataSet.h"

namespace dbtest {
namespace {

using Log = std::vector<std::string>;

// The fourth value makes a column required; it is off here so that records can be posted with an
// empty Name.
std::vector<TVectorDataSet::Column> Columns() { return {{"Name", ftString, 20, false}, {"Num", ftInteger}}; }

// Num counts from 1 in the order of the names, so a and b become the rows (a, 1) and (b, 2).
void Fill(TVectorDataSet& ds, std::initializer_list<const char*> names) {
  std::vector<std::vector<TDBValue>> rows;
  int64_t n = 1;
  for (const char* s : names) rows.push_back({TDBValue::String(s), TDBValue::Integer(n++)});
  ds.AddRows(rows);
}

// Every Before/After event writes its name into the same log as the
// descendant's internal calls; `veto` names the event that aborts.
void Hook(TVectorDataSet& ds, const std::string& veto) {
  auto hook = [&ds, veto](TDataSetNotifyEvent& ev, const std::string& name) {
    // The handler runs long after this function has returned, so it holds copies of the name and
    // the veto; the dataset is held by reference and must outlive its hooks.
    ev = [&ds, veto, name](TDataSet&) {
      // The name is logged before the abort, which is why a vetoed run's log ends with the vetoing
      // event.
      ds.Log.push_back(name);
      if (name == veto) Abort();
    };
  };
  hook(ds.BeforeInsert, "BeforeInsert");
  hook(ds.AfterInsert, "AfterInsert");
  hook(ds.BeforeEdit, "BeforeEdit");
  hook(ds.AfterEdit, "AfterEdit");
  hook(ds.BeforePost, "BeforePost");
  hook(ds.AfterPost, "AfterPost");
  hook(ds.BeforeCancel, "BeforeCancel");
  hook(ds.AfterCancel, "AfterCancel");
  hook(ds.BeforeDelete, "BeforeDelete");
  hook(ds.AfterDelete, "AfterDelete");
  hook(ds.BeforeScroll, "BeforeScroll");
  hook(ds.AfterScroll, "AfterScroll");
  hook(ds.OnNewRecord, "OnNewRecord");
}

// One operation with the log it must produce and the outcome when one event aborts it. The rows
// are the same a and b in both runs.
struct EditCase {
  const char* name;
  std::function<void(TVectorDataSet&)> prepare;  // runs before the hooks
  std::function<void(TVectorDataSet&)> operation;
  Log expected;
  const char* veto;  // event that aborts in the vetoed run
  TDataSetState stateAfterVeto;
  std::vector<std::string> rowsAfterVeto;
};

// Reads the stored rows directly and not through the cursor, so the current record does not move
// and a record still being edited shows its old name. The name starts at the second byte of the
// row and ends at a zero byte.
std::vector<std::string> RowNames(const TVectorDataSet& ds) {
  std::vector<std::string> out;
  for (const auto& r : ds.Rows) out.push_back(reinterpret_cast<const char*>(r.Data.data() + 1));
  return out;
}

const std::vector<EditCase>& Cases() {
  auto none = [](TVectorDataSet&) {};
  auto onSecond = [](TVectorDataSet& ds) {
    ds.First();
    ds.Next();
  };
  // Leaves an edit open with a changed name that is not yet posted, for the operations that end an
  // edit.
  auto editing = [](TVectorDataSet& ds) {
    ds.First();
    ds.Edit();
    ds.FieldByName("Name").AsString("changed");
  };
  // Append and Insert stop in the insert state, so their logs hold InternalInsert and no post.
  // AppendRecord and InsertRecord do the whole job at once and log a single InternalAddRecord
  // instead. A veto on the way into an insert, edit or delete leaves the dataset browsing; a veto
  // of Post or Cancel leaves the edit or insert open.
  static const std::vector<EditCase> cases = {
      {"Append",
       none,
       [](TVectorDataSet& ds) { ds.Append(); },
       {"BeforeInsert", "BeforeScroll", "InternalInsert", "OnNewRecord", "AfterInsert", "AfterScroll"},
       "BeforeInsert",
       dsBrowse,
       {"a", "b"}},
      {"Insert",
       onSecond,
       [](TVectorDataSet& ds) { ds.Insert(); },
       {"BeforeInsert", "BeforeScroll", "InternalInsert", "OnNewRecord", "AfterInsert", "AfterScroll"},
       "BeforeScroll",
       dsBrowse,
       {"a", "b"}},
      {"Edit",
       none,
       [](TVectorDataSet& ds) { ds.Edit(); },
       {"BeforeEdit", "InternalEdit", "AfterEdit"},
       "BeforeEdit",
       dsBrowse,
       {"a", "b"}},
      {"Post",
       editing,
       [](TVectorDataSet& ds) { ds.Post(); },
       {"BeforePost", "InternalPost", "AfterPost"},
       "BeforePost",
       dsEdit,
       {"a", "b"}},
      {"Cancel",
       editing,
       [](TVectorDataSet& ds) { ds.Cancel(); },
       {"BeforeCancel", "InternalCancel", "AfterCancel"},
       "BeforeCancel",
       dsEdit,
       {"a", "b"}},
      {"Delete",
       onSecond,
       [](TVectorDataSet& ds) { ds.Delete(); },
       {"BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete", "AfterScroll"},
       "BeforeDelete",
       dsBrowse,
       {"a", "b"}},
      {"AppendRecord",
       none,
       [](TVectorDataSet& ds) { ds.AppendRecord({TDBValue::String("c"), TDBValue::Integer(3)}); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "BeforePost", "InternalAddRecord", "AfterPost",
        "AfterScroll"},
       "BeforePost",
       dsBrowse,
       {"a", "b"}},
      {"InsertRecord",
       onSecond,
       [](TVectorDataSet& ds) { ds.InsertRecord({TDBValue::String("c")}); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "BeforePost", "InternalAddRecord", "AfterPost",
        "AfterScroll"},
       "OnNewRecord",
       dsBrowse,
       {"a", "b"}},
      {"PostOfAnInsert",
       [](TVectorDataSet& ds) {
         // The appended record is not among the stored rows until it is posted, so a vetoed post
         // must leave just a and b there while the state stays dsInsert.
         ds.Append();
         ds.FieldByName("Name").AsString("c");
       },
       [](TVectorDataSet& ds) { ds.Post(); },
       {"BeforePost", "InternalPost", "AfterPost"},
       "BeforePost",
       dsInsert,
       {"a", "b"}},
  };
  return cases;
}

class EditingOrder : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditingOrder, EventsAndInternalCallsRunInOrder) {
  const EditCase& c = GetParam();
  TVectorDataSet ds(Columns());
  ds.Open();
  Fill(ds, {"a", "b"});
  c.prepare(ds);
  // The preparation logs internal calls of its own, so the log is emptied after it and the hooks
  // are set last; the list then holds the operation alone.
  ds.Log.clear();
  Hook(ds, "");
  c.operation(ds);
  EXPECT_EQ(ds.Log, c.expected);
}

TEST_P(EditingOrder, ABeforeEventVetoesTheOperation) {
  const EditCase& c = GetParam();
  TVectorDataSet ds(Columns());
  ds.Open();
  Fill(ds, {"a", "b"});
  c.prepare(ds);
  // Where the preparation began an edit this is the text not yet posted, such as "changed", so the
  // last check also shows that a veto loses nothing already entered.
  std::string current = ds.FieldByName("Name").AsString();
  ds.Log.clear();
  Hook(ds, c.veto);
  EXPECT_THROW(c.operation(ds), EAbort);
  ASSERT_FALSE(ds.Log.empty());
  EXPECT_EQ(ds.Log.back(), c.veto);
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix:
  // no internal call may have run before the veto.
  for (const std::string& entry : ds.Log) EXPECT_EQ(entry.rfind("Internal", 0), std::string::npos) << entry;
  EXPECT_EQ(ds.State(), c.stateAfterVeto);
  EXPECT_EQ(RowNames(ds), c.rowsAfterVeto);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), current);
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Operations, EditingOrder, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Editing, CheckBrowseModePostsAPendingEditAndCancelsAnUntouchedOne) {
  TVectorDataSet ds(Columns());
  ds.Open();
  Fill(ds, {"a", "b", "c"});
  ds.First();
  ds.Edit();
  // Writing a field is what makes the difference between the two halves of this test: a changed
  // record is posted on leaving, an untouched one cancelled.
  ds.FieldByName("Name").AsString("A");
  ds.Next();  // leaving the record posts it
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.Log, (Log{"InternalEdit", "InternalPost"}));
  EXPECT_EQ(RowNames(ds), (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "b");

  ds.Log.clear();
  ds.Edit();
  ds.CheckBrowseMode();  // nothing written: the edit is cancelled, not posted
  EXPECT_EQ(ds.Log, (Log{"InternalEdit", "InternalCancel"}));
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST(Editing, InsertGoesBeforeTheCurrentRecordAndCancelReturnsToIt) {
  // With one buffer the neighbours must be fetched again, with three they are partly at hand;
  // place and contents must come out the same.
  for (int window : {1, 3}) {
    SCOPED_TRACE(window);
    TVectorDataSet ds(Columns());
    struct Window : TVectorDataSet {
      using TVectorDataSet::SetBufferCount;
    };
    static_cast<Window&>(ds).SetBufferCount(window);
    ds.Open();
    Fill(ds, {"a", "b", "c"});
    ds.First();
    ds.Next();
    ds.Insert();
    EXPECT_TRUE(ds.FieldByName("Name").IsNull());
    EXPECT_TRUE(ds.GetBookmark().empty());  // a new record has no bookmark until it is posted
    ds.Cancel();
    // The cursor was on b when the insert began, and the cancel brings it back there.
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "b");
    ds.Insert();
    ds.FieldByName("Name").AsString("new");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "new");
    EXPECT_EQ(RowNames(ds), (std::vector<std::string>{"a", "new", "b", "c"}));
    ds.Next();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "b");
    ds.Append();
    ds.Cancel();
    // Append first goes to the end of the dataset, so its cancel lands on c, the last record, and
    // not on b, where the cursor stood before.
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "c");
    EXPECT_EQ(ds.RecordCount(), 4);
  }
}

TEST(Editing, AddedRecordsTakeTheirValuesAndPlaceAndBecomeCurrent) {
  for (int window : {1, 3}) {
    SCOPED_TRACE(window);
    TVectorDataSet ds(Columns());
    struct Window : TVectorDataSet {
      using TVectorDataSet::SetBufferCount;
    };
    static_cast<Window&>(ds).SetBufferCount(window);
    ds.Open();
    Fill(ds, {"a", "b"});
    // The handler runs before the given values are written, so its 7 stays only where no value is
    // passed for Num.
    ds.OnNewRecord = [](TDataSet& d) { d.FieldByName("Num").AsInteger(7); };
    ds.First();
    ds.InsertRecord({TDBValue::String("new")});  // a field past the values keeps its initial value
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "new");
    EXPECT_EQ(ds.FieldByName("Num").AsInteger(), 7);
    ds.AppendRecord({TDBValue::String("end"), TDBValue()});  // a null value clears the field
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "end");
    EXPECT_TRUE(ds.FieldByName("Num").IsNull());
    // Being on the last record is not yet the end; Eof comes with an attempt to go beyond it.
    // RecNo counts from 1, so the new last record is number 4.
    EXPECT_TRUE(ds.Eof() == false && ds.RecNo() == 4);
    // InsertRecord put its record before a, the current one, and AppendRecord after b.
    EXPECT_EQ(ds.Column0(), (std::vector<std::string>{"new", "a", "b", "end"}));
  }
}

TEST(Editing, AnAddedRecordThatIsRefusedLeavesNothingBehind) {
  TVectorDataSet ds({{"Name", ftString, 10, true}, {"Num", ftInteger}});
  ds.Open();
  Fill(ds, {"a", "b"});
  ds.First();
  EXPECT_THROW(ds.InsertRecord({TDBValue(), TDBValue::Integer(1)}), EDatabaseError);  // Name is required
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "a");
  // The second value cannot be turned into an integer, so the call fails while the fields are
  // being filled and before anything is stored.
  EXPECT_THROW(ds.AppendRecord({TDBValue::String("x"), TDBValue::String("not a number")}), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "b");  // back from after the last record
  EXPECT_EQ(ds.Column0(), (std::vector<std::string>{"a", "b"}));
  EXPECT_THROW(ds.AppendRecord({TDBValue::String("x"), TDBValue::Integer(1), TDBValue::Integer(2)}),
               EDatabaseError);  // more values than fields
  EXPECT_EQ(ds.RecordCount(), 2);
}

TEST(Editing, BlobFieldsAreClosedBeforeTheRecordIsStored) {
  TVectorDataSet ds({{"Name", ftString, 10}, {"Notes", ftMemo}, {"Data", ftBlob}});
  ds.Open();
  ds.Append();
  ds.FieldByName("Notes").AsString("text");
  ds.Log.clear();
  ds.Post();
  // Both blob fields are closed, in column order, though Data was never written, and both before
  // the record is stored.
  EXPECT_EQ(ds.Log, (Log{"CloseBlob Notes", "CloseBlob Data", "InternalPost"}));
  ds.Log.clear();
  ds.AppendRecord({TDBValue::String("b"), TDBValue::String("memo")});
  // Adding a complete record takes a different internal call but keeps the same order.
  EXPECT_EQ(ds.Log, (Log{"CloseBlob Notes", "CloseBlob Data", "InternalAddRecord"}));
  EXPECT_EQ(ds.FieldByName("Notes").AsString(), "memo");
}

TEST(Editing, AppendingToAnEmptyDatasetAndCancellingLeavesItEmpty) {
  TVectorDataSet ds(Columns());
  ds.Open();
  ds.Append();
  // The record being inserted counts, so the dataset is not empty although nothing is stored yet.
  EXPECT_FALSE(ds.IsEmpty());
  ds.Cancel();
  EXPECT_TRUE(ds.IsEmpty());
  // An empty dataset is at its beginning and at its end at once.
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
  ds.Edit();  // editing an empty dataset inserts
  EXPECT_EQ(ds.State(), dsInsert);
}

TEST(Editing, AFailingNewRecordHandlerUndoesTheInsert) {
  TVectorDataSet ds(Columns());
  ds.Open();
  Fill(ds, {"a", "b"});
  ds.Last();
  ds.OnNewRecord = [](TDataSet&) { throw EDatabaseError("no"); };
  // The handler fails when the insert has already begun, so the dataset has to return to browsing
  // on b, with no trace of the new record.
  EXPECT_THROW(ds.Insert(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "b");
  EXPECT_EQ(ds.Column0(), (std::vector<std::string>{"a", "b"}));
}

TEST(Editing, ErrorEventsChooseFailAbortOrRetry) {
  std::vector<TVectorDataSet::Column> cols = {{"Name", ftString, 10, true}};
  struct Case {
    TDataAction action;
    bool expectAbort;
  };
  // daFail lets the original error reach the caller, while daAbort puts an EAbort in its place.
  for (Case c : {Case{daFail, false}, Case{daAbort, true}}) {
    TVectorDataSet ds(cols);
    ds.Open();
    std::string seen;
    ds.OnPostError = [&](TDataSet&, EDatabaseError& e, TDataAction& a) {
      seen = e.what();
      a = c.action;
    };
    ds.Append();
    if (c.expectAbort)
      EXPECT_THROW(ds.Post(), EAbort);
    else
      EXPECT_THROW(ds.Post(), EDatabaseError);
    EXPECT_EQ(seen, "Test: Field 'Name' must have a value");
    // The failed post leaves the insert open, so that the record can still be mended or cancelled;
    // no row is stored.
    EXPECT_EQ(ds.State(), dsInsert);
    EXPECT_TRUE(ds.Rows.empty());
  }
  // Retry after the handler mended the record.
  TVectorDataSet ds(cols);
  ds.Open();
  int calls = 0;
  // The handler must fill in the required field before it asks for a retry, because the same
  // record is then posted again. A count of one shows that the second attempt went through.
  ds.OnPostError = [&](TDataSet& d, EDatabaseError&, TDataAction& a) {
    ++calls;
    d.FieldByName("Name").AsString("filled");
    a = daRetry;
  };
  ds.Append();
  ds.Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "filled");
}

TEST(Opening, OpenAndCloseRunTheirEventsAroundTheInternalCalls) {
  TVectorDataSet ds(Columns());
  ds.Open();
  Fill(ds, {"a"});
  ds.Close();
  ds.Log.clear();
  // The events are reached by their addresses so that one loop can set them all; each handler
  // keeps its own copy of the name, as it runs after the loop has ended.
  for (auto [ev, name] : {std::pair{&ds.BeforeOpen, "BeforeOpen"},
                          {&ds.AfterOpen, "AfterOpen"},
                          {&ds.BeforeClose, "BeforeClose"},
                          {&ds.AfterClose, "AfterClose"},
                          {&ds.AfterScroll, "AfterScroll"}})
    *ev = [&ds, name = std::string(name)](TDataSet&) { ds.Log.push_back(name); };
  ds.Open();
  ds.Close();
  // AfterScroll appears though no move was asked for, because opening puts the cursor on a record;
  // closing logs none.
  EXPECT_EQ(ds.Log, (Log{"BeforeOpen", "InternalOpen", "AfterOpen", "AfterScroll", "BeforeClose",
                         "InternalClose", "AfterClose"}));
  ds.BeforeOpen = [](TDataSet&) { Abort(); };
  // The abort comes before the cursor is opened, so the dataset stays closed and needs no Close.
  EXPECT_THROW(ds.Open(), EAbort);
  EXPECT_FALSE(ds.Active());
}

TEST(Opening, ADescendantThatOpensNoCursorStaysClosedQuietly) {
  TVectorDataSet ds(Columns());
  ds.StayClosed = true;
  int afterOpen = 0;
  ds.AfterOpen = [&](TDataSet&) { ++afterOpen; };
  // Opening without a cursor raises no error, so a caller learns of it only from Active or State,
  // and AfterOpen does not run.
  ds.Open();
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.State(), dsInactive);
  EXPECT_EQ(afterOpen, 0);
  ds.StayClosed = false;
  ds.Open();
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(afterOpen, 1);
}

TEST(Editing, MisuseRaisesTheFrameworkError) {
  TVectorDataSet ds(Columns());
  EXPECT_THROW(ds.Edit(), EDatabaseError);  // closed
  ds.Open();
  EXPECT_THROW(ds.Delete(), EDatabaseError);  // empty
  Fill(ds, {"a"});
  ds.First();
  // A field can be written only while its record is being edited or inserted.
  EXPECT_THROW(ds.FieldByName("Name").AsString("x"), EDatabaseError);  // browse state
  ds.Close();
  // Set while the dataset is closed, so that it is in force from the next Open; both refusals must
  // leave the state at dsBrowse.
  ds.ReadOnly = true;
  ds.Open();
  EXPECT_THROW(ds.Edit(), EDatabaseError);
  EXPECT_THROW(ds.Append(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
}

}  // namespace
}  // namespace dbtest
