// TACRQuery: the dataset component that runs SQL text. It keeps the text and the parameters
// found in it, hands both to an SQL processor of its own and either opens the processor's
// result cursor as its records (Open) or runs the statements without a result (ExecSQL). With
// parameters the parsed statements are kept between runs and run again with the new values.
// Values always travel as parameters: nothing of a value becomes SQL text. Used by one thread
// at a time, like every dataset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/ACRDataSet.h"
#include "engine/sql/ACRSQLCommand.h"
#include "platform/dataset/Params.h"

namespace acr {

class TACRLocalSQLComponents;
class TACRLocalSQLProcessor;

class TACRQuery : public TACRDataSet {
 public:
  explicit TACRQuery(db::TComponent* owner = nullptr, std::string name = {});
  // Closes and lets the statement go.
  ~TACRQuery() override;

  // --- The text and its parameters ---------------------------------------------------------
  const std::string& SQL() const { return sql_; }
  // A different text closes the query and lets its statement go; "?" marks become the
  // parameters ACR_MS_Param0, ACR_MS_Param1, ... With ParamCheck the parameters are those of
  // the new text, keeping the values of those whose names stay.
  void SetSQL(const std::string& text);
  db::TParams& Params() { return params_; }
  // Copies the values of the parameters whose names are here.
  void SetParams(const db::TParams& params) { params_.AssignValues(params); }
  db::TParam& ParamByName(std::string_view name) { return params_.ParamByName(name); }
  bool ParamCheck = true;
  // Ask for a result that edits the table itself (a single table read whole or through an
  // index); otherwise the result is a read-only copy.
  bool RequestLive = false;

  // --- Running --------------------------------------------------------------------------------
  // 30141 while the query is open (both); 30142 for a text shorter than two characters.
  void Prepare();
  void UnPrepare();
  bool Prepared() const { return prepared_; }
  // Runs the statements without a result; the query must be closed.
  void ExecSQL();
  // The rows the last run changed; -1 while none ran since the text was prepared.
  int32_t RowsAffected() const;

  void Disconnect() override;
  void SetDBFlag(TACRDBFlag flag, bool value) override;

 protected:
  std::unique_ptr<TACRCursor> CreateHandle() override;
  // The cursor belongs to the statement: only the reference goes.
  void DestroyHandle() override;

 private:
  void SetPrepared(bool value);
  void PrepareSQL();
  void FreeStatement();
  // Runs the statements: for opening (the result cursor, or nullptr) or for ExecSQL.
  TACRCursor* CreateCursor(bool forOpen);
  TACRCursor* ExecuteStatement(bool forOpen);
  void CopyParamsToStatement();

  std::string sql_;
  db::TParams params_;
  bool prepared_ = false;
  int32_t rows_affected_ = -1;
  bool keep_rows_affected_ = false;
  TACRQueryContext context_;
  std::unique_ptr<TACRLocalSQLComponents> components_;
  std::unique_ptr<TACRLocalSQLProcessor> statement_;
};

}  // namespace acr
