// Test helper: runs a callable and checks that it raises EACRException with one native code.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/ACRExcept.h"

namespace acr::test {

template <class F>
std::string ExpectCode(int32_t code, F&& f) {
  try {
    f();
  } catch (const EACRException& e) {
    EXPECT_EQ(e.NativeError(), code) << e.what();
    return e.what();
  }
  ADD_FAILURE() << "no EACRException " << code << " was raised";
  return {};
}

}  // namespace acr::test
