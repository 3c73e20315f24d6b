// What the local cursor asks of the SQL layer's expressions: a filter parsed from text, the
// condition of a locate, and binding a condition handed over by the SQL layer to a cursor.
// The SQL layer sits above this one and installs them at start-up; until then these raise
// 11392. Install before cursors filter; installing is safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/ACRExpression.h"
#include "engine/foundation/ACRVarValue.h"

namespace acr {

class TACRCursor;

struct TACRCursorExpressionHooks {
  // A filter over the cursor's fields; raises when the text does not parse.
  std::function<std::unique_ptr<TACRExpression>(TACRCursor& cursor, const std::string& text, bool caseInsensitive,
                                                bool partialCompare)>
      ParseFilter;
  // keyFields = keyValues over the cursor's fields; keyFields separated by ";".
  std::function<std::unique_ptr<TACRExpression>(TACRCursor& cursor, const std::string& keyFields,
                                                const std::vector<TACRVarValue>& keyValues, bool caseInsensitive,
                                                bool partialKey)>
      BuildLocate;
  // Binds the expression's field references to the cursor's fields by name.
  std::function<void(TACRExpression& expression, TACRCursor& cursor)> AssignDataset;
};

void SetCursorExpressionHooks(TACRCursorExpressionHooks hooks);

std::unique_ptr<TACRExpression> ParseCursorFilter(TACRCursor& cursor, const std::string& text, bool caseInsensitive,
                                                  bool partialCompare);
std::unique_ptr<TACRExpression> BuildCursorLocate(TACRCursor& cursor, const std::string& keyFields,
                                                  const std::vector<TACRVarValue>& keyValues, bool caseInsensitive,
                                                  bool partialKey);
void AssignCursorDataset(TACRExpression& expression, TACRCursor& cursor);

}  // namespace acr
