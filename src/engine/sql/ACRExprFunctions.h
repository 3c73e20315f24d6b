// Function nodes of the expression tree: arithmetic and bitwise operators with
// the running totals, string functions, date and time functions, CAST, the
// TOBLOB literal, LASTAUTOINC, the aggregates and the sub-query nodes. Same
// threading rule as every node: one tree, one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/ACRDateFormat.h"
#include "engine/sql/ACRExprNode.h"

namespace acr {

class TACRRecordComparison;

class TACRExprNodeArithmetic : public TACRExprNode {
 public:
  explicit TACRExprNodeArithmetic(uint8_t op) : TACRExprNode(op) {}
  TACRVariant& Evaluate() override;
  TACRAdvancedFieldType GetDataType() override;
  // Running totals of CUMSUM and CUMPROD continue across evaluations until this.
  void ResetRunningTotal() { RunningTotal.reset(); }

  // The last non-null argument of CUMSUM / CUMPROD; nil before the first evaluation.
  std::unique_ptr<TACRVariant> RunningTotal;

 private:
  void EvaluateRunning();
  TACRVariant scratch_;
};

class TACRExprNodeStringFunction : public TACRExprNode {
 public:
  explicit TACRExprNodeStringFunction(uint8_t op) : TACRExprNode(op) {}
  TACRVariant& Evaluate() override;
  TACRAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
};

class TACRExprNodeDateFunction : public TACRExprNode {
 public:
  // `format` is the format text of TODATE and TOSTRING, empty for the others.
  TACRExprNodeDateFunction(uint8_t op, const std::string& format);
  TACRVariant& Evaluate() override;
  TACRAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  std::string Dump() const override;

  std::unique_ptr<TDateFormater> Formatter;
  std::string FormatText;
};

class TACRExprNodeCast : public TACRExprNode {
 public:
  TACRExprNodeCast(std::unique_ptr<TACRExprNode> operand, TACRAdvancedFieldType targetType);
  TACRVariant& Evaluate() override;
  TACRAdvancedFieldType GetDataType() override { return TargetType; }
  std::string Dump() const override;

  TACRAdvancedFieldType TargetType;
};

class TACRExprNodeBLOBFunction : public TACRExprNode {
 public:
  // Format 0 MIME64, 1 hexadecimal; text that does not decode raises 11344.
  // An empty text gives NULL.
  TACRExprNodeBLOBFunction(const std::string& text, int32_t format);
  TACRVariant& Evaluate() override;
  TACRAdvancedFieldType GetDataType() override { return aftBLOB; }
  std::string Dump() const override {
    return "TOBLOB(" + std::to_string(Value.IsNull() ? 0 : Value.Size()) + " bytes)";
  }
};

// What LASTAUTOINC needs of the table component: a table opened read-only.
class TACRAutoincTable {
 public:
  virtual ~TACRAutoincTable() = default;
  // The column type of a field (found ignoring case), aftUnknown when absent.
  virtual TACRAdvancedFieldType FieldType(const std::string& fieldName) = 0;
  // The value the last insert of this session gave the auto-increment field.
  virtual int64_t GetLastAutoincValue(const std::string& fieldName) = 0;
};
using TACRAutoincTableOpener = std::function<std::unique_ptr<TACRAutoincTable>(
    const std::string& sessionName, const std::string& databaseName, const std::string& tableName,
    bool inMemory)>;
// Registered at start-up by the component layer.
void SetAutoincTableOpener(TACRAutoincTableOpener opener);

class TACRExprNodeSystem : public TACRExprNode {
 public:
  // Opens the table; an unknown field raises 30337. Without a registered
  // opener raises 30339.
  TACRExprNodeSystem(std::string sessionName, std::string databaseName, std::string tableName,
                     std::string fieldName, bool inMemory);
  TACRVariant& Evaluate() override;
  TACRAdvancedFieldType GetDataType() override { return FieldType; }
  std::string Dump() const override;

  std::string SessionName, DatabaseName, TableName, FieldName;
  bool InMemory;
  std::unique_ptr<TACRAutoincTable> Table;
  TACRAdvancedFieldType FieldType = aftUnknown;
};

// SUM, AVG, MIN, MAX, COUNT, COUNT(*) and GROUP_CONCAT over the rows given to
// AccumulateAggregates since InitAggregates. It keeps one running state per
// group, so that rows of many groups can arrive in any order: SelectGroup
// picks the group that the next rows and Evaluate concern (group 0 after
// InitAggregates).
// The value of a non-NULL integer-typed value as Int64; false for NULL and other types.
bool IntegerValue(const TACRVariant& v, int64_t& out);

class TACRExprNodeAggregated : public TACRExprNode {
 public:
  TACRExprNodeAggregated(uint8_t op, bool distinct, bool descending);
  ~TACRExprNodeAggregated() override;
  // The group's value so far: COUNT a number, AVG the mean in floating point
  // (NULL without values), SUM NULL until a value was added. Reading it
  // changes nothing of the running state.
  TACRVariant& Evaluate() override;
  bool HasAggregate() override { return true; }
  bool HasCountStar() override { return Operator == opCountStar; }
  // Forgets every group's state; group 0 is current and empty.
  void InitAggregates() override;
  void AccumulateAggregates(int32_t rowCount) override;
  TACRAdvancedFieldType GetDataType() override;
  std::string Dump() const override;
  // A group not seen since InitAggregates starts empty.
  void SelectGroup(int32_t group);

  bool Distinct;
  bool Descending;
  // Set when GROUP_CONCAT was given a separator (child 1).
  bool HasSeparator = false;

 private:
  struct TGroupState {
    int64_t count = 0;
    // SUM's or AVG's total while every value was an integer and the sum fits an Int64; `total`
    // (or `sum`) takes it when read or when another value comes.
    int64_t int_total = 0;
    bool int_total_used = false;
    // SUM's total, MIN's or MAX's value so far, or GROUP_CONCAT's text.
    TACRVariant total;
    // AVG's running sum.
    TACRVariant sum;
    std::unique_ptr<TACRRecordComparison> seen;
    // GROUP_CONCAT's values as they came, the separator and whether `total` holds them sorted and
    // joined.
    std::vector<TACRVariant> parts;
    std::string separator;
    bool joined = true;
  };
  TGroupState& State() { return groups_[group_]; }
  void ResetState(TGroupState& state);

  std::vector<TGroupState> groups_;
  size_t group_ = 0;
};

enum TACRSubQueryKind : uint8_t { sqkScalar, sqkIn, sqkExists };

struct TACRQueryContext;
class TACRSQLDataSet;
class TACRExprNodeSubQuery;
// Runs a sub-query node that has no query to run in and sets its Value.
using TACRSubQueryEvaluator = std::function<void(TACRExprNodeSubQuery& node)>;
void SetSubQueryEvaluator(TACRSubQueryEvaluator evaluator);

// A sub-query in an expression: a scalar value, x [NOT] IN (...) or [NOT]
// EXISTS (...). It runs through a query of its own in the statement's
// database with the statement's parameters, once per run of the statement
// (at its first evaluation), so it cannot see the outer row; a statement run
// again, with new parameter values or not, runs it again.
class TACRExprNodeSubQuery : public TACRExprNode {
 public:
  TACRExprNodeSubQuery(TACRSubQueryKind kind, std::string sql, bool negated);
  ~TACRExprNodeSubQuery() override;
  // Scalar: 10848 without a row, 10849 with several. IN: False for a NULL
  // left operand (IN and NOT IN alike), except that NOT IN over an empty result
  // holds for any operand; NULLs of the result match nothing.
  // Without a query to run in, the registered evaluator; without one 30339.
  TACRVariant& Evaluate() override;
  // Scalar: the type of the result's first column (the sub-query runs).
  TACRAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  // The node counts among the statement's parameter nodes: a prepared
  // statement's tree is then run again rather than answering from its first
  // run, and the sub-query takes the new values.
  void CollectParams(std::vector<TACRExprNode*>& list) override;
  std::string Dump() const override;
  // IN: the result's non-NULL values, sorted (the sub-query runs unless it ran in this run of
  // the statement); nullptr for other kinds or without a query to run in.
  const std::vector<TACRVariant>* InValues();

  TACRSubQueryKind Kind;
  std::string SQL;
  bool Negated;
  std::string SessionName, DatabaseName;
  bool InMemory = false;
  // The query of the statement: where the sub-query runs and with which
  // parameters; not owned (nullptr: parsed outside a statement).
  TACRQueryContext* Context = nullptr;

 private:
  // Runs the sub-query unless it ran in this run of the statement.
  bool EnsureRun();

  uint64_t ran_in_ = 0;
  bool ran_ = false;
  TACRAdvancedFieldType result_type_ = aftUnknown;
  int32_t result_size_ = 0;
  int64_t row_count_ = 0;
  TACRVariant first_value_;
  // IN: the non-NULL values of the first column, sorted.
  std::vector<TACRVariant> values_;
};

}  // namespace acr
