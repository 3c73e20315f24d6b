/*
 * Gives the cursor layer callbacks that build SQL expressions from filter text or locate keys and
 * bind them to a cursor, so it can work through TACRExpression alone; they take effect once
 * InstallCursorExpressionHooks has run.
 */
#include "engine/sql/ACRCursorExpressionHooks.h"

#include "engine/components/ACRCursorExpressions.h"
#include "engine/sql/ACRSQLExpression.h"

namespace acr {

void InstallCursorExpressionHooks() {
  TACRCursorExpressionHooks hooks;
  hooks.ParseFilter = [](TACRCursor& cursor, const std::string& text, bool caseInsensitive, bool partialCompare) {
    auto e = std::make_unique<TACRSQLExpression>();
    e->ParseFilterText(&cursor, text, caseInsensitive, partialCompare);
    return std::unique_ptr<TACRExpression>(std::move(e));
  };
  hooks.BuildLocate = [](TACRCursor& cursor, const std::string& keyFields, const std::vector<TACRVarValue>& keyValues,
                         bool caseInsensitive, bool partialKey) {
    auto e = std::make_unique<TACRSQLExpression>();
    e->BuildLocateCondition(&cursor, keyFields, keyValues, caseInsensitive, partialKey);
    return std::unique_ptr<TACRExpression>(std::move(e));
  };
  hooks.AssignDataset = [](TACRExpression& expression, TACRCursor& cursor) {
    // An expression of another class makes the cast null and is left unbound, without an error.
    if (auto* e = dynamic_cast<TACRSQLExpression*>(&expression)) e->AssignDataset(&cursor);
  };
  SetCursorExpressionHooks(std::move(hooks));
}

}  // namespace acr
