/*
 * Checks the SQL expression grammar by parsing short texts and comparing the dumped tree, the
 * first unread token or the engine's error code with an expected value. The usual path is a
 * TACRLexer over the text, GetNextCommand to load the tokens of one command, then a
 * TACRSQLExpression that parses them as a search condition or as a value. Tables of cases cover
 * the accepted and refused forms, and generated texts cover the limits on nesting. The last tests
 * query parsed expressions directly, without going through the dump.
 */
#include <gtest/gtest.h>

#include <string>

#include "../tablehelpers/ExpectCode.h"
#include "ExprTestSupport.h"
#include "engine/sql/ACRSQLParams.h"

namespace acr::test {
namespace {

// The tree of `text`, and after " | " the first token left unread.
std::string Tree(const std::string& text, bool value = false) {
  TACRLexer lexer(text, nullptr);
  // The command must be loaded before parsing, because the lexer hands out tokens of the current
  // command only. That is why "a = 1; b = 2" dumps as =(a, 1) with nothing unread: the second
  // command is never loaded.
  EXPECT_TRUE(lexer.GetNextCommand());
  TACRSQLExpression e;
  value ? e.ParseValueExpression(lexer) : e.ParseSearchCondition(lexer);
  std::string s = e.Dump();
  // The parser stops at a token it cannot use and leaves it in e.Token instead of throwing, so a
  // partial parse shows up only through this suffix. "ISNULL(x, 0) = 1" read as a condition gives
  // "ISNULL(x, 0) | =".
  if (e.Token.TokenType != tktNone) s += " | " + e.Token.Text;
  return s;
}

// The expected trees record the exact shape, not just the meaning. OR nests in pairs to the left,
// while AND gathers its operands in one node; a bracketed AND on the left has its operands placed
// after the right one, so "(a=1 AND b=2) AND c=3" starts with =(c, 3). Subtraction becomes
// addition of a negated operand, and the sign binds to the first factor: "a - b * c" gives +(a,
// *(-(b), c)).
TEST(ExpressionGrammar, ConditionsToTrees) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"a=1 OR b=2 OR c=3", "OR(OR(=(a, 1), =(b, 2)), =(c, 3))"},
      {"a=1 AND b=2 && c=3", "AND(=(a, 1), =(b, 2), =(c, 3))"},
      {"(a=1 AND b=2) AND c=3", "AND(=(c, 3), =(a, 1), =(b, 2))"},
      {"a=1 AND (b=2 AND c=3)", "AND(=(a, 1), =(b, 2), =(c, 3))"},
      {"NOT a = 1", "NOT(=(a, 1))"},
      {"! a = 1", "NOT(=(a, 1))"},
      {"(a=1) IS TRUE", "=(a, 1)"},
      {"(a=1) IS NOT TRUE", "NOT(=(a, 1))"},
      {"(a=1) IS FALSE", "NOT(=(a, 1))"},
      {"(a=1) IS NOT FALSE", "=(a, 1)"},
      {"(a=1) IS UNKNOWN", "IS NULL(=(a, 1))"},
      {"x = NULL", "IS NULL(x, NULL)"},
      {"x = ''", "IS NULL(x, NULL)"},
      {"x <> NULL", "IS NOT NULL(x, NULL)"},
      {"x != ''", "IS NOT NULL(x, NULL)"},
      {"x IS NOT NULL", "IS NOT NULL(x)"},
      {"x IN (1, 2, 3)", "IN(x, 1, 2, 3)"},
      {"x IN (1 2 3)", "IN(x, 1, 2, 3)"},
      {"x NOT IN (SELECT t.a FROM [t] WHERE b = 'q')",
       "NOT IN SUBQUERY(x, SELECT t.a FROM [t] WHERE b = 'q')"},
      {"NOT EXISTS (SELECT 1)", "NOT EXISTS(SELECT 1)"},
      {"x BETWEEN 1 AND 5 AND y = 2", "AND(BETWEEN(x, 1, 5), =(y, 2))"},
      {"x NOT LIKE 'a%'", "NOT LIKE(x, 'a%')"},
      {"a - b * c = 0", "=(+(a, *(-(b), c)), 0)"},
      {"- 5 = x", "=(-(5), x)"},
      {"2 + 3 || 'x' = s", "=(||(2, 3, 'x'), s)"},
      {"'a' + 'b' = s", "=(||('a', 'b'), s)"},
      {"a + 'b' = s", "=(||(a, 'b'), s)"},
      {"1 = ISNULL(x, 0)", "=(1, ISNULL(x, 0))"},
      {"ISNULL(x, 0) = 1", "ISNULL(x, 0) | ="},
      {"(a + 1) > 2", ">(+(a, 1), 2)"},
      {"2 < (a + 1)", "<(2, +(a, 1))"},
      {"((a > 2))", ">(a, 2)"},
      {"NOT (c) IS NULL", "NOT(IS NULL(c))"},
      {"(a) = 1 AND (b + 1) * 2 < 3", "AND(=(a, 1), <(*(+(b, 1), 2), 3))"},
      {"flag = TRUE", "=(flag, TRUE)"},
      {"TRUE = x", "TRUE | ="},
      {"COUNT(*) > 0", ">(COUNT(*), 0)"},
      {"COUNT(DISTINCT x) = 1", "=(COUNT(DISTINCT x), 1)"},
      {"COUNT DISTINCT (x) = 1", "=(COUNT(DISTINCT x), 1)"},
      {"GROUP_CONCAT(DESC name, ';') = s", "=(GROUP_CONCAT(DESC name, ';'), s)"},
      {"SUBSTRING(s FROM 2 FOR 3) = SUBSTRING(s, 2, 3)", "=(SUBSTRING(s, 2, 3), SUBSTRING(s, 2, 3))"},
      {"POSITION('a' IN s) = POS('a', s)", "=(POS('a', s), POS('a', s))"},
      {"EXTRACT(YEAR FROM d) = EXTRACT(YEAR, d) AND YEAR(d) = 1", "AND(=(YEAR(d), YEAR(d)), =(YEAR(d), 1))"},
      {"[select] = 1 AND user.x = 2", "AND(=(select, 1), =(user.x, 2))"},
      {"RANDOM < 1", "<(RANDOM(), 1)"},
      {"a * b % c MOD d & e | f SHL g >> h XOR i ^ j = 0",
       "=(XOR(XOR(SHR(SHL(|(&(MOD(MOD(*(a, b), c), d), e), f), g), h), i), j), 0)"},
      {"~ a = 1", "=(~(a), 1)"},
      {"HEX(a, 2) = ROUND(b, 1) + TRUNC(c)", "=(HEX(a, 2), +(ROUND(b, 1), TRUNC(c)))"},
      {"a = 1; b = 2", "=(a, 1)"},
  };
  for (const auto& c : cases) {
    // Catching inside the loop turns an unexpected engine error into a failure that names its
    // text, and the remaining cases still run.
    try {
      EXPECT_EQ(Tree(c.text), c.tree) << c.text;
    } catch (const EACRException& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
}

// These texts go through ParseValueExpression, which takes a lone operand that the condition
// grammar would refuse. Literals are already converted in the tree: $FF * 0x10 dumps as *(255,
// 16), and both the Base64 text QUJD and the hex digits 414243 decode to 3 bytes.
TEST(ExpressionGrammar, ValuesToTrees) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"YEAR(d) + 1", "YEAR(d) | +"},
      {"CAST(NULL AS INTEGER)", "CAST(NULL AS INTEGER)"},
      {"CAST(x, VARCHAR)", "CAST(x AS STRING)"},
      {"TOSTRING(d FROM 'YYYY')", "TOSTRING(d, 'YYYY')"},
      {"TODATE('1.2', 'D.M')", "TODATE('1.2', 'D.M')"},
      {"TOBLOB('QUJD')", "TOBLOB(3 bytes)"},
      {"TOBLOB('414243', HEX)", "TOBLOB(3 bytes)"},
      {"t.x || 'y'", "||(t.x, 'y')"},
      {"$FF * 0x10", "*(255, 16)"},
      {"CUMSUM(x) + CUMPROD(y)", "+(CUMSUM(x), CUMPROD(y))"},
      {"UPPER(s) || LOWER(s) || TRIM(s) || LTRIM(s) || RTRIM(s)",
       "||(UPPER(s), LOWER(s), TRIM(s), LTRIM(s), RTRIM(s))"},
      {"LENGTH(s) - 1", "+(LENGTH(s), -(1))"},
      {"SYSDATE", "SYSDATE()"},
      {"NULL + 5", "+(NULL, 5)"},
      {"'ab' || NULL", "||('ab', NULL)"},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(Tree(c.text, true), c.tree) << c.text;
    } catch (const EACRException& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
}

TEST(ExpressionGrammar, ErrorsTable) {
  struct Case {
    const char* text;
    int32_t code;
    // A fragment the message must contain, so that wording and position are checked along with the
    // code. In "a = 1 OR" the operator without a right side starts at column 7, and the message
    // has to say so.
    const char* inMessage;
  } cases[] = {
      {"NOT NOT a = 1", 30066, "'NOT'"},
      {"(a=1) IS 5", 30067, "Token 'TRUE, FALSE or UNKNOWN' expected, but '5'"},
      {"x IN ()", 30066, "'x'"},
      {"flag", 30066, "'flag'"},
      {"count = 1", 30074, "Token '(' expected, but '='"},
      {"a = 1 OR", 30066, "'OR' found at line 1, column 7"},
      {"a = 1 AND", 30066, "'AND'"},
      {"COUNT(* x) = 1", 30073, "Token ')' expected, but 'x'"},
      {"GROUP_CONCAT(name,) = s", 11769, "GROUP_CONCAT"},
      {"SUM x = 1", 30074, "Token '(' expected"},
      {"CAST(x AS BLOB) = 1", 30077, ""},
      {"CAST(x AS NOSUCHTYPE) = 1", 30077, "'Unknown'"},
      {"RANDOM() < 1", 11640, ""},
      {"ABS 1 = 1", 11639, "'(' symbol expected, but '1'"},
      {"MOD(1) = 1", 11641, ""},
      {"ROUND(1 2) = 1", 11644, "')' symbol expected, but '2'"},
      {"a * = 1", 30064, "Unexpected token '='"},
      {"a = (1 + 2", 30059, ""},
      {"UPPER() = 'A'", 30092, "String argument expected for function 'UPPER'"},
      {"TODATE(s, 5) = d", 30109, ""},
      {"TOBLOB(5) = b", 11346, ""},
      {"TOBLOB('QUJD', BASE) = b", 11347, ""},
      {"TOBLOB('%%%') = b", 11344, "%%%"},
      {"EXTRACT(YEAR d) = 1", 11602, ""},
      {"ISNULL(a, 1", 30059, ""},
      {"LASTAUTOINC(t, f) = 1", 30339, "LASTAUTOINC"},
      {"a = 1e", 30062, "'1e'"},
  };
  for (const auto& c : cases) {
    // The tree is discarded because only the exception matters. ExpectCode returns the message for
    // the fragment check below.
    const std::string msg = ExpectCode(c.code, [&] { Tree(c.text); });
    EXPECT_NE(msg.find(c.inMessage), std::string::npos) << c.text << ": " << msg;
  }
}

TEST(ExpressionGrammar, NestingIsBoundedWithAClearError) {
  const std::string deep = std::string(5000, '(') + "a = 1" + std::string(5000, ')');
  const std::string msg = ExpectCode(30065, [&] { Tree(deep); });
  EXPECT_NE(msg.find("too complex"), std::string::npos) << msg;
  // Builds brackets that each close in the middle of a concatenation; with two levels it would
  // read a = ((x || 'a') || 'b') || 'b'.
  std::string values = "a = ";
  for (int i = 0; i < 40; ++i) values += "(";
  values += "x || 'a'";
  for (int i = 0; i < 40; ++i) values += ") || 'b'";
  // Both outcomes pass here: the text may parse, or it may be refused, but an engine error has to
  // be the nesting error 30065 and no other.
  try {
    Tree(values);
  } catch (const EACRException& e) {
    EXPECT_EQ(e.NativeError(), 30065) << e.what();
  }
  // Chains nest too: a long OR chain or operator chain is refused before its
  // tree gets too deep to evaluate or free.
  for (const char* link : {" OR a = 1", " * a"}) {
    // The start has to suit the link. The OR chain begins with a whole comparison, while the
    // operator chain begins with "1 = a", so that each " * a" lengthens the right operand and
    // gives 1 = a * a * a and so on.
    std::string chain = std::string(link[1] == 'O' ? "a = 1" : "1 = a");
    for (int i = 0; i < 20000; ++i) chain += link;
    EXPECT_NE(ExpectCode(30065, [&] { Tree(chain); }).find("deeper than 1000"), std::string::npos) << link;
  }
  std::string fine = "a = 1";
  // Each OR adds one level because the tree nests to the left, so 500 links stay well under the
  // limit of 1000 and must still parse and evaluate.
  for (int i = 0; i < 500; ++i) fine += " OR a = " + std::to_string(i);
  SampleRow row;
  EXPECT_EQ(EvalText(fine.substr(0, fine.size()) + " OR c = 5", &row.cursor, false), "TRUE");
  const std::string shallow = std::string(20, '(') + "a = 1" + std::string(20, ')');
  // Brackets leave no node of their own, so twenty pairs around the comparison dump like the bare
  // comparison.
  EXPECT_EQ(Tree(shallow), "=(a, 1)");
}

// Every production that can contain itself counts towards the nesting bound:
// a text nested thousands of times through any one of them is refused with
// 30065 instead of running the parser's stack out.
TEST(ExpressionGrammar, EveryRecursiveProductionIsBounded) {
  for (const auto& p : RecursiveProductions()) {
    const std::string text = p.Nested(6000);
    ExpectCode(30065, [&] { Tree(text, true); });
    // The same nesting is tried again as the right operand of a comparison, since the condition
    // parser reaches the value grammar by another route.
    ExpectCode(30065, [&] { Tree("x = " + text); });
    // A few levels of the same production still parse.
    EXPECT_NO_THROW(Tree(p.Nested(5), true)) << p.Nested(5);
  }
  // Each prefix leaves exactly one bracket open, including the last, whose IN list closes itself.
  // The 6000 closing brackets therefore balance the text, and depth is the only reason to refuse
  // it.
  for (const char* condition : {"(", "NOT (", "x IN (1) AND ("}) {
    std::string text;
    for (int i = 0; i < 6000; ++i) text += condition;
    text += "a = 1";
    for (int i = 0; i < 6000; ++i) text += ")";
    ExpectCode(30065, [&] { Tree(text); });
  }
}

TEST(ExpressionGrammar, ParametersAndPartialFilters) {
  TACRSQLParams params;
  TACRSQLParam* p = params.Add();
  p->SetName("flag");
  p->SetAsBoolean(-1);
  TACRSQLParam* q = params.Add();
  q->SetName("name");
  q->SetAsString("x");
  TACRLexer lexer(":flag AND n = :name", &params);
  ASSERT_TRUE(lexer.GetNextCommand());
  TACRSQLExpression e;
  e.ParseSearchCondition(lexer);
  // A boolean parameter can stand alone as a condition, whereas the bare field flag is refused
  // with 30066 in the table of errors.
  EXPECT_EQ(e.Dump(), "AND(:flag, =(n, :name))");
  std::vector<TACRExprNode*> found;
  e.CollectParams(found);
  ASSERT_EQ(found.size(), 2u);
  // The parameter is spelled name in both the list and the text, yet the hash of NAME matches, so
  // the stored hash does not depend on case.
  EXPECT_EQ(found[1]->ParamNameHash, GetNameHash("NAME", true));
  EXPECT_EQ(found[1]->Value.GetAsString(), "x");

  // A parameter without a value (a filter has no list) parses as nothing.
  TACRLexer unbound("n = :name", nullptr);
  ASSERT_TRUE(unbound.GetNextCommand());
  TACRSQLExpression u;
  ExpectCode(30066, [&] { u.ParseSearchCondition(unbound); });

  SampleRow row;
  TACRSQLExpression partial;
  // The last argument turns on partial matching: the trailing star is dropped, 'ab*' is stored as
  // 'ab', and the comparison is marked PartialKey. The text after the semicolon would not parse,
  // which shows that only the first command is read.
  partial.ParseFilterText(&row.cursor, "s = 'ab*'; garbage (", false, true);
  // This pointer is borrowed from partial.Root, so it is valid only while partial keeps that tree.
  auto* cmp = dynamic_cast<TACRExprNodeComparison*>(partial.Root.get());
  ASSERT_NE(cmp, nullptr);
  EXPECT_TRUE(cmp->PartialKey);
  EXPECT_EQ(cmp->Child(1)->Value.GetAsString(), "ab");
  EXPECT_TRUE(partial.GetBooleanResult());
  TACRSQLExpression whole;
  // Without partial matching the star is an ordinary character, so the same row no longer
  // satisfies the comparison.
  whole.ParseFilterText(&row.cursor, "s = 'ab*'", false, false);
  EXPECT_EQ(whole.Root->Child(1)->Value.GetAsString(), "ab*");
  EXPECT_FALSE(whole.GetBooleanResult());
  // A filter holding only a comment has no command to parse and is an error, not an empty
  // condition.
  ExpectCode(30119, [&] { whole.ParseFilterText(&row.cursor, " -- nothing", false, false); });
}

TEST(ExpressionGrammar, ErrorsAtTheEndNameTheLastToken) {
  TACRLexer lexer("x", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  TToken t;
  lexer.GetNextToken(t);
  TACRSQLExpression e;
  EXPECT_NE(ExpectCode(30118, [&] { e.ParseSearchCondition(lexer); }).find("line 1, column 1"),
            std::string::npos);
  TACRSQLExpression v;
  ExpectCode(30136, [&] { v.ParseValueExpression(lexer); });
}

}  // namespace
}  // namespace acr::test

namespace acr::test {
namespace {

TEST(ExpressionQuestions, WhatTheRootIs) {
  auto field = Parse("t.x", nullptr, true);
  EXPECT_TRUE(field->IsField());
  std::string table, name;
  field->GetFieldReference(table, name);
  EXPECT_EQ(table + "|" + name, "t|x");
  auto null = Parse("NULL", nullptr, true);
  EXPECT_TRUE(null->IsConstant());
  EXPECT_TRUE(null->IsNullConstant());
  ExpectCode(30198, [&] { null->GetFieldReference(table, name); });
  auto count = Parse("COUNT(*)", nullptr, true);
  EXPECT_TRUE(count->IsCountStar());
  EXPECT_TRUE(count->HasCountStar());
  auto sum = Parse("SUM(x) + 1", nullptr, true);
  // The root here is the addition, so HasAggregate has to search below it to find SUM, while
  // IsCountStar above asks what the expression itself is.
  EXPECT_TRUE(sum->HasAggregate());
  EXPECT_FALSE(sum->HasCountStar());
  EXPECT_FALSE(sum->IsCountStar());
  // An expression that has parsed nothing must answer these questions with plain results and not
  // fail for want of a root.
  TACRSQLExpression empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.IsField());
  EXPECT_FALSE(empty.HasAggregate());
}

TEST(ExpressionQuestions, OperatorNamesAndTypeNames) {
  EXPECT_EQ(GetOperatorName(opNotLike), "NOT LIKE");
  EXPECT_EQ(GetOperatorName(opCountStar), "COUNT(*)");
  // Not every operator has a name in this lookup: opIn yields "unknown", although the tree dump
  // prints IN for such a node.
  EXPECT_EQ(GetOperatorName(opIn), "unknown");
  EXPECT_EQ(GetOperatorName(opGroupConcat), "GROUP_CONCAT");
  EXPECT_EQ(SQLNameToAdvancedFieldType("varchar"), aftVarchar);
  EXPECT_EQ(SQLNameToAdvancedFieldType("nosuch"), aftUnknown);
  EXPECT_EQ(AdvancedFieldTypeToSQLName(aftInteger), "INTEGER");
  EXPECT_EQ(AdvancedFieldTypeToSQLName(200), "");
}

TEST(ExpressionQuestions, StatementParsersMayRewriteTheTokenArray) {
  TACRLexer lexer("a = 1 AND b = 2", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  // Cuts the loaded tokens to a, = and 1, so the parser must respect the new count and never see
  // AND b = 2. The cut has to follow GetNextCommand, which loads the tokens.
  lexer.SetTokenCount(3);
  TACRSQLExpression e;
  e.ParseSearchCondition(lexer);
  EXPECT_EQ(e.Dump(), "=(a, 1)");
}

}  // namespace
}  // namespace acr::test
