// The desktop keyring as the settings see it: a small interface, so that the
// settings are tested without a desktop and the program plugs in the real one.
// Main thread only.
#pragma once

#include <string>

namespace app {

class Keyring {
 public:
  enum class Status {
    kFound,     // the keyring answered and holds the key
    kNotFound,  // the keyring answered and does not hold it
    kNoService  // nothing answered in time, or the keyring refused
  };
  struct Entry {
    Status status = Status::kNoService;
    std::string value;  // when kFound
  };

  virtual ~Keyring() = default;
  virtual Entry Read(const std::string& key) = 0;
  // True when the keyring took the value; an empty value removes the key.
  virtual bool Write(const std::string& key, const std::string& value) = 0;
};

}  // namespace app
