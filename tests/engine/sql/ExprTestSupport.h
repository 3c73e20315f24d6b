// Test helpers of the expression tests: one row of every common type in a
// row cursor, and parse-and-evaluate shortcuts that show a value as text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RowCursor.h"
#include "engine/foundation/ACRDateTime.h"
#include "engine/sql/ACRSQLExpression.h"

namespace acr::test {

inline std::string Show(const TACRVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.DataType() == bftBoolean) return v.GetAsBoolean() != 0 ? "TRUE" : "FALSE";
  return v.GetAsString();
}

// a, b: NULL integers; c = 5; s = 'abc'; w = N'中文字'; d = 2024-03-31 10:20:30.400
// (a Sunday); f = 2.5; flag = TRUE.
struct SampleRow {
  RowCursor cursor{{{"a", aftInteger},
                    {"b", aftInteger},
                    {"c", aftInteger},
                    {"s", aftVarchar, 20},
                    {"w", aftWideVarchar, 20},
                    {"d", aftDateTime},
                    {"f", aftDouble},
                    {"flag", aftBoolean}}};
  SampleRow() {
    void* row = cursor.AddRow();
    TACRVariant v, t;
    v.SetAsInteger(5), cursor.Set(row, "c", v);
    t.SetAsString("abc"), cursor.Set(row, "s", t);
    TACRVariant w;
    w.SetAsWideString(u"中文字"), cursor.Set(row, "w", w);
    TACRVariant d;
    d.SetAsDateTime(EncodeDate(2024, 3, 31) + EncodeTime(10, 20, 30, 400)), cursor.Set(row, "d", d);
    TACRVariant f;
    f.SetAsDouble(2.5), cursor.Set(row, "f", f);
    TACRVariant b;
    b.SetAsBoolean(-1), cursor.Set(row, "flag", b);
    cursor.MoveTo(0);
  }
};

// The value productions of the grammar that can contain themselves, each as
// the text before and after its inner value: the parser must bound every one.
struct RecursiveProduction {
  const char* Open;
  const char* Core;
  const char* Close;
  std::string Nested(int levels) const {
    std::string s;
    for (int i = 0; i < levels; ++i) s += Open;
    s += Core;
    for (int i = 0; i < levels; ++i) s += Close;
    return s;
  }
};

inline const std::vector<RecursiveProduction>& RecursiveProductions() {
  static const std::vector<RecursiveProduction> list = {
      {"(", "1", ")"},
      {"UPPER(", "'a'", ")"},
      {"LOWER(", "'a'", ")"},
      {"TRIM(", "'a'", ")"},
      {"LTRIM(", "'a'", ")"},
      {"RTRIM(", "'a'", ")"},
      {"SUBSTRING(", "'a'", " FROM 1)"},
      {"'a' || (", "'a'", ")"},
      {"TOSTRING(", "1", ", 'YYYY')"},
      {"ISNULL(", "1", ", 1)"},
      {"ABS(", "1", ")"},
      {"MOD(", "1", ", 2)"},
      {"POWER(", "1", ", 2)"},
      {"ROUND(", "1", ", 2)"},
      {"CAST(", "1", " AS INTEGER)"},
      {"YEAR(", "1", ")"},
      {"EXTRACT(DAY FROM ", "1", ")"},
      {"SUM(", "1", ")"},
      {"-(", "1", ")"},
      {"~(", "1", ")"},
  };
  return list;
}

// Parses `text` as a condition (or a value expression) bound to `cursor`.
inline std::unique_ptr<TACRSQLExpression> Parse(const std::string& text, TACRCursor* cursor, bool value,
                                                bool rawCodes = true) {
  auto e = std::make_unique<TACRSQLExpression>();
  e->Cursor = cursor;
  e->RawCodes = rawCodes;
  TACRLexer lexer(text, nullptr);
  if (!lexer.GetNextCommand()) throw std::invalid_argument("no tokens");
  value ? e->ParseValueExpression(lexer) : e->ParseSearchCondition(lexer);
  if (!e->Root) throw std::invalid_argument("nothing parsed: " + text);
  if (cursor != nullptr) e->Root->Prepare();
  e->Lexer = nullptr;
  return e;
}

inline std::string EvalText(const std::string& text, TACRCursor* cursor, bool value, bool rawCodes = true) {
  auto e = Parse(text, cursor, value, rawCodes);
  return Show(*e->GetValue(true));
}

}  // namespace acr::test
