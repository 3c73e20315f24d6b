// A fresh folder for one test, removed when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/TextFile.h"

namespace sidepanel_test {

class TempFolder {
 public:
  TempFolder() {
    // The process id keeps test programs running at the same time apart. current_test_info() is
    // null outside a running test, so create this object in a test body or as a fixture member.
    path_ = std::filesystem::temp_directory_path() /
            ("quellin-sidepanel-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // when Write returns.
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  // A missing file reads as "", just like an empty one; Exists tells them apart.
  std::string Read(const std::string& name) const { return platform::ReadFileBytes(File(name)).value_or(""); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

 private:
  std::filesystem::path path_;
};

}  // namespace sidepanel_test
