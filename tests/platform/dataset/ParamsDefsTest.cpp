/*
 * Checks how SQL text is parsed into parameters, how parameter values are set, read and copied,
 * and how field and index definitions are looked up. The parsing cases are a table run through one
 * parameterized test, while the other tests build their own small collections. Names match without
 * regard to case throughout. ParamByName, Find and FindIndexForFields throw EDatabaseError on a
 * miss, where FindParam and GetIndexForFields return nullptr.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/DBError.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/dataset/IndexDefs.h"
#include "platform/dataset/Params.h"

namespace {

using namespace db;

struct ParseCase {
  const char* sql;
  const char* parsed;
  // Expected in order of first appearance, with names differing only in case listed once: ":A or
  // :a" gives two markers but just "A".
  std::vector<std::string> names;
};

class ParamParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParamParsing, MarkersBecomeQuestionMarksAndParametersInOrder) {
  TParams params;
  EXPECT_EQ(params.ParseSQL(GetParam().sql, true), GetParam().parsed);
  std::vector<std::string> names;
  for (int32_t i = 0; i < params.Count(); ++i) names.push_back(params[i].Name);
  EXPECT_EQ(names, GetParam().names);

  // With false the text is rewritten in the same way, but no parameters are created.
  TParams none;
  EXPECT_EQ(none.ParseSQL(GetParam().sql, false), GetParam().parsed);
  EXPECT_EQ(none.Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParamParsing,
    ::testing::Values(ParseCase{"select * from T where A = :A and B=:b_2",
                                "select * from T where A = ? and B=?",
                                {"A", "b_2"}},
                      ParseCase{"where N = ':no' and M = \"x:y\" and O = 'it''s :no'",
                                "where N = ':no' and M = \"x:y\" and O = 'it''s :no'",
                                {}},
                      ParseCase{"a::b", "a:b", {}}, ParseCase{":A or :a", "? or ?", {"A"}},
                      ParseCase{"v = :\"my name\"", "v = ?", {"my name"}},
                      ParseCase{"-- :c\n:d /* :e */ :f", "-- :c\n? /* :e */ ?", {"d", "f"}},
                      ParseCase{"[x:y] :g", "[x:y] ?", {"g"}}, ParseCase{"x = :", "x = :", {}},
                      ParseCase{"Title=:标题", "Title=?", {"标题"}}, ParseCase{"'open :x", "'open :x", {}}));

TEST(Params, ValuesByNameAndTheirChecks) {
  TParams params;
  params.ParseSQL("insert into T values (:Id, :Title, :When)", true);
  // 2^40 needs more than 32 bits, so the type becomes ftLargeint and the AsInteger read below has
  // to throw.
  params.ParamByName("id").AsLargeInt(int64_t{1} << 40);
  params.ParamByName("TITLE").AsString("标题");
  EXPECT_EQ(params.ParamByName("Id").DataType, ftLargeint);
  EXPECT_TRUE(params.ParamByName("Id").Bound);
  EXPECT_FALSE(params.ParamByName("When").Bound);
  EXPECT_TRUE(params.ParamByName("When").IsNull());
  EXPECT_THROW(params.ParamByName("Id").AsInteger(), EDatabaseError);  // does not fit 32 bits
  try {
    params.ParamByName("Missing");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'Missing' not found");
  }
  EXPECT_EQ(params.FindParam("Missing"), nullptr);

  TParams other;
  other.ParseSQL(":title :extra", true);
  // Values are matched by name, so "title" takes the value of "Title", while "extra" has no
  // counterpart and stays null.
  other.AssignValues(params);
  EXPECT_EQ(other.ParamByName("title").AsString(), "标题");
  EXPECT_EQ(other.ParamByName("title").Name, "title");  // keeps its own name
  EXPECT_TRUE(other.ParamByName("extra").IsNull());

  TParam p;
  p.Value(TDBValue::Float(1.5));
  EXPECT_EQ(p.DataType, ftFloat);
  EXPECT_THROW(TParam().AsLargeInt(), EDatabaseError);  // a null has no number
}

TEST(FieldDefs, NamesAreUniqueAndFoundIgnoringCase) {
  TFieldDefs defs;
  defs.Add("Id", ftAutoInc);
  defs.Add("Title", ftString, 100, true);
  EXPECT_THROW(defs.Add("TITLE", ftString, 5), EDatabaseError);
  EXPECT_EQ(defs.Find("title")->Size, 100);
  // FieldNo counts from 1 in the order of adding.
  EXPECT_EQ(defs.Find("title")->FieldNo, 2);
  EXPECT_THROW(defs.Find("Nope"), EDatabaseError);
  TFieldDefs copy;
  copy.Assign(defs);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_TRUE(copy[1].Required);
}

TEST(IndexDefs, IndexForFieldsPrefersThePrimaryAndMatchesLeadingFields) {
  TIndexDefs defs;
  defs.Add("ByTitle", "Title;Date", 0);
  defs.Add("PK", "Id", ixPrimary | ixUnique);
  defs.Add("ById2", "id;Title", ixUnique);
  defs.Add("ByTitleNoCase", "Title", ixCaseInsensitive);
  EXPECT_EQ(defs.FindIndexForFields("ID")->Name, "PK");
  // PK covers only Id, so the two-field request falls to ById2; the space after the semicolon is
  // ignored.
  EXPECT_EQ(defs.FindIndexForFields("Id; Title")->Name, "ById2");
  // ByTitle serves because Title leads its field list; Date alone, tried below, is in that list
  // but does not lead it.
  EXPECT_EQ(defs.FindIndexForFields("title")->Name, "ByTitle");
  EXPECT_EQ(defs.GetIndexForFields("Title", true)->Name, "ByTitleNoCase");
  EXPECT_EQ(defs.GetIndexForFields("Date", false), nullptr);
  EXPECT_THROW(defs.FindIndexForFields("Date"), EDatabaseError);
  EXPECT_THROW(defs.Add("pk", "Title", 0), EDatabaseError);
  EXPECT_THROW(defs.Find("Nope"), EDatabaseError);
  EXPECT_EQ(SplitFieldNames(" A ; B;;C "), (std::vector<std::string>{"A", "B", "C"}));
}

}  // namespace
