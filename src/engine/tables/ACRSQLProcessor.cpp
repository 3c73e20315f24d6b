/*
 * Prepares a run: compares the hash of the parameter values with the last run's and resets the row
 * count.
 */
#include "engine/tables/ACRSQLProcessor.h"

#include <stdexcept>

namespace acr {

TACRSQLProcessor::TACRSQLProcessor(TACRBaseSession* session, std::unique_ptr<TACRSQLParamsBase> params)
    : Session(session), Params(std::move(params)) {
  if (!Params) throw std::invalid_argument("TACRSQLProcessor needs a parameter list");
}

TACRCursor* TACRSQLProcessor::ExecSQL() {
  ParamsRebound = false;
  if (Params->GetCount() > 0) {
    uint32_t hash = Params->GetValuesHash();
    if (!FirstRun && hash != ParamsHash) RebindParams();
    // Stored on the first run too, so the second has a hash to compare with.
    ParamsHash = hash;
  }
  RowsAffected = 0;
  return nullptr;
}

void TACRSQLProcessor::RebindParams() { ParamsRebound = true; }

}  // namespace acr
