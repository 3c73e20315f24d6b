// A chain of page loads: where a page slot's worker finds its next page once
// a page is loaded, so that the next fetch follows at once instead of after a
// trip through the main thread. Its owner decides which page comes next and
// when none may.
// Called on the slots' worker threads: implementations must be safe for
// concurrent use.
#pragma once

#include <string>

namespace forum {

class TPageChain {
 public:
  virtual ~TPageChain() = default;
  // The URL to load next, or empty: the slot's chain ends there.
  virtual std::string Next() = 0;
  // The page just loaded failed: no slot should take another page.
  virtual void Failed() = 0;
};

}  // namespace forum
