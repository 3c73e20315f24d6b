// A lock wait for the children of the disk tests: tells the parent over standard output when
// a lock is first waited for (or at a later sleep of the waits) and holds that wait until the
// parent says "go" (after it has killed the holder, or let it finish). The clock counts only the sleeps, so a lock's retry
// budget is a number of tries: the time the parent takes meanwhile (a dying sanitizer
// process frees its locks only after its address space is gone, which under load outlasts a
// 200 ms budget) is not spent from it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>

#include "engine/storage/ACRDatabaseFile.h"

namespace acr::test {

class TellingWait : public TACRLockWait {
 public:
  // `at`: the sleep that tells, counted from the first.
  explicit TellingWait(int64_t at = 1) : at_(at) {}
  int64_t NowMs() override { return slept_; }
  void Sleep(int32_t ms) override {
    if (!told_ && ++sleeps_ >= at_) {
      told_ = true;
      std::cout << "waiting" << std::endl;
      std::string go;
      std::cin >> go;
    }
    slept_ += std::max(ms, 1);
    TACRLockWait::Sleep(ms);
  }

 private:
  int64_t at_;
  int64_t sleeps_ = 0;
  bool told_ = false;
  int64_t slept_ = 0;
};

}  // namespace acr::test
