// Helpers shared by the stream tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/ACRExcept.h"

namespace stream_test {

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
  return v;
}

// The code and text of the EACRException `f` raises; code 0 when none.
struct Raised {
  int32_t code = 0;
  std::string text;
};
inline Raised RaisedBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const acr::EACRException& e) {
    return {e.NativeError(), e.what()};
  }
  return {};
}

// A fresh folder removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("quellin-streams-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

}  // namespace stream_test
