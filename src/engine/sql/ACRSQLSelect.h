// TACRSQLSelect: one SELECT statement. The parser reads the clauses in their
// fixed order into fields; BuildAO turns them into an operator tree (table
// scans and joins, projection, TOP, ordering and the INTO target) that the
// cursor-command base runs. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/ACRSQLCursorCommand.h"

namespace acr {

// One ORDER BY item.
struct TACRSortSpecification {
  std::string TableName;  // qualifier before the dot, or empty
  std::string FieldName;  // empty for a column number
  int32_t FieldNo = -1;   // result column number (1 = first), -1 for a name
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TACRSQLSelect : public TACRSQLCursorCommand {
 public:
  TACRSQLSelect(TACRLexer& lexer, TACRQueryContext* query);
  ~TACRSQLSelect() override;

  void Parse() override;
  std::unique_ptr<TACRAO> BuildAO(TACRQueryContext* query) override;

  bool Distinct = false;
  int32_t TopCount = -1;
  int32_t TopStart = -1;
  bool SelectStar = false;
  std::vector<TACRSelectListItem> SelectList;
  std::vector<std::unique_ptr<TACRTableReference>> TableReferences;
  std::unique_ptr<TACRSQLExpression> WhereCondition;
  TACRFields GroupByFields;
  std::unique_ptr<TACRSQLExpression> HavingCondition;
  std::vector<TACRSortSpecification> OrderBy;
  std::string OrderByIndexName;

 private:
  void ParseSelectList();
  void ParseInto();
  void ParseFrom();
  void ParseOrderBy();
  TACRSortSpecification ParseSortSpecification();
  std::unique_ptr<TACRSQLExpression> ParseCondition();
  std::unique_ptr<TACRTableReference> ParseTableReference();
  std::unique_ptr<TACRTableReference> ParseTablePrimary(int32_t missingCode);
  void ParseTableForm(TACRTableReference& ref);
  void ParseDerivedTable(TACRTableReference& ref);
  void ParseAlias(TACRTableReference& ref, int32_t code);
  bool ParseJoin(TACRTableReference& ref);
};

// A token that can stand as a name or alias: a word that is no operator
// symbol, or a quoted, bracketed or back-quoted name.
bool IsIdentifierToken(const TToken& token);

}  // namespace acr
