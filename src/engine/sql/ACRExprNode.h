// Expression-tree nodes: the base TACRExprNode with its operator codes, and
// the constant, field-reference, comparison, Boolean (NOT, AND, OR, IN, BETWEEN,
// LIKE, IS NULL) and ISNULL nodes. TACRAO is what a node needs of a
// relational-algebra operator. A tree is bound and evaluated by one thread at
// a time: evaluation writes each node's result into the node.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/ACRTypes.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/foundation/ACRVariant.h"

namespace acr {

class TACRCursor;
class TACRSQLExpression;
class TACRIndexDef;
struct TACRSelectListItem;

// Operator codes: one byte per node, the same in the parser, the nodes and messages.
enum TACRExprOperator : uint8_t {
  opNone = 0,
  opEqual = 1,
  opNotEqual = 2,
  opGreater = 3,
  opLess = 4,
  opGreaterOrEqual = 5,
  opLessOrEqual = 6,
  opNot = 7,
  opAnd = 8,
  opOr = 9,
  opIn = 10,
  opNotIn = 11,
  opBetween = 12,
  opNotBetween = 13,
  opLike = 14,
  opNotLike = 15,
  opIsNullFunction = 16,
  opIsNull = 17,
  opIsNotNull = 18,
  opAdd = 21,
  opNegate = 22,
  opMultiply = 23,
  opDivide = 24,
  opConcat = 25,
  opUpper = 26,
  opLower = 27,
  opTrim = 28,
  opLTrim = 29,
  opRTrim = 30,
  opLength = 31,
  opPos = 32,
  opSubstring = 33,
  opSum = 34,
  opAvg = 35,
  opMin = 36,
  opMax = 37,
  opCount = 38,
  opCountStar = 39,
  opSysDate = 40,
  opCurrentDate = 41,
  opCurrentTime = 42,
  opToDate = 43,
  opToString = 44,
  opYear = 45,
  opQuarter = 46,
  opMonth = 47,
  opDay = 48,
  opWeekDay = 49,
  opDayOfWeek = 50,
  opDayName = 51,
  opMonthName = 52,
  opHour = 53,
  opMinute = 54,
  opSecond = 55,
  opMSecond = 56,
  opAbs = 57,
  opCeil = 58,
  opFloor = 59,
  opMod = 60,
  opPower = 61,
  opRandom = 62,
  opRound = 63,
  opSign = 64,
  opTrunc = 65,
  opBitNot = 66,
  opBitAnd = 67,
  opBitOr = 68,
  opShl = 69,
  opShr = 70,
  opXor = 71,
  opHex = 72,
  opCast = 73,
  opLastAutoinc = 74,
  opToBlob = 75,
  opCumSum = 76,
  opCumProd = 77,
  opGroupConcat = 78
};

// The text of an operator in messages; "unknown" for codes without one.
std::string GetOperatorName(uint8_t code);
// A name for every code, for tree dumps ("IN", "BETWEEN", "ABS", ...).
std::string GetOperatorDumpName(uint8_t code);

// Join kinds of a join operator.
enum TACRJoinKind : uint8_t { jkNone, jkCross, jkInner, jkLeft, jkRight, jkFull };

// The relational-algebra operator base (ACRRelationalAlgebra.h): nodes bind
// field references to its columns and read their values through it.
class TACRAO;

// A BLOB, memo or wide memo value read through a cursor carries a zero terminator after its
// bytes. Statements see only the stored bytes: with the terminator, LENGTH counted it and every
// copy of the value (UPDATE t SET m = m, INSERT ... SELECT, a sorted or united result) stored
// one zero byte more.
void DropBlobTerminator(TACRVariant& value);

class TACRExprNode {
 public:
  explicit TACRExprNode(uint8_t op, bool caseInsensitive = true, bool partialKey = false);
  virtual ~TACRExprNode();
  TACRExprNode(const TACRExprNode&) = delete;
  TACRExprNode& operator=(const TACRExprNode&) = delete;

  TACRExprNode* AddChild(std::unique_ptr<TACRExprNode> child);
  TACRExprNode* Child(size_t i) const { return Children[i].get(); }
  int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
  // Takes child i out of the list and hands it to the caller.
  std::unique_ptr<TACRExprNode> ReleaseChild(size_t i);

  virtual void Prepare();
  virtual bool AllFieldsInTable(TACRAO* ao);
  virtual bool ReferencesOperator(TACRAO* ao);
  // The node's own Value, valid until the node is evaluated again.
  virtual TACRVariant& Evaluate() = 0;
  // The node's value as an exact integer when it is a present value of an integer type that
  // can be had without evaluating the node (a constant, a field of a bound record); false
  // otherwise, and the caller evaluates it.
  virtual bool ExactInteger(int64_t&) { return false; }
  // Whether the node's value is TRUE, told without evaluating the node into its Value where
  // that can be had at once (a comparison of two present integers): true, with `isTrue`;
  // false when Evaluate must tell.
  virtual bool QuickTruth(bool&) { return false; }
  virtual bool HasAggregate();
  virtual bool HasCountStar();
  virtual void InitAggregates();
  virtual void AccumulateAggregates(int32_t rowCount);
  virtual void AssignAO(TACRAO* ao);
  virtual void AssignCursor(TACRCursor* cursor);
  virtual void AssignRecordBuffer(void* buffer);
  // Common type of the children; none raises 30283.
  virtual TACRAdvancedFieldType GetDataType();
  virtual int32_t GetDataSize();
  virtual int32_t GetPrecision() { return 0; }
  virtual bool CanEvaluateOn(TACRAO* ao);
  virtual bool IsJoinCondition(TACRAO* left, TACRAO* right);
  virtual void ResolveAliases(const std::vector<TACRSelectListItem>& selectList);
  virtual void CollectFieldNames(std::vector<std::string>& list);
  virtual void CollectParams(std::vector<TACRExprNode*>& list);
  // See TACRExpression::CollectRecordFields.
  virtual bool CollectRecordFields(std::vector<int32_t>& fields) const;
  virtual void CheckNoFields();
  // One-line form of the tree: NAME(child, child) with constants and field names as written.
  virtual std::string Dump() const;

  std::vector<std::unique_ptr<TACRExprNode>> Children;
  uint8_t Operator;
  TACRVariant Value;
  bool CaseInsensitive;
  bool PartialKey;
  bool IsParameter = false;
  uint32_t ParamNameHash = 0;
  // Levels of nodes below this one as built by AddChild (1 for a leaf); the
  // parser bounds it, so evaluation and destruction never recurse too deep.
  int32_t TreeDepth = 1;

 protected:
  std::string DumpChildren() const;
};

class TACRExprNodeConst : public TACRExprNode {
 public:
  TACRExprNodeConst() : TACRExprNode(opNone) {}
  TACRVariant& Evaluate() override { return Value; }
  bool ExactInteger(int64_t& value) override {
    return !Value.IsNull() && ReadExactInteger(Value.Data(), Value.DataType(), Value.Size(), value);
  }
  TACRAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool CanEvaluateOn(TACRAO*) override { return true; }
  void CollectParams(std::vector<TACRExprNode*>& list) override;
  std::string Dump() const override;
  // The parameter's name, for dumps only.
  std::string ParamName;
};

class TACRExprNodeField : public TACRExprNode {
 public:
  // Bound at once when `cursor` is given.
  TACRExprNodeField(TACRCursor* cursor, std::string tableName, std::string fieldName);

  bool AllFieldsInTable(TACRAO* ao) override;
  bool ReferencesOperator(TACRAO* ao) override { return CanEvaluateOn(ao); }
  TACRVariant& Evaluate() override;
  bool ExactInteger(int64_t& value) override;
  void AssignAO(TACRAO* ao) override;
  void AssignCursor(TACRCursor* cursor) override;
  void AssignRecordBuffer(void* buffer) override { RecordBuffer = buffer; }
  TACRAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return DataSize; }
  bool CanEvaluateOn(TACRAO* ao) override;
  void ResolveAliases(const std::vector<TACRSelectListItem>& selectList) override;
  void CollectFieldNames(std::vector<std::string>& list) override { list.push_back(FieldName); }
  bool CollectRecordFields(std::vector<int32_t>& fields) const override;
  void CheckNoFields() override;
  std::string Dump() const override;
  // Where ExactInteger reads a field stored as an integer in its cursor's records: the
  // field's number in the table's layout (its null bit), its offset and its type; false for
  // any other field.
  bool StoredIntegerPlace(int32_t& tableFieldNo, int32_t& offset, TACRBaseFieldType& type) const {
    if (stored_integer_ == bftUnknown || Cursor == nullptr) return false;
    tableFieldNo = table_field_no_;
    offset = memory_offset_;
    type = stored_integer_;
    return true;
  }

  TACRCursor* Cursor = nullptr;
  TACRAO* AO = nullptr;
  void* RecordBuffer = nullptr;
  std::string TableName;
  std::string FieldName;
  int32_t FieldNo = -1;
  // FieldNo counts the cursor's physical fields rather than its visible ones.
  bool ByTableLayout = false;
  TACRAdvancedFieldType DataType = aftUnknown;
  TACRBaseFieldType BaseDataType = bftUnknown;
  int32_t DataSize = 0;

 private:
  // The bound field's place in a record buffer, for reads that skip the
  // cursor's general routine (not for BLOB fields, which live elsewhere).
  int32_t table_field_no_ = -1;
  int32_t memory_offset_ = 0;
  int32_t memory_size_ = 0;
  bool in_record_ = false;
  // The integer type the field is stored in, when its value reads as it is from the record
  // buffer; bftUnknown otherwise.
  TACRBaseFieldType stored_integer_ = bftUnknown;
};

class TACRExprNodeComparison : public TACRExprNode {
 public:
  TACRExprNodeComparison(uint8_t op, std::unique_ptr<TACRExprNode> left, std::unique_ptr<TACRExprNode> right,
                         bool caseInsensitive, bool partialKey, bool rawCodes);
  void Prepare() override;
  TACRVariant& Evaluate() override;
  bool QuickTruth(bool& isTrue) override;
  TACRAdvancedFieldType GetDataType() override { return aftBoolean; }
  bool IsJoinCondition(TACRAO* left, TACRAO* right) override;

  // Index-scan helpers: the field reference and constant compared (either
  // order; nullptr when the node is no such comparison).
  TACRExprNodeField* ScanField() const;
  TACRExprNodeConst* ScanConst() const;
  bool CanServeIndex(const TACRIndexDef& index) const;
  bool IsNeverTrue() const;

  bool RawCodes;
};

class TACRExprNodeBoolean : public TACRExprNode {
 public:
  TACRExprNodeBoolean(uint8_t op, bool caseInsensitive = true, bool partialKey = false)
      : TACRExprNode(op, caseInsensitive, partialKey) {}
  TACRVariant& Evaluate() override;
  TACRAdvancedFieldType GetDataType() override { return aftBoolean; }

 private:
  void EvaluatePositive(uint8_t op);
};

class TACRExprNodeIsNullFunction : public TACRExprNode {
 public:
  TACRExprNodeIsNullFunction() : TACRExprNode(opIsNullFunction) {}
  TACRVariant& Evaluate() override;
  TACRAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  TACRAdvancedFieldType FirstType = aftUnknown;
  TACRAdvancedFieldType SecondType = aftUnknown;
};

// dst := a copy of src, reusing dst's block when type and size allow.
void CopyValue(TACRVariant& dst, const TACRVariant& src);

// A Boolean node over its operands, for building trees by hand.
std::unique_ptr<TACRExprNode> MakeBooleanNode(uint8_t op, std::unique_ptr<TACRExprNode> a,
                                              std::unique_ptr<TACRExprNode> b = nullptr,
                                              std::unique_ptr<TACRExprNode> c = nullptr);

}  // namespace acr
