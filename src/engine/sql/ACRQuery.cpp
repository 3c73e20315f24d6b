#include "engine/sql/ACRQuery.h"

#include <limits>

#include "engine/components/ACRDefConversions.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/sql/ACRLexer.h"
#include "engine/sql/ACRLocalDataSets.h"
#include "engine/sql/ACRLocalSQLProcessor.h"
#include "engine/sql/ACRSQLParams.h"
#include "platform/Utf16.h"
#include "platform/dataset/DBError.h"

namespace acr {

namespace {

// A parameter's value as the statements take it, converted by the parameter's data type.
void ToStatementParam(const db::TParam& from, TACRSQLParam& to) {
  to.SetName(from.Name);
  if (from.IsNull()) return;
  // A data type without an engine type raises 30289.
  FrameworkToAdvancedFieldType(from.DataType);
  switch (from.DataType) {
    case db::ftBlob:
    case db::ftMemo:
    case db::ftGraphic:
    case db::ftFmtMemo: {
      const std::vector<uint8_t> bytes = from.AsBlob();
      to.Clear(bftBLOB);
      if (!bytes.empty()) to.SetBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), bftBLOB, true);
      break;
    }
    case db::ftWideString:
      to.Clear(bftWideVarchar);
      to.SetAsWideString(platform::Utf8ToUtf16(from.AsString()));
      break;
    default:
      to.SetAsVariant(FrameworkValueToVarValue(from.Value()));
      break;
  }
}

}  // namespace

TACRQuery::TACRQuery(db::TComponent* owner, std::string name) : TACRDataSet(owner, std::move(name)) {}

TACRQuery::~TACRQuery() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor never throws; the statement goes below either way.
  }
  // The base must not free a cursor that belongs to the statement.
  (void)Cursor_.release();
  statement_.reset();
  components_.reset();
}

// --- Text and parameters -------------------------------------------------------------------------

void TACRQuery::SetSQL(const std::string& text) {
  if (text == sql_) return;
  Disconnect();
  sql_ = ReplacePositionalParams(text);
  if (!ParamCheck) return;
  db::TParams fresh;
  fresh.ParseSQL(sql_, true);
  fresh.AssignValues(params_);
  params_.Assign(fresh);
}

// --- Preparing -----------------------------------------------------------------------------------

void TACRQuery::Prepare() {
  SetDBFlag(dbfPrepared, true);
  SetPrepared(true);
}

void TACRQuery::UnPrepare() {
  SetPrepared(false);
  SetDBFlag(dbfPrepared, false);
}

void TACRQuery::Disconnect() {
  Close();
  UnPrepare();
}

void TACRQuery::SetDBFlag(TACRDBFlag flag, bool value) {
  const auto bit = static_cast<uint16_t>(1u << flag);
  // The statement goes with the last reason to keep the database.
  if (!value && DBFlags() == bit) SetPrepared(false);
  TACRDataSet::SetDBFlag(flag, value);
}

void TACRQuery::SetPrepared(bool value) {
  // The open records are the statement's result: letting the statement go under them would
  // leave a query that can neither read nor close. (Closing lets the cursor go first.)
  if (Cursor() != nullptr && (value || Active())) RaiseACR(30141);
  if (value == prepared_) return;
  if (value) {
    rows_affected_ = -1;
    keep_rows_affected_ = true;
    if (sql_.size() < 2) RaiseACR(30142);
    PrepareSQL();
  } else {
    if (keep_rows_affected_) rows_affected_ = RowsAffected();
    FreeStatement();
  }
  prepared_ = value;
}

void TACRQuery::PrepareSQL() {
  TACRDatabase* database = Database();
  if (database == nullptr || database->Handle() == nullptr) RaiseACR(11245, DatabaseName());
  components_ = std::make_unique<TACRLocalSQLComponents>(database->Handle(), DatabaseName());
  components_->UpdateRecordEvents = IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned();
  components_->DeleteRecordEvents = IsBeforeDeleteRecordAssigned() || IsAfterDeleteRecordAssigned();
  context_ = components_->Context;
  context_.SessionName = SessionName();
  context_.RequestLive = RequestLive;
  statement_ = std::make_unique<TACRLocalSQLProcessor>(database->Handle(), &context_);
  statement_->RequestLive = RequestLive;
  statement_->InMemory = context_.InMemory;
  statement_->SetSQL(sql_);
  // Nothing ran yet: the first run counts from 0.
  statement_->RowsAffected = -1;
}

void TACRQuery::FreeStatement() {
  // The result cursor goes with the statement.
  (void)Cursor_.release();
  statement_.reset();
  components_.reset();
}

int32_t TACRQuery::RowsAffected() const {
  if (!prepared_ || !statement_) return rows_affected_;
  if (statement_->RowsAffected > std::numeric_limits<int32_t>::max()) throw ERangeError();
  return static_cast<int32_t>(statement_->RowsAffected);
}

// --- Running -------------------------------------------------------------------------------------

void TACRQuery::ExecSQL() {
  CheckInactive();
  SetDBFlag(dbfExecuting, true);
  try {
    CreateCursor(false);
  } catch (...) {
    SetDBFlag(dbfExecuting, false);
    throw;
  }
  SetDBFlag(dbfExecuting, false);
}

std::unique_ptr<TACRCursor> TACRQuery::CreateHandle() {
  // The cursor stays the statement's; DestroyHandle only lets go of the reference.
  return std::unique_ptr<TACRCursor>(CreateCursor(true));
}

void TACRQuery::DestroyHandle() {
  if (KeepCursor || Cursor_ == nullptr) return;
  TACRCursor* cursor = Cursor_.release();
  cursor->DataSet = nullptr;
  cursor->FilterCallback = nullptr;
  if (auto* local = dynamic_cast<TACRLocalCursor*>(cursor)) {
    local->ExternalFieldList = false;
    // The dataset's record buffers go with it: the result works on its own again.
    local->UseOwnRecordBuffer();
  }
  // Without parameters the next open parses again; with them the statement is kept.
  if (params_.Count() == 0) SetPrepared(false);
}

TACRCursor* TACRQuery::CreateCursor(bool forOpen) {
  if (sql_.empty()) RaiseACR(20034);
  TACRDatabase* database = Database();
  if (database != nullptr && database->BeforeExecuteSQL) {
    bool abort = false;
    database->BeforeExecuteSQL(*this, abort);
    if (abort) db::DatabaseError("Execute SQL script is blocked by database event");
  }
  SetPrepared(true);
  TACRCursor* cursor = ExecuteStatement(forOpen);
  if (database != nullptr && database->AfterExecuteSQL) database->AfterExecuteSQL(*this);
  keep_rows_affected_ = cursor == nullptr;
  return cursor;
}

TACRCursor* TACRQuery::ExecuteStatement(bool forOpen) {
  if (params_.Count() > 0) CopyParamsToStatement();
  if (!forOpen) {
    statement_->Execute();
    return nullptr;
  }
  TACRCursor* cursor = statement_->ExecSQL();
  ReadOnly = statement_->ResultReadOnly;
  return cursor;
}

void TACRQuery::CopyParamsToStatement() {
  TACRSQLParams& list = statement_->GetParams();
  list.Clear();
  for (int32_t i = 0; i < params_.Count(); ++i) ToStatementParam(params_[i], *list.Add());
}

}  // namespace acr
