// The abstract executor of SQL text for a query. The SQL layer derives its processor and its
// parameter list from the two classes here. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace acr {

class TACRBaseSession;
class TACRCursor;

// What the processor needs of a statement's parameter values; the SQL layer's parameter
// list implements it.
class TACRSQLParamsBase {
 public:
  virtual ~TACRSQLParamsBase() = default;
  virtual int32_t GetCount() const = 0;
  // Hash of the current values: equal values give equal hashes.
  virtual uint32_t GetValuesHash() const = 0;
};

class TACRSQLProcessor {
 public:
  // Takes the parameter list the derived processor made (never nullptr).
  TACRSQLProcessor(TACRBaseSession* session, std::unique_ptr<TACRSQLParamsBase> params);
  virtual ~TACRSQLProcessor() = default;
  TACRSQLProcessor(const TACRSQLProcessor&) = delete;
  TACRSQLProcessor& operator=(const TACRSQLProcessor&) = delete;

  // Base: rebinds the parameters when their values changed since the last run (never on the
  // first run), then RowsAffected := 0. The derived processor runs the statements after
  // calling it, sets FirstRun false after a run that succeeds and true after one that raises.
  virtual TACRCursor* ExecSQL();
  // Base: marks the parameters rebound; the derived processor first binds the values.
  virtual void RebindParams();

  void Execute() { ExecSQL(); }
  void SetSQL(const std::string& text) { SQL = text; }

  TACRBaseSession* Session;
  std::string SQL;
  std::unique_ptr<TACRSQLParamsBase> Params;
  int64_t RowsAffected = 0;
  bool FirstRun = true;
  uint32_t ParamsHash = 0;
  bool ParamsRebound = false;
  bool ResultReadOnly = false;
  bool RequestLive = false;
  bool InMemory = false;
};

}  // namespace acr
