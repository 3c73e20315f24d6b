// The shared helpers of the forum engine in one place: hexadecimal text and
// the pattern-file scrambling, URL joining and picture links, the proxy
// settings, and the companion folder of a file. Pure functions: safe from any
// thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "forum/HexText.h"
#include "forum/PatternScramble.h"
#include "forum/ProxySettings.h"
#include "forum/UrlHelpers.h"

namespace forum {

// The companion folder of a file: the path without the file name's extension,
// followed by "/" ("Data/20240101.dat" gives "Data/20240101/"). Only a dot in
// the file name counts; a name without one gives the path and "/".
std::string FileFolderPath(std::string_view path);

// Releases the block; never fails.
template <typename T>
std::nullptr_t SafeFreeMem(std::unique_ptr<T>& block) noexcept {
  block.reset();
  return nullptr;
}

}  // namespace forum
