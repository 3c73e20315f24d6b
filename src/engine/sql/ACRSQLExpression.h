// TACRSQLExpression: the SQL layer's expression object, the one handle through
// which the engine parses, binds, evaluates and rearranges an expression tree
// (WHERE, ON, HAVING, select items, filters, Locate, foreign-key conditions,
// defaults, checks, index-scan conditions). It implements the table core's
// TACRExpression interface. One tree, one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/ACRExpression.h"
#include "engine/foundation/ACRVarValue.h"
#include "engine/sql/ACRExprNode.h"
#include "engine/sql/ACRFieldLists.h"
#include "engine/sql/ACRLexer.h"

namespace acr {

class TACRIndexDefs;
struct TACRQueryContext;

// Deepest nesting of parentheses and operators the parser follows; deeper
// text raises 30065 "Expression is too complex ...".
inline constexpr int32_t kMaxExpressionDepth = 200;
// Deepest tree the parser builds (long OR chains and operator chains nest);
// deeper text raises 30065 as well.
inline constexpr int32_t kMaxExpressionTreeDepth = 1000;

class TACRSQLExpression : public TACRExpression {
 public:
  TACRSQLExpression() = default;
  explicit TACRSQLExpression(std::unique_ptr<TACRExprNode> root) : Root(std::move(root)) {}
  ~TACRSQLExpression() override;

  void Clear() { Root.reset(); }

  // --- Parsing ---
  // A table filter: the first command of `text`; a text without tokens raises 30119.
  void ParseFilterText(TACRCursor* cursor, const std::string& text, bool caseInsensitive, bool partialKey);
  // From the lexer's current token; stops at the first token that cannot
  // continue the condition (left current). 30118 at the end of the command.
  void ParseSearchCondition(TACRLexer& lexer);
  // A value expression from the lexer's current token; 30136 at the end.
  void ParseValueExpression(TACRLexer& lexer);
  // Copies the parse settings (not the tree).
  void AssignSettings(const TACRSQLExpression& source);

  // --- Built conditions ---
  void BuildReferencedKeyCondition(TACRCursor* cursor, TACRCursor* childCursor, TACRIndexDef* parentKeyIndex,
                                   TACRConstraintDef* foreignKey) override;
  void BuildReferencingKeyCondition(TACRCursor* cursor, TACRCursor* parentCursor,
                                    TACRIndexDef* parentKeyIndex, TACRConstraintDef* foreignKey) override;
  // `fieldNames` separated by ";"; several names take a value array
  // (varByteArray is a single value). A count mismatch raises 30112.
  void BuildLocateCondition(TACRCursor* cursor, const std::string& fieldNames,
                            const std::vector<TACRVarValue>& keyValues, bool caseInsensitive,
                            bool partialKey);
  void AddConjunct(TACRExprNode* node) override;
  bool TakeOutConjunct(TACRExprNode* node) override;

  // --- Binding (each prepares the tree again) ---
  void AssignAO(TACRAO* ao);
  void AssignDataset(TACRCursor* cursor);
  void AssignRecordBuffer(void* buffer) override;

  // --- Evaluation ---
  // nullptr without a tree; a NULL result becomes False unless allowNull.
  TACRVariant* GetValue(bool allowNull);
  bool GetBooleanResult() override;

  // --- Questions ---
  bool IsEmpty() const override { return !Root; }
  bool IsConstant() const;
  bool IsNullConstant() const;
  bool IsField() const;
  void GetFieldReference(std::string& tableName, std::string& fieldName) const;
  TACRAdvancedFieldType GetDataType() { return Root ? Root->GetDataType() : aftUnknown; }
  int32_t GetDataSize() { return Root ? Root->GetDataSize() : 0; }
  int32_t GetPrecision() { return Root ? Root->GetPrecision() : 0; }
  bool HasAggregate() { return Root && Root->HasAggregate(); }
  bool HasCountStar() { return Root && Root->HasCountStar(); }
  bool IsCountStar() const { return Root && Root->Operator == opCountStar; }
  bool IsNeverTrue() override;
  bool CollectRecordFields(std::vector<int32_t>& fields) const override {
    return !Root || Root->CollectRecordFields(fields);
  }
  bool CollectIntegerTests(std::vector<TACRIntegerFieldTest>& tests) override;
  void InitAggregates() {
    if (Root) Root->InitAggregates();
  }
  void AccumulateAggregates(int32_t rowCount) {
    if (Root) Root->AccumulateAggregates(rowCount);
  }
  void CollectParams(std::vector<TACRExprNode*>& list) {
    if (Root) Root->CollectParams(list);
  }
  void CheckNoFields() {
    if (Root) Root->CheckNoFields();
  }
  void ResolveAliases(const std::vector<TACRSelectListItem>& selectList) {
    if (Root) Root->ResolveAliases(selectList);
  }
  std::string Dump() const { return Root ? Root->Dump() : std::string(); }

  // --- Rearranging ---
  void ExtractScanSearchConditions(TACRCursor* cursor, TACRScanSearchConditionArray& conditions,
                                   TACRRemovedNodeList& removed) override;
  void PushDownConditions(TACRAO* op, bool keepAbove);
  int32_t ExtractJoinFields(TACRAO* op1, TACRAO* op2, TACRFields& fields1, TACRFields& fields2);
  std::unique_ptr<TACRSQLExpression> ExtractConditionForAO(TACRAO* tableOperator);

  // --- Settings and state ---
  std::unique_ptr<TACRExprNode> Root;
  TACRLexer* Lexer = nullptr;
  TToken Token;
  TACRCursor* Cursor = nullptr;
  bool CaseInsensitive = false;
  bool PartialKey = false;
  bool RawCodes = true;
  bool InMemory = false;
  std::string DatabaseName;
  std::string SessionName;
  // The query of the statement the expression belongs to (where its
  // sub-queries run); not owned, nullptr outside a statement.
  TACRQueryContext* Context = nullptr;

 private:
  friend class TACRExprParser;
  // The conjuncts of Root: its operands when it is an AND node, else Root.
  bool RootIsAnd() const {
    return Root && Root->Operator == opAnd && dynamic_cast<TACRExprNodeBoolean*>(Root.get());
  }
  // Takes `node` out of the tree (Root or an operand of an AND root); an AND
  // root left without operands is freed. 20059 when it is neither.
  std::unique_ptr<TACRExprNode> TakeConjunct(TACRExprNode* node);
  void FlattenAnd();
  void AddEquality(TACRCursor* cursor, const std::string& fieldName, const TACRVariant& value,
                   bool caseInsensitive, bool partialKey, bool rawCodes, bool last);
};

// SQL type name to column type (first row of the type-name table with that
// name, ignoring case); 0 when none. And back; empty when none.
TACRAdvancedFieldType SQLNameToAdvancedFieldType(const std::string& name);
std::string AdvancedFieldTypeToSQLName(TACRAdvancedFieldType type);

// Stores `constant` as the field's key value in `key` (a record buffer of the field's cursor)
// and tells whether the key holds exactly that value: a constant the field's type changes
// (5.5 in an integer field, a text longer than the field) or cannot take would move an index
// scan's bound, so such a key must not find records.
bool StoresExactly(TACRExprNodeField& field, const TACRVariant& constant, void* key);

}  // namespace acr
