// Defaults and autoincrement numbers of new records, and the sequences behind them.
#include <gtest/gtest.h>

#include "../tablehelpers/ExpectCode.h"
#include "TableEnv.h"

namespace acr::test {
namespace {

// The field must exist, as the result of the lookup is used unchecked.
int32_t SequenceOf(TableEnv& env, const std::string& field) {
  return env.Fields().ByName(field)->SequenceObjectID;
}

// Numbers come from one counter for the whole table, while the current value is kept for each
// session. The three new rows draw 1, 2 and 3 in turn, so the first session last saw 3 and the
// second 2.
TEST(Sequences, TwoSessionsShareNumbersAndRememberTheirOwn) {
  TableEnv env;
  StubCursor other;
  other.Session = &env.s2;
  Row otherBuffer(env.buffer.size());
  other.CurrentRecordBuffer = otherBuffer.data();

  env.NewRow(true, &env.cursor);
  env.NewRow(true, &other);
  env.NewRow(true, &env.cursor);
  EXPECT_EQ(env.GetInt("ID", env.buffer.data()), 3);
  EXPECT_EQ(env.GetInt("ID", otherBuffer.data()), 2);

  TACRBaseSequenceManager& sequences = *env.table->SequenceManager();
  int32_t id = SequenceOf(env, "ID");
  EXPECT_EQ(sequences.GetCurrentValue(env.s1, id), 3);
  EXPECT_EQ(sequences.GetCurrentValue(env.s2, id), 2);
  TestSession third(3);
  // A session that has drawn no number has no current value, even though the sequence has moved
  // on; the error names the sequence.
  std::string message = ExpectCode(30012, [&] { sequences.GetCurrentValue(third, id); });
  EXPECT_NE(message.find("$S_Autoinc$People$ID"), std::string::npos) << message;
}

// The same unknown ID raises a different code from each of the three calls, so the code tells
// which operation failed.
TEST(Sequences, UnknownSequencesHaveTheirOwnCodes) {
  TableEnv env;
  TACRBaseSequenceManager& sequences = *env.table->SequenceManager();
  ExpectCode(30013, [&] { sequences.GetSequenceDef(777); });
  ExpectCode(30010, [&] { sequences.GetNextValue(&env.s1, 777); });
  ExpectCode(30011, [&] { sequences.GetCurrentValue(env.s1, 777); });
}

TEST(Sequences, ATakenNameGetsANumericSuffix) {
  TACRSequenceDefs defs;
  // The first argument chooses the middle part of the name: Autoinc for true, Linked for false.
  std::string first = MakeSequenceName(true, "ID", "People", defs);
  EXPECT_EQ(first, "$S_Autoinc$People$ID");
  EXPECT_EQ(MakeSequenceName(false, "ID", "People", defs), "$S_Linked$People$ID");
  defs.InternalAddCreated()->Name = "$s_autoinc$PEOPLE$id";  // taken, in another case
  std::string second = MakeSequenceName(true, "ID", "People", defs);
  // The suffix must not be empty: all_of accepts an empty range, and stoi below would throw on
  // one.
  ASSERT_GT(second.size(), first.size());
  EXPECT_EQ(second.substr(0, first.size()), first);
  std::string suffix = second.substr(first.size());
  EXPECT_TRUE(std::all_of(suffix.begin(), suffix.end(), ::isdigit)) << second;
  EXPECT_LE(std::stoi(suffix), 65534);

  // Names of the longest table and field still fit a definition's name, and still differ.
  std::string longName(255, 'T');
  // Uncut, the name would have 11 + 255 + 1 + 255 = 522 characters, so it is shortened to the 255
  // that fit.
  std::string cut = MakeSequenceName(true, longName, longName, defs);
  EXPECT_EQ(cut.size(), 255u);
  defs.InternalAddCreated()->Name = cut;
  // With the cut name taken, a suffix cannot simply be appended to 255 characters; it has to fit
  // within them. The comparison ignores case, as the search for taken names does.
  std::string other = MakeSequenceName(true, longName, longName, defs);
  EXPECT_LE(other.size(), 255u);
  EXPECT_NE(UpperCaseName(other), UpperCaseName(cut));
}

// A default value and an autoincrement number on one field, with and without numbers.
TEST(Defaults, AutoincrementWinsOverADefaultOnlyWhenApplied) {
  // Item 0 is the ID and item 2 the age. With both a default of -5 and numbering, the ID becomes 1
  // when numbers are applied and -5 when they are not; with neither it stays NULL.
  Schema schema = PeopleSchema();
  schema.fields.GetItem(0)->DefaultValue.SetAsInteger(-5);
  schema.fields.GetItem(2)->DefaultValue.SetAsInteger(18);
  struct Case {
    bool withDefault;
    bool apply;
    bool idNull;
    int32_t id;
  } cases[] = {
      {false, true, false, 1}, {false, false, true, 0}, {true, true, false, 1}, {true, false, false, -5}};
  for (const Case& c : cases) {
    TableEnv env(VectorIndexFactory(), c.withDefault ? schema : PeopleSchema());
    env.NewRow(c.apply);
    int32_t idNo = env.FieldNo("ID");
    EXPECT_EQ(IsFieldNull(idNo, env.buffer.data()), c.idNull) << c.withDefault << c.apply;
    if (!c.idNull) { EXPECT_EQ(env.GetInt("ID"), c.id) << c.withDefault << c.apply; }
    // The default of the age depends only on the schema, not on whether numbers are applied.
    EXPECT_EQ(IsFieldNull(env.FieldNo("Age"), env.buffer.data()), !c.withDefault);
  }
}

TEST(Defaults, AValueLargerThanItsFieldIsCutToTheField) {
  Schema schema;
  schema.fields.AddDef()->Name = "Code";
  schema.fields.GetItem(0)->SetFieldType(aftChar, 4);
  schema.fields.GetItem(0)->DefaultValue.SetAsString("ABCDEFGHIJ");
  schema.fields.AddDef()->Name = "Small";
  schema.fields.GetItem(1)->SetFieldType(aftSmallInt, 0);
  schema.fields.GetItem(1)->DefaultValue.SetAsLargeInt(0x0102030405060708);
  schema.fields.AddDef()->Name = "After";
  schema.fields.GetItem(2)->SetFieldType(aftInteger, 0);
  TableEnv env(VectorIndexFactory(), schema, "Codes");
  // The filler makes a write past the end of a field visible, since a fresh buffer of zeros could
  // hide it.
  std::fill(env.buffer.begin(), env.buffer.end(), 0xEE);
  for (int32_t i = 0; i < 3; ++i) SetFieldNull(i, env.buffer.data(), true);
  env.table->SetDefaultValues(&env.cursor, env.buffer.data(), true);

  char code[8] = {};
  ASSERT_TRUE(GetFieldData(0, env.Fields(), code, env.buffer.data()));
  EXPECT_STREQ(code, "ABCD");
  int16_t small = 0;
  ASSERT_TRUE(GetFieldData(1, env.Fields(), &small, env.buffer.data()));
  // The two low bytes of 0x0102030405060708 remain, which come first in memory on a little-endian
  // machine.
  EXPECT_EQ(small, 0x0708);
  // The field behind them is untouched, its bytes and its null bit.
  const TACRFieldDef& after = *env.Fields().GetItem(2);
  EXPECT_TRUE(IsFieldNull(2, env.buffer.data()));
  for (int32_t i = 0; i < after.MemoryDataSize; ++i) EXPECT_EQ(env.buffer[after.MemoryOffset + i], 0xEE);
}

// A number the field cannot hold fails as an overflow instead of wrapping to a used number.
TEST(Defaults, AutoincrementBeyondTheFieldWidthRaises30009) {
  struct Case {
    TACRAdvancedFieldType type;
    int64_t lastThatFits;
  } cases[] = {{aftAutoIncShortInt, 127}, {aftAutoIncSmallInt, 32767},     {aftAutoIncByte, 255},
               {aftAutoIncWord, 65535},   {aftAutoIncInteger, 2147483647}, {aftAutoIncCardinal, 4294967295}};
  for (const Case& c : cases) {
    Schema schema;
    TACRFieldDef* f = schema.fields.AddDef();
    f->Name = "N";
    f->SetFieldType(c.type, 0);
    // The first number drawn is one above the initial value. For the 8-bit signed type that is 126
    // + 1 = 127, which still fits, and the next, 128, must fail.
    f->AutoincInitialValue = c.lastThatFits - 1;
    TableEnv env(VectorIndexFactory(), schema, "Counter");
    env.NewRow();
    // Starts at zero because only the field's own bytes are copied in; the rest must stay clear
    // for narrower types. This reads the value correctly on a little-endian machine, as the
    // numbers are positive.
    int64_t got = 0;
    std::memcpy(&got, env.buffer.data() + env.Fields().GetItem(0)->MemoryOffset,
                static_cast<size_t>(env.Fields().GetItem(0)->MemoryDataSize));
    EXPECT_EQ(got, c.lastThatFits) << int(c.type);
    std::string message = ExpectCode(30009, [&] { env.NewRow(); });
    EXPECT_NE(message.find("$S_Autoinc$Counter$N"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace acr::test
