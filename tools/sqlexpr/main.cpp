// sqlexpr: tries the expression grammar. Parses TEXT as a search condition
// (or, when that fails or --value is given, as a value expression) over one
// row described on the command line, then prints the tree, its type and its
// value.
//
//   sqlexpr [--row "name:TYPE[(size)][=value];..."]... [--value] [--nocase] TEXT
//
// A field without "=value", or with "=NULL", is NULL. Exit code 0 on success,
// 1 when the text does not parse or evaluate, 2 on a usage error.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "RowCursor.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/sql/ACRSQLExpression.h"

namespace {

using acr::test::Column;

// One item of a --row description. The text stays raw here; main turns it into a variant when it
// fills the cursor row.
struct FieldValue {
  Column column;
  bool isNull = true;
  std::string text;
};

int Usage(const std::string& why) {
  std::cerr << "sqlexpr: " << why << "\n"
            << "usage: sqlexpr [--row \"name:TYPE[(size)][=value];...\"]... [--value] [--nocase] TEXT\n";
  return 2;
}

// Appends to fields, so several --row options build up one row. On failure error is set and the
// items read before the bad one stay in fields. For example "id:INTEGER=5;name:VARCHAR(20)" gives
// id with text "5", then name with size 20 and isNull still true.
bool ParseRow(const std::string& description, std::vector<FieldValue>& fields, std::string& error) {
  size_t start = 0;
  while (start <= description.size()) {
    size_t end = description.find(';', start);
    if (end == std::string::npos) end = description.size();
    std::string item = description.substr(start, end - start);
    // Advanced before the blank check, since the continue below would otherwise read the same
    // empty item forever. After a trailing ';' this pushes start past the size and ends the loop.
    start = end + 1;
    if (item.find_first_not_of(" \t") == std::string::npos) continue;
    FieldValue f;
    const size_t eq = item.find('=');
    // The value is cut off at the first '=' before the colon is looked for, so a value may itself
    // hold ':' or '=', but not ';'. "a:VARCHAR=" gives an empty string that is not NULL.
    if (eq != std::string::npos) {
      f.text = item.substr(eq + 1);
      f.isNull = f.text == "NULL";
      item.resize(eq);
    }
    const size_t colon = item.find(':');
    if (colon == std::string::npos) {
      error = "field '" + item + "' has no type";
      return false;
    }
    f.column.Name = item.substr(0, colon);
    std::string type = item.substr(colon + 1);
    const size_t open = type.find('(');
    if (open != std::string::npos) {
      // atoi stops at the closing parenthesis, so "VARCHAR(20)" gives 20; the resize then leaves
      // the bare type name for the lookup.
      f.column.Size = std::atoi(type.c_str() + open + 1);
      type.resize(open);
    }
    f.column.Type = acr::SQLNameToAdvancedFieldType(type);
    if (f.column.Type == acr::aftUnknown || acr::IsBLOBAdvancedType(f.column.Type)) {
      error = "unknown or unsupported type '" + type + "'";
      return false;
    }
    if (acr::IsStringType(f.column.Type) && f.column.Size <= 0) f.column.Size = 255;
    fields.push_back(f);
    if (end == description.size()) break;
  }
  return true;
}

// NULL is tested first, so the later branches only see real values. Text is quoted to tell '5'
// from the number 5.
std::string Show(const acr::TACRVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.DataType() == acr::bftBoolean) return v.GetAsBoolean() != 0 ? "TRUE" : "FALSE";
  if (v.IsBLOB()) return "(" + std::to_string(v.Size()) + " bytes)";
  if (v.IsText()) return "'" + v.GetAsString() + "'";
  return v.GetAsString();
}

// Builds a new expression on each call, so a failed attempt leaves nothing behind for the next
// one. Errors come out as exceptions.
std::unique_ptr<acr::TACRSQLExpression> Parse(const std::string& text, acr::TACRCursor* cursor, bool value,
                                              bool noCase) {
  auto e = std::make_unique<acr::TACRSQLExpression>();
  e->Cursor = cursor;
  e->CaseInsensitive = noCase;
  acr::TACRLexer lexer(text, nullptr);
  if (!lexer.GetNextCommand()) acr::RaiseACR(30119);
  if (value) {
    e->ParseValueExpression(lexer);
    if (!e->Root) throw acr::EACRException(30136, "No value expression at the start of the text");
    e->Root->Prepare();
  } else {
    e->ParseSearchCondition(lexer);
  }
  // Leftover input is only reported, not an error: a condition that parses from just the start of
  // the text counts as success, and main does not retry it as a value.
  acr::TToken rest;
  if (lexer.GetCurrentToken(rest))
    std::cout << "unread from: '" << rest.Text << "' at column " << rest.Column << "\n";
  // The lexer is local and the expression outlives it, so the pointer must not stay set.
  e->Lexer = nullptr;
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<FieldValue> fields;
  bool valueOnly = false, noCase = false;
  std::string text;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--row") {
      if (++i >= argc) return Usage("--row needs a description");
      std::string error;
      if (!ParseRow(argv[i], fields, error)) return Usage(error);
    } else if (arg == "--value") {
      valueOnly = true;
    } else if (arg == "--nocase") {
      noCase = true;
    } else if (arg == "--help" || arg == "-h") {
      return Usage("help");
    } else if (text.empty()) {
      text = arg;
    } else {
      return Usage("more than one TEXT");
    }
  }
  if (text.empty()) return Usage("no TEXT");
  try {
    std::vector<Column> columns;
    for (const auto& f : fields) columns.push_back(f.column);
    // Without --row the cursor still gets one placeholder column; it is never assigned, as fields
    // is empty.
    if (columns.empty()) columns.push_back({"_", acr::aftInteger, 0});
    acr::test::RowCursor cursor(columns, "ROW");
    void* row = cursor.AddRow();
    for (const auto& f : fields) {
      if (f.isNull) continue;
      acr::TACRVariant v;
      v.SetAsString(f.text);
      cursor.Set(row, f.column.Name, v);
    }
    cursor.MoveTo(0);
    // Declared after the cursor so that it is destroyed first; it holds a pointer to the cursor.
    std::unique_ptr<acr::TACRSQLExpression> e;
    if (valueOnly) {
      e = Parse(text, &cursor, true, noCase);
    } else {
      try {
        e = Parse(text, &cursor, false, noCase);
      } catch (const acr::EACRException& conditionError) {
        try {
          e = Parse(text, &cursor, true, noCase);
        } catch (const acr::EACRException&) {
          // When both readings fail, the error of the condition is the one reported.
          throw conditionError;
        }
      }
    }
    std::cout << "tree:  " << e->Dump() << "\n";
    std::string type = "?";
    // A type that cannot be determined leaves "?" and does not stop the evaluation below.
    try {
      type = std::string(acr::AdvancedFieldTypeToName(e->GetDataType()));
    } catch (const acr::EACRException&) {
    }
    acr::TACRVariant* v = e->GetValue(true);
    std::cout << "type:  " << type << "\n";
    std::cout << "value: " << Show(*v) << "\n";
    return 0;
  } catch (const acr::EACRException& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
}
