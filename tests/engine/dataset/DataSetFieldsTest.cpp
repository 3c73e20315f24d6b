/*
 * Checks that values written through dataset fields come back unchanged, or changed just as the
 * field type demands, and that refused writes leave the record as it was. Cases fill a record in
 * insert or edit state and post it; many then close and open the dataset, so that the same check
 * covers the posted buffer first and the stored record second. BLOB values take two ways in, a
 * write stream or a whole assignment, and the two share the rules on state and on a single writer.
 * Fields are fetched by name again after a reopen.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DataSetEnv.h"
#include "engine/foundation/ACRDateTime.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "platform/Utf16.h"

namespace acr::test {
namespace {

class Fields : public PerStore {};

// 29 February 2024, 23:59:59.999.
db::TDateTime LastMoment() { return CombineDateTime(EncodeDate(2024, 2, 29), EncodeTime(23, 59, 59, 999)); }

// One column with the value written to it and the check to run on what is read back. The check is
// separate from the given value because some types rightly return something else: a date drops the
// time of day, and a single rounds.
struct TypeCase {
  Column column;
  db::TDBValue given;
  // Runs twice for each case, before and after the reopen, so it must not change the field or keep
  // state between calls.
  std::function<void(db::TField&)> check;
};

std::vector<TypeCase> TypeCases() {
  auto equals = [](db::TDBValue expected) {
    // Captures expected by value, since the returned lambda outlives the parameter it came from.
    return [expected](db::TField& f) { EXPECT_TRUE(f.Value() == expected) << f.FieldName << ": " << f.AsString(); };
  };
  // Compares moments as counts of milliseconds, the precision the cases are given in, instead of
  // as raw date values where one day is 1.0.
  auto sameMoment = [](double expectedMSecs) {
    return [expectedMSecs](db::TField& f) {
      EXPECT_DOUBLE_EQ(db::DateTimeToMSecs(f.AsDateTime()), expectedMSecs) << f.FieldName;
    };
  };
  const double moment = db::DateTimeToMSecs(LastMoment());
  // Rounds down to midnight: the moment is 86,399,999 ms into its day, and the floor removes just
  // that part. This is what a date field should return for the full moment written to it.
  const double day = std::floor(moment / db::kMSecsPerDay) * db::kMSecsPerDay;
  return {
      // A SINGLE keeps the single nearest to 0.1 and reads back as that single's value.
      {{"FSingle", aftSingle}, db::TDBValue::Float(0.1), equals(db::TDBValue::Float(static_cast<double>(0.1f)))},
      {{"FDouble", aftDouble}, db::TDBValue::Float(1234.5678), equals(db::TDBValue::Float(1234.5678))},
      {{"FExtended", aftExtended}, db::TDBValue::Float(0.1), equals(db::TDBValue::Float(0.1))},
      {{"FShortInt", aftShortInt}, db::TDBValue::Integer(-5), equals(db::TDBValue::Integer(-5))},
      {{"FByte", aftByte}, db::TDBValue::Integer(255), equals(db::TDBValue::Integer(255))},
      {{"FSmallInt", aftSmallInt}, db::TDBValue::Integer(-32768), equals(db::TDBValue::Integer(-32768))},
      {{"FWord", aftWord}, db::TDBValue::Integer(65535), equals(db::TDBValue::Integer(65535))},
      {{"FInteger", aftInteger}, db::TDBValue::Integer(-2000000000), equals(db::TDBValue::Integer(-2000000000))},
      {{"FCardinal", aftCardinal}, db::TDBValue::Integer(4000000000), equals(db::TDBValue::Integer(4000000000))},
      {{"FLargeInt", aftLargeInt}, db::TDBValue::Integer(-9000000000000000000),
       equals(db::TDBValue::Integer(-9000000000000000000))},
      {{"FBoolean", aftBoolean}, db::TDBValue::Boolean(true), equals(db::TDBValue::Boolean(true))},
      {{"FCurrency", aftCurrency}, db::TDBValue::Float(12.34), equals(db::TDBValue::Float(12.34))},
      {{"FDate", aftDate}, db::TDBValue::DateTime(LastMoment()), sameMoment(day)},
      {{"FTime", aftTime}, db::TDBValue::DateTime(EncodeTime(23, 59, 59, 999)),
       sameMoment(db::DateTimeToMSecs(EncodeTime(23, 59, 59, 999)))},
      {{"FDateTime", aftDateTime}, db::TDBValue::DateTime(LastMoment()), sameMoment(moment)},
      {{"FTimeStamp", aftTimeStamp}, db::TDBValue::DateTime(LastMoment()),
       [](db::TField& f) {
         db::TSQLTimeStamp ts;
         // Checked first because GetData fills an untyped buffer: for another field type its
         // layout would not be that of a TSQLTimeStamp. A failed ASSERT ends this check, not the
         // whole test.
         ASSERT_EQ(f.DataType(), db::ftTimeStamp);
         ASSERT_TRUE(f.GetData(&ts));
         EXPECT_EQ(ts.Year, 2024);
         EXPECT_EQ(ts.Month, 2);
         EXPECT_EQ(ts.Day, 29);
         EXPECT_EQ(ts.Hour, 23);
         EXPECT_EQ(ts.Minute, 59);
         EXPECT_EQ(ts.Second, 59);
         // The fraction is held in milliseconds here, so .999 of a second reads as 999.
         EXPECT_EQ(ts.Fractions, 999u);
       }},
      {{"FChar", aftChar, 10}, db::TDBValue::String("abc"), equals(db::TDBValue::String("abc"))},
      {{"FVarchar", aftVarchar, 20}, db::TDBValue::String("h\xC3\xA9llo"), equals(db::TDBValue::String("h\xC3\xA9llo"))},
      {{"FWide", aftWideVarchar, 10}, db::TDBValue::String("\xE4\xB8\xAD\xE6\x96\x87 ok"),
       equals(db::TDBValue::String("\xE4\xB8\xAD\xE6\x96\x87 ok"))},
      {{"FBytes", aftBytes, 4}, db::TDBValue::Bytes({1, 0, 2, 255}), equals(db::TDBValue::Bytes({1, 0, 2, 255}))},
      {{"FMemo", aftMemo}, db::TDBValue::String(std::string(3000, 'm')), equals(db::TDBValue::String(std::string(3000, 'm')))},
      {{"FBlob", aftBLOB}, db::TDBValue::Bytes({0, 1, 0, 2}), equals(db::TDBValue::Bytes({0, 1, 0, 2}))},
  };
}

TEST_P(Fields, EveryTypeReadsBackWhatWasWrittenThroughTheFramework) {
  std::vector<TypeCase> cases = TypeCases();
  std::vector<Column> columns;
  // The columns come from the same list as the checks, so a type added to TypeCases is created,
  // written and read without further changes.
  for (const TypeCase& c : cases) columns.push_back(c.column);
  auto t = Env->Table(Env->CreateTable("Types", columns));
  t->Open();
  t->Append();
  for (const TypeCase& c : cases) t->FieldByName(c.column.Name).Value(c.given);
  t->Post();
  // The first pass reads straight after Post and the second after a reopen; the trace text tells
  // which of the two failed.
  for (bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "read from the table" : "read from the posted buffer");
    if (reopened) {
      t->Close();
      t->Open();
    }
    for (const TypeCase& c : cases) c.check(t->FieldByName(c.column.Name));
  }
}

TEST_P(Fields, NarrowEngineTypesWidenFullyAndRefuseValuesOutsideTheirRange) {
  auto t = Env->Table(
      Env->CreateTable("Narrow", {{"S", aftShortInt}, {"B", aftByte}, {"C", aftCardinal}, {"F", aftSingle}}));
  t->Open();
  t->Append();
  t->FieldByName("S").AsInteger(-128);
  // 4294967295 is the largest unsigned 32-bit value and does not fit a signed 32-bit integer,
  // hence the 64-bit accessor.
  t->FieldByName("C").AsLargeInt(4294967295);
  struct Refused {
    const char* field;
    int64_t value;
    const char* range;
  };
  // 200 fits an unsigned byte but not a signed one; 256 and -1 lie one step outside the range of
  // B, and -1 one step below that of C. Writing goes through the 64-bit accessor so that the
  // field's own range check does the refusing.
  for (Refused r : {Refused{"S", 200, "-128 to 127"}, Refused{"B", 256, "0 to 255"}, Refused{"B", -1, "0 to 255"},
                    Refused{"C", -1, "0 to 4294967295"}}) {
    std::string text = DatasetError([&] { t->FieldByName(r.field).AsLargeInt(r.value); });
    EXPECT_NE(text.find(std::string("The allowed range is ") + r.range), std::string::npos) << text;
  }
  EXPECT_EQ(t->FieldByName("S").AsInteger(), -128);  // a refused write leaves the value
  // B received nothing but refused values, so it must still be null and not hold a wrapped one,
  // such as 0 for 256.
  EXPECT_TRUE(t->FieldByName("B").IsNull());
  // A single takes what fits it and refuses a number past its range instead of keeping an
  // infinity.
  t->FieldByName("F").AsFloat(-3e38);
  // The largest single is about 3.4028e38, so -3.5e38 is only just out of range and 1e300 far out,
  // while the -3e38 written before fits.
  for (double past : {1e300, -3.5e38}) EXPECT_THROW(t->FieldByName("F").AsFloat(past), ERangeError) << past;
  t->Post();
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldByName("S").AsInteger(), -128);
  EXPECT_EQ(t->FieldByName("C").AsLargeInt(), 4294967295);
  // The expected value goes through float first, because the field keeps the single nearest to
  // -3e38 and widens that on reading.
  EXPECT_EQ(t->FieldByName("F").AsFloat(), static_cast<double>(-3e38f));
}

TEST_P(Fields, BlobStreamsNeedAnEditAndAnEmptyBlobReadsAsNull) {
  auto t = Env->Table(Env->CreateTable("Blobs", {{"K", aftInteger}, {"Memo", aftMemo}, {"Wide", aftWideMemo}}));
  t->Open();
  t->AppendRecord({db::TDBValue::Integer(1), db::TDBValue::String("text")});
  db::TField& memo = t->FieldByName("Memo");
  ExpectCode(10111, [&] { t->CreateBlobStream(memo, db::bmWrite); });  // browse state
  EXPECT_EQ(memo.AsString(), "text");

  t->Append();
  t->FieldByName("K").AsInteger(2);
  memo.AsString("will go");
  {
    // A stream opened for writing empties the value at once and counts as a change.
    std::vector<std::string> changes;
    memo.OnChange = [&](db::TField& f) { changes.push_back(f.FieldName); };
    auto s = t->CreateBlobStream(memo, db::bmWrite);
    // The stream is released with nothing written, so the null found below comes from opening it
    // alone.
    s.reset();
    EXPECT_EQ(changes, std::vector<std::string>{"Memo"});
    // The handler refers to the local list, which ends with this block; left in place, it would
    // write to a dead object at the next change.
    memo.OnChange = nullptr;
  }
  EXPECT_TRUE(memo.IsNull());
  // The SQL layer's values: a wide string into a wide memo keeps every character.
  const std::u16string text = u"\u4E2D\u6587 wide memo";
  TACRVariant wide;
  wide.SetAsWideString(text);
  // Field positions count from 0: K is 0, Memo 1 and Wide 2.
  t->SetFieldValue(wide, 2);
  t->Post();
  TACRVariant v;
  t->GetFieldValue(v, 1);
  EXPECT_TRUE(v.IsNull());
  // A null value still carries the type of its field.
  EXPECT_EQ(v.DataType(), bftMemo);
  // A BLOB of n bytes reads as n bytes followed by two zero bytes.
  TACRVariant back;
  t->GetFieldValue(back, 2);
  // Size counts bytes, not characters: the text has 12 UTF-16 units, so 24 bytes are expected.
  ASSERT_EQ(back.Size(), static_cast<int32_t>(text.size() * 2));
  EXPECT_EQ(std::memcmp(back.Data(), text.data(), text.size() * 2), 0);
  // Reads just past Size on purpose. For the 24 bytes here, offsets 24 and 25 hold the two zero
  // bytes, which end the text for a reader of wide strings.
  EXPECT_EQ(static_cast<const uint8_t*>(back.Data())[back.Size()], 0);
  EXPECT_EQ(static_cast<const uint8_t*>(back.Data())[back.Size() + 1], 0);
}

TEST_P(Fields, AnEmptyDatasetHasNoRecordForTheSQLLayersValues) {
  auto t = Env->Table(Env->CreateTable("Empty", {{"K", aftInteger}, {"Memo", aftMemo}}));
  t->Open();
  TACRVariant value;
  value.SetAsInteger(1);
  // Position 0 is a plain integer and 1 a BLOB field; both must be refused for want of a record.
  for (int32_t field : {0, 1}) {
    SCOPED_TRACE(field);
    ExpectCode(10315, [&] { t->GetFieldValue(value, field); });
    ExpectCode(10316, [&] { t->SetFieldValue(value, field); });
  }
  // The refused writes must not have created a record either.
  EXPECT_TRUE(t->IsEmpty());
}

TEST_P(Fields, AWriteStreamLeftOpenIsStoredWhenTheRecordIsPosted) {
  auto t = Env->Table(Env->CreateTable("OpenBlob", {{"K", aftInteger}, {"Memo", aftMemo}}));
  t->Open();
  t->Append();
  t->FieldByName("K").AsInteger(1);
  auto s = t->CreateBlobStream(t->FieldByName("Memo"), db::bmWrite);
  s->Write("kept", 4);
  t->Post();  // the stream is still open
  EXPECT_THROW(s->Write("more", 4), EACRException);  // the record went on without it
  // Releasing the stream after the post must not touch the stored value: the read below finds
  // "kept", without the refused "more".
  s.reset();
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldByName("Memo").AsString(), "kept");
}

// A value given whole to a BLOB field (text or bytes) reads back as given in every kind of
// field: plain, compressed (whose stored form only its stream makes), wide and binary; when it
// replaces the buffer's own value, a stored value, and when it empties the field.
TEST_P(Fields, WholeBlobValuesReadBackAfterEveryReplacement) {
  auto t = Env->Table(Env->CreateTable("Whole", {{"K", aftInteger},
                                                 {"Plain", aftMemo},
                                                 {"Packed", aftMemo, 0, false, caZLIB},
                                                 {"Wide", aftWideMemo},
                                                 {"Bin", aftBLOB}}));
  const std::vector<std::string> blobs = {"Plain", "Packed", "Wide", "Bin"};
  // Starts with the field name so that a value landing in the wrong field shows, and ends with a
  // three-byte UTF-8 character so that wide fields have something to convert. For Plain with n =
  // 5000 the text is 5 + 5000 + 3 = 5008 bytes.
  auto value = [](const std::string& field, char c, size_t n) { return field + std::string(n, c) + "\xE4\xB8\xAD"; };
  t->Open();
  std::vector<std::string> changes;
  for (const std::string& f : blobs) t->FieldByName(f).OnChange = [&](db::TField& c) { changes.push_back(c.FieldName); };
  // n = 0 stands for an emptied field: null is expected and c is ignored.
  auto expectAll = [&](char c, size_t n, const char* when) {
    SCOPED_TRACE(when);
    for (const std::string& f : blobs) {
      if (n == 0) {
        EXPECT_TRUE(t->FieldByName(f).IsNull()) << f;
      } else {
        const std::string got = t->FieldByName(f).AsString();
        // Compares inside EXPECT_TRUE so that a failure prints the length and the first 12 bytes,
        // not tens of thousands of characters.
        EXPECT_TRUE(got == value(f, c, n)) << f << ": " << got.size() << " bytes, " << got.substr(0, 12);
      }
    }
  };
  auto reopen = [&] {
    t->Close();
    t->Open();
    // The changes are counted for the first record alone, so later edits run without the handlers.
    for (const std::string& f : blobs) t->FieldByName(f).OnChange = nullptr;
  };
  t->Append();
  t->FieldByName("K").AsInteger(1);
  for (const std::string& f : blobs) t->FieldByName(f).AsString(value(f, 'a', 5000));
  for (const std::string& f : blobs) {
    const std::string v = value(f, 'b', 3000);
    // Gives the UTF-8 text as raw bytes even to the memo fields; the check below reads it back as
    // the same text.
    t->FieldByName(f).AsBytes({v.begin(), v.end()});  // replaces the buffer's own value
  }
  expectAll('b', 3000, "before the post");
  // Four text assignments and then four byte assignments, each in field order, make eight entries.
  // More would mean that one assignment reports itself twice, fewer that a replacement goes
  // unreported.
  std::vector<std::string> twice;
  for (int i = 0; i < 2; ++i) twice.insert(twice.end(), blobs.begin(), blobs.end());
  EXPECT_EQ(changes, twice);  // one change for each value given
  EXPECT_TRUE(t->Modified());
  t->Post();
  expectAll('b', 3000, "posted");
  reopen();
  expectAll('b', 3000, "stored");
  if (GetParam() == Store::Temporary) return;  // a temporary table's records are not updated
  t->Edit();
  for (const std::string& f : blobs) t->FieldByName(f).AsString(value(f, 'c', 70000));  // replaces a stored value
  t->Post();
  reopen();
  expectAll('c', 70000, "stored again");
  t->Edit();
  // An empty string given whole empties the field, which then reads as null both after the post
  // and after the reopen.
  for (const std::string& f : blobs) t->FieldByName(f).AsString("");
  t->Post();
  expectAll('c', 0, "emptied");
  reopen();
  expectAll('c', 0, "stored empty");
}

// A value given whole is refused where a write stream would be, and then changes nothing.
TEST_P(Fields, WholeBlobValuesAreRefusedWhereAWriteStreamWouldBe) {
  auto t = Env->Table(Env->CreateTable("Refused", {{"K", aftInteger}, {"Memo", aftMemo}}));
  t->Open();
  t->AppendRecord({db::TDBValue::Integer(1), db::TDBValue::String("first")});
  db::TField& memo = t->FieldByName("Memo");
  ExpectCode(10111, [&] { memo.AsString("browse"); });
  EXPECT_EQ(memo.AsString(), "first");
  t->Append();
  t->FieldByName("K").AsInteger(2);
  auto s = t->CreateBlobStream(memo, db::bmWrite);
  // The open stream is the one writer allowed at a time. The refusal must not disturb it: it goes
  // on to write "kept", and that is what gets stored.
  ExpectCode(10115, [&] { memo.AsString("second writer"); });
  s->Write("kept", 4);
  // Released before the post, so the value is complete by the time the record is stored.
  s.reset();
  t->Post();
  t->Close();
  t->Open();
  t->Last();
  EXPECT_EQ(t->FieldByName("K").AsInteger(), 2);
  EXPECT_EQ(t->FieldByName("Memo").AsString(), "kept");
}

TEST_P(Fields, CalculatedFieldsLiveBesideTheRecord) {
  auto t = Env->Table(Env->CreateTable("Calc", {{"K", aftInteger}}));
  auto calc = std::make_unique<db::TIntegerField>();
  calc->FieldName = "Twice";
  calc->FieldKind = db::fkCalculated;
  // Added before Open, and the dataset takes over ownership. The table itself has no such column;
  // OnCalcFields supplies the value.
  t->AddField(std::move(calc));
  t->OnCalcFields = [](db::TDataSet& d) {
    // For a null K nothing is assigned, so Twice stays without a value; the second record depends
    // on this.
    if (!d.FieldByName("K").IsNull()) d.FieldByName("Twice").AsInteger(2 * d.FieldByName("K").AsInteger());
  };
  t->Open();
  t->AppendRecord({db::TDBValue::Integer(21)});
  t->AppendRecord({db::TDBValue()});
  t->First();
  // K is 21 in the first record, so the handler gives 2 * 21 = 42.
  EXPECT_EQ(t->FieldByName("Twice").AsInteger(), 42);
  t->Next();
  int32_t untouched = 7;
  EXPECT_FALSE(t->FieldByName("Twice").GetData(&untouched));  // no value: the buffer is left alone
  EXPECT_EQ(untouched, 7);
}

TEST_P(Fields, IndexFieldsAreThoseOfTheCurrentIndex) {
  auto t = Env->Table(Env->CreateTable("Keys", {{"K", aftInteger}, {"Other", aftInteger}}, {"K"}), "Order");
  t->Open();
  // "Order" was built on K alone, so Other is in the table but not in the index the dataset is
  // opened with.
  EXPECT_TRUE(t->GetIsIndexField(t->FieldByName("K")));
  EXPECT_FALSE(t->GetIsIndexField(t->FieldByName("Other")));
}

INSTANTIATE_TEST_SUITE_P(Stores, Fields, ::testing::Values(Store::Disk, Store::Memory, Store::Temporary),
                         StoreParamName);

}  // namespace
}  // namespace acr::test
