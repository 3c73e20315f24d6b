/*
 * Checks how fields convert, store, limit and refuse values, and how calculated and lookup fields
 * get theirs. The fixture tests share a dataset with a column for each of many field types,
 * standing on a freshly appended record, so values can be written without further preparation.
 * Refused writes are followed in several tests by a read which shows that the earlier value
 * survived. The last two tests build their own pairs of datasets, where the fields of one are
 * computed from its key and from rows of the other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "VectorDataSet.h"

namespace dbtest {
namespace {

// The order matters to FieldByNumber, which the tests call with a position in this list. The sizes
// matter too, as the values written are chosen to reach or exceed them.
std::vector<TVectorDataSet::Column> AllKinds() {
  return {{"S", ftString, 5},  {"W", ftWideString, 4}, {"SI", ftSmallint},    {"I", ftInteger},
          {"WO", ftWord},      {"L", ftLargeint},      {"F", ftFloat},        {"C", ftCurrency},
          {"B", ftBoolean},    {"D", ftDate},          {"T", ftTime},         {"DT", ftDateTime},
          {"TS", ftTimeStamp}, {"BY", ftBytes, 3},     {"VB", ftVarBytes, 4}, {"BL", ftBlob},
          {"M", ftMemo},       {"A", ftAutoInc}};
}

// Append puts the dataset in an editing state with null fields. A test that needs the browse state
// has to post first.
class FieldsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.Open();
    ds.Append();
  }
  TVectorDataSet ds{AllKinds()};
};

TEST_F(FieldsFixture, FieldByNameFindsIgnoringCaseAndNamesTheMissingField) {
  EXPECT_EQ(&ds.FieldByName("dt"), ds.FindField("DT"));
  EXPECT_EQ(ds.FindField("Nope"), nullptr);
  try {
    ds.FieldByName("Nope");
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Test: Field 'Nope' not found");
  }
  // One unknown name fails the whole list instead of being skipped.
  EXPECT_THROW(ds.GetFieldList("S;Nope;I"), EDatabaseError);
  // Spaces around a name and its case are ignored.
  std::vector<TField*> list = ds.GetFieldList(" s ;I");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->FieldName, "I");
  EXPECT_EQ(ds.FieldByNumber(4), &ds.FieldByName("I"));
  EXPECT_THROW(ds.Fields()[99], EDatabaseError);
}

// A value to write and the text it must read back as, which may be shorter or less precise than
// what was written.
struct ValueCase {
  const char* field;
  TDBValue written;
  std::string asString;
};

// Every kind keeps what was written, through the record buffer and a post.
TEST_F(FieldsFixture, ValuesRoundTripThroughTheRecordBuffer) {
  // The whole part counts days and the fraction is the time of day: .5 is noon and 1/86400 is one
  // second. "D" must keep the day alone and "T" the time alone.
  const TDateTime dt = 45000.5 + 1.0 / 86400;  // 2023-03-15 12:00:01
  // "S" is limited in bytes: "hélé" takes 6 in UTF-8, and "hél" takes 4. "W" is limited in
  // characters, so four of the five remain. Expected bytes that contain zeros are built with an
  // explicit length, since a plain literal would end at the first zero.
  const std::vector<ValueCase> cases = {
      {"S", TDBValue::String("hélé"), "hél"},  // 5 bytes would cut the last character in two
      {"W", TDBValue::String("汉字abc"), "汉字ab"},
      {"SI", TDBValue::Integer(-32768), "-32768"},
      {"I", TDBValue::Integer(2147483647), "2147483647"},
      {"WO", TDBValue::Integer(65535), "65535"},
      {"L", TDBValue::Integer(INT64_MIN), "-9223372036854775808"},
      {"F", TDBValue::Float(-1.5e300), "-1.5e+300"},
      {"C", TDBValue::Float(12.25), "12.25"},
      {"B", TDBValue::Boolean(true), "True"},
      {"D", TDBValue::DateTime(dt), "2023-03-15"},
      {"T", TDBValue::DateTime(dt), "12:00:01"},
      {"DT", TDBValue::DateTime(dt), "2023-03-15 12:00:01"},
      {"TS", TDBValue::DateTime(dt), "2023-03-15 12:00:01"},
      {"BY", TDBValue::Bytes({1, 0, 2}), std::string("\x01\x00\x02", 3)},
      {"VB", TDBValue::Bytes({7, 8}), "\x07\x08"},
      {"BL", TDBValue::Bytes({0, 255, 0, 1}), std::string("\x00\xff\x00\x01", 4)},
      {"M", TDBValue::String(std::string(100000, 'm')), std::string(100000, 'm')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    TField& f = ds.FieldByName(c.field);
    EXPECT_TRUE(f.IsNull());
    f.Value(c.written);
    EXPECT_FALSE(f.IsNull());
    EXPECT_EQ(f.AsString(), c.asString);
  }
  ds.Post();
  // The second reading comes after the post, so it shows the stored record and not the one being
  // edited.
  for (const auto& c : cases) EXPECT_EQ(ds.FieldByName(c.field).AsString(), c.asString) << c.field;
  EXPECT_EQ(ds.FieldByName("D").AsDateTime(), 45000.0);
  // The tolerance, in days, is less than a tenth of a millisecond and leaves room for rounding in
  // the stored form.
  EXPECT_NEAR(ds.FieldByName("DT").AsDateTime(), dt, 1e-9);
  EXPECT_EQ(ds.FieldByName("L").AsLargeInt(), INT64_MIN);
  // No case writes "A", and the post gives it no value either.
  EXPECT_TRUE(ds.FieldByName("A").IsNull());
}

TEST_F(FieldsFixture, ClearMakesNullAndNullsReadAsEmpty) {
  TField& i = ds.FieldByName("I");
  i.AsInteger(5);
  i.Clear();
  EXPECT_TRUE(i.IsNull());
  // A null has no value of its own: the typed accessors give 0 and empty text, so IsNull or Value
  // is needed to tell it from a stored 0.
  EXPECT_EQ(i.AsInteger(), 0);
  EXPECT_EQ(i.AsString(), "");
  EXPECT_TRUE(i.Value().IsNull());
  ds.FieldByName("S").AsString("x");
  ds.FieldByName("S").AsString("");
  EXPECT_EQ(ds.FieldByName("S").AsString(), "");
  ds.FieldByName("BL").AsString("data");
  ds.FieldByName("BL").Clear();
  EXPECT_TRUE(ds.FieldByName("BL").IsNull());
}

// Pairs a value at the edge of the range with one outside it. Despite its name, tooBig may also
// lie below the range, such as -32769.
struct RangeCase {
  const char* field;
  int64_t ok;
  int64_t tooBig;
};

// A value from a wider type is checked against the field's range instead of
// being cut to the stored width.
TEST_F(FieldsFixture, WritesOutsideTheStoredRangeRaiseAndKeepTheValue) {
  // Cutting to the stored width would turn some of these into valid values: 65536 in 16 bits and 1
  // << 32 in 32 bits both become 0. The range must therefore be checked before narrowing.
  for (const RangeCase& c :
       {RangeCase{"SI", 32767, 32768}, RangeCase{"SI", -32768, -32769}, RangeCase{"WO", 0, -1},
        RangeCase{"WO", 65535, 65536}, RangeCase{"I", INT32_MIN, int64_t{INT32_MIN} - 1},
        RangeCase{"I", INT32_MAX, int64_t{1} << 32}}) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.tooBig));
    TField& f = ds.FieldByName(c.field);
    // Stores the permitted value first, so that the read after the three refused writes can show
    // it unchanged.
    f.AsLargeInt(c.ok);
    EXPECT_THROW(f.AsLargeInt(c.tooBig), EDatabaseError);
    EXPECT_THROW(f.AsString(std::to_string(c.tooBig)), EDatabaseError);
    // These numbers are small enough for a double to hold exactly, so rounding cannot move them
    // back into range.
    EXPECT_THROW(f.AsFloat(static_cast<double>(c.tooBig)), EDatabaseError);
    EXPECT_EQ(f.AsLargeInt(), c.ok);
  }
  TField& l = ds.FieldByName("L");
  // One more than the largest 64-bit signed value; 1e19 on the next line is also beyond it, at
  // about 9.22e18.
  EXPECT_THROW(l.AsString("9223372036854775808"), EDatabaseError);
  EXPECT_THROW(l.AsFloat(1e19), EDatabaseError);
  l.AsLargeInt(int64_t{1} << 40);
  EXPECT_THROW(l.AsInteger(), EDatabaseError);  // read into a narrower type: checked too
  auto& narrowed = static_cast<TIntegerField&>(ds.FieldByName("I"));
  // The field's own limits apply on top of those of the type: 200 fits in 32 bits but not in -128
  // to 127.
  narrowed.MinValue = -128, narrowed.MaxValue = 127;
  EXPECT_THROW(narrowed.AsInteger(200), EDatabaseError);
  // Repeats the write to read its message. Without a throw this block would pass silently, which
  // is why the check above comes first.
  try {
    narrowed.AsInteger(200);
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "200 is not a valid value for field 'I'. The allowed range is -128 to 127");
  }
}

TEST_F(FieldsFixture, TextThatIsNoValueOfTheTypeIsRefused) {
  // For the number fields the leading 12 must not be taken as the value while the rest is dropped.
  // A refused text leaves the field null.
  for (const char* name : {"I", "F", "B", "D", "T", "DT"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ds.FieldByName(name).AsString("12abc"), EDatabaseError);
    EXPECT_TRUE(ds.FieldByName(name).IsNull());
  }
  // "BY" is 3 bytes wide, so a fourth is refused instead of cut off, unlike long text in "S".
  EXPECT_THROW(ds.FieldByName("BY").AsBytes({1, 2, 3, 4}), EDatabaseError);
  EXPECT_THROW(ds.FieldByName("I").AsBytes({1}), EDatabaseError);  // no such accessor
  // Text fields convert on reading, so digits in "S" can be read as a number.
  ds.FieldByName("S").AsString("42");
  EXPECT_EQ(ds.FieldByName("S").AsInteger(), 42);
}

TEST_F(FieldsFixture, ValidateSeesTheNewValueAndCanRefuseIt) {
  TField& f = ds.FieldByName("I");
  f.AsInteger(1);
  // The handler receives the new value in its stored form, as raw memory, so it is copied into an
  // int32_t before the test. Throwing from here stops the write and the field keeps 1.
  f.OnValidate = [](TField&, const void* buffer) {
    int32_t v;
    std::memcpy(&v, buffer, 4);
    if (v < 0) throw EDatabaseError("negative");
  };
  EXPECT_THROW(f.AsInteger(-1), EDatabaseError);
  EXPECT_EQ(f.AsInteger(), 1);
  int changes = 0;
  // Set after the refused write, so the count of 1 belongs to the accepted 2.
  f.OnChange = [&](TField&) { ++changes; };
  f.AsInteger(2);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(ds.Modified());
}

TEST_F(FieldsFixture, BlobStreamsReadWriteAndMarkTheRecordModified) {
  // Leaves the editing state the fixture set up; a write stream must then be refused.
  ds.Post();
  EXPECT_THROW(ds.CreateBlobStream(ds.FieldByName("BL"), bmWrite), EDatabaseError);  // browse state
  EXPECT_THROW(ds.CreateBlobStream(ds.FieldByName("I"), bmRead), EDatabaseError);
  ds.Edit();
  // Edit alone does not count as a change; writing through the stream does.
  EXPECT_FALSE(ds.Modified());
  {
    // The inner block ends the stream's life before Modified is checked and the record is posted.
    auto s = ds.CreateBlobStream(ds.FieldByName("BL"), bmWrite);
    s->Write("abc", 3);
  }
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  auto s = ds.CreateBlobStream(ds.FieldByName("BL"), bmRead);
  // Zeroed so that the three bytes read are followed by a terminator for the string comparison.
  // Asking for 8 returns the 3 that exist.
  char buf[8] = {};
  EXPECT_EQ(s->Read(buf, 8), 3);
  EXPECT_STREQ(buf, "abc");
}

// "RefLabel": the "Label" of the row of `names` whose "Id" is the record's "Ref".
void AddRefLabel(TDataSet& ds, TDataSet& names) {
  auto label = std::make_unique<TStringField>(10);
  label->FieldName = "RefLabel";
  label->FieldKind = fkLookup;
  // Kept as a pointer, so the lookup dataset must outlive its use here. Both callers declare it
  // before the main dataset, which makes it be destroyed later.
  label->LookupDataSet = &names;
  label->KeyFields = "Ref";
  label->LookupKeyFields = "Id";
  label->LookupResultField = "Label";
  ds.AddField(std::move(label));
}

TEST(CalculatedFields, AreComputedPerRecordAndLookupFieldsFollowTheirKeys) {
  TVectorDataSet names({{"Id", ftInteger}, {"Label", ftString, 10}}, "Names");
  names.Open();
  names.AddRows(
      {{TDBValue::Integer(1), TDBValue::String("one")}, {TDBValue::Integer(2), TDBValue::String("two")}});

  TVectorDataSet ds({{"Ref", ftInteger}}, "Main");
  auto twice = std::make_unique<TIntegerField>();
  twice->FieldName = "Twice";
  twice->FieldKind = fkCalculated;
  // Fields have to be added before Open; the last check of this test shows that an open dataset
  // refuses them.
  ds.AddField(std::move(twice));
  AddRefLabel(ds, names);
  ds.OnCalcFields = [](TDataSet& d) {
    // The third row has no Ref. Without this check its null would read as 0 and Twice would show
    // "0" instead of staying empty.
    if (!d.FieldByName("Ref").IsNull())
      d.FieldByName("Twice").AsInteger(d.FieldByName("Ref").AsInteger() * 2);
  };
  ds.Open();
  ds.AddRows({{TDBValue::Integer(2)}, {TDBValue::Integer(5)}, {TDBValue()}});
  std::vector<std::string> seen;
  for (ds.First(); !ds.Eof(); ds.Next())
    seen.push_back(ds.FieldByName("Twice").AsString() + "/" + ds.FieldByName("RefLabel").AsString());
  // Ref 2 gives 4 and "two". Ref 5 is doubled but has no row in names, so its label is empty, and
  // a null Ref gives neither.
  EXPECT_EQ(seen, (std::vector<std::string>{"4/two", "10/", "/"}));
  EXPECT_THROW(ds.AddField(std::make_unique<TIntegerField>()), EDatabaseError);  // open
}

// Without an OnCalcFields handler a lookup field alone still makes every record look its value up.
TEST(CalculatedFields, ALookupFieldFollowsItsKeyWithoutAHandler) {
  TVectorDataSet names({{"Id", ftInteger}, {"Label", ftString, 10}}, "Names");
  names.Open();
  names.AddRows({{TDBValue::Integer(1), TDBValue::String("one")}, {TDBValue::Integer(2), TDBValue::String("two")}});
  TVectorDataSet ds({{"Ref", ftInteger}}, "Main");
  AddRefLabel(ds, names);
  ds.Open();
  ds.AddRows({{TDBValue::Integer(2)}, {TDBValue::Integer(1)}, {TDBValue::Integer(7)}});
  std::vector<std::string> seen;
  for (ds.First(); !ds.Eof(); ds.Next()) seen.push_back(ds.FieldByName("RefLabel").AsString());
  // The labels follow the keys 2 and 1, not the order of names, and 7 must not keep the label of
  // the record before it.
  EXPECT_EQ(seen, (std::vector<std::string>{"two", "one", ""}));
}

}  // namespace
}  // namespace dbtest
