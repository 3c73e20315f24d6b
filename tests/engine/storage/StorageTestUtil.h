// Helpers of the storage tests: a scratch folder removed with the test, whole-file reads and
// writes, and the engine error code of a call (shared with the typed value tests).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "../variant/VariantTestUtil.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/tables/ACRPageManager.h"

namespace acr::test {

using Bytes = std::vector<uint8_t>;

class ScratchDir {
 public:
  // `base`: the folder to make it in (the system's temporary folder by default).
  // A folder that cannot be made (a full disk, a missing base) raises: the null that mkdtemp
  // answers must not become a path, nor leave the tests' files in the working folder.
  explicit ScratchDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string tmpl = (base / "acrstoreXXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "cannot make the scratch folder " + tmpl);
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A database file (its header at its start) put back from a journal holds what it held before
// the unit, but for the header's change stamp, which moves on in every part instead of going
// back (readers of other processes hold what they read at the stamps the unit gave it): "" when
// `now` is so against `before`.
inline std::string PutBackDifference(const Bytes& now, const Bytes& before) {
  const auto at = static_cast<size_t>(kHeaderStampOffset);
  if (now.size() != before.size() || now.size() < at + 4) return "another size than before the unit";
  for (size_t i = 0; i < now.size(); ++i)
    if ((i < at || i >= at + 4) && now[i] != before[i])
      return "byte " + std::to_string(i) + " is not as before the unit";
  uint32_t was = 0, is = 0;
  std::memcpy(&was, before.data() + at, 4);
  std::memcpy(&is, now.data() + at, 4);
  for (const uint8_t part : {kStampPartFreeSpaceMap, kStampPartTableList, kStampPartOther})
    if (!IsChangeStampPartChanged(was, is, part))
      return "part " + std::to_string(part) + " of the stamp went back";
  return "";
}

inline void WriteAll(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The native code the call raised, 0 when it did not raise.
using acr::testing::CodeOf;

}  // namespace acr::test
