/*
 * Checks index and sequence definitions through their public calls and through the exact bytes
 * they save. The stream tests build the expected bytes by hand, compare them with what is saved,
 * and then load those bytes into a fresh object, so a change in field order or width shows up.
 * Malformed streams and bad arguments are matched by error code. The remaining tests cover lookup
 * of an index by its leading columns, comparison of whole collections, and how a sequence steps,
 * wraps and overflows.
 */
#include <gtest/gtest.h>

#include <functional>

#include "../tablehelpers/ExpectCode.h"
#include "../tablehelpers/StreamBytes.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/tables/ACRIndexDefs.h"
#include "engine/tables/ACRSequenceDefs.h"

namespace acr::test {
namespace {

// Each tuple holds the field name, then the descending flag, then the case-insensitive flag. The
// column count is set first because GetColumn needs the columns to exist. The returned reference
// is to the definition inside the collection, so callers can set further parts on it.
TACRIndexDef& AddIndex(TACRIndexDefs& defs, const char* name, int32_t id,
                       std::vector<std::tuple<const char*, bool, bool>> columns) {
  TACRIndexDef* d = defs.AddDef();
  d->Name = name;
  d->ObjectID = id;
  d->SetColumnCount(static_cast<int32_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    d->GetColumn(static_cast<int32_t>(i))->FieldName = std::get<0>(columns[i]);
    d->GetColumn(static_cast<int32_t>(i))->Descending = std::get<1>(columns[i]);
    d->GetColumn(static_cast<int32_t>(i))->CaseInsensitive = std::get<2>(columns[i]);
  }
  return *d;
}

TEST(IndexDefStream, GoldenBytesAndRoundTrip) {
  TACRIndexDefs defs;
  TACRIndexDef& d = AddIndex(defs, "PK", 5, {{"ID", false, false}, {"Name", true, true}});
  d.Unique = d.Primary = true;
  d.RootPageNo = 17;
  Bytes expected;
  // One definition, then its name and ID, three single bytes, the column count 2 and the root page
  // 17. The column count comes before the root page, and the columns follow both.
  expected.i32(1).common("PK", 5).u8(0).u8(1).u8(1).i32(2).i32(17);
  expected.name("ID").u8(0).u8(0).name("Name").u8(1).u8(1);
  EXPECT_EQ(Saved(defs), expected.v);
  TACRIndexDefs loaded;
  LoadFrom(loaded, expected.v);
  EXPECT_EQ(loaded.GetItem(0)->GetColumn(1)->FieldName.str(), "Name");
  EXPECT_EQ(loaded.GetPrimaryIndex(), loaded.GetItem(0));
  EXPECT_EQ(Saved(loaded), expected.v);
}

TEST(IndexDefStream, EmptyColumnNamesAndHostileCounts) {
  TACRIndexDefs defs;
  AddIndex(defs, "I", 1, {{"", false, false}});
  EXPECT_THROW(Saved(defs), ERangeError);
  Bytes emptyName;
  // One column is announced and its name is empty. Saving refuses such a name with ERangeError, so
  // these bytes are put together by hand to reach the check on loading.
  emptyName.i32(1).common("I", 1).u8(0).u8(0).u8(0).i32(1).i32(-1).name("").u8(0).u8(0);
  TACRIndexDefs loaded;
  ExpectCode(10358, [&] { LoadFrom(loaded, emptyName.v); });
  Bytes negative;
  negative.i32(1).common("I", 1).u8(0).u8(0).u8(0).i32(-1).i32(-1);
  ExpectCode(10352, [&] { LoadFrom(loaded, negative.v); });
  Bytes huge;
  // No column bytes follow the count, and the load ends with the same code as the empty name.
  huge.i32(1).common("I", 1).u8(0).u8(0).u8(0).i32(INT32_MAX).i32(-1);
  ExpectCode(10358, [&] { LoadFrom(loaded, huge.v); });
}

TEST(IndexDefs, ColumnCountGrowsAndShrinks) {
  TACRIndexDef d;
  d.SetColumnCount(3);
  EXPECT_EQ(d.GetColumnCount(), 3);
  EXPECT_TRUE(d.GetColumn(2)->FieldName.empty());
  d.GetColumn(0)->FieldName = "A";
  // Shrinking from 3 to 1 drops the columns at the end; the first keeps its name.
  d.SetColumnCount(1);
  EXPECT_EQ(d.GetColumnCount(), 1);
  EXPECT_EQ(d.GetColumn(0)->FieldName.str(), "A");
}

TEST(IndexDefs, FindIndexForFields) {
  TACRIndexDefs defs;
  AddIndex(defs, "ByName", 10, {{"Name", false, true}, {"Date", true, false}});
  AddIndex(defs, "ByNameCase", 11, {{"NAME", false, false}});
  using L = std::vector<std::string>;
  struct Case {
    L names, orders, cases;
    int32_t expected;
  };
  // The result is the ObjectID of the index found, or -1. Field names match whatever their case.
  // In the fourth case, ASC for "date" rules out index 10, whose Date column is descending, and
  // index 11 has only one column.
  const Case cases[] = {
      {{"name"}, {""}, {""}, 10},         // leading column of a longer index
      {{"name"}, {"ASC"}, {"CASE"}, 11},  // the case-sensitive one
      {{"Name", "date"}, {"", "DESC"}, {"NO_CASE", ""}, 10},
      {{"Name", "date"}, {"", "ASC"}, {"", ""}, -1},  // direction does not match
      {{"Date"}, {""}, {""}, -1},                     // not a leading column
      {{"Name", "Date", "X"}, {"", "", ""}, {"", "", ""}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(defs.FindIndexForFields(&c.names, &c.orders, &c.cases), c.expected);
  L one{"Name"}, two{"a", "b"};
  ExpectCode(10389, [&] { defs.FindIndexForFields(nullptr, &one, &one); });
  ExpectCode(10390, [&] { defs.FindIndexForFields(&one, nullptr, &one); });
  ExpectCode(10391, [&] { defs.FindIndexForFields(&one, &one, nullptr); });
  // L1 is the number of names and L2 the number of orders.
  std::string msg = ExpectCode(10276, [&] { defs.FindIndexForFields(&one, &two, &one); });
  EXPECT_NE(msg.find("L1 = 1, L2 = 2"), std::string::npos) << msg;
  ExpectCode(10277, [&] { defs.FindIndexForFields(&one, &one, &two); });
}

// A cursor keeps its copy of the table's index definitions while SameDefs holds: every part
// that Assign copies must count.
TEST(IndexDefs, SameDefsSeesEveryPartThatAssignCopies) {
  const auto build = [](TACRIndexDefs& defs) {
    AddIndex(defs, "ByName", 10, {{"Name", false, true}, {"Date", true, false}});
    AddIndex(defs, "PK", 11, {{"ID", false, false}}).RootPageNo = 7;
  };
  // Each entry alters one thing that build set or left at its default. The first changes only
  // letter case, so names are compared exactly here, unlike in FindIndexForFields.
  const std::vector<std::function<void(TACRIndexDefs&)>> changes = {
      [](TACRIndexDefs& d) { d.GetItem(0)->Name = "BYNAME"; },
      [](TACRIndexDefs& d) { d.GetItem(0)->ObjectID = 12; },
      [](TACRIndexDefs& d) { d.GetItem(0)->IndexKind = 1; },
      [](TACRIndexDefs& d) { d.GetItem(1)->Unique = true; },
      [](TACRIndexDefs& d) { d.GetItem(1)->Primary = true; },
      [](TACRIndexDefs& d) { d.GetItem(1)->RootPageNo = 8; },
      [](TACRIndexDefs& d) { d.GetItem(0)->SetColumnCount(1); },
      [](TACRIndexDefs& d) { d.GetItem(0)->GetColumn(1)->FieldName = "DATE"; },
      [](TACRIndexDefs& d) { d.GetItem(0)->GetColumn(1)->Descending = false; },
      [](TACRIndexDefs& d) { d.GetItem(0)->GetColumn(0)->CaseInsensitive = false; },
      [](TACRIndexDefs& d) { d.Delete(1); },
      [](TACRIndexDefs& d) { d.Move(0, 1); },
      [](TACRIndexDefs& d) { AddIndex(d, "More", 13, {{"X", false, false}}); },
  };
  TACRIndexDefs source;
  build(source);
  for (size_t i = 0; i < changes.size(); ++i) {
    // A new copy each time keeps the changes from adding up.
    TACRIndexDefs copy;
    copy.Assign(source);
    EXPECT_TRUE(copy.SameDefs(source));
    changes[i](copy);
    EXPECT_FALSE(copy.SameDefs(source)) << "change " << i;
    // Asked both ways because a comparison that walked only its own items would miss an extra one
    // on the other side, as after Delete(1).
    EXPECT_FALSE(source.SameDefs(copy)) << "change " << i;
  }
}

TEST(SequenceDefs, NextValueWrapsToTheMinimumItself) {
  TACRSequenceDef s;
  s.Name = "Seq";
  s.MaxValue = 3;
  std::vector<int64_t> got;
  for (int i = 0; i < 5; ++i) got.push_back(s.NextValue());
  // The step is added before the value is returned, so the first value is 1. After 3 the next
  // would be 4, above the maximum, and the sequence returns the minimum 0 itself, not 0 plus the
  // step.
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 3, 0, 1}));
  s.Cycled = false;
  s.CurrentValue = 3;
  std::string msg = ExpectCode(30009, [&] { s.NextValue(); });
  EXPECT_NE(msg.find("Sequence 'Seq' overflow"), std::string::npos) << msg;
  s.MaxValue = INT64_MAX;
  s.CurrentValue = INT64_MAX - 1;
  s.Increment = 5;
  // Here the addition itself leaves the 64-bit range, which raises EIntOverflow and not code
  // 30009.
  EXPECT_THROW(s.NextValue(), EIntOverflow);
}

TEST(SequenceDefs, DefinitionStreamAndCollectionCountOnly) {
  TACRSequenceDef s;
  s.Name = "S";
  s.ObjectID = 4;
  s.CurrentValue = 42;
  Bytes expected;
  // Only the name, the ID and the 42 were set; the other values are the defaults.
  expected.common("S", 4).u8(bftCardinal).i64(0).i64(4294967295).i64(42).i64(1).u8(1);
  EXPECT_EQ(Saved(s), expected.v);
  TACRSequenceDef back;
  LoadFrom(back, expected.v);
  EXPECT_EQ(back.CurrentValue, 42);
  // The four 64-bit values and two single bytes alone take 34 bytes, so a stream of 25 always ends
  // too early.
  ExpectCode(10215,
             [&] { LoadFrom(back, std::vector<uint8_t>(expected.v.begin(), expected.v.begin() + 25)); });

  TACRSequenceDefs defs;
  defs.InternalAddCreated()->Name = "A";
  defs.InternalAddCreated()->Name = "B";
  // The collection saves its count and none of its sequences. Loading that count drops A and B and
  // creates nothing in their place.
  EXPECT_EQ(Saved(defs), Bytes().i32(2).v);
  LoadFrom(defs, Bytes().i32(2).v);
  EXPECT_EQ(defs.GetCount(), 0);
}

}  // namespace
}  // namespace acr::test
