/*
 * Holds a condition or value expression as a tree of nodes, evaluates it for the current record,
 * and takes it apart for faster reading. A tree comes from parsing or from the key and locate
 * builders; it is then bound to a cursor, an operator or a record buffer and prepared before it is
 * evaluated. The rearranging methods treat the root as a list of terms joined by AND and move
 * terms into index scan conditions, join field lists or the conditions of operators further down.
 * A moved term leaves this tree, so whoever receives it must apply it.
 */
#include "engine/sql/ACRSQLExpression.h"

#include <algorithm>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRScanSearch.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/sql/ACRExprFunctions.h"
#include "engine/sql/ACRExprParser.h"
#include "engine/sql/ACRRelationalAlgebra.h"
#include "engine/tables/ACRConstraintDefs.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRIndexDefs.h"
#include "platform/Collation.h"

namespace acr {

TACRSQLExpression::~TACRSQLExpression() = default;

namespace {

// The end of the command: the place named is that of its last token.
[[noreturn]] void RaiseAtEnd(const TACRLexer& lexer, int32_t code) {
  const auto& tokens = lexer.Command.Tokens;
  const int32_t line = tokens.empty() ? 0 : tokens.back().Line;
  const int32_t column = tokens.empty() ? 0 : tokens.back().Column;
  RaiseACR(code, line, column);
}

}  // namespace

// --- Parsing -------------------------------------------------------------------------

void TACRSQLExpression::ParseFilterText(TACRCursor* cursor, const std::string& text, bool caseInsensitive,
                                        bool partialKey) {
  // These go in before the parsing, because ParseSearchCondition prepares the tree as its last
  // step when Cursor is set.
  Cursor = cursor;
  CaseInsensitive = caseInsensitive;
  PartialKey = partialKey;
  TACRLexer lexer(text, nullptr);
  if (!lexer.GetNextCommand()) RaiseACR(30119);
  ParseSearchCondition(lexer);
  // The lexer is a local of this method, so the pointer to it must not outlive the call.
  Lexer = nullptr;
}

void TACRSQLExpression::ParseSearchCondition(TACRLexer& lexer) {
  Clear();
  Lexer = &lexer;
  if (!lexer.GetCurrentToken(Token)) RaiseAtEnd(lexer, 30118);
  TACRExprParser parser(*this);
  Root = parser.SearchCondition();
  if (!Root)
    throw EACRException::CreateFmt(30066, "Boolean expression expected, but '%s' found at line %d, column %d",
                                   {TokenMessageText(Token), Token.Line, Token.Column});
  // Flattening comes before Prepare, so the nodes are prepared in the shape in which they will be
  // evaluated.
  FlattenAnd();
  if (Cursor != nullptr) Root->Prepare();
}

// Unlike ParseSearchCondition this neither clears the old tree, nor raises an error when no
// expression is found, nor prepares the result. Root may be empty afterwards, and the caller has
// to test it, as INSERT and UPDATE do.
void TACRSQLExpression::ParseValueExpression(TACRLexer& lexer) {
  Lexer = &lexer;
  if (!lexer.GetCurrentToken(Token)) RaiseAtEnd(lexer, 30136);
  TACRExprParser parser(*this);
  Root = parser.ValueExpression();
}

// Copies how to compare and where to look, but neither Root nor Cursor. An expression split off
// from another therefore still has to be bound before it is evaluated.
void TACRSQLExpression::AssignSettings(const TACRSQLExpression& source) {
  Lexer = source.Lexer;
  CaseInsensitive = source.CaseInsensitive;
  PartialKey = source.PartialKey;
  RawCodes = source.RawCodes;
  InMemory = source.InMemory;
  DatabaseName = source.DatabaseName;
  SessionName = source.SessionName;
  Context = source.Context;
}

// The methods that search or move conjuncts look only at the root's direct children, so nested
// ANDs are lifted into the root. (a AND b) AND c starts as the children [AND(a, b), c] and ends as
// [c, a, b]: the terms are the same, but their order can change. The loop starts afresh after each
// lift, because the lifted terms may be ANDs themselves.
void TACRSQLExpression::FlattenAnd() {
  if (!RootIsAnd()) return;
  auto& ops = Root->Children;
  for (;;) {
    auto it = std::find_if(ops.begin(), ops.end(), [](auto& c) {
      return c->Operator == opAnd && dynamic_cast<TACRExprNodeBoolean*>(c.get()) != nullptr;
    });
    if (it == ops.end()) return;
    // The inner node is moved out before its slot is erased, so its children are still alive when
    // they are passed on.
    std::unique_ptr<TACRExprNode> inner = std::move(*it);
    ops.erase(it);
    for (auto& c : inner->Children) ops.push_back(std::move(c));
  }
}

// --- Built conditions ---------------------------------------------------------------------

void TACRSQLExpression::AddEquality(TACRCursor* cursor, const std::string& fieldName,
                                    const TACRVariant& value, bool caseInsensitive, bool partialKey,
                                    bool rawCodes, bool last) {
  auto constant = std::make_unique<TACRExprNodeConst>();
  constant->Value.Assign(value, true);
  auto cmp = std::make_unique<TACRExprNodeComparison>(
      opEqual, std::make_unique<TACRExprNodeField>(cursor, "", fieldName), std::move(constant),
      caseInsensitive, partialKey, rawCodes);
  // For a key of two columns the first call, with `last` false, makes an AND of one term, and the
  // second adds its term to it. A single column comes with `last` true and stays a bare
  // comparison. If the last column is skipped by the caller, an AND with fewer terms remains,
  // which is still a valid condition. A Root that is already there must be an AND, since the term
  // is added to it unchecked.
  if (Root) {
    Root->AddChild(std::move(cmp));
  } else if (last) {
    Root = std::move(cmp);
  } else {
    Root = MakeBooleanNode(opAnd, std::move(cmp));
  }
}

namespace {

// Value of the field with object id `objectID` in the cursor's current record.
void ReadFieldByObjectID(TACRCursor* cursor, int32_t objectID, TACRVariant& value) {
  // Object ids are looked up in the table's own field definitions, not among the visible fields;
  // the last argument of GetFieldAsVariant goes with that numbering.
  const int32_t i = cursor->TableFieldDefs.FindByObjectID(objectID);
  if (i < 0) RaiseACR(30335, objectID);
  cursor->GetFieldAsVariant(i, value, cursor->CurrentRecordBuffer, true);
}

void ReadFieldByName(TACRCursor* cursor, const std::string& name, TACRVariant& value) {
  const int32_t i = cursor->TableFieldDefs.FindByName(name);
  if (i < 0) RaiseACR(30115, name);
  cursor->GetFieldAsVariant(i, value, cursor->CurrentRecordBuffer, true);
}

}  // namespace

// Describes the parent record that the child's current record refers to. The values are read from
// `childCursor` and compared with the key columns of the parent, which is what `cursor` reads.
void TACRSQLExpression::BuildReferencedKeyCondition(TACRCursor* cursor, TACRCursor* childCursor,
                                                    TACRIndexDef* parentKeyIndex,
                                                    TACRConstraintDef* foreignKey) {
  Clear();
  Cursor = cursor;
  CaseInsensitive = PartialKey = RawCodes = false;
  auto* fk = dynamic_cast<TACRConstraintDefForeignKeyAction*>(foreignKey);
  // The cast also gives null for a constraint of another kind, so this catches a missing
  // constraint and a wrong one alike.
  if (fk == nullptr || parentKeyIndex == nullptr) RaiseACR(11300);
  // Columns are paired by position, as far as both the foreign key and the index have one.
  const size_t n = std::min(fk->Columns.size(), static_cast<size_t>(parentKeyIndex->GetColumnCount()));
  for (size_t i = 0; i < n; ++i) {
    TACRVariant v;
    ReadFieldByObjectID(childCursor, fk->Columns[i].FieldObjectID, v);
    // A NULL in the child's key sets no condition on that column. When all its columns are NULL,
    // Root stays empty and there is no condition at all.
    if (v.IsNull()) continue;
    AddEquality(cursor, parentKeyIndex->GetColumn(static_cast<int32_t>(i))->FieldName, v, false, false, false,
                i + 1 == n);
  }
  if (Root) Root->Prepare();
}

// The opposite direction: describes the child records that refer to the parent's current record.
// Here the values come from the parent and are compared with the foreign key's columns.
void TACRSQLExpression::BuildReferencingKeyCondition(TACRCursor* cursor, TACRCursor* parentCursor,
                                                     TACRIndexDef* parentKeyIndex,
                                                     TACRConstraintDef* foreignKey) {
  Clear();
  Cursor = cursor;
  auto* fk = dynamic_cast<TACRConstraintDefForeignKeyAction*>(foreignKey);
  if (fk == nullptr || parentKeyIndex == nullptr) RaiseACR(11300);
  RawCodes = fk->MatchType == 2;
  CaseInsensitive = PartialKey = false;
  const size_t n = std::min(fk->Columns.size(), static_cast<size_t>(parentKeyIndex->GetColumnCount()));
  for (size_t i = 0; i < n; ++i) {
    TACRVariant v;
    ReadFieldByName(parentCursor, parentKeyIndex->GetColumn(static_cast<int32_t>(i))->FieldName, v);
    // With MatchType 2 a NULL in the parent's key is compared as a value, through the raw codes;
    // otherwise its column is left out of the condition.
    if (v.IsNull() && !RawCodes) continue;
    AddEquality(cursor, fk->Columns[i].FieldName, v, false, false, RawCodes, i + 1 == n);
  }
  if (Root) Root->Prepare();
}

void TACRSQLExpression::BuildLocateCondition(TACRCursor* cursor, const std::string& fieldNames,
                                             const std::vector<TACRVarValue>& keyValues, bool caseInsensitive,
                                             bool partialKey) {
  Clear();
  Cursor = cursor;
  RawCodes = false;
  const auto names = SplitFieldNames(fieldNames);
  // Names and values are paired by position, so two names with three values raise 30112 before
  // anything is compared.
  if (names.size() != keyValues.size())
    RaiseACR(30112, static_cast<int32_t>(names.size()), static_cast<int32_t>(keyValues.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    TACRVariant v;
    v.SetAsVariant(keyValues[i]);
    if (names.size() == 1) {
      AddEquality(cursor, names[i], v, caseInsensitive, partialKey, false, true);
    } else {
      // With several names the AND is made up front, so each comparison becomes a child of it and
      // `last` need not be worked out. A single name gives a bare comparison instead.
      if (!Root) Root = std::make_unique<TACRExprNodeBoolean>(opAnd);
      AddEquality(cursor, names[i], v, caseInsensitive, partialKey, false, false);
    }
  }
  if (Root && Cursor != nullptr) Root->Prepare();
}

// Takes ownership of `node` at once, so it is freed even if a later step throws. The caller must
// not delete it or leave it in another tree.
void TACRSQLExpression::AddConjunct(TACRExprNode* node) {
  std::unique_ptr<TACRExprNode> owned(node);
  if (!Root) {
    Root = std::move(owned);
  } else if (RootIsAnd()) {
    Root->AddChild(std::move(owned));
  } else {
    Root = MakeBooleanNode(opAnd, std::move(Root), std::move(owned));
  }
}

// The check comes first because TakeConjunct raises an error for a node it cannot find, whereas
// this method answers false and changes nothing. On success the node is released, not deleted: the
// caller's pointer now owns it, and AddConjunct can take it back.
bool TACRSQLExpression::TakeOutConjunct(TACRExprNode* node) {
  if (node == nullptr || !Root) return false;
  if (Root.get() != node) {
    if (!RootIsAnd()) return false;
    const auto& ops = Root->Children;
    if (std::none_of(ops.begin(), ops.end(), [&](const auto& c) { return c.get() == node; })) return false;
  }
  TakeConjunct(node).release();
  return true;
}

// --- Binding and evaluation -------------------------------------------------------------------

void TACRSQLExpression::AssignAO(TACRAO* ao) {
  // Prepare runs again after each new binding here and in the two methods below, since what it
  // worked out for the old one may no longer hold. An expression without a tree is left alone.
  if (!Root) return;
  Root->AssignAO(ao);
  Root->Prepare();
}

void TACRSQLExpression::AssignDataset(TACRCursor* cursor) {
  if (!Root) return;
  Cursor = cursor;
  Root->AssignCursor(cursor);
  Root->Prepare();
}

void TACRSQLExpression::AssignRecordBuffer(void* buffer) {
  if (!Root) return;
  Root->AssignRecordBuffer(buffer);
  Root->Prepare();
}

// The pointer refers to the variant that the tree handed out, so the caller must not free it, and
// a later evaluation may change it. Without `allowNull` a NULL is overwritten there with FALSE,
// which is how a condition that is neither true nor false rejects a record.
TACRVariant* TACRSQLExpression::GetValue(bool allowNull) {
  if (!Root) return nullptr;
  TACRVariant& v = Root->Evaluate();
  if (v.IsNull() && !allowNull) {
    v.Clear(bftBoolean);
    v.SetAsBoolean(0);
  }
  return &v;
}

bool TACRSQLExpression::GetBooleanResult() {
  bool isTrue = false;
  // QuickTruth may settle the answer without a variant; when it returns false it has not decided,
  // and the full evaluation follows.
  if (Root && Root->QuickTruth(isTrue)) return isTrue;
  TACRVariant* v = GetValue(false);
  // Only an empty Root gets here with nullptr, because GetValue turns NULL into FALSE. An
  // expression without a tree is an error, not TRUE.
  if (v == nullptr) RaiseACR(30110);
  return v->GetAsBoolean() != 0;
}

// --- Questions ---------------------------------------------------------------------------------

bool TACRSQLExpression::IsConstant() const { return dynamic_cast<TACRExprNodeConst*>(Root.get()) != nullptr; }

bool TACRSQLExpression::IsNullConstant() const { return IsConstant() && Root->Value.IsNull(); }

bool TACRSQLExpression::IsField() const { return dynamic_cast<TACRExprNodeField*>(Root.get()) != nullptr; }

// Works only when the whole expression is one field; a + 1 raises 30198. IsField tells beforehand.
void TACRSQLExpression::GetFieldReference(std::string& tableName, std::string& fieldName) const {
  auto* f = dynamic_cast<TACRExprNodeField*>(Root.get());
  if (f == nullptr) RaiseACR(30198);
  tableName = f->TableName;
  fieldName = f->FieldName;
}

// One term that can never hold is enough to make an AND fail for every record. An empty expression
// answers false, as it rejects nothing. A false answer proves nothing about the other kinds of
// node, which are not examined.
bool TACRSQLExpression::IsNeverTrue() {
  if (!Root) return false;
  auto test = [](TACRExprNode* n) {
    auto* c = dynamic_cast<TACRExprNodeComparison*>(n);
    return c != nullptr && c->IsNeverTrue();
  };
  if (!RootIsAnd()) return test(Root.get());
  return std::any_of(Root->Children.begin(), Root->Children.end(), [&](auto& c) { return test(c.get()); });
}

namespace {

// Adds the test `node` amounts to when it is a comparison of a field stored as an integer with
// a present integer constant or parameter; false (nothing added) for anything else.
bool AddIntegerTest(TACRExprNode& node, std::vector<TACRIntegerFieldTest>& tests) {
  // The range test relies on the comparison operators standing next to each other in their
  // enumeration, from opEqual to opLessOrEqual.
  auto* comparison = dynamic_cast<TACRExprNodeComparison*>(&node);
  if (comparison == nullptr || comparison->Children.size() != 2 || comparison->Operator < opEqual ||
      comparison->Operator > opLessOrEqual)
    return false;
  TACRIntegerFieldTest test;
  bool fieldFirst = true;
  auto* field = dynamic_cast<TACRExprNodeField*>(comparison->Children[0].get());
  auto* constant = dynamic_cast<TACRExprNodeConst*>(comparison->Children[1].get());
  // The first attempt expects the field on the left; if that fails, the sides are tried the other
  // way round and `fieldFirst` remembers it.
  if (field == nullptr || constant == nullptr) {
    field = dynamic_cast<TACRExprNodeField*>(comparison->Children[1].get());
    constant = dynamic_cast<TACRExprNodeConst*>(comparison->Children[0].get());
    fieldFirst = false;
  }
  if (field == nullptr || constant == nullptr || !field->StoredIntegerPlace(test.Field, test.MemoryOffset, test.Type) ||
      !constant->ExactInteger(test.Value))
    return false;
  // Points into the constant's node, so the test must not be used after that node is gone.
  test.Source = &constant->Value;
  // As the field OP the value: a value on the left turns the order round.
  switch (comparison->Operator) {
    case opEqual:
      test.Operator = TACRIntegerFieldTest::Equal;
      break;
    case opNotEqual:
      test.Operator = TACRIntegerFieldTest::NotEqual;
      break;
    case opLess:
      // 5 < a is stored as a > 5.
      test.Operator = fieldFirst ? TACRIntegerFieldTest::Less : TACRIntegerFieldTest::Greater;
      break;
    case opLessOrEqual:
      test.Operator = fieldFirst ? TACRIntegerFieldTest::LessOrEqual : TACRIntegerFieldTest::GreaterOrEqual;
      break;
    case opGreater:
      test.Operator = fieldFirst ? TACRIntegerFieldTest::Greater : TACRIntegerFieldTest::Less;
      break;
    default:
      test.Operator = fieldFirst ? TACRIntegerFieldTest::GreaterOrEqual : TACRIntegerFieldTest::LessOrEqual;
      break;
  }
  // A NULL field compares as no value (only "not equal" holds) or, without raw codes, as the
  // least of all (see TACRVariant::Compare).
  test.NullPasses = test.Operator == TACRIntegerFieldTest::NotEqual ||
                    (!comparison->RawCodes && (test.Operator == TACRIntegerFieldTest::Less ||
                                               test.Operator == TACRIntegerFieldTest::LessOrEqual));
  tests.push_back(test);
  return true;
}

// Adds the tests of `node`'s leading terms, as far as every term before is a test: an AND
// stops at its first FALSE term, so a record failing one of them is FALSE before any later
// term is evaluated, and refusing it unread neither loses a row nor an error. True when every
// term of `node` became a test.
bool AddLeadingIntegerTests(TACRExprNode& node, std::vector<TACRIntegerFieldTest>& tests) {
  if (node.Operator != opAnd || dynamic_cast<TACRExprNodeBoolean*>(&node) == nullptr)
    return AddIntegerTest(node, tests);
  // For a = 1 AND b LIKE 'x' AND c = 2 the test of `a` is added, the second term stops the walk,
  // and `c` is never looked at. What was added before the stop stays in the list.
  for (auto& term : node.Children)
    if (!term || !AddLeadingIntegerTests(*term, tests)) return false;
  return true;
}

}  // namespace

// False does not mean that `tests` is empty: it may hold tests of the leading terms. A record that
// fails one can be refused, but one that passes them still needs the whole condition evaluated
// unless the answer was true.
bool TACRSQLExpression::CollectIntegerTests(std::vector<TACRIntegerFieldTest>& tests) {
  return Root && AddLeadingIntegerTests(*Root, tests);
}

// --- Rearranging -------------------------------------------------------------------------------

std::unique_ptr<TACRExprNode> TACRSQLExpression::TakeConjunct(TACRExprNode* node) {
  // The node may be the whole condition, and Root is then empty afterwards. Otherwise it must be a
  // direct child of the root AND; a deeper node raises 20059.
  if (Root.get() == node) return std::move(Root);
  if (!RootIsAnd()) RaiseACR(20059);
  auto& ops = Root->Children;
  auto it = std::find_if(ops.begin(), ops.end(), [&](auto& c) { return c.get() == node; });
  if (it == ops.end()) RaiseACRRow(20059, 1);
  std::unique_ptr<TACRExprNode> taken = std::move(*it);
  ops.erase(it);
  // An AND without terms would not be a condition, so the root goes with its last term. With one
  // term left the AND stays, and RootIsAnd still holds.
  if (ops.empty()) Root.reset();
  return taken;
}

namespace {

// Returns a separate list of pointers, so a caller can take conjuncts out of the tree while it
// walks the list.
std::vector<TACRExprNode*> Conjuncts(TACRExprNode* root, bool rootIsAnd) {
  std::vector<TACRExprNode*> list;
  if (root == nullptr) return list;
  if (!rootIsAnd) return {root};
  for (auto& c : root->Children) list.push_back(c.get());
  return list;
}

// Scan kind of a comparison of field with key: the mirrored operator when the
// constant stands on the left (1 < a is a > 1), then flipped for a descending column.
uint8_t ScanOperator(uint8_t op, bool constantLeft, bool descending) {
  // On a descending column, 5 < a is first turned into a > 5 and then becomes soLess, because the
  // greater values come earlier in the index. Equality needs neither step.
  if (constantLeft) {
    switch (op) {
      case opGreater:
        op = opLess;
        break;
      case opLess:
        op = opGreater;
        break;
      case opGreaterOrEqual:
        op = opLessOrEqual;
        break;
      case opLessOrEqual:
        op = opGreaterOrEqual;
        break;
      default:
        break;
    }
  }
  switch (op) {
    case opEqual:
      return soEqual;
    case opGreater:
      return descending ? soLess : soGreater;
    case opLess:
      return descending ? soGreater : soLess;
    case opGreaterOrEqual:
      return descending ? soLessOrEqual : soGreaterOrEqual;
    case opLessOrEqual:
      return descending ? soGreaterOrEqual : soLessOrEqual;
    default:
      return soNone;
  }
}

// Relies on the floating-point types being consecutive in the enumeration, from bftSingle to
// bftExtended.
bool IsNumber(TACRBaseFieldType t) { return IsIntegerType(t) || (t >= bftSingle && t <= bftExtended); }

// `field IN (sub-query)` where an index starts with the field: the sub-query's values become
// keys of that index, so that the scan can look them up instead of reading every record. The
// node stays in the tree and tests each record found. Nothing is added when some value could
// not be looked up by its key without changing what IN finds: IN compares text with a number
// or a date by conversion, and a value the field's type does not hold exactly has no key.
void AddKeyListCondition(TACRExprNodeSubQuery& in, TACRExpression& owner, TACRIndexDefs& indexDefs,
                         TACRScanSearchConditionArray& conditions) {
  // NOT IN asks for the records outside the list, which looking up keys cannot find.
  if (in.Kind != sqkIn || in.Negated || in.Children.empty()) return;
  auto* field = dynamic_cast<TACRExprNodeField*>(in.Child(0));
  if (field == nullptr || field->Cursor == nullptr || field->FieldNo < 0) return;
  const TACRIndexDef* index = nullptr;
  for (int32_t i = 0; i < indexDefs.GetCount() && index == nullptr; ++i) {
    const TACRIndexDef* def = indexDefs.GetItem(i);
    if (def->GetColumnCount() > 0 && SameName(def->GetColumn(0)->FieldName.str(), field->FieldName))
      index = def;
  }
  if (index == nullptr) return;
  const std::vector<TACRVariant>* values = in.InValues();
  if (values == nullptr) return;
  auto list = std::make_shared<TACRScanKeyList>();
  list->Keys.reserve(values->size());
  TACRVariant stored;
  // Integers are equal in the index exactly when IN finds them equal; text may be equal in an
  // index that ignores case and differ for IN, and floating-point values have their own cases.
  bool implied = true;
  for (const TACRVariant& v : *values) {
    // The list gets each buffer as soon as it is allocated, so the returns further down do not
    // have to deal with it.
    list->Keys.push_back(field->Cursor->AllocRecordBuffer());
    void* key = list->Keys.back();
    try {
      // The value is written into the field and read back to see whether it survives. 2.5 cannot
      // come back unchanged from an integer field, so it has no key, and then the whole list is
      // given up rather than just that value.
      field->Cursor->SetFieldFromVariant(field->FieldNo, v, key, field->ByTableLayout);
      field->Cursor->GetFieldAsVariant(field->FieldNo, stored, key, field->ByTableLayout);
    } catch (const EACRException&) {
      return;
    }
    const TACRBaseFieldType a = stored.DataType(), b = v.DataType();
    // A single NULL among the values also gives up the list.
    if (stored.IsNull() || !(a == b || (IsNumber(a) && IsNumber(b)))) return;
    if (CompareValueBuffers(stored.Data(), v.Data(), a, b, false, false, -1, false, kACRDefaultLocale,
                            stored.Size(), v.Size()) != cmpEqual)
      return;
    implied = implied && IsIntegerType(a);
  }
  if (implied) {
    // With integer keys a record found through the index already satisfies the IN, and the list
    // says so by naming the node and its expression. Otherwise both stay unset. An empty sub-query
    // result still adds a condition, with no keys in it.
    list->ImpliedNode = &in;
    list->Expression = &owner;
  }
  TACRScanSearchCondition c;
  c.Operator = soIn;
  c.KeyFieldCount = 1;
  c.IndexID = index->ObjectID;
  c.KeyList = std::move(list);
  conditions.Add(c);
}

}  // namespace

bool StoresExactly(TACRExprNodeField& field, const TACRVariant& constant, void* key) {
  TACRVariant stored;
  try {
    field.Cursor->SetFieldFromVariant(field.FieldNo, constant, key, field.ByTableLayout);
    field.Cursor->GetFieldAsVariant(field.FieldNo, stored, key, field.ByTableLayout);
    return CompareValueBuffers(stored.Data(), constant.Data(), stored.DataType(), constant.DataType(),
                               stored.IsNull(), constant.IsNull(), -1, false) == cmpEqual;
  } catch (const EACRException&) {
    return false;
  }
}

// Turns conjuncts that an index can answer into scan conditions and takes them out of the tree, so
// they are not tested again for each record. `removed` keeps each one together with its key and
// this expression, which is what is needed to put it back. IN conditions are the exception: they
// add keys but stay in the tree.
void TACRSQLExpression::ExtractScanSearchConditions(TACRCursor* cursor,
                                                    TACRScanSearchConditionArray& conditions,
                                                    TACRRemovedNodeList& removed) {
  if (!Root || cursor == nullptr) return;
  TACRIndexDefs& indexDefs = cursor->GetIndexDefs();
  std::vector<TACRExprNode*> taken;
  for (TACRExprNode* n : Conjuncts(Root.get(), RootIsAnd())) {
    if (auto* in = dynamic_cast<TACRExprNodeSubQuery*>(n)) {
      AddKeyListCondition(*in, *this, indexDefs, conditions);
      continue;
    }
    auto* cmp = dynamic_cast<TACRExprNodeComparison*>(n);
    if (cmp == nullptr) continue;
    for (int32_t i = 0; i < indexDefs.GetCount(); ++i) {
      TACRIndexDef* index = indexDefs.GetItem(i);
      if (!cmp->CanServeIndex(*index)) continue;
      TACRExprNodeField* field = cmp->ScanField();
      TACRExprNodeConst* constant = cmp->ScanConst();
      if (field == nullptr || constant == nullptr) RaiseACR(20055);
      if (field->Cursor == nullptr) RaiseACR(20054);
      if (index->GetColumnCount() == 0) RaiseACR(20057);
      void* key = field->Cursor->AllocRecordBuffer();
      if (!StoresExactly(*field, constant->Value, key)) {
        // The result depends on the field and not on the index, so no other index is tried. The
        // comparison stays in the tree and is evaluated for each record.
        field->Cursor->FreeRecordBuffer(key);
        break;
      }
      try {
        TACRScanSearchCondition c;
        c.Operator = ScanOperator(cmp->Operator, cmp->Child(0) == constant, index->GetColumn(0)->Descending);
        c.KeyBuffer = key;
        c.KeyFieldCount = 1;
        c.IndexID = index->ObjectID;
        conditions.Add(c);
        removed.push_back({key, n, this});
      } catch (...) {
        field->Cursor->FreeRecordBuffer(key);
        throw;
      }
      // The index keeps NULL keys before every value (after them when descending), where a
      // range open on that side would find them although a comparison with NULL never holds:
      // a second bound after the NULL keys closes that side.
      const uint8_t op = conditions.Items(conditions.Count() - 1).Operator;
      const bool descending = index->GetColumn(0)->Descending;
      // For a < 5 on an ascending column the condition soLess 5 alone would start at the NULL
      // keys; soGreater NULL makes the range begin after them. On a descending column a < 5 is
      // soGreater 5 and would run into the NULL keys at the end, so the bound is soLess NULL.
      if (descending ? (op == soGreater || op == soGreaterOrEqual) : (op == soLess || op == soLessOrEqual)) {
        void* nullKey = field->Cursor->AllocRecordBuffer();
        // Listed before it is filled, so the buffer is accounted for even if the next call throws.
        // The entry has no node, since this bound stands for no conjunct that could be given back.
        removed.push_back({nullKey, nullptr, nullptr});
        field->Cursor->SetFieldFromVariant(field->FieldNo, TACRVariant(), nullKey, field->ByTableLayout);
        TACRScanSearchCondition c;
        c.Operator = descending ? soLess : soGreater;
        c.KeyBuffer = nullKey;
        c.KeyFieldCount = 1;
        c.IndexID = index->ObjectID;
        conditions.Add(c);
      }
      // The tree is changed only after the loop, so an error on a later conjunct leaves all of
      // them in place. The break keeps a comparison from being used for a second index.
      taken.push_back(n);
      break;
    }
  }
  // The removed list owns the taken nodes until they are given back.
  for (TACRExprNode* n : taken) TakeConjunct(n).release();
}

// Moves each conjunct to the lowest operator that can evaluate it, so that rows are dropped before
// they are joined. The children are served first, and `op` gets what they left over. With
// `keepAbove` the children are passed over and only `op` itself is considered.
void TACRSQLExpression::PushDownConditions(TACRAO* op, bool keepAbove) {
  if (op == nullptr) return;
  if (!keepAbove) {
    const TACRJoinKind kind = op->GetJoinKind();
    for (int32_t i = 0; i < op->GetChildCount(); ++i) {
      // A condition may go down only to the side whose rows an outer join does not fill with NULL.
      // Below a left join, b.x = 1 on the right side would drop rows of b early, and their
      // partners in a would come out with NULLs instead of being filtered. A full join fills both
      // sides, so nothing goes down.
      const bool allowed = kind == jkFull ? false : kind == jkLeft ? i == 0 : kind == jkRight ? i == 1 : true;
      if (allowed) PushDownConditions(op->GetChild(i), keepAbove);
    }
  }
  // Tested after the recursion, because the children may have taken the last conjunct.
  if (!Root) return;
  std::vector<TACRExprNode*> movable;
  for (TACRExprNode* n : Conjuncts(Root.get(), RootIsAnd()))
    if (n->CanEvaluateOn(op)) movable.push_back(n);
  if (movable.empty()) return;
  std::unique_ptr<TACRExprNode> joined;
  // A condition the operator already has is kept: its tree is joined with the new terms by AND.
  // The combined expression then takes its settings from this one.
  if (TACRSQLExpression* existing = op->GetCondition()) joined = std::move(existing->Root);
  for (TACRExprNode* n : movable) {
    std::unique_ptr<TACRExprNode> c = TakeConjunct(n);
    if (!joined) {
      joined = std::move(c);
    } else if (joined->Operator == opAnd && dynamic_cast<TACRExprNodeBoolean*>(joined.get())) {
      joined->AddChild(std::move(c));
    } else {
      joined = MakeBooleanNode(opAnd, std::move(joined), std::move(c));
    }
  }
  auto condition = std::make_unique<TACRSQLExpression>(std::move(joined));
  condition->AssignSettings(*this);
  op->SetCondition(std::move(condition));
}

// Takes the equalities between a field of `op1` and a field of `op2` out of the condition and
// lists their fields, so that position i in both lists forms one pair. For o.id = l.oid AND l.n >
// 3 it returns 1 and leaves the second term. An empty condition gives 0.
int32_t TACRSQLExpression::ExtractJoinFields(TACRAO* op1, TACRAO* op2, TACRFields& fields1,
                                             TACRFields& fields2) {
  std::vector<TACRExprNode*> joins;
  for (TACRExprNode* n : Conjuncts(Root.get(), RootIsAnd()))
    if (n->Operator == opEqual && n->IsJoinCondition(op1, op2)) joins.push_back(n);
  for (TACRExprNode* n : joins) {
    // The cast is unchecked and relies on IsJoinCondition accepting only a comparison of two
    // fields.
    auto* a = static_cast<TACRExprNodeField*>(n->Child(0));
    auto* b = static_cast<TACRExprNodeField*>(n->Child(1));
    // Each list takes the field of its own operand, whichever side it was written on.
    int32_t no = -1;
    if (op1->FindFields(a->TableName, a->FieldName, no) != 1) std::swap(a, b);
    TACRSelectListItem i1, i2;
    i1.TableName = a->TableName, i1.FieldName = a->FieldName;
    i2.TableName = b->TableName, i2.FieldName = b->FieldName;
    fields1.Add(i1);
    fields2.Add(i2);
    // The returned node is not kept, so it is destroyed here together with `a` and `b`; their
    // names have been copied by then.
    TakeConjunct(n);
  }
  return static_cast<int32_t>(joins.size());
}

// Splits off the part that needs only the fields of one table, already bound to that table's
// cursor. Returns nullptr, and leaves the tree as it is, when no term qualifies. Without an AND at
// the root the condition moves as a whole or not at all, and after moving this expression is
// empty.
std::unique_ptr<TACRSQLExpression> TACRSQLExpression::ExtractConditionForAO(TACRAO* tableOperator) {
  if (!Root) return nullptr;
  std::unique_ptr<TACRExprNode> part;
  if (RootIsAnd()) {
    // The terms are collected first, because TakeConjunct erases from the very list that is being
    // walked.
    std::vector<TACRExprNode*> own;
    for (auto& c : Root->Children)
      if (c->AllFieldsInTable(tableOperator)) own.push_back(c.get());
    if (own.empty()) return nullptr;
    if (own.size() == 1) {
      part = TakeConjunct(own[0]);
    } else {
      part = std::make_unique<TACRExprNodeBoolean>(opAnd);
      for (TACRExprNode* n : own) part->AddChild(TakeConjunct(n));
    }
  } else {
    if (!Root->AllFieldsInTable(tableOperator)) return nullptr;
    part = std::move(Root);
  }
  auto result = std::make_unique<TACRSQLExpression>(std::move(part));
  result->AssignSettings(*this);
  // Comes after AssignSettings, since binding also prepares the nodes, and a moved term may still
  // be bound elsewhere.
  result->AssignDataset(tableOperator->GetDatasetCursor());
  return result;
}

// --- Type names ------------------------------------------------------------------------------------

TACRAdvancedFieldType SQLNameToAdvancedFieldType(const std::string& name) {
  // Only the given name is raised to upper case, so the names in SQLFieldTypes must be in capitals
  // to be found. An unknown name gives aftUnknown, not an error.
  const std::string upper = platform::UpperCaseAnsi(name);
  for (const auto& row : SQLFieldTypes)
    if (row.Name == upper) return row.AdvancedFieldType;
  return aftUnknown;
}

// If several names stand for one type, the first in the table is returned, so a name converted to
// a type and back may come out as a synonym. A type without a name gives an empty string.
std::string AdvancedFieldTypeToSQLName(TACRAdvancedFieldType type) {
  for (const auto& row : SQLFieldTypes)
    if (row.AdvancedFieldType == type) return std::string(row.Name);
  return {};
}

}  // namespace acr
