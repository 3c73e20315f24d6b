/*
 * Keeps one program-wide set of expression hooks behind a mutex and forwards filter parsing,
 * locate building and dataset binding to it. Each forwarding function copies the set, picks the
 * one hook it needs, raises 11392 if that hook is empty, and otherwise calls it with its own
 * arguments.
 */
#include "engine/components/ACRCursorExpressions.h"

#include <mutex>

#include "engine/foundation/ACRExcept.h"

namespace acr {
namespace {

struct Hooks {
  std::mutex Sync;
  TACRCursorExpressionHooks Installed;
};

Hooks& TheHooks() {
  static Hooks hooks;
  return hooks;
}

// Returns a copy so that the hook runs after the lock is released; a hook that parses another
// filter would otherwise block on the same mutex.
TACRCursorExpressionHooks Current() {
  Hooks& h = TheHooks();
  std::lock_guard lock(h.Sync);
  return h.Installed;
}

}  // namespace

void SetCursorExpressionHooks(TACRCursorExpressionHooks hooks) {
  Hooks& h = TheHooks();
  std::lock_guard lock(h.Sync);
  h.Installed = std::move(hooks);
}

std::unique_ptr<TACRExpression> ParseCursorFilter(TACRCursor& cursor, const std::string& text, bool caseInsensitive,
                                                  bool partialCompare) {
  auto parse = Current().ParseFilter;
  if (!parse) RaiseACR(11392);
  return parse(cursor, text, caseInsensitive, partialCompare);
}

std::unique_ptr<TACRExpression> BuildCursorLocate(TACRCursor& cursor, const std::string& keyFields,
                                                  const std::vector<TACRVarValue>& keyValues, bool caseInsensitive,
                                                  bool partialKey) {
  auto build = Current().BuildLocate;
  if (!build) RaiseACR(11392);
  return build(cursor, keyFields, keyValues, caseInsensitive, partialKey);
}

void AssignCursorDataset(TACRExpression& expression, TACRCursor& cursor) {
  auto assign = Current().AssignDataset;
  if (!assign) RaiseACR(11392);
  assign(expression, cursor);
}

}  // namespace acr
