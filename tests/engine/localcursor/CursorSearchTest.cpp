// What a local cursor shows and how it searches, over every store: filters through the SQL
// layer's expressions against a brute-force filter of the rows, ranges with exclusive ends,
// locate and find key, and the record map rebuilt once per change.
#include <algorithm>
#include <functional>
#include <random>

#include "../storage/ChildProcess.h"
#include "LocalCursorEnv.h"
#include "engine/foundation/ACRExpression.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/sql/ACRCursorExpressionHooks.h"
#include "engine/tables/ACRRecordBitmap.h"

namespace acr::test {
namespace {

// The test's own copy of each stored row. Expected filters these copies, so they have to hold
// exactly what SetUp posted to the store.
struct Row {
  int32_t id, group;
  std::string name;  // empty: NULL
};

// Each test starts on a fresh store with the same kind of table: 120 rows, a unique index on ID
// and one on Grp and ID. The cursor c is left on ByID, so reads come back in ID order, the order
// Expected returns.
class CursorSearch : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    InstallCursorExpressionHooks();
    env = std::make_unique<StoreEnv>(GetParam());
    auto fields = Fields({{"ID", aftInteger}, {"Grp", aftInteger}, {"Name", aftVarchar, 20}});
    TACRIndexDefs indexes;
    AddIndex(indexes, "ByID", {"ID"}, true);
    AddIndex(indexes, "ByGrp", {"Grp", "ID"});
    c = &env->CreateAndOpen("Rows", *fields, indexes);
    // The fixed seed makes the generator repeat its sequence, but std::shuffle may use it
    // differently in each standard library. The tests therefore work out what they expect from
    // rows and hard-code no group or name.
    std::mt19937 rng(11);
    std::vector<int32_t> ids(120);
    // IDs are the odd numbers 1 to 239. Even values such as 2 and 18 are thus sure misses that
    // still lie between existing keys.
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i * 2 + 1);
    // Rows go in out of ID order, so a read that comes back sorted got its order from the index
    // and not from the order of insertion.
    std::shuffle(ids.begin(), ids.end(), rng);
    for (int32_t id : ids) {
      // About one name in seven is NULL. The others are a letter from a to c followed by the ID,
      // such as "b17", so no two rows share a name and a search by name has one right answer.
      Row r{id, static_cast<int32_t>(rng() % 5), rng() % 7 == 0 ? "" : std::string(1, "abc"[rng() % 3]) +
                                                                           std::to_string(id)};
      rows.push_back(r);
      c->InitRecordBuffer(c->CurrentRecordBuffer, true);
      SetInt(*c, "ID", r.id);
      SetInt(*c, "Grp", r.group);
      // A NULL name is made by not setting the field: it stays as InitRecordBuffer left it.
      if (!r.name.empty()) SetText(*c, "Name", r.name);
      ASSERT_TRUE(c->PostRecord(true)) << c->StatusMessage;
    }
    c->SetIndexName("ByID");
    c->ResetRecordMap();
  }
  // The key buffers came from c, so they go back to it here, while env still keeps the cursor
  // alive. If SetUp failed before c was set, keys is empty and c is not touched.
  void TearDown() override {
    for (void*& key : keys) c->FreeRecordBuffer(key);
  }
  // The IDs of the rows that pass, in ID order.
  std::vector<int32_t> Expected(const std::function<bool(const Row&)>& pass) const {
    std::vector<int32_t> ids;
    for (const Row& r : rows)
      if (pass(r)) ids.push_back(r.id);
    // rows is in the shuffled order of insertion, so the matches need sorting before they can be
    // compared with a read through ByID.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // A key buffer whose leading fields hold the values.
  void* Key(const std::vector<std::pair<const char*, int32_t>>& values) {
    void* key = c->AllocRecordBuffer();
    c->InitRecordBuffer(key, false);
    for (const auto& [field, v] : values) {
      TACRVariant value;
      value.SetAsInteger(v);
      c->SetFieldFromVariant(FieldIndex(*c, field), value, key, false);
    }
    // The fixture owns the buffer until TearDown. Callers must not free it, and may leave the
    // pointer in the cursor, as the SearchKey tests do.
    keys.push_back(key);
    return key;
  }

  std::unique_ptr<StoreEnv> env;
  TACRLocalCursor* c = nullptr;
  std::vector<Row> rows;
  std::vector<void*> keys;
};

TEST_P(CursorSearch, FiltersShowWhatABruteForceFilterFinds) {
  // Each filter text is paired with the same condition in C++. A NULL name has to be ruled out by
  // hand for LIKE, since NULL matches no pattern.
  const std::vector<std::pair<const char*, std::function<bool(const Row&)>>> cases = {
      {"Grp = 3", [](const Row& r) { return r.group == 3; }},
      {"ID > 50 AND Grp < 2", [](const Row& r) { return r.id > 50 && r.group < 2; }},
      {"Grp = 2 OR ID <= 9", [](const Row& r) { return r.group == 2 || r.id <= 9; }},
      {"Name LIKE 'b%'", [](const Row& r) { return !r.name.empty() && r.name[0] == 'b'; }},
      {"Name IS NULL", [](const Row& r) { return r.name.empty(); }},
      {"NOT (Grp = 1) AND ID BETWEEN 30 AND 90",
       [](const Row& r) { return r.group != 1 && r.id >= 30 && r.id <= 90; }},
      {"ID = 1000", [](const Row&) { return false; }},
  };
  for (const auto& [text, pass] : cases) {
    // The new filter replaces the one from the previous case; nothing is cleared in between.
    c->SetFilter(text, false, false);
    const std::vector<int32_t> expected = Expected(pass);
    EXPECT_EQ(ReadIDs(*c), expected) << text;
    EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(expected.size())) << text;
    // "ID = 1000" matches nothing, so there is no last record to move to.
    if (!expected.empty()) {
      // Record numbers start at 1 and count only the rows the filter shows. With n matches, number
      // n is therefore the last one, which in ID order is expected.back().
      c->SetRecNo(static_cast<int64_t>(expected.size()));
      ASSERT_EQ(c->GetRecord(rgmCurrent), 0) << text;
      EXPECT_EQ(GetInt(*c, "ID"), expected.back()) << text;
      EXPECT_EQ(c->GetRecNo(), static_cast<int64_t>(expected.size())) << text;
    }
  }
  c->ClearFilter();
  EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(rows.size()));
}

TEST_P(CursorSearch, AFilterThatDoesNotParseLeavesTheOldOne) {
  c->SetFilter("Grp = 3", false, false);
  // Counting also builds the record map, so the check that it is valid before the bad filter has
  // something to find.
  const int64_t count = c->GetRecordCount();
  TACRExpression* before = c->FilterExpression;
  ASSERT_TRUE(c->RecordBitmap->IsValid());
  // CodeOf gives 0 when nothing is raised, so any other value shows that the doubled "=" was
  // refused.
  EXPECT_NE(CodeOf([&] { c->SetFilter("Grp = = 3", false, false); }), 0);
  EXPECT_EQ(c->FilterExpression, before);
  EXPECT_TRUE(c->RecordBitmap->IsValid());  // the map was not thrown away
  EXPECT_EQ(c->GetRecordCount(), count);
  EXPECT_EQ(ReadIDs(*c), Expected([](const Row& r) { return r.group == 3; }));
}

// An expression that takes every record and counts how often it is asked.
class CountingExpression : public TACRExpression {
 public:
  bool IsEmpty() const override { return false; }
  void AssignRecordBuffer(void*) override {}
  bool GetBooleanResult() override {
    ++evaluations;
    return true;
  }
  bool IsNeverTrue() override { return false; }
  void AddConjunct(TACRExprNode*) override {}
  // Adds no search condition, so this expression gives the cursor nothing with which to narrow the
  // scan through an index. Each record has to be put to GetBooleanResult, which makes the counter
  // a count of records visited.
  void ExtractScanSearchConditions(TACRCursor*, TACRScanSearchConditionArray&, TACRRemovedNodeList&) override {}
  void BuildReferencedKeyCondition(TACRCursor*, TACRCursor*, TACRIndexDef*, TACRConstraintDef*) override {}
  void BuildReferencingKeyCondition(TACRCursor*, TACRCursor*, TACRIndexDef*, TACRConstraintDef*) override {}
  int evaluations = 0;
};

TEST_P(CursorSearch, TheRecordMapIsBuiltOncePerChange) {
  auto* condition = new CountingExpression;
  c->SetFilterExpression(condition);  // the cursor owns it now
  // Drops any map built before the condition was attached, so the next read has to evaluate it for
  // the 120 rows.
  c->ResetRecordMap();
  ReadIDs(*c);
  const int afterFirst = condition->evaluations;
  EXPECT_EQ(afterFirst, static_cast<int>(rows.size()));
  // A second read, a count and moves by record number are all answered from the finished map, so
  // the counter stays at 120.
  ReadIDs(*c);
  c->GetRecordCount();
  c->SetRecNo(5);
  c->GetRecNo();
  EXPECT_EQ(condition->evaluations, afterFirst);
  // A text filter beside the condition: one more pass, then none.
  c->SetFilter("Grp >= 0", false, false);
  ReadIDs(*c);
  ReadIDs(*c);
  // The new text filter makes the map stale. The first read rebuilds it with 120 more evaluations,
  // 240 in total, and the second adds none.
  EXPECT_EQ(condition->evaluations, 2 * afterFirst);
  c->ClearFilter();  // a condition is attached: the filter stays
  EXPECT_NE(c->FilterExpression, nullptr);
}

TEST_P(CursorSearch, RangesLeaveOutExclusiveEnds) {
  struct Case {
    bool startExclusive, endExclusive;
  };
  for (const Case& k : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    // The flag for the end comes before the flag for the start; the last two arguments say how
    // many key fields count. From 21 to 41 there are 11 odd IDs, so one exclusive end leaves 10
    // and two leave 9.
    c->SetRange(Key({{"ID", 21}}), Key({{"ID", 41}}), k.endExclusive, k.startExclusive, 1, 1);
    const std::vector<int32_t> expected = Expected([&](const Row& r) {
      return (k.startExclusive ? r.id > 21 : r.id >= 21) && (k.endExclusive ? r.id < 41 : r.id <= 41);
    });
    EXPECT_EQ(ReadIDs(*c), expected) << k.startExclusive << k.endExclusive;
    EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(expected.size()));
  }
  // A range on the leading field of a two-field index, with a filter beside it.
  c->SetIndexName("ByGrp");
  // Only Grp is set and only one field counts, so the ID part of the index does not limit the
  // range: groups 1 and 2 are taken whole.
  c->SetRange(Key({{"Grp", 1}}), Key({{"Grp", 2}}), false, false, 1, 1);
  c->SetFilter("ID < 100", false, false);
  std::vector<int32_t> got = ReadIDs(*c);
  // ByGrp returns rows by group and then by ID, while Expected sorts by ID alone.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, Expected([](const Row& r) { return r.group >= 1 && r.group <= 2 && r.id < 100; }));
  c->ClearFilter();
  // The filter and the range limit the rows independently, so both must go before the full count
  // returns.
  c->CancelRange();
  EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(rows.size()));
}

TEST_P(CursorSearch, LocateFindsTheFirstMatchOrStaysWhereItWas) {
  const Row& target = rows[17];
  // The search needs a name that is not NULL, so at least one of these two rows must have one.
  ASSERT_FALSE(target.name.empty() && rows[18].name.empty());
  const Row& named = target.name.empty() ? rows[18] : target;
  EXPECT_TRUE(c->LocateRecord("Name", {TACRVarValue::Str(named.name)}, false, false));
  EXPECT_EQ(GetInt(*c, "ID"), named.id);
  EXPECT_FALSE(c->BOF);
  EXPECT_TRUE(c->LocateRecord("Grp;ID", {TACRVarValue::Int(varInteger, named.group),
                                         TACRVarValue::Int(varInteger, named.id)},
                              false, false));
  EXPECT_EQ(GetInt(*c, "ID"), named.id);
  const TACRRecordID at = c->CurrentRecordID;
  // No row has an even ID, so this search fails. Both the position and the record in the buffer
  // must stay on the row found before.
  EXPECT_FALSE(c->LocateRecord("ID", {TACRVarValue::Int(varInteger, 2)}, false, false));
  EXPECT_EQ(c->CurrentRecordID, at);
  EXPECT_EQ(GetInt(*c, "ID"), named.id);
  // Two fields are named but only one value is given, which raises an error instead of searching
  // by the first field alone.
  ExpectCode(30112, [&] { c->LocateRecord("Grp;ID", {TACRVarValue::Int(varInteger, 1)}, false, false); });
}

TEST_P(CursorSearch, FindKeySearchesTheCurrentIndex) {
  c->SearchKey = Key({{"ID", 17}});
  c->KeyFieldCount = 1;
  ASSERT_TRUE(c->FindKey(true));
  EXPECT_EQ(GetInt(*c, "ID"), 17);
  EXPECT_FALSE(c->BOF || c->EOF_);
  const TACRRecordID at = c->CurrentRecordID;
  // 18 falls between the keys 17 and 19: the exact search misses and leaves the position alone,
  // while the nearest search below lands on 19.
  c->SearchKey = Key({{"ID", 18}});
  EXPECT_FALSE(c->FindKey(true));
  EXPECT_EQ(c->CurrentRecordID, at);
  ASSERT_TRUE(c->FindKey(false));  // the nearest key above
  EXPECT_EQ(GetInt(*c, "ID"), 19);
  ExpectCode(11393, [&] { c->SetIndexFieldNames("ID"); });
}

// An index on the searched column changes how the rows are found, never which: a filter or
// a locate that ignores case, compares a prefix ("ab*") or looks for NULL finds the same rows
// without an index, with a case-sensitive one and with a case-insensitive one.
TEST_P(CursorSearch, AnIndexOnTheColumnFindsTheSameRows) {
  const std::vector<std::string> names = {"apple", "Apple", "APPLE pie", "ap", "b", "B", "banana", ""};
  struct Filter {
    const char* text;
    bool noCase, partial;
  };
  // The trailing "*" stands for a prefix only where partial is set. So "ap*" with case respected
  // finds "apple" and "ap" (rows 1 and 4), and ignoring case it also finds "Apple" and "APPLE pie"
  // (rows 2 and 3).
  const Filter filters[] = {{"Name = 'apple'", true, false}, {"Name = 'ap*'", true, true},
                            {"Name = 'ap*'", false, true},   {"Name >= 'b*'", true, true},
                            {"Name < 'B'", true, false},     {"Name IS NULL", false, false}};
  struct Find {
    TACRVarValue value;
    bool noCase, partial;
  };
  const Find finds[] = {{TACRVarValue::Str("APPLE"), true, false},
                        {TACRVarValue::Str("aP"), true, true},
                        {TACRVarValue::Str("Ban"), true, true},
                        {TACRVarValue::Str("B"), false, false},
                        {TACRVarValue::Null(), false, false}};
  std::vector<std::vector<int32_t>> seen;  // per index kind: each filter's IDs, then each locate's ID
  // 0 makes no index, 1 a case-sensitive one and 2 a case-insensitive one. Each kind gets its own
  // store, so the row IDs are the same in the three runs.
  for (int kind : {0, 1, 2}) {
    StoreEnv store(GetParam());
    TACRIndexDefs indexes;
    if (kind > 0) {
      AddIndex(indexes, "ByName", {"Name"});
      indexes.GetItem(0)->GetColumn(0)->CaseInsensitive = kind == 2;
    }
    TACRLocalCursor& w =
        store.CreateAndOpen("Names", *Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}}), indexes);
    // Makes 24 rows, each name three times and 8 IDs apart: "banana" is in rows 7, 15 and 23. A
    // locate thus has several matches to choose from and must give the lowest ID.
    for (size_t i = 0; i < 3 * names.size(); ++i)
      InsertRow(w, static_cast<int32_t>(i + 1), names[i % names.size()]);
    std::vector<int32_t> ids;
    for (const Filter& f : filters) {
      w.SetFilter(f.text, f.noCase, f.partial);
      std::vector<int32_t> got = ReadIDs(w);
      // An index on Name may return the rows in name order, so they are sorted to compare which
      // rows were found and not their order.
      std::sort(got.begin(), got.end());
      ids.insert(ids.end(), got.begin(), got.end());
      // IDs are positive, so -1 marks where one filter's rows end. Without it a row moved from one
      // filter's result to the next could go unnoticed.
      ids.push_back(-1);
    }
    w.ClearFilter();
    for (const Find& f : finds) {
      w.SetBOF();
      // A locate that finds nothing is recorded as 0, which is no row's ID.
      ids.push_back(w.LocateRecord("Name", {f.value}, f.noCase, f.partial) ? GetInt(w, "ID") : 0);
    }
    seen.push_back(ids);
  }
  // Without an index: "apple" in any case is rows 1-2 of each 8; "ap*" ignoring case adds
  // "APPLE pie" and "ap"; NULL is row 8.
  const std::vector<int32_t> expected = {1,  2,  9,  10, 17, 18, -1, 1,  2,  3,  4,  9,  10, 11, 12,
                                         17, 18, 19, 20, -1, 1,  4,  9,  12, 17, 20, -1, 5,  6,  7,
                                         13, 14, 15, 21, 22, 23, -1, 1,  2,  3,  4,  9,  10, 11, 12,
                                         17, 18, 19, 20, -1, 8,  16, 24, -1, 1,  1,  7,  6,  8};
  EXPECT_EQ(seen[0], expected);
  EXPECT_EQ(seen[1], expected) << "case-sensitive index";
  EXPECT_EQ(seen[2], expected) << "case-insensitive index";
}

INSTANTIATE_TEST_SUITE_P(Stores, CursorSearch, ::testing::ValuesIn(AllStores()),
                         [](const auto& info) { return StoreName(info.param); });

// A filtered cursor whose record set was made before a record went through another cursor,
// another session or another process: its count leaves that record out, and deleting every
// record it shows deletes those and no other (the row the filter never showed stays).
TEST(CursorSearchElsewhere, AFilteredSetLeavesOutRecordsDeletedElsewhere) {
  InstallCursorExpressionHooks();
  enum class Deleter { Cursor, Session, Process };
  struct Case {
    StoreKind store;
    Deleter deleter;
  };
  // The memory store has no Process case, because its table lives in this process, where a child
  // process cannot reach it.
  for (const Case& k : {Case{StoreKind::Memory, Deleter::Cursor}, Case{StoreKind::Memory, Deleter::Session},
                        Case{StoreKind::Disk, Deleter::Cursor}, Case{StoreKind::Disk, Deleter::Session},
                        Case{StoreKind::Disk, Deleter::Process}}) {
    // Indexed by the Deleter value, so the names must keep the order of the enum.
    static const char* const kDeleters[] = {"cursor", "session", "process"};
    SCOPED_TRACE(std::string(StoreName(k.store)) + ", deleted by another " +
                 kDeleters[static_cast<int>(k.deleter)]);
    StoreEnv env(k.store);
    TACRLocalCursor& c = env.CreateAndOpen("T", *Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}}));
    for (int32_t id = 1; id <= 4; ++id) InsertRow(c, id, "");
    TACRLocalCursor& eraser = env.OpenAgain(c);
    for (TACRLocalCursor* f : {&c, &eraser}) {
      f->SetFilter("ID > 1", false, false);
      // Counting makes both cursors build their sets of rows 2, 3 and 4 before row 3 is deleted
      // elsewhere. Without this the sets would be built afterwards and the test would prove
      // nothing.
      ASSERT_EQ(f->GetRecordCount(), 3);  // the set is made
    }
    auto deleteIn = [](TACRLocalCursor& d, int32_t id) {
      d.SetBOF();
      // The condition does the work: it steps forward until the wanted row is current. If the row
      // is missing, the loop stops at the end of the table.
      while (d.GetRecord(rgmNext) == 0 && GetInt(d, "ID") != id) {
      }
      ASSERT_TRUE(d.DeleteRecord()) << d.StatusMessage;
    };
    if (k.deleter == Deleter::Cursor) {
      deleteIn(env.OpenAgain(c), 3);
    } else if (k.deleter == Deleter::Session) {
      TACRLocalSession session;
      TACRLocalCursor other;
      PrepareSession(session, k.store, env.Path);
      session.SetConnected(true);
      other.Session = &session;
      other.TableName = "T";
      other.InMemory = k.store == StoreKind::Memory;
      other.Open();
      other.UseOwnRecordBuffer();
      deleteIn(other, 3);
      // The cursor is closed before its session disconnects, and being declared after it, is also
      // destroyed first.
      other.Close();
      session.SetConnected(false);
    } else {
      ChildProcess child({CURSORCHILD_PATH});
      ASSERT_EQ(child.Ask("open " + env.Path + " T"), "ok");
      // Ask waits for the child's answer, so the delete is done before the count below is taken.
      ASSERT_EQ(child.Ask("delete 3"), "ok");
      child.Send("quit");
      ASSERT_EQ(child.Wait(), 0);
    }
    EXPECT_EQ(c.GetRecordCount(), 2);
    // The eraser's set still dates from before the delete and includes row 3. It must pass over
    // that row, delete 2 and 4, and leave row 1, which its filter never showed.
    eraser.DeleteAllRecords();
    EXPECT_EQ(c.GetRecordCount(), 0);
    EXPECT_EQ(ReadIDs(env.OpenAgain(c)), (std::vector<int32_t>{1}));
  }
}

}  // namespace
}  // namespace acr::test
