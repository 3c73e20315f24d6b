// The expression interface the table core needs from the SQL layer: a parsed
// expression over a cursor's fields, used by filters, defaults, constraints and
// index scans. The SQL layer implements it; the lower layers only hold it.
// An expression is used by one thread at a time (the cursor operation that owns it).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/ACRTypes.h"

namespace acr {

class TACRCursor;
class TACRIndexDef;
class TACRConstraintDef;
class TACRExprNode;
class TACRExpression;
class TACRScanSearchConditionArray;
class TACRVariant;

// A comparison taken out of an expression for an index scan, kept until the
// scan is over and the comparison is given back (TACRScanSearchConditionArray::
// RestoreExpressions). KeyBuffer is a block of the engine memory manager
// holding the constant as a key record; Node belongs to the entry until then.
struct TACRRemovedNode {
  void* KeyBuffer = nullptr;
  TACRExprNode* Node = nullptr;
  TACRExpression* Expression = nullptr;
};
using TACRRemovedNodeList = std::vector<TACRRemovedNode>;

// A comparison of a field stored as an integer with an integer value that a record must pass
// for an expression to be TRUE, taken where failing it ends the evaluation at once: a store
// walking the records may refuse those that fail it from their stored bytes, without reading
// them and without the expression seeing them.
struct TACRIntegerFieldTest {
  enum TOperator : uint8_t { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };
  int32_t Field = -1;        // number in the table's own layout (also its null bit)
  int32_t MemoryOffset = 0;  // where the expression reads it in a record buffer
  TACRBaseFieldType Type = bftUnknown;  // an integer type, the field's own
  uint8_t Operator = Equal;  // the field OP Value
  bool NullPasses = false;   // what the comparison makes of a NULL field
  int64_t Value = 0;
  // The constant or parameter Value was read from: a test kept from one record to the next
  // holds only while this still reads as Value (a parameter is bound anew between runs).
  const TACRVariant* Source = nullptr;

  bool Holds(int64_t field) const {
    switch (Operator) {
      case Equal:
        return field == Value;
      case NotEqual:
        return field != Value;
      case Less:
        return field < Value;
      case LessOrEqual:
        return field <= Value;
      case Greater:
        return field > Value;
      default:
        return field >= Value;
    }
  }
};

class TACRExpression {
 public:
  virtual ~TACRExpression() = default;

  // True when there is no node tree.
  virtual bool IsEmpty() const = 0;
  // Makes every field reference read from `buffer` and prepares the tree.
  virtual void AssignRecordBuffer(void* buffer) = 0;
  // Evaluates the tree; without a tree raises 30110 "Value is Null".
  virtual bool GetBooleanResult() = 0;
  // True when an equality conjunct compares a text field with a non-NULL
  // string constant longer than the field's size.
  virtual bool IsNeverTrue() = 0;
  // Adds to `fields` the number, in the table's own layout, of every field the tree reads
  // from its record buffer; false when it cannot tell (a reader then loads every field).
  virtual bool CollectRecordFields(std::vector<int32_t>& /*fields*/) const { return false; }
  // Appends the tests (see TACRIntegerFieldTest) of the tree as it is bound now, with the
  // values its constants and parameters hold now; none when it cannot tell. True when the
  // whole tree became tests (nothing else is evaluated before a record is refused).
  virtual bool CollectIntegerTests(std::vector<TACRIntegerFieldTest>& /*tests*/) { return false; }
  // Without a root `node` becomes the root; otherwise it is appended to the
  // root's operand list (the AND node the extraction left).
  virtual void AddConjunct(TACRExprNode* node) = 0;
  // Takes `node` out of the tree when it is the root or one of the root AND's operands, for
  // the caller to give back with AddConjunct; false, the tree untouched, otherwise.
  virtual bool TakeOutConjunct(TACRExprNode* /*node*/) { return false; }
  // Appends to `conditions` an index condition for every comparison of a
  // field with a constant that the cursor's current index serves, records
  // each in `removed` and takes those comparisons out of the tree.
  virtual void ExtractScanSearchConditions(TACRCursor* cursor, TACRScanSearchConditionArray& conditions,
                                           TACRRemovedNodeList& removed) = 0;
  // Bound to `referenced`: the AND of primary index column i = the child's
  // foreign-key column i, for every such value of the child's current record
  // that is not NULL.
  virtual void BuildReferencedKeyCondition(TACRCursor* referenced, TACRCursor* child,
                                           TACRIndexDef* primaryIndex, TACRConstraintDef* foreignKey) = 0;
  // Bound to `child`: the AND of foreign-key column i = the parent's primary
  // index column i (NULL parent values left out except under match type 2).
  virtual void BuildReferencingKeyCondition(TACRCursor* child, TACRCursor* parent, TACRIndexDef* primaryIndex,
                                            TACRConstraintDef* action) = 0;
};

}  // namespace acr
