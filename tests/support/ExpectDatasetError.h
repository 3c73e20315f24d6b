// Test helper: runs a callable and answers the text of the dataset framework's error it
// raises (a failure of the test when it raises none).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/dataset/DBError.h"

namespace quellin_test {

template <class F>
std::string DatasetError(F&& act) {
  try {
    act();
  } catch (const db::EDatabaseError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no dataset error was raised";
  return {};
}

}  // namespace quellin_test
