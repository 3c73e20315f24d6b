/*
 * Drives a dataset through inserts, updates, deletes, filters and searches, and checks the fields,
 * counts, states and handler calls that result. Cases build a small table through the environment,
 * and the event cases hang lambdas on its database that log the values they are given, so the log
 * shows both the order of calls and what each saw. The suites run once per store. Where a
 * temporary table refuses a change, a case either checks the refusal and returns early or belongs
 * to the suite that leaves that store out.
 */
#include <string>
#include <vector>

#include "DataSetEnv.h"

namespace acr::test {
namespace {

class Editing : public PerStore {
 protected:
  // Rows K = 1..n titled "t1".."tn" with Hits = K * 10, in K order.
  std::unique_ptr<TTestTable> Topics(int n) {
    std::string table = Env->CreateTable(
        "Topic", {{"K", aftInteger}, {"Title", aftVarchar, 40, true}, {"Hits", aftInteger}}, {"K"});
    // "Order" is the unique index that CreateTable builds on K. Opening through it fixes the
    // record order by key, which the navigation checks below depend on in every store.
    auto t = Env->Table(table, "Order");
    t->Open();
    for (int i = 1; i <= n; ++i)
      t->AppendRecord({db::TDBValue::Integer(i), db::TDBValue::String("t" + std::to_string(i)),
                       db::TDBValue::Integer(i * 10)});
    // Cases count on starting at K = 1; the delete case, for instance, calls Next once and expects
    // to stand on K = 2.
    t->First();
    return t;
  }
  bool Temporary() const { return GetParam() == Store::Temporary; }
};

// Writes null as a word so that a log line tells a missing value from an empty string.
std::string Text(const TACRVariant& v) { return v.IsNull() ? "null" : v.GetAsString(); }

std::string Values(const TACRArrayOfTACRVariant& values) {
  std::string out;
  for (const TACRVariant& v : values) out += (out.empty() ? "" : ",") + Text(v);
  return out;
}

TEST_P(Editing, InsertEventsSeeTheNewValuesAndMayVeto) {
  auto t = Topics(1);
  EXPECT_FALSE(t->IsBeforeInsertRecordAssigned());
  std::vector<std::string> log;
  const TACRArrayOfTACRVariant* seen = nullptr;
  bool veto = true;
  Env->Db->BeforeInsertRecord = [&](TACRDataSet& ds, const std::string& table, const TACRArrayOfTACRVariant& v,
                                    bool& abort) {
    EXPECT_EQ(&ds, t.get());
    EXPECT_EQ(table, t->TableName);
    log.push_back("before " + Values(v));
    // The address is kept past the call on purpose: the test later looks through it at what the
    // dataset did with the same array after the veto.
    seen = &v;
    // veto is captured by reference, so setting it to false later lets the same handler pass the
    // next post without being assigned again.
    abort = veto;
  };
  Env->Db->AfterInsertRecord = [&](TACRDataSet&, const std::string&, const TACRArrayOfTACRVariant& v) {
    log.push_back("after " + Values(v));
  };
  EXPECT_TRUE(t->IsBeforeInsertRecordAssigned() && t->IsAfterInsertRecordAssigned());
  EXPECT_FALSE(t->IsBeforeUpdateRecordAssigned());
  t->Append();
  t->FieldByName("K").AsInteger(2);
  t->FieldByName("Title").AsString("new");
  std::string text = DatasetError([&] { t->Post(); });
  EXPECT_NE(text.find("Insert record is blocked by database event"), std::string::npos) << text;
  EXPECT_EQ(t->State(), db::dsInsert);  // the record stays to be mended
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(Values(*seen), "null,null,null");  // cleared after the veto, still one per field
  veto = false;
  // Posts the record that the veto left in insert state. The before event runs again with the same
  // values, which is why the log holds "before 2,new,null" twice but a single "after" for that
  // record.
  t->Post();
  // Adding a record whole raises the same pair of events as Append and Post. Hits is not given, so
  // it shows as null.
  t->AppendRecord({db::TDBValue::Integer(3), db::TDBValue::String("added")});
  EXPECT_EQ(log, (std::vector<std::string>{"before 2,new,null", "before 2,new,null", "after 2,new,null",
                                           "before 3,added,null", "after 3,added,null"}));
  EXPECT_EQ(t->RecordCount(), 3);
  t->Close();
  EXPECT_FALSE(t->IsBeforeInsertRecordAssigned());  // only while attached
}

TEST_P(Editing, UpdateEventsSeeOldAndNewValuesAndWhatTheirHandlerWrote) {
  // The temporary store refuses at Edit already, before there are any new values to post, so the
  // event checks below cannot apply to it.
  if (Temporary()) {
    EXPECT_NE(DatasetError([&] { Topics(1)->Edit(); }).find("Cannot update record in temporary mode"),
              std::string::npos);
    return;
  }
  auto t = Topics(2);
  std::vector<std::string> log;
  Env->Db->BeforeUpdateRecord = [&](TACRDataSet& ds, const std::string&, const TACRArrayOfTACRVariant& old,
                                    const TACRArrayOfTACRVariant& now, bool&) {
    log.push_back("before " + Values(old) + " -> " + Values(now));
    // The line logged just above shows Hits as 10 because the write comes after it. The after
    // event then reports 99, so a handler's own write must reach both the stored record and the
    // new values passed on.
    ds.FieldByName("Hits").AsInteger(99);  // the handler writes a field itself
  };
  Env->Db->AfterUpdateRecord = [&](TACRDataSet&, const std::string&, const TACRArrayOfTACRVariant& old,
                                   const TACRArrayOfTACRVariant& now) {
    log.push_back("after " + Values(old) + " -> " + Values(now));
  };
  t->Edit();
  t->FieldByName("Title").AsString("changed");
  t->Post();
  EXPECT_EQ(log, (std::vector<std::string>{"before 1,t1,10 -> 1,changed,10", "after 1,t1,10 -> 1,changed,99"}));
  // Closing and opening again makes the next checks read the stored record and not the buffer left
  // by the post.
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldByName("Title").AsString(), "changed");
  EXPECT_EQ(t->FieldByName("Hits").AsInteger(), 99);
}

TEST_P(Editing, DeleteEventsMayVetoAndTheAfterEventThenDoesNotRun) {
  auto t = Topics(3);
  if (Temporary()) {
    EXPECT_NE(DatasetError([&] { t->Delete(); }).find("Cannot delete record in temporary mode"), std::string::npos);
    EXPECT_EQ(t->RecordCount(), 3);
    return;
  }
  bool veto = true;
  std::vector<std::string> log;
  Env->Db->BeforeDeleteRecord = [&](TACRDataSet&, const std::string&, const TACRArrayOfTACRVariant& v, bool& abort) {
    log.push_back("before " + Values(v));
    abort = veto;
  };
  Env->Db->AfterDeleteRecord = [&](TACRDataSet&, const std::string&, const TACRArrayOfTACRVariant& v) {
    log.push_back("after " + Values(v));
  };
  t->Next();
  // A vetoed delete must raise an error, keep all three records and leave the dataset on K = 2,
  // because the second Delete below is expected to hit that same record.
  EXPECT_NE(DatasetError([&] { t->Delete(); }).find("Delete record is blocked by database event"), std::string::npos);
  EXPECT_EQ(t->RecordCount(), 3);
  veto = false;
  t->Delete();
  // After the delete the dataset stands on the record that followed the deleted one, so K goes
  // from 2 to 3.
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 3);
  EXPECT_EQ(log, (std::vector<std::string>{"before 2,t2,20", "before 2,t2,20", "after 2,t2,20"}));
}

// Records of a temporary table are neither edited nor deleted: these cases run over the other stores.
class StoredEditing : public Editing {};

TEST_P(StoredEditing, DeletingDuringAnEditDeletesTheStoredRecordAndCancelRestoresIt) {
  auto t = Topics(3);
  t->Edit();
  t->FieldByName("Title").AsString("edited");
  // Cancel has to bring back the stored title, t1, in the current record without a reopen.
  t->Cancel();
  EXPECT_EQ(t->FieldByName("Title").AsString(), "t1");
  t->Next();
  t->Edit();
  t->FieldByName("Title").AsString("never stored");
  std::vector<std::string> deleted;
  Env->Db->BeforeDeleteRecord = [&](TACRDataSet&, const std::string&, const TACRArrayOfTACRVariant& v, bool&) {
    // Index 1 is Title, the second column made by Topics.
    deleted.push_back(Text(v[1]));
  };
  t->Delete();
  // The event gets the stored title, not the "never stored" text of the pending edit, which is
  // dropped along with the record.
  EXPECT_EQ(deleted, std::vector<std::string>{"t2"});
  EXPECT_EQ(t->RecordCount(), 2);
  t->Locate("K", {db::TDBValue::Integer(1)}, 0);
  EXPECT_EQ(t->FieldByName("Title").AsString(), "t1");
}

TEST_P(Editing, RefusedRecordsAreReportedWithTheCursorsMessage) {
  auto t = Topics(1);
  t->Append();
  t->FieldByName("K").AsInteger(2);  // Title is NOT NULL
  std::string posted = DatasetError([&] { t->Post(); });
  EXPECT_NE(posted.find("Title"), std::string::npos) << posted;
  EXPECT_EQ(t->State(), db::dsInsert);
  t->Cancel();
  // A record added whole is refused the same way, not passed over.
  std::string added = DatasetError([&] { t->AppendRecord({db::TDBValue::Integer(3), db::TDBValue()}); });
  // Comparing with the text from Post proves that both ways of adding report the same reason,
  // whatever its exact wording.
  EXPECT_EQ(added, posted);
  EXPECT_EQ(t->RecordCount(), 1);
  // Unlike a failed Post, which stays in insert state for correction, a failed AppendRecord leaves
  // no half-made record behind.
  EXPECT_EQ(t->State(), db::dsBrowse);
}

TEST_P(Editing, AReadOnlyDatasetRefusesEveryChange) {
  std::string table = Env->CreateTable("Ro", {{"K", aftInteger}});
  auto t = Env->Table(table);
  // Must be set before Open: the handle copies ReadOnly into its cursor when it is created.
  t->ReadOnly = true;
  t->Open();
  EXPECT_THROW(t->Append(), db::EDatabaseError);
  EXPECT_THROW(t->AppendRecord({db::TDBValue::Integer(1)}), db::EDatabaseError);
  ExpectCode(11305, [&] { t->DeleteAllRecords(); });
}

TEST_P(StoredEditing, BatchChangesTouchEveryShownRecordWithoutEvents) {
  auto t = Topics(4);
  int events = 0;
  Env->Db->BeforeUpdateRecord = [&](TACRDataSet&, const std::string&, const TACRArrayOfTACRVariant&,
                                    const TACRArrayOfTACRVariant&, bool&) { ++events; };
  Env->Db->BeforeDeleteRecord = [&](TACRDataSet&, const std::string&, const TACRArrayOfTACRVariant&, bool&) {
    ++events;
  };
  TACRVariant hits;
  hits.SetAsInteger(7);
  // Names and values are paired by position, and the values are passed as pointers, so hits has to
  // live through the call.
  t->UpdateAllRecords({"Hits"}, {&hits});
  // Reads the records again before they are checked, since the batch change does not go through
  // the edit buffer.
  t->Refresh();
  for (t->First(); !t->Eof(); t->Next()) EXPECT_EQ(t->FieldByName("Hits").AsInteger(), 7);
  t->DeleteAllRecords();
  t->Refresh();
  EXPECT_TRUE(t->IsEmpty());
  EXPECT_EQ(events, 0);
}

// --- Filters, find, locate, lookup ----------------------------------------------------------

std::vector<int64_t> Keys(TTestTable& t) {
  // Walks from the first record to the end, so the dataset is left at Eof. A caller that cares
  // about the current record must move again afterwards.
  std::vector<int64_t> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("K").AsLargeInt());
  return out;
}

TEST_P(Editing, FilterTextAndHandlerNarrowTheRecordsTogether) {
  auto t = Topics(6);
  t->Filter("Hits > 25");
  t->Filtered(true);
  // Hits is K * 10, so "Hits > 25" drops 10 and 20 and keeps K = 3 to 6.
  EXPECT_EQ(Keys(*t), (std::vector<int64_t>{3, 4, 5, 6}));
  EXPECT_EQ(t->RecordCount(), 4);
  // A handler assigned to an open, filtered dataset takes effect at once, and so does
  // another one in its place; the dataset moves to the first record once, under it.
  std::vector<int64_t> scrolledTo;
  // Assigned after the filter is switched on, so that the list holds just the moves caused by
  // assigning the handler.
  t->AfterScroll = [&](db::TDataSet& d) { scrolledTo.push_back(d.FieldByName("K").AsLargeInt()); };
  t->OnFilterRecord([](db::TDataSet& d, bool& accept) { accept = d.FieldByName("K").AsInteger() % 2 == 0; });
  // The text keeps 3, 4, 5, 6 and the handler keeps even keys, so the first shown record is 4. A
  // second entry, or a 3, would mean a move made before the handler took effect.
  EXPECT_EQ(scrolledTo, (std::vector<int64_t>{4}));
  // Cleared because Keys scrolls through the records and would go on adding to the list.
  t->AfterScroll = nullptr;
  EXPECT_EQ(Keys(*t), (std::vector<int64_t>{4, 6}));
  EXPECT_EQ(t->RecordCount(), 2);
  t->OnFilterRecord([](db::TDataSet& d, bool& accept) { accept = d.FieldByName("K").AsInteger() != 4; });
  // The new handler replaces the old one instead of adding to it: 3 to 6 without 4 leaves 3, 5 and
  // 6.
  EXPECT_EQ(Keys(*t), (std::vector<int64_t>{3, 5, 6}));
  EXPECT_EQ(t->RecordCount(), 3);
  t->Filter("Title = 'T5'");
  t->FilterOptions(db::foCaseInsensitive);
  t->OnFilterRecord(nullptr);
  // 'T5' matches the stored "t5" because of the case option, and the removed handler no longer
  // takes part.
  EXPECT_EQ(Keys(*t), (std::vector<int64_t>{5}));
  t->Last();
  t->Filtered(true);  // the same value again still moves to the first record
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 5);
  t->Filtered(false);
  EXPECT_EQ(t->RecordCount(), 6);
  t->Filtered(true);
  EXPECT_THROW(t->Filter("Hits >"), EACRException);  // a text that does not parse leaves the filter
  EXPECT_EQ(t->Filter(), "Title = 'T5'");
  EXPECT_EQ(Keys(*t), (std::vector<int64_t>{5}));
}

TEST_P(Editing, FindUsesTheFilterTextOfAnUnfilteredDatasetWithoutItsHandler) {
  auto t = Topics(6);
  bool asked = false;
  t->OnFilterRecord([&](db::TDataSet&, bool& accept) {
    asked = true;
    // Rejecting every record makes a wrong call visible twice: asked would be set and the finds
    // below would fail.
    accept = false;
  });
  t->Filter("Hits >= 30 and Hits <= 50");
  ASSERT_TRUE(t->FindFirst());
  // The text matches Hits 30, 40 and 50, that is K = 3, 4 and 5. The four finds step through 3, 4,
  // 5 and back to 4.
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 3);
  ASSERT_TRUE(t->FindNext());
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 4);
  ASSERT_TRUE(t->FindLast());
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 5);
  ASSERT_TRUE(t->FindPrior());
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 4);
  EXPECT_FALSE(asked);
  EXPECT_EQ(t->RecordCount(), 6);  // the search left no filter behind
  t->Filter("Hits > 1000");
  EXPECT_FALSE(t->FindFirst());
  // A find without a match must leave the dataset where it stood, still on 4.
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 4);
}

TEST_P(Editing, LocateMovesAndLookupDoesNot) {
  auto t = Topics(5);
  ASSERT_TRUE(t->Locate("K", {db::TDBValue::Integer(4)}, 0));
  EXPECT_EQ(t->FieldByName("Title").AsString(), "t4");
  ASSERT_TRUE(t->Locate("Title", {db::TDBValue::String("T2")}, db::loCaseInsensitive));
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 2);
  // With no options both case and length count, so "T" matches neither "t1" nor any other title.
  EXPECT_FALSE(t->Locate("Title", {db::TDBValue::String("T")}, 0));
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 2);  // not found: no move
  // The partial option lets "t" match the start of every title, so Hits = 50 decides the record: K
  // = 5.
  ASSERT_TRUE(t->Locate("Title;Hits", {db::TDBValue::String("t"), db::TDBValue::Integer(50)}, db::loPartialKey));
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 5);

  db::TDBValues found = t->Lookup("K", {db::TDBValue::Integer(3)}, "Title;Hits");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].AsString(), "t3");
  EXPECT_EQ(found[1].AsInteger(), 30);
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 5);  // the current record stays
  EXPECT_TRUE(t->Lookup("K", {db::TDBValue::Integer(42)}, "Title").empty());
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 5);
  // K = 5 is the last record, so Next reaches Eof at once. Had Lookup left the cursor on the
  // record it read, this step and the Prior after it would land elsewhere.
  t->Next();
  EXPECT_TRUE(t->Eof());
  t->Prior();
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 4);  // navigation goes on from where the dataset stood
}

INSTANTIATE_TEST_SUITE_P(Stores, Editing, ::testing::Values(Store::Disk, Store::Memory, Store::Temporary),
                         StoreParamName);
INSTANTIATE_TEST_SUITE_P(Stores, StoredEditing, ::testing::Values(Store::Disk, Store::Memory), StoreParamName);

}  // namespace
}  // namespace acr::test
