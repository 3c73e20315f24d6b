// A lock wait for the children of the disk tests: tells the parent over standard output when
// a lock is first waited for and holds that wait until the parent says "go" (after it has
// killed the holder, or let it finish). The clock counts only the sleeps, so a lock's retry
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
  int64_t NowMs() override { return slept_; }
  void Sleep(int32_t ms) override {
    if (!told_) {
      told_ = true;
      std::cout << "waiting" << std::endl;
      std::string go;
      std::cin >> go;
    }
    slept_ += std::max(ms, 1);
    TACRLockWait::Sleep(ms);
  }

 private:
  bool told_ = false;
  int64_t slept_ = 0;
};

}  // namespace acr::test
