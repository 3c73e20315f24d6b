#include <string>
#include <vector>

#include "DataSetEnv.h"

namespace acr::test {
namespace {

using Names = std::vector<std::string>;

class Navigation : public PerStore {};

std::vector<Column> NameColumns() { return {{"K", aftInteger}, {"Name", aftVarchar, 20}}; }

// A table of rows K = 1..n named "r1".."rn", read in K order.
std::unique_ptr<TTestTable> Filled(DataSetEnv& env, int n, Names* names = nullptr) {
  std::string table = env.CreateTable("Nav", NameColumns(), {"K"});
  auto t = env.Table(table, "Order");
  t->Open();
  for (int i = 1; i <= n; ++i) {
    t->AppendRecord({db::TDBValue::Integer(i), db::TDBValue::String("r" + std::to_string(i))});
    if (names != nullptr) names->push_back("r" + std::to_string(i));
  }
  return t;
}

Names Forwards(TTestTable& t) {
  Names out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Name").AsString());
  return out;
}

Names Backwards(TTestTable& t) {
  Names out;
  for (t.Last(); !t.Bof(); t.Prior()) out.push_back(t.FieldByName("Name").AsString());
  return out;
}

TEST_P(Navigation, WalksCountsAndNumbersRecordsForEveryWindowSize) {
  for (int rows : {0, 1, 7}) {
    for (int window : {1, 3}) {
      SCOPED_TRACE("rows " + std::to_string(rows) + " window " + std::to_string(window));
      Names names;
      auto t = Filled(*Env, rows, &names);
      t->SetBufferCount(window);
      EXPECT_EQ(Forwards(*t), names);
      EXPECT_EQ(Backwards(*t), Names(names.rbegin(), names.rend()));
      EXPECT_EQ(t->RecordCount(), rows);
      t->First();
      if (rows == 0) {
        EXPECT_TRUE(t->Eof() && t->Bof());
        EXPECT_EQ(t->RecNo(), -1);
        continue;
      }
      EXPECT_EQ(t->RecNo(), 1);
      EXPECT_EQ(t->MoveBy(100), rows - 1);
      EXPECT_EQ(t->RecNo(), rows);
      t->RecNo(rows / 2 + 1);
      EXPECT_EQ(t->FieldByName("K").AsInteger(), rows / 2 + 1);
      t->RecNo(1000);  // beyond the last: the cursor's last record
      EXPECT_EQ(t->RecNo(), rows);
    }
  }
}

TEST_P(Navigation, AClosedDatasetCountsNothingAndRecordNumbersBelowOneAreRefused) {
  auto t = Filled(*Env, 3);
  t->Close();
  EXPECT_EQ(t->RecordCount(), 0);
  t->Open();
  std::string text = ExpectCode(11622, [&] { t->RecNo(0); });
  EXPECT_NE(text.find("Invalid value = 0 for SetRecNo"), std::string::npos) << text;
  t->Append();
  EXPECT_EQ(t->RecNo(), -1);  // a new record has no number yet
  t->Cancel();
}

TEST_P(Navigation, CountsAndNumbersThatFailRaiseInsteadOfReadingAsNone) {
  auto t = Filled(*Env, 3);
  t->First();
  t->LastCursor->Fail = true;
  EXPECT_THROW(t->RecordCount(), EACRException);
  EXPECT_THROW(t->RecNo(), EACRException);
  t->LastCursor->Fail = false;
  EXPECT_EQ(t->RecordCount(), 3);
}

TEST_P(Navigation, BookmarksFindTheirRecordAndCompareInIndexOrder) {
  auto t = Filled(*Env, 5);
  t->First();
  t->Next();
  db::TBookmark second = t->GetBookmark();
  ASSERT_EQ(second.size(), 7u);
  t->MoveBy(2);
  db::TBookmark fourth = t->GetBookmark();
  t->GotoBookmark(second);
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 2);
  EXPECT_TRUE(t->BookmarkValid(second));
  EXPECT_EQ(t->CompareBookmarks(second, fourth), -1);
  EXPECT_EQ(t->CompareBookmarks(fourth, second), 1);
  EXPECT_EQ(t->CompareBookmarks(second, second), 0);
  EXPECT_EQ(t->CompareBookmarks({}, {}), 0);
  EXPECT_EQ(t->CompareBookmarks(second, {}), -1);
  EXPECT_EQ(t->CompareBookmarks({}, second), 1);
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 2);  // comparing does not move the dataset
  db::TBookmark seventhByte = second;
  seventhByte[6] = 0x5A;
  EXPECT_EQ(t->CompareBookmarks(second, seventhByte), 0);  // only six bytes carry anything

  if (GetParam() == Store::Temporary) return;  // records of a temporary table cannot be deleted
  t->GotoBookmark(fourth);
  t->Delete();
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 5);  // the next record takes its place
  EXPECT_FALSE(t->BookmarkValid(fourth));
  EXPECT_EQ(t->CompareBookmarks(fourth, second), -1);  // a deleted record sorts first
}

TEST_P(Navigation, ANewRecordHasNoIdentifierUntilItIsPosted) {
  auto t = Filled(*Env, 2);
  t->Append();
  EXPECT_TRUE(t->GetBookmark().empty());
  std::vector<uint8_t> buffer(static_cast<size_t>(t->Cursor()->RecordSize + t->CalcFieldsSize()));
  EXPECT_FALSE(t->GetCurrentRecord(buffer.data()));
  t->FieldByName("K").AsInteger(3);
  t->Post();
  EXPECT_EQ(t->GetBookmark().size(), 7u);
  ASSERT_TRUE(t->GetCurrentRecord(buffer.data()));
  t->Cursor()->CurrentRecordBuffer = buffer.data();
  TACRVariant v;
  t->Cursor()->GetFieldAsVariant(0, v, buffer.data(), false);
  EXPECT_EQ(v.GetAsInteger(), 3);
  t->Cursor()->FreeBlobs(false);
}

TEST_P(Navigation, OpeningAttachesTheDatabaseAndClosingGivesItBack) {
  std::string table = Env->CreateTable("Attach", NameColumns());
  auto t = Env->Table(table);
  const int32_t uses = Env->Db->RefCount();
  t->Open();
  EXPECT_EQ(t->Database(), Env->Db);
  EXPECT_EQ(t->DBFlags(), 1);
  EXPECT_EQ(Env->Db->RefCount(), uses + 1);
  EXPECT_EQ(t->Database()->GetDataSetCount(), 1);
  EXPECT_NE(DatasetError([&] { t->SetDatabaseName("Other"); }), "");
  t->Close();
  EXPECT_EQ(t->Database(), nullptr);
  EXPECT_EQ(Env->Db->RefCount(), uses);
  EXPECT_EQ(Env->Db->GetDataSetCount(), 0);

  t->Open();
  Env->Db->CloseDataSets();  // the database detaches its datasets
  EXPECT_FALSE(t->Active());
}

TEST_P(Navigation, AProjectionReopensOnTheSameCursorOnlyWhenTheFieldsChange) {
  auto t = Filled(*Env, 2);
  int opens = 0;
  t->AfterOpen = [&](db::TDataSet&) { ++opens; };
  TACRCursor* cursor = t->Cursor();
  t->SetProjection({"K", "Name"}, {"", ""});  // what it shows already
  EXPECT_EQ(opens, 0);
  t->SetProjection({"Name", "K"}, {"Title", ""});
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(t->Cursor(), cursor);
  ASSERT_EQ(t->Fields().Count(), 2);
  EXPECT_EQ(t->Fields()[0].FieldName, "Title");
  t->Last();
  EXPECT_EQ(t->FieldByName("Title").AsString(), "r2");
  t->Close();  // a later close lets the projected cursor go
  t->Open();
  EXPECT_EQ(t->Fields()[0].FieldName, "K");
}

// A projection changes which stored field each field of the dataset reads: after it, every
// type reads the field it now shows (integers of several widths, a float, a NULL, a text).
TEST_P(Navigation, FieldsReadWhatTheyShowAfterAProjection) {
  std::string table = Env->CreateTable("Wide", {{"A", aftInteger}, {"B", aftLargeInt}, {"C", aftSmallInt},
                                                {"D", aftDouble}, {"E", aftInteger}, {"S", aftVarchar, 8}});
  auto t = Env->Table(table);
  t->Open();
  t->AppendRecord({db::TDBValue::Integer(1), db::TDBValue::Integer(int64_t{1} << 40), db::TDBValue::Integer(-3),
                   db::TDBValue::Float(2.5), db::TDBValue(), db::TDBValue::String("s")});
  t->First();
  auto row = [&] {
    std::vector<std::string> out;
    for (int32_t i = 0; i < t->Fields().Count(); ++i) out.push_back(t->Fields()[i].AsString());
    return out;
  };
  EXPECT_EQ(row(), (Names{"1", "1099511627776", "-3", "2.5", "", "s"}));
  t->SetProjection({"D", "E", "C", "A", "S", "B"}, {"", "", "", "", "", ""});
  t->First();
  EXPECT_EQ(row(), (Names{"2.5", "", "-3", "1", "s", "1099511627776"}));
  t->SetProjection({"B", "A"}, {"", ""});
  t->First();
  EXPECT_EQ(row(), (Names{"1099511627776", "1"}));
  t->Close();
  t->Open();
  EXPECT_EQ(row(), (Names{"1", "1099511627776", "-3", "2.5", "", "s"}));
}

TEST(DataSetOpening, ADatabaseOfTheDefaultSessionMovesToTheNamedSessionThatHasNone) {
  TACRSession named;
  named.SetSessionName("NamedForDataSets");
  TACRDatabase shared;  // in the default session
  shared.SetDatabaseName("SharedMemoryDatabase");
  shared.SetInMemory(true);
  shared.CreateDatabase();
  shared.Open();
  TACRLocalCursor creator;
  creator.Session = shared.Handle();
  creator.TableName = "Rows";
  creator.InMemory = true;
  TACRFieldDefs fields;
  TACRFieldDef* f = fields.AddDef();
  f->Name = "K";
  f->SetFieldType(aftInteger, 0);
  creator.CreateTable(fields, TACRIndexDefs(), TACRConstraintDefs());
  shared.Close();

  TTestTable t;
  t.SetSessionName("NamedForDataSets");
  t.SetDatabaseName("SharedMemoryDatabase");
  t.TableName = "Rows";
  t.Open();
  EXPECT_EQ(t.Database(), &shared);
  EXPECT_EQ(shared.Session(), &named);
  EXPECT_TRUE(named.Active());
  t.Close();
  EXPECT_TRUE(shared.Connected());  // it keeps its connection when the dataset lets go
  shared.Close();
  shared.DeleteDatabase();
}

TEST(DataSetOpening, FailuresToOpenTellTheirCause) {
  TTestTable t;
  t.SetDatabaseName("GhostDatabase");  // no component and no file
  t.TableName = "Anything";
  try {
    t.Open();
    ADD_FAILURE() << "opened";
  } catch (const EACRException& e) {
    EXPECT_NE(e.NativeError(), 11245) << e.what();  // the cause's own code
    EXPECT_NE(std::string(e.what()).find("Cannot open database 'GhostDatabase': "), std::string::npos) << e.what();
  }
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(DefaultSession().DoFindDatabase("GhostDatabase"), nullptr);  // nothing left behind

  TTestTable none;
  none.SetDatabaseName("MEMORY");
  none.NoCursor = true;
  ExpectCode(20001, [&] { none.Open(); });
  EXPECT_FALSE(none.Active());
  EXPECT_EQ(none.Database(), nullptr);
}

// Records of a temporary table cannot be deleted: these cases run over the other stores.
class StoredNavigation : public Navigation {};

// In an index's order and in the table's own, filtered or not: the record that followed the
// one gone, else the one before it.
TEST_P(StoredNavigation, RefreshLandsOnTheNextRecordWhenTheCurrentOneWentElsewhere) {
  struct Case {
    const char* index;
    bool filtered;
  };
  for (const Case& k : {Case{"Order", false}, Case{"Order", true}, Case{"", false}, Case{"", true}}) {
    SCOPED_TRACE(std::string(*k.index != 0 ? k.index : "physical") + (k.filtered ? " filtered" : ""));
    auto writer = Filled(*Env, 4);
    auto t = Env->Table(writer->TableName, k.index);
    if (k.filtered) {
      t->Filter("K > 0");
      t->Filtered(true);
    }
    t->Open();
    auto remove = [&](int key) {
      ASSERT_TRUE(writer->Locate("K", {db::TDBValue::Integer(key)}, 0));
      writer->Delete();
    };
    t->First();
    t->Next();  // on K = 2
    remove(2);
    t->Refresh();
    EXPECT_EQ(t->FieldByName("K").AsInteger(), 3);
    EXPECT_EQ(t->RecordCount(), 3);
    t->Last();
    remove(4);
    t->Refresh();
    EXPECT_EQ(t->FieldByName("K").AsInteger(), 3);
    EXPECT_EQ(t->RecordCount(), 2);
    t->Close();
  }
}

// A filtered dataset walks the set of records its filter let through when the set was made;
// records another dataset deletes afterwards drop out of it as the walk meets them, at both
// ends too, in the table's own order and in an index's.
TEST_P(StoredNavigation, AFilteredWalkPassesOverRecordsDeletedSinceItsSetWasMade) {
  for (const char* index : {"", "Order"}) {
    SCOPED_TRACE(std::string("order ") + (*index != 0 ? index : "physical"));
    auto writer = Filled(*Env, 6);
    auto reader = Env->Table(writer->TableName, index);
    reader->Filter("K > 0");
    reader->Filtered(true);
    reader->Open();
    reader->First();
    reader->Next();  // on K = 2, the set made
    auto remove = [&](int k) {
      ASSERT_TRUE(writer->Locate("K", {db::TDBValue::Integer(k)}, 0));
      writer->Delete();
    };
    remove(3);
    remove(4);
    reader->Next();
    EXPECT_EQ(reader->FieldByName("K").AsInteger(), 5);
    reader->Prior();
    EXPECT_EQ(reader->FieldByName("K").AsInteger(), 2);
    remove(1);
    remove(6);
    EXPECT_EQ(Forwards(*reader), Names({"r2", "r5"}));
    EXPECT_EQ(Backwards(*reader), Names({"r5", "r2"}));
    EXPECT_EQ(reader->RecordCount(), 2);
    reader->Close();
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, Navigation, ::testing::Values(Store::Disk, Store::Memory, Store::Temporary),
                         StoreParamName);
INSTANTIATE_TEST_SUITE_P(Stores, StoredNavigation, ::testing::Values(Store::Disk, Store::Memory), StoreParamName);

}  // namespace
}  // namespace acr::test
