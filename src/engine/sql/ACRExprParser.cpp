/*
 * Recursive-descent parser that turns the token stream of an SQL condition or value into a tree of
 * expression nodes. A condition passes down through OR, AND, NOT and IS to a predicate, whose
 * operands go through the value productions: numeric first, then text, BLOB, date and Boolean.
 * Each production starts on the current token, which it shares with the lexer, and on success
 * leaves the token after its text current. A null result means the text did not match and the
 * position may have moved, so a caller that tries another reading must go back to its saved
 * position first; an exception means that no other reading is expected. Nesting, tree depth and
 * total work are bounded separately.
 */
#include "engine/sql/ACRExprParser.h"

#include <cmath>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRValueText.h"
#include "engine/sql/ACRExprFunctions.h"

namespace acr {

namespace {

// The quotes around the expected text belong to the format, so callers name two choices as ,' or
// 'IN and the message reads ',' or 'IN' expected.
constexpr char kTokenExpected[] = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr char kArgumentExpected[] = "Argument expected for function '%s' at line %d, column %d";
constexpr char kBooleanExpected[] = "Boolean expression expected, but '%s' found at line %d, column %d";
constexpr char kStringArgument[] =
    "String argument expected for function '%s', but '%s' found at line %d, column %d";
constexpr char kDateFormat[] = "Const DateFormat string expected, but '%s' found at line %d, column %d";
constexpr char kOpenExpected[] = "'(' symbol expected, but '%s' found at line %d, column %d";
constexpr char kCloseExpected[] = "')' symbol expected, but '%s' found at line %d, column %d";
// The three limit messages share code 30065. BooleanPrimary relies on that code to tell an
// exceeded limit from an ordinary mismatch, so a new limit must use it too.
constexpr char kTooComplex[] = "Expression is too complex (nested more than %d levels) at line %d, column %d";
constexpr char kTooLong[] = "Expression is too complex (a tree deeper than %d levels) at line %d, column %d";
constexpr char kTooMuchWork[] = "Expression is too complex to parse at line %d, column %d";
constexpr char kInvalidNumber[] = "Invalid numeric symbol '%s' at line %d, column %d";
// Primaries tried in one parse: a bound on the work of the alternatives, so
// that no text makes the parser run for long.
constexpr int64_t kMaxSteps = 200000;

// Operators and names arrive as the same token type, so the first character decides. An empty text
// counts as an operator, which keeps it from becoming a column name.
bool IsOperatorText(const std::string& t) {
  return t.empty() || std::string_view("=<>!+-*/|&~^%?:").find(t[0]) != std::string_view::npos;
}

// Reserved words pass here because one may stand before a dot as a table name; ColumnReference
// refuses an unquoted one as the column itself.
bool IsNameToken(const TToken& t) {
  switch (t.TokenType) {
    case tktString:
      return !IsOperatorText(t.Text);
    case tktBracketedString:
    case tktBackQuotedString:
    case tktReservedWord:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A constructor that throws gets no destructor call, so the level just counted is taken back by
// hand. Without that, a caller that catches the error would go on with a count one too high.
TACRExprParser::DepthGuard::DepthGuard(TACRExprParser& p) : parser(p) {
  if (++parser.depth_ > kMaxExpressionDepth) {
    --parser.depth_;
    throw EACRException::CreateFmt(30065, kTooComplex, {kMaxExpressionDepth, p.tok_.Line, p.tok_.Column});
  }
}

// The lexer is dereferenced here and must exist already. The first token must have been read as
// well, since the productions test the current token before they advance.
TACRExprParser::TACRExprParser(TACRSQLExpression& expression)
    : e_(expression), lx_(*expression.Lexer), tok_(expression.Token) {}

// --- Tokens ------------------------------------------------------------------------

bool TACRExprParser::Next() { return lx_.GetNextToken(tok_); }
int32_t TACRExprParser::Save() const { return lx_.GetPosition(); }
// The lexer position and the current token go back together; callers test the token right after a
// restore, so the two must agree.
void TACRExprParser::Restore(int32_t position) { lx_.SetPosition(position, tok_); }

bool TACRExprParser::IsSym(const char* symbol) const {
  return tok_.TokenType == tktString && tok_.Text == symbol;
}

void TACRExprParser::Expect(bool ok, int32_t code, const char* expected) {
  if (!ok)
    throw EACRException::CreateFmt(code, kTokenExpected,
                                   {expected, TokenMessageText(tok_), tok_.Line, tok_.Column});
}

// The format must take the found token, the line and the column in that order, as these are the
// only arguments passed.
void TACRExprParser::RaiseFound(int32_t code, const char* format) {
  throw EACRException::CreateFmt(code, format, {TokenMessageText(tok_), tok_.Line, tok_.Column});
}

void TACRExprParser::RaiseArgument(int32_t code, const std::string& function) {
  throw EACRException::CreateFmt(code, kArgumentExpected, {function, tok_.Line, tok_.Column});
}

// Chains such as a OR b OR c or 1 * 2 * 3 are built in a loop that wraps the previous node each
// time, so the tree deepens without any recursion for DepthGuard to count. Those loops call this
// after every new node.
void TACRExprParser::CheckTreeDepth(const TACRExprNode& node) {
  if (node.TreeDepth > kMaxExpressionTreeDepth)
    throw EACRException::CreateFmt(30065, kTooLong, {kMaxExpressionTreeDepth, tok_.Line, tok_.Column});
}

// Text that cannot be read inside n parentheses is tried by both the numeric and the text reading
// at each level, so the work at least doubles per level: 18 levels would pass 2^18 = 262144
// primaries, above the limit. The count is not given back when a reading fails.
void TACRExprParser::Step() {
  if (++steps_ > kMaxSteps) throw EACRException::CreateFmt(30065, kTooMuchWork, {tok_.Line, tok_.Column});
}

// --- Conditions -------------------------------------------------------------------

TACRExprParser::Node TACRExprParser::SearchCondition() {
  // Parenthesised conditions come back here through BooleanPrimary, so each level of them is
  // counted.
  DepthGuard guard(*this);
  Node left = BooleanTerm();
  if (!left) return nullptr;
  while (Is(rwOR)) {
    Next();
    Node right = BooleanTerm();
    if (!right) RaiseFound(30070, kBooleanExpected);
    // OR is built from pairs, leaning left: a OR b OR c gives OR(OR(a, b), c). The depth therefore
    // grows with the number of operands and is checked each time round.
    left = MakeBooleanNode(opOr, std::move(left), std::move(right));
    CheckTreeDepth(*left);
  }
  return left;
}

TACRExprParser::Node TACRExprParser::BooleanTerm() {
  Node first = BooleanFactor();
  if (!first || !(Is(rwAND) || IsSym("&&"))) return first;
  // AND keeps all its operands in one flat node, a AND b AND c giving AND(a, b, c), so a long
  // chain adds a single level and needs no depth check here.
  auto node = std::make_unique<TACRExprNodeBoolean>(opAnd);
  node->AddChild(std::move(first));
  while (Is(rwAND) || IsSym("&&")) {
    Next();
    Node next = BooleanFactor();
    if (!next) RaiseFound(30069, kBooleanExpected);
    node->AddChild(std::move(next));
  }
  return node;
}

TACRExprParser::Node TACRExprParser::BooleanFactor() {
  // EXISTS goes first because it takes its own NOT: NOT EXISTS (...) becomes one negated subquery
  // node. When it does not match, it has restored the position and the NOT is read again below.
  if (Node e = Exists()) return e;
  bool negated = false;
  if (Is(rwNOT) || IsSym("!")) {
    Next();
    negated = true;
  }
  Node test = BooleanTest();
  if (!test) RaiseFound(30068, kBooleanExpected);
  return negated ? MakeBooleanNode(opNot, std::move(test)) : std::move(test);
}

TACRExprParser::Node TACRExprParser::BooleanTest() {
  if (Is(rwISNULL)) return IsNullFunction();
  Node primary = BooleanPrimary();
  if (!primary) RaiseFound(30066, kBooleanExpected);
  if (!Is(rwIS)) return primary;
  Next();
  bool negated = false, unknown = false;
  if (Is(rwNOT) || IsSym("!")) {
    negated = true;
    Next();
  }
  // IS FALSE is the negation of IS TRUE, so it flips the flag: for IS NOT FALSE the flag goes from
  // true to false and the condition is returned unchanged, while IS FALSE and IS NOT TRUE both
  // wrap it in NOT.
  if (Is(rwFALSE)) {
    negated = !negated;
  } else if (Is(rwUNKNOWN)) {
    unknown = true;
  } else if (!Is(rwTRUE)) {
    Expect(false, 30067, "TRUE, FALSE or UNKNOWN");
  }
  Next();
  // A condition is unknown when its value is null, so IS UNKNOWN becomes a null test on the
  // condition's result.
  if (unknown) return MakeBooleanNode(negated ? opIsNotNull : opIsNull, std::move(primary));
  return negated ? MakeBooleanNode(opNot, std::move(primary)) : std::move(primary);
}

TACRExprParser::Node TACRExprParser::BooleanPrimary() {
  if (!IsLeft()) return Predicate();
  DepthGuard guard(*this);
  // Saved on the opening parenthesis, since the second reading needs it as part of its value.
  const int32_t start = Save();
  // A parenthesised condition first; when that reading fails, the text may
  // be a parenthesised value that starts a predicate: (a + 1) > 2.
  std::exception_ptr conditionError;
  TToken after;
  try {
    Next();
    Node condition = SearchCondition();
    if (condition && IsRight()) {
      Next();
      return condition;
    }
    // The condition was read but no ')' follows. The token where it stopped is kept, because the
    // restore below moves away from it and the error should name that place.
    after = tok_;
  } catch (const EACRException& e) {
    // An exceeded limit is passed on at once; a second reading would repeat the costly work at
    // every level of parentheses.
    if (e.NativeError() == 30065) throw;
    conditionError = std::current_exception();
  }
  Restore(start);
  // In (a + 1) > 2 the first reading fails, as a + 1 alone is no condition, and this one takes the
  // parentheses as a value followed by > 2. If it fails as well, the error of the first reading is
  // reported.
  if (Node predicate = Predicate()) return predicate;
  if (conditionError) std::rethrow_exception(conditionError);
  tok_ = after;
  Expect(false, 30071, ")");
  return nullptr;
}

TACRExprParser::Node TACRExprParser::TruthValue() {
  if (Is(rwTRUE) || Is(rwFALSE)) {
    TACRVariant v;
    // TRUE is stored as -1 and FALSE as 0. The word must be tested before Next replaces the token.
    v.SetAsBoolean(Is(rwTRUE) ? -1 : 0);
    Next();
    return Const(std::move(v));
  }
  if (tok_.TokenType == tktParameter && tok_.ParamValue != nullptr &&
      tok_.ParamValue->DataType() == bftBoolean)
    return ParamConst();
  return nullptr;
}

TACRExprParser::Node TACRExprParser::RowValue() {
  if (Is(rwNULL)) {
    Next();
    TACRVariant v(bftInteger);
    return Const(std::move(v));
  }
  return ValueExpression();
}

TACRExprParser::Node TACRExprParser::Predicate() {
  const int32_t start = Save();
  // A Boolean constant or parameter is a whole predicate by itself. Any other value needs an
  // operator after it, so a bare column name gives null here.
  if (Node truth = TruthValue()) return truth;
  // Comparison, LIKE, IS NULL, BETWEEN and IN all start with the same row
  // value: it is read once and the token after it chooses.
  Node value = RowValue();
  if (value) {
    if (IsComparisonOperator()) {
      if (Node comparison = ComparisonRest(std::move(value))) return comparison;
      Restore(start);
      return nullptr;
    }
    bool negated = false;
    // This NOT stands after the value, as in a NOT LIKE b, and serves LIKE, BETWEEN and IN. The IS
    // branch refuses it, because IS has its NOT behind it.
    if (Is(rwNOT)) {
      negated = true;
      Next();
    }
    if (Is(rwLIKE)) {
      Next();
      if (Node pattern = RowValue()) {
        auto node = std::make_unique<TACRExprNodeBoolean>(negated ? opNotLike : opLike, e_.CaseInsensitive,
                                                          e_.PartialKey);
        node->AddChild(std::move(value));
        node->AddChild(std::move(pattern));
        return node;
      }
    } else if (Is(rwIS) && !negated) {
      Next();
      bool isNot = false;
      if (Is(rwNOT)) {
        isNot = true;
        Next();
      }
      if (Is(rwNULL)) {
        Next();
        return MakeBooleanNode(isNot ? opIsNotNull : opIsNull, std::move(value));
      }
    } else if (Is(rwBETWEEN)) {
      Next();
      // The bounds are values, which do not consume AND, so the first AND belongs to BETWEEN: in a
      // BETWEEN 1 AND 5 AND b = 2 the bounds are 1 and 5, and the second AND is left to
      // BooleanTerm.
      Node low = RowValue();
      if (low && Is(rwAND)) {
        Next();
        if (Node high = RowValue())
          return MakeBooleanNode(negated ? opNotBetween : opBetween, std::move(value), std::move(low),
                                 std::move(high));
      }
    } else if (Is(rwIN)) {
      Next();
      // The value is moved away here, so after a failed list nothing may use it; the code below
      // starts again from the saved position.
      if (Node in = InList(std::move(value), negated)) return in;
    }
  }
  Restore(start);
  // EXISTS is reached here when BooleanFactor has already taken a NOT, as in NOT NOT EXISTS (...):
  // the first NOT is consumed there and the second becomes part of the subquery node.
  if (Node e = Exists()) return e;
  Restore(start);
  return nullptr;
}

bool TACRExprParser::IsComparisonOperator() const {
  return IsSym("<") || IsSym(">") || IsSym("=") || IsSym("==") || IsSym("<>") || IsSym("!=") || IsSym("<=") ||
         IsSym(">=");
}

TACRExprParser::Node TACRExprParser::ComparisonRest(Node left) {
  uint8_t op = 0;
  if (IsSym("<"))
    op = opLess;
  else if (IsSym(">"))
    op = opGreater;
  else if (IsSym("=") || IsSym("=="))
    op = opEqual;
  else if (IsSym("<>") || IsSym("!="))
    op = opNotEqual;
  else if (IsSym("<="))
    op = opLessOrEqual;
  else if (IsSym(">="))
    op = opGreaterOrEqual;
  if (op == 0) return nullptr;
  Next();
  // a = NULL and a = '' become null tests, and <> or != the opposite. The token is only looked at,
  // not consumed, so it is still read as the right operand and the node keeps two children. The
  // ordering operators are left as they are.
  if ((op == opEqual || op == opNotEqual) && (Is(rwNULL) || IsEmptyQuotedString(tok_)))
    op = op == opEqual ? opIsNull : opIsNotNull;
  Node right = RowValue();
  if (!right) return nullptr;
  bool partial = false;
  // Either side may hold the pattern, since the constant can stand left or right. Exactly one star
  // is removed: 'abc*' becomes 'abc' with partial set, and 'abc**' becomes 'abc*'. Constants
  // without a star leave the comparison exact.
  if (e_.PartialKey) {
    // A filter's "abc*" compares only the characters before the star.
    for (TACRExprNode* side : {left.get(), right.get()}) {
      auto* k = dynamic_cast<TACRExprNodeConst*>(side);
      if (k == nullptr || k->Value.IsNull() || !k->Value.IsText()) continue;
      if (k->Value.IsWideText()) {
        std::u16string s = k->Value.GetAsWideString();
        if (!s.empty() && s.back() == u'*') s.pop_back(), k->Value.SetAsWideString(s), partial = true;
      } else {
        std::string s = k->Value.GetAsString();
        if (!s.empty() && s.back() == '*') s.pop_back(), k->Value.SetAsString(s), partial = true;
      }
    }
  }
  return std::make_unique<TACRExprNodeComparison>(op, std::move(left), std::move(right), e_.CaseInsensitive,
                                                  partial, e_.RawCodes);
}

TACRExprParser::Node TACRExprParser::InList(Node value, bool negated) {
  const int32_t start = Save();
  if (Node sub = SubQuery(sqkIn, negated)) {
    // The tested value becomes child 0, the same place it has in a plain IN list.
    sub->Children.insert(sub->Children.begin(), std::move(value));
    return sub;
  }
  Restore(start);
  if (!IsLeft()) return nullptr;
  Next();
  auto node = std::make_unique<TACRExprNodeBoolean>(negated ? opNotIn : opIn);
  node->AddChild(std::move(value));
  for (;;) {
    Node item = ValueExpression();
    // An empty list, or a comma with no item after it, makes the whole form fail. The tested value
    // already belongs to the node and is destroyed with it.
    if (!item) return nullptr;
    node->AddChild(std::move(item));
    if (IsComma()) {
      Next();
    } else if (IsRight()) {
      Next();
      return node;
    }
  }
}

TACRExprParser::Node TACRExprParser::Exists() {
  const int32_t start = Save();
  bool negated = false;
  if (Is(rwNOT) || IsSym("!")) {
    negated = true;
    Next();
  }
  if (Is(rwEXISTS)) {
    Next();
    if (Node sub = SubQuery(sqkExists, negated)) return sub;
  }
  Restore(start);
  return nullptr;
}

// --- Values -------------------------------------------------------------------------

TACRExprParser::Node TACRExprParser::ValueExpression() {
  DepthGuard guard(*this);
  const int32_t start = Save();
  using Production = Node (TACRExprParser::*)();
  // The order matters. Columns, numbers and parenthesised values are taken by the numeric reading;
  // it gives up on text constants and on ||, and the text reading then starts again from the same
  // token. So name + 'x' fails as a sum and becomes a concatenation.
  static const Production kAlternatives[] = {&TACRExprParser::NumericExpression,
                                             &TACRExprParser::StringExpression, &TACRExprParser::ToBlob,
                                             &TACRExprParser::DateValue, &TACRExprParser::TruthValue};
  for (Production p : kAlternatives) {
    if (Node n = (this->*p)()) return n;
    Restore(start);
  }
  if (Is(rwNULL)) {
    Next();
    return Const(TACRVariant(bftInteger));
  }
  return nullptr;
}

TACRExprParser::Node TACRExprParser::NumericExpression() {
  Node first = Term();
  if (!first) return nullptr;
  if (IsSym("+") || IsSym("-")) {
    // A sum is one flat node however many terms it has: a - b + c gives ADD(a, NEGATE(b), c).
    auto sum = std::make_unique<TACRExprNodeArithmetic>(opAdd);
    sum->AddChild(std::move(first));
    while (IsSym("+") || IsSym("-")) {
      // The sign stays on the token: the term reads it, so a - b is a + (-b).
      Node term = Term();
      if (!term) return nullptr;
      sum->AddChild(std::move(term));
    }
    first = std::move(sum);
  }
  // A || shows that the text read so far is part of a concatenation, so the result is dropped and
  // StringExpression reads it all again: 1 + 2 || 'x' becomes one concatenation of 1, 2 and 'x'.
  if (IsSym("||")) return nullptr;
  return first;
}

TACRExprParser::Node TACRExprParser::Term() {
  Node left;
  if (IsSym("!")) {
    const int32_t start = Save();
    Next();
    if (Node f = SignedFactor()) {
      left = MakeBooleanNode(opNot, std::move(f));
    } else {
      // With no operand after the '!', the position goes back to it, and the ordinary reading
      // below then decides.
      Restore(start);
    }
  } else if (IsSym("~")) {
    Next();
    Node f = SignedFactor();
    if (!f) return nullptr;
    auto node = std::make_unique<TACRExprNodeArithmetic>(opBitNot);
    node->AddChild(std::move(f));
    return node;
  }
  if (!left) left = SignedFactor();
  if (!left) return nullptr;
  // All these operators share one level, work from left to right and bind tighter than + and -: 6
  // | 1 * 2 is (6 | 1) * 2 = 14, and 1 + 2 << 3 is 1 + (2 << 3) = 17.
  for (;;) {
    uint8_t op = 0;
    if (IsSym("*"))
      op = opMultiply;
    else if (IsSym("/"))
      op = opDivide;
    else if (Is(rwMOD) || IsSym("%"))
      op = opMod;
    else if (IsSym("&"))
      op = opBitAnd;
    else if (IsSym("|"))
      op = opBitOr;
    else if (Is(rwSHL) || IsSym("<<"))
      op = opShl;
    else if (Is(rwSHR) || IsSym(">>"))
      op = opShr;
    else if (Is(rwXOR) || IsSym("^"))
      op = opXor;
    if (op == 0) return left;
    Next();
    Node right = SignedFactor();
    // A missing operand raises instead of returning null. Unlike +, none of these operators has a
    // meaning for text, so no later alternative could read it.
    if (!right) {
      if (AtEnd())
        throw EACRException::CreateFmt(30063, "Unexpected end of SQL command found at line %d, column %d",
                                       {tok_.Line, tok_.Column});
      RaiseFound(30064, "Unexpected token '%s' found at line %d, column %d");
    }
    auto node = std::make_unique<TACRExprNodeArithmetic>(op);
    node->AddChild(std::move(left));
    node->AddChild(std::move(right));
    CheckTreeDepth(*node);
    left = std::move(node);
  }
}

TACRExprParser::Node TACRExprParser::SignedFactor() {
  // At most one sign is taken, and it binds tighter than multiplication: 2 - 3 * 4 gives ADD(2,
  // MULTIPLY(NEGATE(3), 4)), which is -10. A plus sign leaves no node.
  bool negate = false;
  if (IsSym("+")) {
    Next();
  } else if (IsSym("-")) {
    negate = true;
    Next();
  }
  Node f = Factor();
  if (!f || !negate) return f;
  auto node = std::make_unique<TACRExprNodeArithmetic>(opNegate);
  node->AddChild(std::move(f));
  return node;
}

TACRExprParser::Node TACRExprParser::Factor() {
  const int32_t start = Save();
  if (Node p = Primary(false)) return p;
  Restore(start);
  return NumericFunction();
}

TACRExprParser::Node TACRExprParser::Primary(bool stringMode) {
  Step();
  const int32_t start = Save();
  // Numbers are accepted in both modes, so 'ab' || 5 is a valid concatenation; the mode matters
  // only for text and BLOB constants.
  Node literal = NumericLiteral();
  if (!literal) literal = StringLiteral();
  if (literal) {
    // The numeric path leaves text constants to the string path.
    const TACRVariant& v = literal->Value;
    if (!stringMode && (v.IsText() || v.IsBLOB())) {
      Restore(start);
      return nullptr;
    }
    return literal;
  }
  if (Node column = ColumnReference()) return column;
  Restore(start);
  if (Node sub = SubQuery(sqkScalar, false)) return sub;
  Restore(start);
  if (Node set = SetFunction()) return set;
  Restore(start);
  if (IsLeft()) {
    // The guard lives only while the parenthesised value is read. The inner value may be of any
    // kind, so ('a' || 'b') is accepted by the numeric reading too.
    DepthGuard guard(*this);
    Next();
    if (Node inner = ValueExpression()) {
      Expect(IsRight(), 30071, ")");
      Next();
      return inner;
    }
    Restore(start);
  }
  return Cast();
}

TACRExprParser::Node TACRExprParser::Const(TACRVariant&& value) {
  auto node = std::make_unique<TACRExprNodeConst>();
  node->Value = std::move(value);
  return node;
}

TACRExprParser::Node TACRExprParser::ParamConst() {
  auto node = std::make_unique<TACRExprNodeConst>();
  // Value, name and hash all come from the current token, so Next must stay last.
  node->Value.Assign(*tok_.ParamValue, true);
  node->IsParameter = true;
  node->ParamName = tok_.Text;
  node->ParamNameHash = GetNameHash(tok_.Text, true);
  Next();
  return node;
}

TACRExprParser::Node TACRExprParser::NumericLiteral() {
  // NULL takes part in arithmetic: NULL + 5 is a sum (and NULL).
  if (Is(rwNULL)) {
    Next();
    return Const(TACRVariant(bftInteger));
  }
  if (tok_.TokenType == tktInt || tok_.TokenType == tktFloat) {
    TACRVariant v;
    // Conversion errors and the overflow thrown for an infinite double, such as 1e400, end in the
    // same handler, so each becomes error 30062 naming the literal.
    try {
      if (tok_.TokenType == tktInt) {
        v.SetAsLargeInt(StrToInt64(tok_.Text));
      } else {
        // A literal past the range of a double is as invalid as an integer past Int64.
        const double d = static_cast<double>(StrToFloatDot(tok_.Text));
        if (!std::isfinite(d)) throw EOverflow();
        v.SetAsDouble(d);
      }
    } catch (const ERuntimeError&) {
      throw EACRException::CreateFmt(30062, kInvalidNumber, {tok_.Text, tok_.Line, tok_.Column});
    }
    Next();
    return Const(std::move(v));
  }
  if (tok_.TokenType == tktParameter && tok_.ParamValue != nullptr) {
    const TACRVariant& p = *tok_.ParamValue;
    // A parameter without a value is taken here whatever its type. Primary may still refuse it on
    // the numeric path when that type is text or BLOB.
    if (p.IsNull() || p.IsNumeric() || p.DataType() == bftBytes) return ParamConst();
  }
  return nullptr;
}

TACRExprParser::Node TACRExprParser::StringLiteral() {
  if (tok_.TokenType == tktQuotedString) {
    TACRVariant v(bftVarchar);
    v.SetAsString(tok_.Text);
    Next();
    return Const(std::move(v));
  }
  if (tok_.TokenType == tktParameter && tok_.ParamValue != nullptr &&
      (tok_.ParamValue->IsText() || tok_.ParamValue->IsBLOB()))
    return ParamConst();
  return nullptr;
}

TACRExprParser::Node TACRExprParser::ColumnReference() {
  if (!IsNameToken(tok_)) return nullptr;
  std::string table;
  TToken ahead;
  // Looking ahead leaves the current token alone, so a name without a dot is still current below.
  // With a dot, the first Next steps onto the dot and the second onto the column name.
  lx_.LookAhead(ahead);
  if (ahead.TokenType == tktDot) {
    table = tok_.Text;
    Next();
    Next();
    if (!IsNameToken(tok_)) return nullptr;
  }
  if (tok_.TokenType == tktReservedWord) return nullptr;
  lx_.LookAhead(ahead);
  // A name followed by '(' is a call, not a column. The position may already be past a table name
  // here, so Primary restores it.
  if (ahead.TokenType == tktLeftParenthesis) return nullptr;
  std::string name = tok_.Text;
  Next();
  return std::make_unique<TACRExprNodeField>(e_.Cursor, std::move(table), std::move(name));
}

TACRExprParser::Node TACRExprParser::SubQuery(TACRSubQueryKind kind, bool negated) {
  TToken ahead;
  lx_.LookAhead(ahead);
  if (!IsLeft() || !IsReservedWord(ahead, rwSELECT)) return nullptr;
  Next();
  std::string sql = tok_.Text;
  // The opening parenthesis counts as level 1. Inner ones, as in COUNT(*), raise it to 2 and back,
  // so the loop stops only at the matching ')'. If the text ends first, the depth is not 0 and the
  // subquery is refused.
  int32_t depth = 1;
  bool afterDot = false;
  while (Next()) {
    if (IsLeft()) ++depth;
    if (IsRight() && --depth == 0) break;
    // The subquery is not parsed here; its text is put together again from the tokens. They are
    // joined by spaces except around a dot, so t . a becomes t.a. Quoted tokens no longer hold
    // their quotes, which is why TokenSQLText writes them.
    if (!afterDot && tok_.TokenType != tktDot) sql += ' ';
    sql += TokenSQLText(tok_, '\'');
    afterDot = tok_.TokenType == tktDot;
  }
  if (depth != 0) return nullptr;
  Next();
  auto node = std::make_unique<TACRExprNodeSubQuery>(kind, std::move(sql), negated);
  node->SessionName = e_.SessionName;
  node->DatabaseName = e_.DatabaseName;
  node->InMemory = e_.InMemory;
  node->Context = e_.Context;
  return node;
}

TACRExprParser::Node TACRExprParser::SetFunction() {
  // COUNT(*) has no argument to parse and gets its own operator. Any other COUNT goes back to the
  // word and takes the general path below.
  if (Is(rwCOUNT)) {
    const int32_t start = Save();
    Next();
    if (IsLeft()) {
      Next();
      if (IsSym("*")) {
        Next();
        Expect(IsRight(), 30073, ")");
        Next();
        return std::make_unique<TACRExprNodeAggregated>(opCountStar, false, false);
      }
    }
    Restore(start);
  }
  uint8_t op = 0;
  if (Is(rwCOUNT))
    op = opCount;
  else if (Is(rwAVG))
    op = opAvg;
  else if (Is(rwMAX))
    op = opMax;
  else if (Is(rwMIN))
    op = opMin;
  else if (Is(rwSUM))
    op = opSum;
  else if (Is(rwGROUP_CONCAT))
    op = opGroupConcat;
  if (op == 0) return MathFunction();
  Next();
  bool distinct = false, descending = false;
  // DISTINCT is accepted before the parenthesis as well as inside it, and ASC or DESC may stand
  // before the argument.
  if (Is(rwDISTINCT)) distinct = true, Next();
  Expect(IsLeft(), 30074, "(");
  Next();
  if (Is(rwDISTINCT)) distinct = true, Next();
  if (Is(rwASC)) {
    Next();
  } else if (Is(rwDESC)) {
    descending = true;
    Next();
  }
  Node argument = ValueExpression();
  if (!argument) RaiseArgument(30102, GetOperatorName(op));
  auto node = std::make_unique<TACRExprNodeAggregated>(op, distinct, descending);
  node->AddChild(std::move(argument));
  // Only GROUP_CONCAT has a second argument; for the others a comma fails the check for ')'. The
  // flag records that child 1 is present.
  if (op == opGroupConcat && IsComma()) {
    Next();
    Node separator = ValueExpression();
    if (!separator) RaiseArgument(11769, "GROUP_CONCAT");
    node->AddChild(std::move(separator));
    node->HasSeparator = true;
  }
  Expect(IsRight(), 30075, ")");
  Next();
  return node;
}

TACRExprParser::Node TACRExprParser::MathFunction() {
  struct Entry {
    uint16_t word;
    uint8_t op;
  };
  static const Entry kFunctions[] = {
      {rwABS, opAbs},        {rwCEIL, opCeil},   {rwCEILING, opCeil},  {rwFLOOR, opFloor},
      {rwMOD, opMod},        {rwPOWER, opPower}, {rwPOW, opPower},     {rwRANDOM, opRandom},
      {rwRAND, opRandom},    {rwROUND, opRound}, {rwSIGN, opSign},     {rwTRUNC, opTrunc},
      {rwTRUNCATE, opTrunc}, {rwHEX, opHex},     {rwCUMSUM, opCumSum}, {rwCUMPROD, opCumProd}};
  uint8_t op = 0;
  for (const auto& f : kFunctions)
    if (Is(f.word)) op = f.op;
  if (op == 0) return nullptr;
  Next();
  auto node = std::make_unique<TACRExprNodeArithmetic>(op);
  // RANDOM may stand without parentheses; once they are opened, it needs an argument like the
  // others.
  if (op == opRandom && !IsLeft()) return node;
  if (!IsLeft()) RaiseFound(11639, kOpenExpected);
  Next();
  Node first = ValueExpression();
  if (!first) RaiseArgument(11640, GetOperatorDumpName(op));
  node->AddChild(std::move(first));
  if (op == opMod || op == opPower) {
    Expect(IsComma(), 11641, ",");
    Next();
    Node second = ValueExpression();
    if (!second) RaiseArgument(11642, GetOperatorDumpName(op));
    node->AddChild(std::move(second));
  } else if ((op == opRound || op == opTrunc || op == opHex) && IsComma()) {
    Next();
    Node second = ValueExpression();
    if (!second) RaiseArgument(11643, GetOperatorDumpName(op));
    node->AddChild(std::move(second));
  }
  if (!IsRight()) RaiseFound(11644, kCloseExpected);
  Next();
  return node;
}

TACRExprParser::Node TACRExprParser::Cast() {
  if (!Is(rwCAST)) return nullptr;
  const int32_t start = Save();
  Next();
  if (!IsLeft()) {
    Restore(start);
    return nullptr;
  }
  Next();
  Node operand = RowValue();
  // Both CAST(x AS type) and CAST(x, type) are accepted. Up to here a mismatch gives the text
  // back; from the type name on, mistakes raise.
  if (!operand || !(IsComma() || Is(rwAS))) {
    Restore(start);
    return nullptr;
  }
  Next();
  // The type is a single token and ')' must follow it, so a length such as VARCHAR(20) is refused
  // with 30076.
  const TACRAdvancedFieldType type = SQLNameToAdvancedFieldType(tok_.Text);
  if (type == aftUnknown || !IsScalarAdvancedType(type))
    RaiseACR(30077, std::string(AdvancedFieldTypeToName(type)));
  Next();
  Expect(IsRight(), 30076, ")");
  Next();
  return std::make_unique<TACRExprNodeCast>(std::move(operand), type);
}

TACRExprParser::Node TACRExprParser::NumericFunction() {
  if (Is(rwPOSITION) || Is(rwPOS)) {
    Next();
    Expect(IsLeft(), 30078, "(");
    Next();
    Node sub = StringExpression();
    if (!sub) RaiseArgument(30079, "POS");
    // IN is free to serve as a separator because a text expression does not consume it. The
    // children are the text sought and then the text searched, in the order written.
    Expect(IsComma() || Is(rwIN), 30080, ",' or 'IN");
    Next();
    Node in = StringExpression();
    if (!in) RaiseArgument(30081, "POS");
    Expect(IsRight(), 30082, ")");
    Next();
    auto node = std::make_unique<TACRExprNodeStringFunction>(opPos);
    node->AddChild(std::move(sub));
    node->AddChild(std::move(in));
    return node;
  }
  if (Is(rwLENGTH)) {
    Next();
    Expect(IsLeft(), 30083, "(");
    Next();
    // The argument is a text expression, so arithmetic in it needs its own parentheses: LENGTH((a
    // * 2)).
    Node s = StringExpression();
    if (!s) RaiseArgument(30085, "LENGTH");
    Expect(IsRight(), 30084, ")");
    Next();
    auto node = std::make_unique<TACRExprNodeStringFunction>(opLength);
    node->AddChild(std::move(s));
    return node;
  }
  if (Is(rwLASTAUTOINC)) {
    Next();
    Expect(IsLeft(), 30086, "(");
    Next();
    bool inMemory = e_.InMemory;
    if (Is(rwMEMORY)) inMemory = true, Next();
    // The query's database is the default only for a table of its own kind: MEMORY in a
    // query on a database file names the in-memory table.
    std::string database = inMemory == e_.InMemory ? e_.DatabaseName : "", table = tok_.Text;
    Next();
    // Anything but a comma after the first name makes that name the database: in db.t, f the table
    // is first read as db, then moved to the database and replaced by t. The move must come before
    // the replacement.
    if (tok_.TokenType == tktDot || !IsComma()) {
      if (tok_.TokenType == tktDot) Next();
      database = table;
      table = tok_.Text;
      Next();
      Expect(IsComma(), 30334, ",");
    }
    Next();
    std::string field = tok_.Text;
    Next();
    Expect(IsRight(), 30089, ")");
    Next();
    return std::make_unique<TACRExprNodeSystem>(e_.SessionName, database, table, field, inMemory);
  }
  if (Is(rwISNULL)) return IsNullFunction();
  return nullptr;
}

TACRExprParser::Node TACRExprParser::IsNullFunction() {
  // The caller has already checked that ISNULL is the current token; it is skipped here without a
  // test.
  Next();
  if (!IsLeft()) RaiseFound(11597, kOpenExpected);
  Next();
  Node value = ValueExpression();
  if (!value) RaiseArgument(11598, "ISNULL");
  auto node = std::make_unique<TACRExprNodeIsNullFunction>();
  node->AddChild(std::move(value));
  if (IsComma()) {
    Next();
    Node replacement = ValueExpression();
    if (!replacement) RaiseArgument(11598, "ISNULL");
    node->AddChild(std::move(replacement));
  }
  if (!IsRight())
    throw EACRException::CreateFmt(11599, "Missing symbol ')' at line %d, column %d",
                                   {tok_.Line, tok_.Column});
  Next();
  return node;
}

TACRExprParser::Node TACRExprParser::StringExpression() {
  // The string functions reach this production again without passing through
  // a value expression: it counts its own level.
  DepthGuard guard(*this);
  Node first = StringPrimary();
  if (!first || !(IsSym("||") || IsSym("+"))) return first;
  auto node = std::make_unique<TACRExprNodeStringFunction>(opConcat);
  node->AddChild(std::move(first));
  while (IsSym("||") || IsSym("+")) {
    Next();
    // An operator with nothing after it is no concatenation: "1 +" does not parse.
    Node next = StringPrimary();
    if (!next) return nullptr;
    node->AddChild(std::move(next));
  }
  return node;
}

TACRExprParser::Node TACRExprParser::StringPrimary() {
  // NULL inside a concatenation counts as the empty text: 'ab' || NULL || 'c'.
  if (Is(rwNULL)) {
    Next();
    // The constant is a null typed as an integer; it stays a separate child of the concatenation.
    return Const(TACRVariant(bftInteger));
  }
  const int32_t start = Save();
  if (Node p = Primary(true)) return p;
  Restore(start);
  return StringFunction();
}

TACRExprParser::Node TACRExprParser::StringFunction() {
  uint8_t op = 0;
  if (Is(rwUPPER))
    op = opUpper;
  else if (Is(rwLOWER))
    op = opLower;
  else if (Is(rwTRIM))
    op = opTrim;
  else if (Is(rwLTRIM))
    op = opLTrim;
  else if (Is(rwRTRIM))
    op = opRTrim;
  if (op != 0) {
    Next();
    Expect(IsLeft(), 30090, "(");
    Next();
    Node s = StringExpression();
    // The parenthesis is checked before the argument, so 30092 appears when ')' comes where text
    // is missing, as in UPPER(). An argument that cannot be read raises 30091 instead.
    Expect(IsRight(), 30091, ")");
    Next();
    if (!s)
      throw EACRException::CreateFmt(30092, kStringArgument,
                                     {GetOperatorName(op), TokenMessageText(tok_), tok_.Line, tok_.Column});
    auto node = std::make_unique<TACRExprNodeStringFunction>(op);
    node->AddChild(std::move(s));
    return node;
  }
  if (Is(rwSUBSTRING)) {
    Next();
    Expect(IsLeft(), 30098, "(");
    Next();
    Node s = StringExpression();
    if (!s) RaiseArgument(30099, GetOperatorName(opSubstring));
    Expect(IsComma() || Is(rwFROM), 30100, ",' or 'from");
    Next();
    Node from = NumericExpression();
    if (!from) RaiseArgument(30101, GetOperatorName(opSubstring));
    Expect(IsComma() || Is(rwFOR) || IsRight(), 30103, ")' or ',' or 'FOR");
    auto node = std::make_unique<TACRExprNodeStringFunction>(opSubstring);
    node->AddChild(std::move(s));
    node->AddChild(std::move(from));
    // Without a length the node has two children, with one it has three; either a comma or FOR
    // introduces it.
    if (!IsRight()) {
      Next();
      Node length = NumericExpression();
      if (!length) RaiseArgument(30101, GetOperatorName(opSubstring));
      node->AddChild(std::move(length));
    }
    Expect(IsRight(), 30104, ")");
    Next();
    return node;
  }
  if (Is(rwTOSTRING)) {
    Next();
    Expect(IsLeft(), 30093, "(");
    Next();
    Node v = ValueExpression();
    if (!v) RaiseArgument(30094, GetOperatorName(opToString));
    Expect(IsComma() || Is(rwFROM), 30095, ",");
    Next();
    // The format must be a quoted constant, as it is stored in the node while parsing and is not a
    // child evaluated per row. It is read from the token before Next moves on.
    if (tok_.TokenType != tktQuotedString) RaiseFound(30096, kDateFormat);
    auto node = std::make_unique<TACRExprNodeDateFunction>(opToString, tok_.Text);
    node->AddChild(std::move(v));
    Next();
    Expect(IsRight(), 30097, ")");
    Next();
    return node;
  }
  return nullptr;
}

TACRExprParser::Node TACRExprParser::ToBlob() {
  if (!Is(rwTOBLOB)) return nullptr;
  Next();
  Expect(IsLeft(), 11345, "(");
  Next();
  if (tok_.TokenType != tktQuotedString)
    RaiseFound(11346, "Const BLOB value as quoted string expected, but '%s' found at line %d, column %d");
  const std::string text = tok_.Text;
  Next();
  // MIME64 leaves the format at 0, so a BLOB text without a format is treated as MIME64; HEX sets
  // 1.
  int32_t format = 0;
  if (IsComma()) {
    Next();
    if (Is(rwHEX)) {
      format = 1;
    } else if (!Is(rwMIME64)) {
      RaiseFound(11347, "BLOB value format expected, but '%s' found at line %d, column %d");
    }
    Next();
  }
  Expect(IsRight(), 11348, ")");
  Next();
  return std::make_unique<TACRExprNodeBLOBFunction>(text, format);
}

TACRExprParser::Node TACRExprParser::DateValue() {
  uint8_t op = 0;
  if (Is(rwSYSDATE) || Is(rwNOW) || Is(rwCURRENT_TIMESTAMP))
    op = opSysDate;
  else if (Is(rwCURRENT_TIME))
    op = opCurrentTime;
  else if (Is(rwCURRENT_DATE))
    op = opCurrentDate;
  // These words are complete values and no parentheses are read after them. Values from this
  // production are not operands of + by themselves: a sum needs (YEAR(d)) + 1.
  if (op != 0) {
    Next();
    return std::make_unique<TACRExprNodeDateFunction>(op, std::string());
  }
  if (Is(rwTODATE)) {
    Next();
    Expect(IsLeft(), 30105, "(");
    Next();
    Node s = StringExpression();
    if (!s) RaiseArgument(30107, "ToDate");
    Expect(IsComma(), 30108, ",");
    Next();
    if (tok_.TokenType != tktQuotedString) RaiseFound(30109, kDateFormat);
    auto node = std::make_unique<TACRExprNodeDateFunction>(opToDate, tok_.Text);
    node->AddChild(std::move(s));
    Next();
    Expect(IsRight(), 30106, ")");
    Next();
    return node;
  }
  if (Node part = DatePart()) return part;
  if (tok_.TokenType == tktParameter && tok_.ParamValue != nullptr && tok_.ParamValue->IsDateTime())
    return ParamConst();
  return nullptr;
}

TACRExprParser::Node TACRExprParser::DatePart() {
  static const uint16_t kParts[] = {rwYEAR,    rwQUARTER,   rwMONTH, rwDAY,    rwWEEKDAY, rwDAYOFWEEK,
                                    rwDAYNAME, rwMONTHNAME, rwHOUR,  rwMINUTE, rwSECOND,  rwMSECOND};
  const int32_t start = Save();
  const bool extract = Is(rwEXTRACT);
  if (extract) {
    Next();
    Expect(IsLeft(), 11601, "(");
    Next();
  }
  uint8_t op = 0;
  // The table must keep the order of the operator codes from opYear to opMSecond, because the code
  // is computed from the index: HOUR is entry 8, and 45 + 8 = 53 is opHour.
  for (size_t i = 0; i < std::size(kParts); ++i)
    if (Is(kParts[i])) op = static_cast<uint8_t>(opYear + i);
  if (op == 0) {
    Restore(start);
    return nullptr;
  }
  Next();
  if (extract) {
    if (!(IsComma() || Is(rwFROM)))
      RaiseFound(11602, "FROM or ',' expected, but '%s' found at line %d, column %d");
  } else {
    Expect(IsLeft(), 11603, "(");
  }
  // One step serves both forms: it passes FROM or the comma in EXTRACT(YEAR FROM d) and the '(' in
  // YEAR(d), and both then build the same node.
  Next();
  Node value = ValueExpression();
  if (!value) RaiseArgument(11604, GetOperatorName(op));
  Expect(IsRight(), 11605, ")");
  Next();
  auto node = std::make_unique<TACRExprNodeDateFunction>(op, std::string());
  node->AddChild(std::move(value));
  return node;
}

}  // namespace acr
