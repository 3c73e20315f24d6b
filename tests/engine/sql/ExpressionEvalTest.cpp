/*
 * Runs SQL expression texts through the lexer, parser and evaluator and checks the result as text,
 * as an error code or as a type. Most tests build one sample row and pass a table of texts to a
 * shared loop that parses each one afresh. Aggregates, running totals and record binding instead
 * keep one parsed expression and move the cursor or the record under it, so there the order of
 * calls matters. The tests for autoincrement values and subqueries install a hook shared with the
 * rest of the process and replace it again before they end. The last tests look at declared types
 * and sizes and at alias resolution.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "../tablehelpers/ExpectCode.h"
#include "ExprTestSupport.h"
#include "engine/sql/ACRExprFunctions.h"
#include "engine/sql/ACRLocalDataSets.h"

namespace acr::test {
namespace {

// The expected text is what Show makes of the value, so a SQL NULL is written "NULL" and Booleans
// "TRUE" or "FALSE". A string value 'NULL' would look the same as a real NULL.
struct Case {
  const char* text;
  const char* expected;
};

// `value` picks the grammar: true parses a value expression, false a search condition. Every case
// gets its own parse, so nothing carries over from one text to the next. An exception becomes a
// failure that names the text, and the loop goes on with the remaining cases.
void CheckTable(SampleRow& row, const std::vector<Case>& cases, bool value, bool rawCodes = true) {
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(EvalText(c.text, &row.cursor, value, rawCodes), c.expected) << c.text;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
}

// With raw codes a comparison that meets a NULL field is still decided: "a = b" with both NULL is
// FALSE, and so are "a < c" and "a >= b", while "a <> c" is TRUE. Text equality respects case.
TEST(ExpressionEval, ComparisonsNeverYieldNull) {
  SampleRow row;
  CheckTable(row,
             {{"a = b", "FALSE"},
              {"a <> c", "TRUE"},
              {"c <> a", "TRUE"},
              {"a < c", "FALSE"},
              {"a >= b", "FALSE"},
              {"c = 5", "TRUE"},
              {"c >= 5", "TRUE"},
              {"c > 5", "FALSE"},
              {"c <= 4", "FALSE"},
              {"f < 3", "TRUE"},
              {"'abc' = 'ABC'", "FALSE"},
              {"s = 'abc'", "TRUE"},
              {"s = ''", "FALSE"},
              {"a = ''", "TRUE"},
              {"a IS NULL", "TRUE"},
              {"s IS NOT NULL", "TRUE"},
              {"flag = TRUE", "TRUE"},
              {"w = '中文字'", "TRUE"}},
             false);
  // Without raw codes a NULL sorts first and equals NULL.
  CheckTable(row, {{"a = b", "TRUE"}, {"a < c", "TRUE"}, {"a <> b", "FALSE"}}, false, false);
}

// The NULL truth value comes from "a IN (1)", as a plain comparison would not give one. FALSE
// decides an AND and TRUE decides an OR even beside NULL; otherwise the NULL comes through. A NULL
// in the list is just no match: "3 IN (1, NULL)" is FALSE. BETWEEN puts 'abc' between 'A' and 'B',
// which byte order would not, while LIKE respects case. An underscore matches one character, not
// one byte, as '上_市' shows.
TEST(ExpressionEval, ThreeValuedLogic) {
  SampleRow row;
  CheckTable(row, {{"c = 5 AND a IN (1)", "NULL"}, {"c = 4 AND a IN (1)", "FALSE"},
                   {"c = 5 OR a IN (1)", "TRUE"},  {"c = 4 OR a IN (1)", "NULL"},
                   {"NOT a IN (1)", "NULL"},       {"a NOT IN (1, 2)", "NULL"},
                   {"3 IN (1, NULL)", "FALSE"},    {"5 IN (1, c)", "TRUE"},
                   {"c NOT IN (1, 2)", "TRUE"},    {"'abc' BETWEEN 'A' AND 'B'", "TRUE"},
                   {"c BETWEEN 1 AND a", "NULL"},  {"c NOT BETWEEN 1 AND 4", "TRUE"},
                   {"s LIKE NULL", "NULL"},        {"s LIKE 'a_c'", "TRUE"},
                   {"s NOT LIKE 'A%'", "TRUE"},    {"s LIKE 'A%'", "FALSE"},
                   {"w LIKE '中%'", "TRUE"},       {"w LIKE '_文_'", "TRUE"},
                   {"w LIKE '__'", "FALSE"},       {"'上海市' LIKE '上_市'", "TRUE"},
                   {"ISNULL(a)", "TRUE"},          {"(c = 5) IS NOT TRUE", "FALSE"}},
             false);
  SampleRow other;
  // LIKE on a number raises an error and does not fall back to comparing the numbers as text.
  ExpectCode(30120, [&] { EvalText("c LIKE 5", &other.cursor, false); });
}

TEST(ExpressionEval, TheSecondOperandIsNotEvaluatedAfterADecidingFirst) {
  SampleRow row;
  // The right side would raise (LIKE on numbers) if it were evaluated.
  EXPECT_EQ(EvalText("c = 4 AND c LIKE 1", &row.cursor, false), "FALSE");
  EXPECT_EQ(EvalText("c = 5 OR c LIKE 1", &row.cursor, false), "TRUE");
  // The counterpart to the two cases above: here the first operand is TRUE, so the AND needs the
  // second and its error appears. As the other two texts parse without trouble, the error belongs
  // to evaluation, not to parsing.
  ExpectCode(30120, [&] { EvalText("c = 5 AND c LIKE 1", &row.cursor, false); });
}

// NULL swallows arithmetic, but "||" skips it and yields NULL only when both sides are NULL: "s ||
// NULL || 'x'" is "abcx" and "a || b" is NULL. HEX pads to the width of its argument's type, 16
// digits for the literal 255 and 8 for the integer field c; style 2 adds 0x and lower-case digits.
TEST(ExpressionEval, ArithmeticAndNullRules) {
  SampleRow row;
  CheckTable(row,
             {{"a + 5", "NULL"},
              {"NULL + 5", "NULL"},
              {"5 + NULL", "NULL"},
              {"NULL * 2", "NULL"},
              {"5 + a", "NULL"},
              {"c + a + 1", "NULL"},
              {"5 * a", "NULL"},
              {"c + 1 - 2", "4"},
              {"c * 2 / 5", "2"},
              {"f * 2", "5"},
              {"- c", "-5"},
              {"'ab' + 1", "ab1"},
              {"s || a", "abc"},
              {"s || NULL || 'x'", "abcx"},
              {"'ab' || NULL || 'c'", "abc"},
              {"a || b", "NULL"},
              {"MOD(7, 3)", "1"},
              {"7 % 3", "1"},
              {"POWER(2, 10)", "1024"},
              {"ABS(-3)", "3"},
              {"SIGN(-2)", "-1"},
              {"CEIL(2.1)", "3"},
              {"FLOOR(2.9)", "2"},
              {"ROUND(2.5)", "3"},
              {"ROUND(2.567, 2)", "2.57"},
              {"TRUNC(2.567, 1)", "2.5"},
              {"6 & 3", "2"},
              {"6 | 3", "7"},
              {"6 ^ 3", "5"},
              {"6 XOR 3", "5"},
              {"1 << 4", "16"},
              {"16 SHR 2", "4"},
              {"~0", "-1"},
              {"HEX(255)", "00000000000000FF"},
              {"HEX(c)", "00000005"},
              {"HEX(255, 2)", "0x00000000000000ff"},
              {"ISNULL(a, 5)", "5"},
              {"ISNULL(c, 7)", "5"},
              {"CAST('12' AS INTEGER) + 1", "13"},
              {"CAST(c AS VARCHAR) || 'x'", "5x"}},
             true);
  SampleRow other;
  // Plus joins when one side is text, which is why "'ab' + 1" gives "ab1" above. Minus has no such
  // meaning, so text that is not a number raises.
  ExpectCode(30123, [&] { EvalText("1 - s", &other.cursor, true); });
  // The text "3" does not show which type holds it, so types are checked separately. ROUND with
  // one argument gives a large integer, both in the value and as the declared type; with a digit
  // count it gives an extended.
  auto round = Parse("ROUND(2.5)", &other.cursor, true);
  EXPECT_EQ(round->GetValue(true)->DataType(), bftLargeInt);
  EXPECT_EQ(round->GetDataType(), aftLargeInt);
  auto rounded = Parse("ROUND(2.567, 2)", &other.cursor, true);
  EXPECT_EQ(rounded->GetValue(true)->DataType(), bftExtended);
  // The 5 that replaces the NULL comes back as bftInteger, in keeping with the integer field a.
  auto isnull = Parse("ISNULL(a, 5)", &other.cursor, true);
  EXPECT_EQ(isnull->GetValue(true)->DataType(), bftInteger);
}

// Values that do not fit or do not exist raise the engine's own error with
// its code, whatever the source's type: a narrowing integer CAST does not wrap,
// a power without a real result is no number, a remainder by zero is the
// division error that "/" raises.
TEST(ExpressionEval, ValuesWithoutAResultRaiseWithTheEngineCode) {
  SampleRow row;
  // Most casts lie just outside the target's range, such as -32769 for SMALLINT or 256 for BYTE.
  // The sources vary because each takes its own way to the range check: an integer literal, the
  // text '70000', the fraction 70000.0, and "c * 100000", which is 500000. In "c % (c - 5)" the
  // zero divisor is known only once the row is read.
  struct Bad {
    const char* text;
    int32_t code;
  } bad[] = {{"CAST(70000 AS SMALLINT)", 30051},
             {"CAST(-32769 AS SMALLINT)", 30051},
             {"CAST(3000000000 AS INTEGER)", 30051},
             {"CAST(128 AS SHORTINT)", 30051},
             {"CAST(-1 AS WORD)", 30051},
             {"CAST(256 AS BYTE)", 30051},
             {"CAST(-1 AS CARDINAL)", 30051},
             {"CAST(4294967296 AS CARDINAL)", 30051},
             {"CAST('70000' AS SMALLINT)", 30051},
             {"CAST(70000.0 AS SMALLINT)", 30051},
             {"CAST(c * 100000 AS SMALLINT)", 30051},
             {"POWER(-8, 0.5)", 30128},
             {"POWER(-8.0, 1.5)", 30128},
             {"1 % 0", 30128},
             {"MOD(7, 0)", 30128},
             {"c % (c - 5)", 30128},
             {"1 / 0", 30128},
             {"0.0 / 0.0", 30128}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    ExpectCode(b.code, [&] { EvalText(b.text, &row.cursor, true); });
  }
  // The error must also come out of a condition. A not-a-number result would compare as FALSE with
  // 1000000, and the row would be dropped without any sign of trouble.
  ExpectCode(30128, [&] { EvalText("POWER(-8, 0.5) > 1000000", &row.cursor, false); });
  // The limits themselves still fit, so the range checks are inclusive at both ends. The remainder
  // takes the sign of the dividend: -7 is -2 * 3 - 1, so MOD(-7, 3) is -1.
  CheckTable(row,
             {{"CAST(32767 AS SMALLINT)", "32767"},
              {"CAST(-32768 AS SMALLINT)", "-32768"},
              {"CAST(2147483647 AS INTEGER)", "2147483647"},
              {"CAST(-128 AS SHORTINT)", "-128"},
              {"CAST(255 AS BYTE)", "255"},
              {"CAST(4294967295 AS CARDINAL)", "4294967295"},
              {"CAST(c AS LARGEINT)", "5"},
              {"POWER(4, 0.5)", "2"},
              {"MOD(-7, 3)", "-1"}},
             true);
}

TEST(ExpressionEval, FunctionsOfNullAreNull) {
  SampleRow row;
  std::vector<Case> cases;
  // Functions with two arguments get the NULL on either side, since one that tested only its first
  // argument would pass "MOD(a, 2)" and fail "MOD(7, a)". ISNULL belongs here only because its
  // replacement b is NULL as well.
  for (const char* text : {"ABS(a)",
                           "CEIL(a)",
                           "FLOOR(a)",
                           "SIGN(a)",
                           "ROUND(a)",
                           "ROUND(a, 1)",
                           "TRUNC(a)",
                           "MOD(a, 2)",
                           "MOD(7, a)",
                           "POWER(a, 2)",
                           "POWER(2, a)",
                           "ROUND(2.5, a)",
                           "RANDOM(a)",
                           "6 & a",
                           "a | 1",
                           "a SHL 1",
                           "1 SHR a",
                           "a XOR 1",
                           "~a",
                           "- a",
                           "a / 2",
                           "2 / a",
                           "HEX(a)",
                           "CAST(a AS VARCHAR)",
                           "CAST(NULL AS INTEGER)",
                           "LOWER(a)",
                           "TRIM(a)",
                           "MONTH(a)",
                           "DAYNAME(a)",
                           "ISNULL(a, b)"})
    cases.push_back({text, "NULL"});
  CheckTable(row, cases, true);
}

// Lengths and positions count characters from 1 in narrow and wide text alike: '中文' has length 2,
// though it takes six bytes in UTF-8. LENGTH and POS of a NULL give 0, not NULL. SUBSTRING treats
// start 0 like 1 and clips a count that runs past the end, so ('abcdef', 5, 9) is "ef"; when
// nothing is left it gives NULL and not an empty string. TRIM also removes tabs and line breaks.
TEST(ExpressionEval, StringFunctionsCountCharacters) {
  SampleRow row;
  CheckTable(row,
             {{"LENGTH(a)", "0"},
              {"LENGTH(12345)", "5"},
              {"LENGTH(w)", "3"},
              {"LENGTH('中文')", "2"},
              {"POS('b', a)", "0"},
              {"POS('B', 'abc')", "0"},
              {"POS('c', s)", "3"},
              {"POS('文', w)", "2"},
              {"POSITION('市' IN '上海市')", "3"},
              {"SUBSTRING('abcdef' FROM 0 FOR 2)", "ab"},
              {"SUBSTRING('abcdef' FROM 3)", "cdef"},
              {"SUBSTRING('abc' FROM 5)", "NULL"},
              {"SUBSTRING('abc', 2, 0)", "NULL"},
              {"SUBSTRING('abcdef', 5, 9)", "ef"},
              {"SUBSTRING('中文字' FROM 2 FOR 1)", "文"},
              {"SUBSTRING(w, 3)", "字"},
              {"SUBSTRING(w, 5)", "NULL"},
              {"SUBSTRING(w, 9, 2)", "NULL"},
              {"SUBSTRING(a, 1)", "NULL"},
              {"UPPER('abcé')", "ABCÉ"},
              {"LOWER('ÀB')", "àb"},
              {"UPPER(a)", "NULL"},
              {"TRIM('  x y  ')", "x y"},
              {"LTRIM('  x ')", "x "},
              {"RTRIM('  x ')", "  x"},
              {"'[' || TRIM('\t\r\nx\n') || ']'", "[x]"}},
             true);
}

// The sample date is a Sunday, which tells the two day numbers apart: WEEKDAY counts from Sunday
// and gives 1, DAYOFWEEK counts from Monday and gives 7. The QUARTER cases sit at the edges, with
// the last day of March in quarter 1 and the first of April in quarter 2.
TEST(ExpressionEval, DateFunctions) {
  SampleRow row;
  CheckTable(row,
             {{"YEAR(d)", "2024"},
              {"QUARTER(d)", "1"},
              {"MONTH(d)", "3"},
              {"DAY(d)", "31"},
              {"WEEKDAY(d)", "1"},
              {"DAYOFWEEK(d)", "7"},
              {"DAYNAME(d)", "Sunday"},
              {"MONTHNAME(d)", "March"},
              {"HOUR(d)", "10"},
              {"MINUTE(d)", "20"},
              {"SECOND(d)", "30"},
              {"MSECOND(d)", "400"},
              {"EXTRACT(DAY FROM d)", "31"},
              {"YEAR(a)", "NULL"},
              {"TOSTRING(d, 'YYYY-MM-DD')", "2024-03-31"},
              {"TOSTRING(a, 'YYYY')", "NULL"},
              {"QUARTER(TODATE('2024-04-01', 'YYYY-MM-DD'))", "2"},
              {"QUARTER(TODATE('2024-12-31', 'YYYY-MM-DD'))", "4"}},
             true);
  // The format decides the type TODATE returns: time parts alone give bftTime, date parts alone
  // bftDate, and both together bftDateTime.
  struct TypeCase {
    const char* text;
    TACRBaseFieldType type;
  } types[] = {{"TODATE('12:30', 'HH24:NN')", bftTime},
               {"TODATE('2024-01-02', 'YYYY-MM-DD')", bftDate},
               {"TODATE('2024-01-02 10:00', 'YYYY-MM-DD HH24:NN')", bftDateTime},
               {"SYSDATE", bftDateTime},
               {"CURRENT_DATE", bftDate},
               {"CURRENT_TIME", bftTime}};
  for (const auto& t : types)
    EXPECT_EQ(Parse(t.text, &row.cursor, true)->GetValue(true)->DataType(), t.type) << t.text;
  // The declared type and the type of the value differ here: CURRENT_DATE evaluates to bftDate but
  // declares aftDateTime. Code that needs one of them must not derive it from the other.
  auto today = Parse("CURRENT_DATE", &row.cursor, true);
  EXPECT_EQ(today->GetDataType(), aftDateTime);
}

TEST(ExpressionEval, BlobLiterals) {
  SampleRow row;
  // Three spellings of the same three bytes. The first and the last agree, so MIME64 is the
  // default when no encoding is named.
  for (const char* text : {"TOBLOB('QUJD')", "TOBLOB('414243', HEX)", "TOBLOB('QUJD', MIME64)"}) {
    auto e = Parse(text, &row.cursor, true);
    TACRVariant* v = e->GetValue(true);
    ASSERT_EQ(v->DataType(), bftBLOB) << text;
    // The size is asserted before three bytes are read from Data, so a shorter blob ends the test
    // instead of being read past its end.
    ASSERT_EQ(v->Size(), 3) << text;
    EXPECT_EQ(std::string(static_cast<const char*>(v->Data()), 3), "ABC") << text;
  }
  EXPECT_TRUE(Parse("TOBLOB('')", &row.cursor, true)->GetValue(true)->IsNull());
}

TEST(ExpressionEval, RunningTotalsStartExplicitly) {
  RowCursor cursor({{"x", aftInteger}});
  // Replaces the cursor's rows with one row per entry, where nullptr leaves x unset and so NULL.
  // The old buffers are freed before the list is cleared, because clearing drops only the
  // pointers.
  auto run = [&](const char* text, const std::vector<const char*>& values) {
    for (void*& r : cursor.Rows) cursor.FreeRecordBuffer(r);
    cursor.Rows.clear();
    for (const char* v : values) {
      void* row = cursor.AddRow();
      if (v != nullptr) {
        TACRVariant value;
        value.SetAsInteger(std::stoi(v));
        cursor.Set(row, "x", value);
      }
    }
    // One parse serves all rows, since the running total lives in the expression between
    // evaluations. The rows must therefore be visited in order, and the next run starts from a
    // fresh total because it parses again.
    auto e = Parse(text, &cursor, true);
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
      cursor.MoveTo(i);
      out += Show(*e->GetValue(true)) + " ";
    }
    return out;
  };
  // A row with NULL repeats the total so far: 1, then still 1, then 1 + 2 = 3. If the first row is
  // NULL, the result is the starting value, 0 for a sum and 1 for a product.
  EXPECT_EQ(run("CUMSUM(x)", {"1", nullptr, "2"}), "1 1 3 ");
  EXPECT_EQ(run("CUMSUM(x)", {nullptr, "4"}), "0 4 ");
  EXPECT_EQ(run("CUMPROD(x)", {"2", "3"}), "2 6 ");
  EXPECT_EQ(run("CUMPROD(x)", {nullptr, "3"}), "1 3 ");
  EXPECT_EQ(run("CUMSUM(x) + 0", {"7", "1"}), "7 8 ");
  ExpectCode(11765, [&] { run("CUMSUM('a')", {"1"}); });
}

TEST(ExpressionEval, RandomStaysInRange) {
  SampleRow row;
  // The same expression is evaluated 500 times and must draw anew each time, so its result may not
  // be kept as a constant.
  auto e = Parse("RANDOM(10)", &row.cursor, true);
  bool seen[10] = {};
  for (int i = 0; i < 500; ++i) {
    const int32_t v = e->GetValue(true)->GetAsInteger();
    // These two checks must stop the test on failure, because v is the index into `seen` below.
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 10);
    seen[v] = true;
  }
  // Shows that the lower bound is really reached. With even draws, missing 0 in 500 tries has a
  // chance of 0.9 to the power 500, about 1e-23, so this does not fail by luck.
  EXPECT_TRUE(seen[0]);
  auto u = Parse("RANDOM", &row.cursor, true);
  const long double x = u->GetValue(true)->GetAsExtended();
  EXPECT_GE(x, 0);
  EXPECT_LT(x, 1);
}

TEST(ExpressionEval, Aggregates) {
  RowCursor cursor({{"x", aftInteger}, {"n", aftVarchar, 10}});
  // nullptr stands for NULL. The rows separate the counting rules: COUNT(*) sees 4 rows, COUNT(x)
  // the 3 with a value, and DISTINCT only 3 and 1, hence the sums 7 and 4. The names arrive as b,
  // a, c, so "a,b,c" shows that GROUP_CONCAT sorts.
  const std::pair<const char*, const char*> rows[] = {{"3", "b"}, {nullptr, "a"}, {"3", "c"}, {"1", nullptr}};
  for (auto [x, n] : rows) {
    void* row = cursor.AddRow();
    TACRVariant v, t;
    if (x) v.SetAsInteger(std::stoi(x)), cursor.Set(row, "x", v);
    if (n) t.SetAsString(n), cursor.Set(row, "n", t);
  }
  const Case cases[] = {{"COUNT(*)", "4"},
                        {"COUNT(x)", "3"},
                        {"COUNT(DISTINCT x)", "2"},
                        {"SUM(x)", "7"},
                        {"SUM(DISTINCT x)", "4"},
                        {"MIN(x)", "1"},
                        {"MAX(n)", "c"},
                        {"GROUP_CONCAT(n)", "a,b,c"},
                        {"GROUP_CONCAT(DESC n, '-')", "c-b-a"}};
  for (const auto& c : cases) {
    auto e = Parse(c.text, &cursor, true);
    // The order is fixed: initialize once, accumulate once for each row with the cursor already on
    // it, and only then read the value.
    e->InitAggregates();
    for (size_t i = 0; i < cursor.Rows.size(); ++i) {
      cursor.MoveTo(i);
      e->AccumulateAggregates(1);
    }
    EXPECT_EQ(Show(*e->GetValue(true)), c.expected) << c.text;
  }
  RowCursor nulls({{"x", aftInteger}});
  nulls.AddRow();
  nulls.MoveTo(0);
  auto sum = Parse("SUM(x)", &nulls, true);
  sum->InitAggregates();
  sum->AccumulateAggregates(1);
  // Only NULLs: no sum.
  EXPECT_EQ(Show(*sum->GetValue(true)), "NULL");
}

TEST(ExpressionEval, LastAutoincAskTheRegisteredTable) {
  struct Table : TACRAutoincTable {
    TACRAdvancedFieldType FieldType(const std::string& f) override {
      return f == "ID" ? aftAutoInc : aftUnknown;
    }
    int64_t GetLastAutoincValue(const std::string&) override { return 41; }
  };
  std::string opened;
  // The lambda records how it was called in the local `opened`, which it holds by reference. It
  // must not stay registered after this test returns, hence the call that installs another opener
  // at the end.
  SetAutoincTableOpener([&](const std::string& session, const std::string& db, const std::string& table,
                            bool inMemory) -> std::unique_ptr<TACRAutoincTable> {
    opened = session + "/" + db + "/" + table + (inMemory ? "/mem" : "");
    return std::make_unique<Table>();
  });
  TACRSQLExpression e;
  // The names must be set before parsing, because the parser itself opens the table and passes
  // them on.
  e.SessionName = "S";
  e.DatabaseName = "DB";
  TACRLexer lexer("LASTAUTOINC(MEMORY other t, ID) + 1", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  e.ParseValueExpression(lexer);
  // Nothing has been evaluated yet, so the table was opened during the parse. The database named
  // in the text, "other", takes precedence over DatabaseName, and MEMORY arrives as the in-memory
  // flag.
  EXPECT_EQ(opened, "S/other/t/mem");
  EXPECT_EQ(Show(*e.GetValue(true)), "42");
  TACRLexer bad("LASTAUTOINC(t, nope)", nullptr);
  ASSERT_TRUE(bad.GetNextCommand());
  TACRSQLExpression f;
  f.DatabaseName = "DB";
  // The opener runs first and the unknown field is refused afterwards, still during the parse.
  // With no database in the text the expression's own DB is used, and the unset session name
  // leaves the part before the first slash empty.
  ExpectCode(30337, [&] { f.ParseValueExpression(bad); });
  EXPECT_EQ(opened, "/DB/t");
  InstallAutoincTableOpener();  // the query layer's own again
}

TEST(ExpressionEval, NullConditionIsFalseAndMissingTreeRaises) {
  SampleRow row;
  auto e = Parse("a IN (1)", &row.cursor, false);
  EXPECT_TRUE(e->GetValue(true)->IsNull());
  // GetValue keeps the NULL, while GetBooleanResult turns it into false, so a row whose condition
  // is unknown is not selected.
  EXPECT_FALSE(e->GetBooleanResult());
  TACRSQLExpression empty;
  // Without a tree GetValue answers with a null pointer, which callers must test, whereas
  // GetBooleanResult raises.
  EXPECT_EQ(empty.GetValue(true), nullptr);
  ExpectCode(30110, [&] { empty.GetBooleanResult(); });
}

// The integer tests a condition hands a table walk: a row that fails one is never TRUE, and
// when the whole condition became tests, a row that passes them all is TRUE. Only the leading
// comparisons of stored integer fields with integer values of an AND become tests (a later term
// could raise on a row the earlier ones refuse), each the way round it is written, with raw
// codes or without.
TEST(ExpressionEval, IntegerTestsRefuseOnlyRowsThatAreNeverTrue) {
  RowCursor cursor{{{"i", aftInteger}, {"m", aftSmallInt}, {"l", aftLargeInt}, {"b", aftByte},
                    {"s", aftVarchar, 10}, {"f", aftDouble}}};
  // The fixed seed gives the same rows in every run, so a failing row number can be reproduced.
  std::mt19937 rng(37);
  for (int r = 0; r < 160; ++r) {
    void* row = cursor.AddRow();
    // Sets the field in about four rows out of five and leaves it NULL in the rest, so that the
    // handling of NULL is tested too.
    auto maybe = [&](const char* field, int64_t value, auto set) {
      if (rng() % 5 == 0) return;
      TACRVariant v;
      set(v, value);
      cursor.Set(row, field, v);
    };
    maybe("i", static_cast<int64_t>(rng() % 13), [](TACRVariant& v, int64_t x) { v.SetAsInteger(static_cast<int32_t>(x)); });
    maybe("m", static_cast<int64_t>(rng() % 9), [](TACRVariant& v, int64_t x) { v.SetAsSmallInt(static_cast<int16_t>(x)); });
    // Multiples of 4000000000 go beyond 32 bits, so a test that cut the value down to 32 bits
    // would give wrong answers here. The byte field likewise covers 0 to 255, which would catch a
    // signed read.
    maybe("l", static_cast<int64_t>(rng() % 7) * 4000000000LL, [](TACRVariant& v, int64_t x) { v.SetAsLargeInt(x); });
    maybe("b", static_cast<int64_t>(rng() % 256), [](TACRVariant& v, int64_t x) { v.SetAsByte(static_cast<uint8_t>(x)); });
    maybe("s", static_cast<int64_t>(rng() % 3), [](TACRVariant& v, int64_t x) { v.SetAsString(std::string(1, static_cast<char>('x' + x))); });
    maybe("f", static_cast<int64_t>(rng() % 5), [](TACRVariant& v, int64_t x) { v.SetAsDouble(static_cast<double>(x) / 2); });
  }
  // `tests` is the number of terms that should become integer tests, and `whole` says whether they
  // make up the entire condition. In "i < 8 AND f > 1 AND m = 2" only "i < 8" is taken: the double
  // field ends the run, and "m = 2" behind it stays out, giving 1 and false.
  struct Form {
    const char* text;
    size_t tests;
    bool whole;
  } forms[] = {
      {"i = 5", 1, true},
      {"5 = i", 1, true},
      {"i <> 3", 1, true},
      {"i < 6", 1, true},
      {"6 > i", 1, true},
      {"i <= 4", 1, true},
      {"4 >= i", 1, true},
      {"m > 3", 1, true},
      {"3 < m", 1, true},
      {"m >= 7", 1, true},
      {"7 <= m", 1, true},
      {"l = 8000000000", 1, true},
      {"b > 200 AND i <> 2", 2, true},
      {"m > 2 AND 12000000000 >= l AND i < 9", 3, true},
      {"(i >= 1 AND m <= 6) AND (b < 128 AND l <> 4000000000)", 4, true},
      {"i = 5 AND s = 'y'", 1, false},
      {"i < 8 AND f > 1 AND m = 2", 1, false},
      {"s = 'y' AND i = 5", 0, false},
      {"i = 5 OR m = 2", 0, false},
      {"NOT i = 5", 0, false},
      {"NOT (i = 5 AND m = 2)", 0, false},
      {"i = 5.5", 0, false},
      {"i > 2.5", 0, false},
      {"i = m", 0, false},
      {"f = 2", 0, false},
      {"i IS NULL", 0, false},
      {"i IS NOT NULL AND i = 3", 0, false},
      {"i = NULL", 0, false},
      {"i + 0 = 5", 0, false},
      {"i BETWEEN 1 AND 3", 0, false},
      {"i IN (1, 2)", 0, false},
  };
  for (const bool rawCodes : {true, false})
    for (const Form& form : forms) {
      SCOPED_TRACE(::testing::Message() << form.text << (rawCodes ? "" : ", without raw codes"));
      auto e = Parse(form.text, &cursor, false, rawCodes);
      std::vector<TACRIntegerFieldTest> tests;
      EXPECT_EQ(e->CollectIntegerTests(tests), form.whole);
      EXPECT_EQ(tests.size(), form.tests);
      int32_t refusedRows = 0, trueRows = 0;
      for (size_t r = 0; r < cursor.Rows.size(); ++r) {
        cursor.MoveTo(r);
        const auto* record = static_cast<const uint8_t*>(cursor.CurrentRecordBuffer);
        bool passes = true;
        for (const TACRIntegerFieldTest& t : tests) {
          int64_t value = 0;
          // Reads the value from the raw record bytes, as a table walk would. The assertion also
          // fills `value`; for a NULL field the read is skipped, and the next line uses NullPasses
          // instead.
          ASSERT_TRUE(IsFieldNull(t.Field, record) ||
                      ReadExactInteger(record + t.MemoryOffset, t.Type, -1, value));
          // Whether NULL passes depends on the operator and on the raw codes. A NULL i passes "i
          // <> 3" with raw codes but not "i < 6"; without them NULL sorts first, so it passes
          // both.
          passes = passes && (IsFieldNull(t.Field, record) ? t.NullPasses : t.Holds(value));
        }
        const bool isTrue = e->GetBooleanResult();
        // This holds in one direction only unless the form is whole. For "i = 5 AND s = 'y'" a row
        // with i = 5 and s = 'x' passes the single test, yet the condition is FALSE.
        if (!passes) { EXPECT_FALSE(isTrue) << "row " << r << " refused"; }
        if (form.whole) { EXPECT_EQ(passes, isTrue) << "row " << r; }
        refusedRows += passes ? 0 : 1;
        trueRows += isTrue ? 1 : 0;
      }
      // The rows make every form with tests TRUE for some and refused for others, so each
      // check above had work.
      if (!tests.empty()) {
        EXPECT_GT(refusedRows, 0);
        EXPECT_GT(trueRows, 0);
      }
    }
}

// A parameter's wide text compared with a text field takes the field's kind of text when the
// condition is bound to a record, whichever side it stands on; beside a wide field it stays
// wide. Binding to the next record keeps what the first binding did.
TEST(ExpressionEval, WideTextComparedWithATextFieldTakesTheFieldsKind) {
  SampleRow row;
  void* record = row.cursor.AddRow();
  // A row with no field set, so each comparison with it meets a NULL.
  void* blank = row.cursor.AddRow();
  TACRVariant text;
  text.SetAsString("abc");
  row.cursor.Set(record, "s", text);
  text.SetAsWideString(u"中文字");
  row.cursor.Set(record, "w", text);
  const struct {
    const char* field;
    bool constantFirst;
    const char16_t* constant;
    TACRBaseFieldType expected;
  } cases[] = {{"s", false, u"abc", bftVarchar},
               {"s", true, u"abc", bftVarchar},
               {"w", false, u"中文字", bftWideVarchar},
               {"w", true, u"中文字", bftWideVarchar}};
  for (const auto& c : cases) {
    auto field = std::make_unique<TACRExprNodeField>(&row.cursor, "", c.field);
    auto constant = std::make_unique<TACRExprNodeConst>();
    // The comparison node takes over the constant, so this plain pointer is kept to change and
    // inspect its value later. It is valid only as long as the expression lives.
    TACRExprNodeConst* k = constant.get();
    auto node = c.constantFirst ? std::make_unique<TACRExprNodeComparison>(
                                      opEqual, std::move(constant), std::move(field), false, false, true)
                                : std::make_unique<TACRExprNodeComparison>(
                                      opEqual, std::move(field), std::move(constant), false, false, true);
    TACRSQLExpression e(std::move(node));
    e.Cursor = &row.cursor;
    // The second pass gives the constant wide text again after the first binding has converted it,
    // so the conversion has to work on every new value and not just once.
    for (int step = 0; step < 2; ++step) {
      // A new value, as a parameter takes between runs; then the binding to a record.
      k->Value.SetAsWideString(c.constant);
      e.AssignRecordBuffer(record);
      EXPECT_EQ(k->Value.DataType(), c.expected) << c.field << " " << c.constantFirst << " " << step;
      EXPECT_TRUE(e.GetBooleanResult()) << c.field << " " << c.constantFirst << " " << step;
      // The field is NULL in this record, so FALSE shows that the fields are read from the newly
      // bound record and not from the one before.
      e.AssignRecordBuffer(blank);
      EXPECT_FALSE(e.GetBooleanResult()) << c.field << " " << c.constantFirst << " " << step;
    }
  }
}

TEST(ExpressionEval, BindingErrors) {
  SampleRow row;
  ExpectCode(30115, [&] { Parse("nope = 1", &row.cursor, false); });
  // Parse skips Prepare when there is no cursor, so an unbound field gets through parsing and is
  // reported only on evaluation.
  auto unbound = Parse("c = 1", nullptr, false);
  ExpectCode(30196, [&] { unbound->GetBooleanResult(); });
  ExpectCode(30202, [&] { unbound->AssignDataset(nullptr); });
  unbound->AssignDataset(&row.cursor);
  EXPECT_FALSE(unbound->GetBooleanResult());
  // A bare record buffer (defaults, checks): the fields read from it.
  void* other = row.cursor.AddRow();
  TACRVariant one;
  one.SetAsInteger(1);
  row.cursor.Set(other, "c", one);
  // The cursor still stands on the sample row, where c is 5. The result turns TRUE only because
  // the bound buffer, with c = 1, now takes its place.
  unbound->AssignRecordBuffer(other);
  EXPECT_TRUE(unbound->GetBooleanResult());
  ExpectCode(11764, [&] { unbound->CheckNoFields(); });
  auto constant = Parse("1 + 2", nullptr, true);
  constant->CheckNoFields();
  // Having no fields is not the same as being constant: "1 + 2" passes CheckNoFields, yet
  // IsConstant is false for it.
  EXPECT_TRUE(constant->IsConstant() == false && constant->GetDataType() == aftLargeInt);
}

}  // namespace
}  // namespace acr::test

namespace acr::test {
namespace {

TEST(ExpressionTypes, TypesAndSizesOfResults) {
  RowCursor cursor({{"i", aftInteger},
                    {"v", aftVarchar, 10},
                    {"c", aftChar, 4},
                    {"f", aftDouble},
                    {"w", aftWideVarchar, 6},
                    {"d", aftDate}});
  // The row stays all NULL, since types and sizes follow from the declared fields and not from
  // stored values.
  cursor.AddRow();
  cursor.MoveTo(0);
  // `size` is 0 for types without a length. Joined text adds up its parts, and an operand that is
  // not text counts as 1024: "v || 'ab'" is 10 + 2 = 12, "v || i" is 10 + 1024 = 1034. ISNULL
  // takes the longer of its two arguments, here 14 against 10. "c + v" does not follow the sum and
  // reports 2048.
  struct Case {
    const char* text;
    TACRAdvancedFieldType type;
    int32_t size;
  } cases[] = {
      {"i + 1", aftLargeInt, 0},
      {"c + 'ab'", aftVarchar, 6},
      {"c + v", aftVarchar, 2048},
      {"v || 'ab'", aftVarchar, 12},
      {"v || i", aftVarchar, 1034},
      {"'on ' || d", aftVarchar, 1027},
      {"w || d", aftWideVarchar, 1030},
      {"HEX(i)", aftChar, 9},
      {"HEX(c, 2)", aftChar, 12},
      {"HEX(1, 1)", aftChar, 18},
      {"CUMSUM(i)", aftLargeInt, 0},
      {"CUMSUM(f)", aftDouble, 0},
      {"ROUND(f)", aftLargeInt, 0},
      {"ROUND(f, 1)", aftExtended, 0},
      {"POWER(i, 2)", aftLargeInt, 0},
      {"POWER(f, 2)", aftExtended, 0},
      {"CEIL(f)", aftInteger, 0},
      {"MOD(f, 2)", aftLargeInt, 0},
      {"RANDOM", aftExtended, 0},
      {"RANDOM(3)", aftInteger, 0},
      {"LENGTH(v)", aftInteger, 0},
      {"UPPER(w)", aftWideVarchar, 6},
      {"UPPER(i)", aftVarchar, 1024},
      {"SUBSTRING(d, 1, 4)", aftVarchar, 1024},
      {"TRIM(c)", aftChar, 4},
      {"'abc'", aftVarchar, 3},
      {"TOSTRING(i, 'YYYY')", aftVarchar, 4},
      {"DAYNAME(i)", aftVarchar, 9},
      {"YEAR(i)", aftWord, 0},
      {"CAST(i AS VARCHAR)", aftVarchar, 1024},
      {"ISNULL(v, 'abcdefghijklmn')", aftVarchar, 14},
      {"COUNT(*)", aftInteger, 0},
      {"SUM(i)", aftLargeInt, 0},
      {"TOBLOB('QUJD')", aftBLOB, 0},
  };
  for (const auto& c : cases) {
    auto e = Parse(c.text, &cursor, true);
    EXPECT_EQ(e->GetDataType(), c.type) << c.text;
    EXPECT_EQ(e->GetDataSize(), c.size) << c.text;
  }
  auto cond = Parse("i = 1 AND v LIKE 'x'", &cursor, false);
  EXPECT_EQ(cond->GetDataType(), aftBoolean);
}

TEST(ExpressionTypes, AliasesOfPlainColumnsAreResolved) {
  // Parsed without a cursor, so the names need not exist as fields and are not bound before the
  // aliases are resolved.
  auto e = Parse("total > 1 AND calc < 2 AND t.total = 3", nullptr, false);
  std::vector<TACRSelectListItem> list(2);
  list[0].TableName = "o";
  list[0].FieldName = "amount";
  list[0].Alias = "TOTAL";
  list[1].IsExpression = true;
  list[1].Alias = "calc";
  e->ResolveAliases(list);
  // Only the bare "total" is replaced, and it matches the alias TOTAL in spite of the case. "calc"
  // names an expression and stays, and "t.total" stays because a table qualifies it.
  EXPECT_EQ(e->Dump(), "AND(>(o.amount, 1), <(calc, 2), =(t.total, 3))");
  std::vector<std::string> names;
  e->Root->CollectFieldNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"amount", "calc", "total"}));
}

TEST(ExpressionTypes, SubQueriesRunThroughTheRegisteredEvaluator) {
  SampleRow row;
  auto e = Parse("c IN (SELECT x FROM t) AND NOT EXISTS (SELECT 1 FROM u)", &row.cursor, false);
  // No evaluator is registered yet, so the first subquery reached raises. This relies on other
  // tests leaving the hook empty.
  ExpectCode(30339, [&] { e->GetBooleanResult(); });
  std::vector<std::string> seen;
  // An evaluator must write its answer into node.Value and apply node.Negated itself. Here IN
  // holds because c is 5, and EXISTS answers false, which the NOT turns into TRUE, so the whole
  // AND is TRUE.
  SetSubQueryEvaluator([&](TACRExprNodeSubQuery& node) {
    seen.push_back(std::to_string(node.Kind) + ":" + node.SQL);
    bool result = node.Kind == sqkIn ? node.Child(0)->Evaluate().GetAsInteger() == 5 : false;
    if (node.Negated) result = !result;
    node.Value.SetAsBoolean(result ? -1 : 0);
  });
  EXPECT_TRUE(e->GetBooleanResult());
  // Each subquery ran once, from left to right; the second was needed only because the first was
  // TRUE. Its SQL arrives without the surrounding parentheses.
  EXPECT_EQ(seen, (std::vector<std::string>{"1:SELECT x FROM t", "2:SELECT 1 FROM u"}));
  // The evaluator refers to the local `seen`, so it must be removed before the test returns.
  SetSubQueryEvaluator(nullptr);
}

}  // namespace
}  // namespace acr::test
