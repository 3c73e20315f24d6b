/*
 * Walks, binds and evaluates the expression tree of an SQL statement. The base node passes calls
 * on to its children, and field, constant, comparison and boolean nodes replace the calls where
 * they have something of their own to do. A tree is first bound through AssignCursor or AssignAO,
 * which tells field nodes where their values come from; evaluation then runs from the leaves
 * upwards, a node keeping its result in its own Value and handing back a reference that holds
 * until it is evaluated again. Integer comparisons have a shortcut past those values, QuickTruth
 * and ExactInteger, and conditions use three-valued logic with NULL as the third state.
 */
#include "engine/sql/ACRExprNode.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRLike.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/sql/ACRFieldLists.h"
#include "engine/sql/ACRRelationalAlgebra.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "platform/Collation.h"

namespace acr {

// Shortens a memo or BLOB value by its closing zero: two bytes for wide memo text, one for the
// other kinds. A wide memo of 6 bytes becomes 4, another BLOB of 6 becomes 5, and a size of 0
// stays 0. It must run once per value read, as a second call would cut off real data.
void DropBlobTerminator(TACRVariant& value) {
  if (value.IsNull() || !value.IsBLOB()) return;
  const int32_t terminator = value.DataType() == bftWideMemo ? 2 : 1;
  value.SetDataSize(std::max(value.Size() - terminator, 0));
}

// The operator's name for error messages, as RaiseACR takes it in the Evaluate methods below.
// Codes without a case here, IN and BETWEEN among them, come out as "unknown"; GetOperatorDumpName
// has the fuller table.
std::string GetOperatorName(uint8_t code) {
  switch (code) {
    case opEqual:
      return "=";
    case opNotEqual:
      return "<>";
    case opGreater:
      return ">";
    case opLess:
      return "<";
    case opGreaterOrEqual:
      return ">=";
    case opLessOrEqual:
      return "<=";
    case opNot:
      return "NOT";
    case opAnd:
      return "AND";
    case opOr:
      return "OR";
    case opLike:
      return "LIKE";
    case opNotLike:
      return "NOT LIKE";
    case opIsNullFunction:
      return "ISNULL";
    case opIsNull:
      return "IS NULL";
    case opIsNotNull:
      return "IS NOT NULL";
    case opAdd:
      return "+";
    case opNegate:
      return "-";
    case opMultiply:
      return "*";
    case opDivide:
      return "/";
    case opConcat:
      return "||";
    case opUpper:
      return "UPPER";
    case opLower:
      return "LOWER";
    case opTrim:
      return "TRIM";
    case opLTrim:
      return "LTRIM";
    case opRTrim:
      return "RTRIM";
    case opSum:
      return "SUM";
    case opAvg:
      return "AVG";
    case opMin:
      return "MIN";
    case opMax:
      return "MAX";
    case opCount:
      return "COUNT";
    case opCountStar:
      return "COUNT(*)";
    case opCumSum:
      return "CUMSUM";
    case opCumProd:
      return "CUMPROD";
    case opGroupConcat:
      return "GROUP_CONCAT";
    default:
      return "unknown";
  }
}

// The operator's name for Dump. The code itself is the index into the table, so the entries must
// stand in the order of the operator codes; "?19" and "?20" fill two positions so that "+" lands
// on 21. Inserting or removing an entry shifts the names of all codes after it.
std::string GetOperatorDumpName(uint8_t code) {
  static const char* const kNames[] = {"CONST",
                                       "=",
                                       "<>",
                                       ">",
                                       "<",
                                       ">=",
                                       "<=",
                                       "NOT",
                                       "AND",
                                       "OR",
                                       "IN",
                                       "NOT IN",
                                       "BETWEEN",
                                       "NOT BETWEEN",
                                       "LIKE",
                                       "NOT LIKE",
                                       "ISNULL",
                                       "IS NULL",
                                       "IS NOT NULL",
                                       "?19",
                                       "?20",
                                       "+",
                                       "-",
                                       "*",
                                       "/",
                                       "||",
                                       "UPPER",
                                       "LOWER",
                                       "TRIM",
                                       "LTRIM",
                                       "RTRIM",
                                       "LENGTH",
                                       "POS",
                                       "SUBSTRING",
                                       "SUM",
                                       "AVG",
                                       "MIN",
                                       "MAX",
                                       "COUNT",
                                       "COUNT(*)",
                                       "SYSDATE",
                                       "CURRENT_DATE",
                                       "CURRENT_TIME",
                                       "TODATE",
                                       "TOSTRING",
                                       "YEAR",
                                       "QUARTER",
                                       "MONTH",
                                       "DAY",
                                       "WEEKDAY",
                                       "DAYOFWEEK",
                                       "DAYNAME",
                                       "MONTHNAME",
                                       "HOUR",
                                       "MINUTE",
                                       "SECOND",
                                       "MSECOND",
                                       "ABS",
                                       "CEIL",
                                       "FLOOR",
                                       "MOD",
                                       "POWER",
                                       "RANDOM",
                                       "ROUND",
                                       "SIGN",
                                       "TRUNC",
                                       "~",
                                       "&",
                                       "|",
                                       "SHL",
                                       "SHR",
                                       "XOR",
                                       "HEX",
                                       "CAST",
                                       "LASTAUTOINC",
                                       "TOBLOB",
                                       "CUMSUM",
                                       "CUMPROD",
                                       "GROUP_CONCAT"};
  // A code past the end of the table prints as its number, such as "?200", instead of reading
  // outside the array.
  return code < std::size(kNames) ? kNames[code] : "?" + std::to_string(code);
}

// --- Base ----------------------------------------------------------------------

TACRExprNode::TACRExprNode(uint8_t op, bool caseInsensitive, bool partialKey)
    : Operator(op), CaseInsensitive(caseInsensitive), PartialKey(partialKey) {}

TACRExprNode::~TACRExprNode() = default;

// Takes ownership and returns a plain pointer to the child. TreeDepth is worked out from the
// child's depth at this moment, so a subtree should be complete before it is added: a child of
// depth 3 makes this node at least 4 deep, but children given to it later do not raise the parent.
// A null child is stored too and leaves the depth alone.
TACRExprNode* TACRExprNode::AddChild(std::unique_ptr<TACRExprNode> child) {
  if (child) TreeDepth = std::max(TreeDepth, child->TreeDepth + 1);
  Children.push_back(std::move(child));
  return Children.back().get();
}

// Hands the child back to the caller and closes the gap, so the children after it move down by one
// index. An index out of range throws from at(). TreeDepth is not worked out again.
std::unique_ptr<TACRExprNode> TACRExprNode::ReleaseChild(size_t i) {
  auto node = std::move(Children.at(i));
  Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(i));
  return node;
}

void TACRExprNode::Prepare() {
  for (auto& c : Children) c->Prepare();
}

// True for a node without children, so constants never stand in the way; the real test is made by
// the field nodes.
bool TACRExprNode::AllFieldsInTable(TACRAO* ao) {
  return std::all_of(Children.begin(), Children.end(),
                     [&](auto& c) { return !c || c->AllFieldsInTable(ao); });
}

// The counterpart of AllFieldsInTable: a node without children answers false, and the search ends
// at the first child that refers to the operator.
bool TACRExprNode::ReferencesOperator(TACRAO* ao) {
  return std::any_of(Children.begin(), Children.end(),
                     [&](auto& c) { return c && c->ReferencesOperator(ao); });
}

// The recursion ends at the aggregate nodes, which override this and answer true without asking
// their children.
bool TACRExprNode::HasAggregate() {
  return std::any_of(Children.begin(), Children.end(), [](auto& c) { return c->HasAggregate(); });
}

bool TACRExprNode::HasCountStar() {
  return std::any_of(Children.begin(), Children.end(), [](auto& c) { return c->HasCountStar(); });
}

// Passes the reset down until it reaches the aggregate nodes, which override it; for a tree
// without aggregates it does nothing.
void TACRExprNode::InitAggregates() {
  for (auto& c : Children)
    if (c) c->InitAggregates();
}

// Runs once for a batch of rowCount rows, and comes after InitAggregates, which gives the
// aggregates below their empty state.
void TACRExprNode::AccumulateAggregates(int32_t rowCount) {
  for (auto& c : Children)
    if (c) c->AccumulateAggregates(rowCount);
}

// Binds the fields below to an operator of the query plan. A field that cannot be bound raises,
// which leaves the children before it bound to the new operator and those after it as they were.
void TACRExprNode::AssignAO(TACRAO* ao) {
  for (auto& c : Children) c->AssignAO(ao);
}

void TACRExprNode::AssignCursor(TACRCursor* cursor) {
  for (auto& c : Children) c->AssignCursor(cursor);
}

// Moves a tree that is already bound to a cursor on to another record; nothing is looked up again,
// which makes it the cheap step between rows.
void TACRExprNode::AssignRecordBuffer(void* buffer) {
  for (auto& c : Children) c->AssignRecordBuffer(buffer);
}

// The type that all children can be brought to, found by folding them from left to right. Type 0
// means that two of them have no common type; it ends the loop and raises 30283, as does a node
// without children.
TACRAdvancedFieldType TACRExprNode::GetDataType() {
  if (Children.empty()) RaiseACR(30283);
  TACRAdvancedFieldType t = Children[0]->GetDataType();
  for (size_t i = 1; i < Children.size() && t != 0; ++i)
    t = GetCommonAdvancedFieldType(t, Children[i]->GetDataType());
  if (t == 0) RaiseACR(30283);
  return t;
}

// The size that a text result needs; other types report 0. It is an estimate made before any row
// is read, so operands of unknown or varying length count as 1024.
int32_t TACRExprNode::GetDataSize() {
  const TACRAdvancedFieldType type = GetDataType();
  const TACRBaseFieldType base = AdvancedToBaseFieldType(type);
  if (!IsTextBaseType(base)) return 0;
  switch (Operator) {
    case opGroupConcat:
      return 1024;
    case opAdd:
    case opMin:
    case opMax:
    case opCast: {
      // Operand sizes are added up: two fixed texts of 10 and 20 give 30, while a varchar result
      // counts 1024 for each child whatever its declared size, so two give 2048.
      int32_t sum = 0;
      for (auto& c : Children) {
        const int32_t s = c->GetDataSize();
        sum += (IsVarcharBaseType(base) || s <= 0) ? 1024 : s;
      }
      return sum;
    }
    // HEX writes two digits per byte and the sizes leave room for a terminator: 1 byte gives 3, 2
    // bytes 5, 4 bytes 9 and 8 bytes 17. Text of size 10 gives 2 * 10 + 2 = 22, and text of
    // unknown size gets 1024.
    case opHex: {
      if (Children.empty()) return 0;
      const TACRAdvancedFieldType ct = Children[0]->GetDataType() & 0x7F;
      const int32_t cs = Children[0]->GetDataSize();
      int32_t size = 0;
      switch (ct) {
        case aftChar:
        case aftVarchar:
        case aftWideChar:
        case aftWideVarchar:
        case aftMemo:
        case aftFormattedMemo:
        case aftWideMemo:
          size = cs <= 0 ? 1024 : 2 * cs + 2;
          break;
        case aftShortInt:
        case aftByte:
        case aftAutoIncShortInt:
        case aftAutoIncByte:
          size = 3;
          break;
        case aftSmallInt:
        case aftWord:
        case aftAutoIncSmallInt:
        case aftAutoIncWord:
          size = 5;
          break;
        case aftInteger:
        case aftCardinal:
        case aftAutoInc:
        case aftAutoIncInteger:
        case aftAutoIncCardinal:
          size = 9;
          break;
        case aftLargeInt:
        case aftAutoIncLargeInt:
          size = 17;
          break;
        default:
          return 0;
      }
      // The optional second argument can lengthen the result by one or two characters. Its stored
      // Value is read without evaluating the child, so it counts when the child already holds its
      // value, as a constant does.
      if (Children.size() == 2 && !Children[1]->Value.IsNull()) {
        const int32_t mode = Children[1]->Value.GetAsInteger();
        size += mode == 1 ? 1 : mode == 2 ? 2 : 0;
      }
      return size;
    }
    default:
      return 0;
  }
}

// Holds when every child can get its value from the operator; a node without children needs
// nothing from it and answers true.
bool TACRExprNode::CanEvaluateOn(TACRAO* ao) {
  for (auto& c : Children)
    if (!c->CanEvaluateOn(ao)) return false;
  return true;
}

// A node is no join condition unless its class says so; TACRExprNodeComparison does for an
// equality of two fields.
bool TACRExprNode::IsJoinCondition(TACRAO*, TACRAO*) { return false; }

void TACRExprNode::ResolveAliases(const std::vector<TACRSelectListItem>& selectList) {
  for (auto& c : Children) c->ResolveAliases(selectList);
}

void TACRExprNode::CollectFieldNames(std::vector<std::string>& list) {
  for (auto& c : Children) c->CollectFieldNames(list);
}

void TACRExprNode::CollectParams(std::vector<TACRExprNode*>& list) {
  for (auto& c : Children) c->CollectParams(list);
}

// Gathers the record positions of the fields below. It stops at the first child that cannot name
// its field, and the list may then hold the fields found before, so a caller must not use it after
// false. Duplicates are kept.
bool TACRExprNode::CollectRecordFields(std::vector<int32_t>& fields) const {
  for (const auto& c : Children)
    if (!c->CollectRecordFields(fields)) return false;
  return true;
}

// Returns quietly when no field is found; the first field node reached raises 11764 with its name.
void TACRExprNode::CheckNoFields() {
  for (auto& c : Children) c->CheckNoFields();
}

std::string TACRExprNode::DumpChildren() const {
  std::string s = "(";
  for (size_t i = 0; i < Children.size(); ++i) {
    if (i > 0) s += ", ";
    s += Children[i] ? Children[i]->Dump() : "nil";
  }
  return s + ")";
}

// Prefix form with the children in brackets: an addition of field A and constant 5 prints as "+(A,
// 5)". A null child shows as "nil".
std::string TACRExprNode::Dump() const { return GetOperatorDumpName(Operator) + DumpChildren(); }

// --- Constant ------------------------------------------------------------------

TACRAdvancedFieldType TACRExprNodeConst::GetDataType() { return BaseToAdvancedFieldType(Value.DataType()); }

// The length in bytes without the terminator, which is two bytes for wide text and one otherwise:
// 'abc' held in 4 bytes gives 3, and its wide form in 8 bytes gives 6.
int32_t TACRExprNodeConst::GetDataSize() {
  if (Value.IsNull() || !Value.IsText()) return 0;
  return Value.Size() - (Value.IsWideText() ? 2 : 1);
}

// Adds the node itself, not a copy, so that a value set through the list reaches the tree. The
// pointers are not owned and last as long as the tree does.
void TACRExprNodeConst::CollectParams(std::vector<TACRExprNode*>& list) {
  if (IsParameter) list.push_back(this);
}

// A parameter prints its name, never its current value, so the text stays the same from run to
// run. Quotes inside text are doubled: it's becomes 'it''s'.
std::string TACRExprNodeConst::Dump() const {
  if (IsParameter) return ":" + ParamName;
  if (Value.IsNull()) return "NULL";
  if (Value.DataType() == bftBoolean) return Value.GetAsBoolean() != 0 ? "TRUE" : "FALSE";
  if (Value.IsText()) {
    std::string s = "'";
    for (char c : Value.GetAsString()) {
      s += c;
      if (c == '\'') s += c;
    }
    return s + "'";
  }
  if (Value.IsBLOB()) return "BLOB(" + std::to_string(Value.Size()) + ")";
  return Value.GetAsString();
}

// --- Field reference --------------------------------------------------------------

TACRExprNodeField::TACRExprNodeField(TACRCursor* cursor, std::string tableName, std::string fieldName)
    : TACRExprNode(opNone), TableName(std::move(tableName)), FieldName(std::move(fieldName)) {
  // Without a cursor the field stays a pair of names until AssignCursor or AssignAO binds it;
  // evaluating it before that raises 30196.
  if (cursor != nullptr) AssignCursor(cursor);
}

// Binds the field to a cursor and works out ahead what Evaluate and ExactInteger need for each
// row: the field's place in the record and whether its bytes can be read directly. It has to be
// called again for a cursor with another layout, as the cached offset and size belong to this one.
void TACRExprNodeField::AssignCursor(TACRCursor* cursor) {
  if (cursor == nullptr) RaiseACR(30202);
  AO = nullptr;
  const TACRFieldDef* def = nullptr;
  // The cursor's own field list goes first; a field found only in the table's list is still
  // usable. ByTableLayout records which list FieldNo counts in, and the two numbers must not be
  // mixed.
  int32_t i = cursor->FieldDefs.FindByName(FieldName);
  if (i >= 0) {
    def = cursor->FieldDefs.GetItem(i);
    ByTableLayout = false;
  } else {
    i = cursor->TableFieldDefs.FindByName(FieldName);
    if (i < 0) RaiseACR(30115, FieldName);
    def = cursor->TableFieldDefs.GetItem(i);
    ByTableLayout = true;
  }
  Cursor = cursor;
  FieldNo = i;
  // Position in the table's list, where the memory layout is kept. A field of the cursor's own
  // list carries that position in its definition, so the third field of a cursor may be, say, the
  // seventh of the table.
  table_field_no_ = ByTableLayout ? i : def->FieldNo;
  // Direct reading is allowed just for fields whose value lies in the record itself. BLOBs,
  // positions outside the table's list and fields without a size in memory go through the cursor's
  // routine.
  in_record_ = !def->IsBlob() && table_field_no_ >= 0 && table_field_no_ < cursor->TableFieldDefs.GetCount();
  if (in_record_) {
    const TACRFieldDef* physical = cursor->TableFieldDefs.GetItem(table_field_no_);
    memory_offset_ = physical->MemoryOffset;
    memory_size_ = physical->MemoryDataSize;
    in_record_ = !physical->IsBlob() && memory_size_ > 0;
  }
  // Set when the record holds a whole integer of the type's natural size; ExactInteger relies on
  // this to read the bytes as they are. With bftUnknown it declines and the value goes through
  // Evaluate.
  stored_integer_ = bftUnknown;
  if (in_record_) {
    const TACRBaseFieldType t = cursor->TableFieldDefs.GetItem(table_field_no_)->BaseFieldType;
    const int32_t size = GetFieldDataSize(t, 0);
    if (IsIntegerType(t) && size > 0 && memory_size_ == size) stored_integer_ = t;
  }
  DataType = def->AdvancedFieldType;
  BaseDataType = def->BaseFieldType != bftUnknown ? def->BaseFieldType : AdvancedToBaseFieldType(DataType);
  DataSize = def->Size;
  AssignRecordBuffer(cursor->CurrentRecordBuffer);
}

// Binds the field to an operator by name. The cursor state is cleared first because Evaluate
// prefers a record buffer: one left over would keep supplying values of the old cursor. Exactly
// one match is required, so an unknown name, an ambiguous one and a null operator all raise 30197.
void TACRExprNodeField::AssignAO(TACRAO* ao) {
  Cursor = nullptr;
  RecordBuffer = nullptr;
  in_record_ = false;
  stored_integer_ = bftUnknown;
  AO = ao;
  int32_t fieldNo = -1;
  const int32_t matches = ao != nullptr ? ao->FindFields(TableName, FieldName, fieldNo) : 0;
  if (matches != 1) RaiseACR(30197, TableName + "." + FieldName);
  FieldNo = fieldNo;
  DataType = ao->GetFieldType(fieldNo);
  BaseDataType = AdvancedToBaseFieldType(DataType);
  DataSize = ao->GetFieldSize(fieldNo);
}

// Reads the field into Value from the record buffer if there is one, otherwise through the
// operator. With neither it raises 30196.
TACRVariant& TACRExprNodeField::Evaluate() {
  if (RecordBuffer != nullptr) {
    if (Cursor == nullptr) RaiseACR(11300);
    if (in_record_) {
      // The common case: a present value of the field's own type and size is
      // overwritten in place; anything else takes the cursor's routine.
      if (IsFieldNull(table_field_no_, RecordBuffer)) {
        // A Value that already has the field's type just gets the NULL mark. One of another type
        // goes on to the cursor's routine below.
        if (Value.DataType() == BaseDataType) {
          Value.SetNull();
          return Value;
        }
      } else if (!Value.IsNull() && Value.IsReference() == 0 && Value.DataType() == BaseDataType &&
                 Value.Size() == memory_size_) {
        // The conditions above make this copy fit: Value has its own block of exactly memory_size_
        // bytes. A Value that refers to memory elsewhere is kept out, because the copy would
        // overwrite that memory.
        std::memcpy(Value.Data(), static_cast<const uint8_t*>(RecordBuffer) + memory_offset_,
                    static_cast<size_t>(memory_size_));
        return Value;
      }
    }
    Cursor->GetFieldAsVariant(FieldNo, Value, RecordBuffer, ByTableLayout);
    DropBlobTerminator(Value);
    return Value;
  }
  if (AO != nullptr && FieldNo != -1) {
    AO->GetFieldValue(FieldNo, Value, true);
    return Value;
  }
  RaiseACR(30196);
}

// Reads the stored integer without touching Value. False means that this shortcut does not apply,
// not that the field is NULL or no integer, and the caller then has to use Evaluate.
bool TACRExprNodeField::ExactInteger(int64_t& value) {
  // A NULL, or a field the general routine reads, takes Evaluate.
  if (stored_integer_ == bftUnknown || RecordBuffer == nullptr || Cursor == nullptr ||
      IsFieldNull(table_field_no_, RecordBuffer))
    return false;
  return ReadExactInteger(static_cast<const uint8_t*>(RecordBuffer) + memory_offset_, stored_integer_,
                          memory_size_, value);
}

// The type is known once the field has been bound; before that it raises 30284.
TACRAdvancedFieldType TACRExprNodeField::GetDataType() {
  if (DataType == aftUnknown) RaiseACR(30284);
  return DataType;
}

// Looks the names up instead of using the present binding, so it can be asked before AssignAO. A
// name that matches twice counts as not available, the same rule by which AssignAO would raise.
bool TACRExprNodeField::CanEvaluateOn(TACRAO* ao) {
  if (ao == nullptr) return false;
  int32_t fieldNo = -1;
  return ao->FindFields(TableName, FieldName, fieldNo) == 1;
}

// Unlike CanEvaluateOn, this needs the field to be bound already, and to this very operator.
bool TACRExprNodeField::AllFieldsInTable(TACRAO* ao) {
  return AO != nullptr && AO == ao && ao->SourceHasField(FieldName);
}

// Replaces an alias by the column behind it: with Price AS P in the select list, a field written p
// becomes Price. Names with a table in front are no aliases and stay, and expression items are
// skipped as they have no column to put in. Once an item has supplied a table name, later items no
// longer match.
void TACRExprNodeField::ResolveAliases(const std::vector<TACRSelectListItem>& selectList) {
  for (const auto& item : selectList) {
    if (!item.IsExpression && TableName.empty() &&
        platform::UpperCaseAnsi(item.Alias) == platform::UpperCaseAnsi(FieldName) && !item.Alias.empty()) {
      FieldName = item.FieldName;
      TableName = item.TableName;
    }
  }
}

bool TACRExprNodeField::CollectRecordFields(std::vector<int32_t>& fields) const {
  // Bound to an operator, the value comes through it, not from a record buffer.
  if (Cursor == nullptr) return true;
  // Positions are reported in the table's layout, so a position in the cursor's own list is
  // translated through its definition first.
  const int32_t no = ByTableLayout || FieldNo < 0 || FieldNo >= Cursor->FieldDefs.GetCount()
                         ? FieldNo
                         : Cursor->FieldDefs.GetItem(FieldNo)->FieldNo;
  if (no < 0 || no >= Cursor->TableFieldDefs.GetCount()) return false;
  fields.push_back(no);
  return true;
}

void TACRExprNodeField::CheckNoFields() { RaiseACR(11764, FieldName); }

std::string TACRExprNodeField::Dump() const {
  return TableName.empty() ? FieldName : TableName + "." + FieldName;
}

// --- Comparison ----------------------------------------------------------------------

TACRExprNodeComparison::TACRExprNodeComparison(uint8_t op, std::unique_ptr<TACRExprNode> left,
                                               std::unique_ptr<TACRExprNode> right, bool caseInsensitive,
                                               bool partialKey, bool rawCodes)
    : TACRExprNode(op, caseInsensitive, partialKey), RawCodes(rawCodes) {
  AddChild(std::move(left));
  if (right) AddChild(std::move(right));
}

// Brings a wide text constant to the narrow form of the string field it is compared with. The
// constant is changed for good, so the conversion is paid once and not for each row. It needs the
// field's DataType and therefore has to come after binding.
void TACRExprNodeComparison::Prepare() {
  // Only a constant that holds wide text is changed, and a walk that binds its conditions to
  // a new record at every step prepares them each time: without wide text among the operands
  // there is nothing to look for.
  if (std::none_of(Children.begin(), Children.end(),
                   [](const auto& c) { return c && c->Value.IsWideText(); }))
    return;
  TACRExprNodeField* field = nullptr;
  TACRExprNodeConst* constant = nullptr;
  for (auto& c : Children) {
    if (auto* f = dynamic_cast<TACRExprNodeField*>(c.get())) field = f;
    if (auto* k = dynamic_cast<TACRExprNodeConst*>(c.get())) constant = k;
  }
  if (field != nullptr && constant != nullptr && IsStringType(field->DataType) &&
      !IsWideAdvancedType(field->DataType) && constant->Value.IsWideText())
    constant->Value.ConvertTo(bftVarchar);
}

// Decides a comparison of two integers without creating values. A return of false means undecided
// and leaves isTrue alone: another operator, an operand that is NULL or one that is no plain
// integer. The node's Value is not set here, so who needs it calls Evaluate.
bool TACRExprNodeComparison::QuickTruth(bool& isTrue) {
  int64_t a = 0, b = 0;
  if (Operator < opEqual || Operator > opLessOrEqual || Children.size() != 2 || !Children[0]->ExactInteger(a) ||
      !Children[1]->ExactInteger(b))
    return false;
  switch (Operator) {
    case opEqual:
      isTrue = a == b;
      return true;
    case opNotEqual:
      isTrue = a != b;
      return true;
    case opGreater:
      isTrue = a > b;
      return true;
    case opLess:
      isTrue = a < b;
      return true;
    case opGreaterOrEqual:
      isTrue = a >= b;
      return true;
    case opLessOrEqual:
      isTrue = a <= b;
      return true;
    default:
      return false;
  }
}

// Works in two steps: first the order of the two operands, then what the operator makes of that
// order. True is stored as -1 and False as 0.
TACRVariant& TACRExprNodeComparison::Evaluate() {
  TACRCompareResult r;
  int64_t a = 0, b = 0;
  // Two present integers (a stored field and a constant or parameter, the common WHERE term)
  // compare by their exact values without being copied into values first; the order is the
  // one the general comparison gives them.
  if (Operator != opIsNull && Operator != opIsNotNull && Children.size() == 2 &&
      Children[0]->ExactInteger(a) && Children[1]->ExactInteger(b)) {
    r = a < b ? cmpLess : b < a ? cmpGreater : cmpEqual;
  } else {
    const TACRVariant& left = Children[0]->Evaluate();
    // Handled before the second operand is touched, since IS NULL and IS NOT NULL are built
    // without one. The result is True exactly when the wish for NULL and the finding agree.
    if (Operator == opIsNull || Operator == opIsNotNull) {
      const bool isNull = left.IsNull();
      Value.SetAsBoolean((Operator == opIsNull) == isNull ? -1 : 0);
      return Value;
    }
    const TACRVariant& right = Children[1]->Evaluate();
    r = left.Compare(right, RawCodes, CaseInsensitive, PartialKey);
  }
  bool result;
  switch (Operator) {
    case opEqual:
      result = r == cmpEqual;
      break;
    case opNotEqual:
      result = r != cmpEqual;
      break;
    case opGreater:
      result = r == cmpGreater;
      break;
    case opLess:
      result = r == cmpLess;
      break;
    case opGreaterOrEqual:
      result = r == cmpEqual || r == cmpGreater;
      break;
    case opLessOrEqual:
      result = r == cmpEqual || r == cmpLess;
      break;
    default:
      RaiseACR(30117, GetOperatorName(Operator));
  }
  Value.SetAsBoolean(result ? -1 : 0);
  return Value;
}

// True for an equality whose two fields lie on different sides of the join. With the first field
// found only on the left (a = 1, b = 0) and the second only on the right (c = 0, d = 1), a differs
// from c and the condition joins. Two fields of the left side give a = c = 1 and it is a mere
// filter.
bool TACRExprNodeComparison::IsJoinCondition(TACRAO* left, TACRAO* right) {
  if (Operator != opEqual || Children.size() != 2) return false;
  auto* f0 = dynamic_cast<TACRExprNodeField*>(Children[0].get());
  auto* f1 = dynamic_cast<TACRExprNodeField*>(Children[1].get());
  if (f0 == nullptr || f1 == nullptr) return false;
  int32_t n = 0;
  const int32_t a = left->FindFields(f0->TableName, f0->FieldName, n);
  const int32_t b = right->FindFields(f0->TableName, f0->FieldName, n);
  const int32_t c = left->FindFields(f1->TableName, f1->FieldName, n);
  const int32_t d = right->FindFields(f1->TableName, f1->FieldName, n);
  // A name found more than once over both sides is ambiguous and raises, instead of silently
  // picking one of the tables.
  if (a + b > 1) RaiseACR(10404, f0->FieldName);
  if (c + d > 1) RaiseACR(10405, f1->FieldName);
  return a + b == 1 && c + d == 1 && a != c;
}

// Looks at direct children only, so a field inside a function or a sum is not found. With two
// fields the last one is returned, with none nullptr.
TACRExprNodeField* TACRExprNodeComparison::ScanField() const {
  TACRExprNodeField* field = nullptr;
  for (auto& c : Children)
    if (auto* f = dynamic_cast<TACRExprNodeField*>(c.get())) field = f;
  return field;
}

TACRExprNodeConst* TACRExprNodeComparison::ScanConst() const {
  TACRExprNodeConst* constant = nullptr;
  for (auto& c : Children)
    if (auto* k = dynamic_cast<TACRExprNodeConst*>(c.get())) constant = k;
  return constant;
}

// Tells whether an index can find the rows of this comparison. Only the first index column counts,
// as the order of an index begins with it. Not-equal is left out because its rows form no single
// range. For strings the case rule of column and comparison must agree, or the index order would
// not be the order compared by.
bool TACRExprNodeComparison::CanServeIndex(const TACRIndexDef& index) const {
  if (Operator < opEqual || Operator > opLessOrEqual || Operator == opNotEqual || PartialKey) return false;
  TACRExprNodeField* field = ScanField();
  if (field == nullptr || ScanConst() == nullptr || index.GetColumnCount() == 0) return false;
  const TACRIndexColumn* column = index.GetColumn(0);
  if (!SameName(std::string_view(column->FieldName.str()), std::string_view(field->FieldName))) return false;
  if (IsStringType(field->DataType) && column->CaseInsensitive != CaseInsensitive) return false;
  return true;
}

// Spots an equality that no row can fulfil because the constant is longer than the field can hold:
// a field of size 3 compared with 'abcd' has 4 > 3. False only means that this could not be shown,
// and a NULL constant or a field of another type gives it too.
bool TACRExprNodeComparison::IsNeverTrue() const {
  if (Operator != opEqual) return false;
  TACRExprNodeField* field = ScanField();
  TACRExprNodeConst* constant = ScanConst();
  if (field == nullptr || constant == nullptr || !IsStringType(field->DataType)) return false;
  const TACRVariant& v = constant->Value;
  if (v.IsNull() || !v.IsText()) return false;
  // Declared sizes count what the field stores: UTF-16 units for a wide field, bytes of the
  // UTF-8 text otherwise, whichever form the constant has.
  const int32_t length = IsWideAdvancedType(field->DataType)
                             ? static_cast<int32_t>(v.GetAsWideString().size())
                             : static_cast<int32_t>(v.GetAsString().size());
  return length > field->DataSize;
}

// --- Boolean ---------------------------------------------------------------------

namespace {

// The characters of ANSI text without a copy; other types as their text.
class AnsiView {
 public:
  // The view points either into the value's own memory or into copy_. The value must therefore
  // stay unchanged while the view is in use, and the object must not be copied, since the copy's
  // view would still point into the first one.
  explicit AnsiView(const TACRVariant& v) {
    if (v.IsText() && !v.IsWideText() && !v.IsBLOB()) {
      const auto* p = static_cast<const char*>(v.Data());
      // The text ends at its terminator, or at the value's size if there is none, so the search
      // cannot run past the block.
      view_ = std::string_view(p, strnlen(p, static_cast<size_t>(v.Size())));
    } else {
      copy_ = v.GetAsString();
      view_ = copy_;
    }
  }
  operator std::string_view() const { return view_; }

 private:
  std::string copy_;
  std::string_view view_;
};

// -1 NULL, 0 False, 1 True.
int Truth(TACRExprNode& node) {
  // The integer shortcut goes first; when it cannot decide, the node is evaluated in full.
  bool isTrue = false;
  if (node.QuickTruth(isTrue)) return isTrue ? 1 : 0;
  const TACRVariant& v = node.Evaluate();
  if (v.IsNull()) return -1;
  // Reads the two stored bytes directly, and any number but 0 counts as True. Values of other
  // types are converted by GetAsBoolean.
  if (v.DataType() == bftBoolean && v.Size() >= 2) {
    int16_t b;
    std::memcpy(&b, v.Data(), 2);
    return b != 0 ? 1 : 0;
  }
  return v.GetAsBoolean() != 0 ? 1 : 0;
}

// Writes the outcome of Truth's scale into a value: below 0 becomes NULL, 0 False and 1 True, the
// last stored as -1. The type is Boolean in all three cases.
void SetTruth(TACRVariant& value, int truth) {
  if (truth < 0) {
    // The block stays for the next value.
    if (value.DataType() == bftBoolean) {
      value.SetNull();
    } else {
      value.Clear(bftBoolean);
    }
  } else {
    value.SetAsBoolean(truth ? -1 : 0);
  }
}

}  // namespace

// Evaluates the operators that have no NOT in front; Evaluate derives the negated ones from them.
// The result starts as NULL, so a case that leaves early because of a NULL operand needs no
// further step.
void TACRExprNodeBoolean::EvaluatePositive(uint8_t op) {
  int result = -1;
  switch (op) {
    case opNot: {
      const int t = Truth(*Children[0]);
      result = t < 0 ? -1 : !t;
      break;
    }
    case opAnd: {
      // False decides at once and the children after it are not evaluated. A NULL is only
      // remembered, because a later False still outweighs it: True, NULL, False gives False, but
      // True, NULL gives NULL.
      result = 1;
      for (auto& c : Children) {
        const int t = Truth(*c);
        if (t == 0) {
          result = 0;
          break;
        }
        if (t < 0) result = -1;
      }
      break;
    }
    case opOr: {
      // The mirror image of AND: True decides at once, and a NULL survives only if no True
      // follows. NULL, True gives True and NULL, False gives NULL.
      result = 0;
      for (auto& c : Children) {
        const int t = Truth(*c);
        if (t == 1) {
          result = 1;
          break;
        }
        if (t < 0) result = -1;
      }
      break;
    }
    case opIn: {
      const TACRVariant& x = Children[0]->Evaluate();
      if (x.IsNull()) break;
      result = 0;
      // Child 0 is the operand and the rest is the list, searched up to the first match. NULL
      // items match nothing and do not make the result NULL: 1 IN (2, NULL) is False, and so NOT
      // IN is True.
      for (size_t i = 1; i < Children.size(); ++i) {
        const TACRVariant& item = Children[i]->Evaluate();
        if (!item.IsNull() && x.Compare(item, false, false, false) == cmpEqual) {
          result = 1;
          break;
        }
      }
      break;
    }
    case opBetween: {
      const TACRVariant& x = Children[0]->Evaluate();
      const TACRVariant& low = Children[1]->Evaluate();
      const TACRVariant& high = Children[2]->Evaluate();
      // One NULL among the three makes the result NULL. Both limits belong to the range: 5 BETWEEN
      // 5 AND 9 holds, while 5 BETWEEN 9 AND 1 fails at the lower limit, as the limits are not
      // swapped.
      if (x.IsNull() || low.IsNull() || high.IsNull()) break;
      const TACRCompareResult a = x.Compare(low, false, CaseInsensitive, false);
      const TACRCompareResult b = x.Compare(high, false, CaseInsensitive, false);
      result = (a == cmpEqual || a == cmpGreater) && (b == cmpEqual || b == cmpLess);
      break;
    }
    case opLike: {
      const TACRVariant& text = Children[0]->Evaluate();
      const TACRVariant& pattern = Children[1]->Evaluate();
      if (text.IsNull() || pattern.IsNull()) break;
      // The common type of text and pattern picks the matcher, so both are read in the same form
      // even if just one of them is wide. A pair without a common text type raises 30120.
      const TACRBaseFieldType common = GetCommonDataType(text.DataType(), pattern.DataType());
      if (!IsTextBaseType(common)) RaiseACR(30120, "LIKE");
      if (IsWideBaseType(common)) {
        result = MatchLikeWide(text.GetAsWideString(), pattern.GetAsWideString(), CaseInsensitive);
      } else {
        // The two views are temporaries that live until the call returns, which is long enough for
        // the matcher.
        result = MatchLikeAnsi(AnsiView(text), AnsiView(pattern), CaseInsensitive);
      }
      break;
    }
    case opIsNull:
    case opIsNotNull: {
      const bool isNull = Children[0]->Evaluate().IsNull();
      result = (op == opIsNull) == isNull;
      break;
    }
    default:
      RaiseACR(30116, GetOperatorName(op));
  }
  SetTruth(Value, result);
}

TACRVariant& TACRExprNodeBoolean::Evaluate() {
  switch (Operator) {
    case opNotIn:
    case opNotBetween:
    case opNotLike:
      // The code of a negated operator is one above that of its positive form, as with IN and NOT
      // IN. This step depends on those pairs staying next to each other.
      EvaluatePositive(static_cast<uint8_t>(Operator - 1));
      // Turns True and False round and leaves NULL alone, since the negation of an unknown result
      // is unknown as well.
      if (!Value.IsNull()) Value.SetAsBoolean(Value.GetAsBoolean() != 0 ? 0 : -1);
      return Value;
    case opIsNullFunction:
      RaiseACR(30116, GetOperatorName(Operator));
    default:
      // Past this check lie the codes from NOT to IS NOT NULL; EvaluatePositive sorts out the rest
      // of them and raises the same error for one it does not handle.
      if (Operator < opNot || Operator > opIsNotNull) RaiseACR(30116, GetOperatorName(Operator));
      EvaluatePositive(Operator);
      return Value;
  }
}

// --- ISNULL function ---------------------------------------------------------------

TACRVariant& TACRExprNodeIsNullFunction::Evaluate() {
  // With one argument the function is a test that yields True or False; with two it yields the
  // first argument, or the second where the first is NULL. The second is evaluated only when it is
  // needed.
  if (Children.size() == 1) {
    Value.SetAsBoolean(Children[0]->Evaluate().IsNull() ? -1 : 0);
  } else if (Children.size() == 2) {
    Value.Assign(Children[0]->Evaluate(), true);
    if (Value.IsNull()) {
      // The argument types are found at the first NULL and kept for later rows. Differing types
      // are accepted only if both are scalar.
      if (FirstType == aftUnknown) FirstType = Children[0]->GetDataType();
      if (SecondType == aftUnknown) SecondType = Children[1]->GetDataType();
      if (FirstType != SecondType && (!IsScalarAdvancedType(FirstType) || !IsScalarAdvancedType(SecondType)))
        RaiseACR(11600, "ISNULL", FirstType, SecondType);
      Value.Assign(Children[1]->Evaluate(), true);
      // The substitute takes on the type of the first argument, so the function's type does not
      // change between rows that used it and rows that did not.
      Value.ConvertTo(AdvancedToBaseFieldType(FirstType));
    }
  }
  return Value;
}

TACRAdvancedFieldType TACRExprNodeIsNullFunction::GetDataType() {
  if (Children.size() == 1) return aftBoolean;
  if (Children.size() == 2) return TACRExprNode::GetDataType();
  return aftUnknown;
}

// Either argument may be the result, so the larger size has to fit: sizes 10 and 20 give 20. The
// one-argument form yields a Boolean and needs none.
int32_t TACRExprNodeIsNullFunction::GetDataSize() {
  if (Children.size() != 2) return 0;
  return std::max(Children[0]->GetDataSize(), Children[1]->GetDataSize());
}

// Copies a value and reuses the target's memory where it can: when both hold the same type and
// size, and the source is neither NULL, text nor BLOB. Everything else goes through Assign.
// Copying a value onto itself returns at once.
void CopyValue(TACRVariant& dst, const TACRVariant& src) {
  if (&dst == &src) return;
  if (!src.IsNull() && !src.IsText() && !src.IsBLOB() && dst.Data() != nullptr && dst.IsReference() == 0 &&
      dst.DataType() == src.DataType() && dst.Size() == src.Size()) {
    dst.SetTypedValue(src.Data(), src.Size(), src.DataType());
    return;
  }
  dst.Assign(src, true);
}

// The arguments become children 0, 1 and 2 in this order, which EvaluatePositive relies on:
// operand, lower and upper limit for BETWEEN, text and pattern for LIKE. A null argument is left
// out and the ones after it move up, so gaps belong at the end.
std::unique_ptr<TACRExprNode> MakeBooleanNode(uint8_t op, std::unique_ptr<TACRExprNode> a,
                                              std::unique_ptr<TACRExprNode> b,
                                              std::unique_ptr<TACRExprNode> c) {
  auto node = std::make_unique<TACRExprNodeBoolean>(op);
  if (a) node->AddChild(std::move(a));
  if (b) node->AddChild(std::move(b));
  if (c) node->AddChild(std::move(c));
  return node;
}

}  // namespace acr
