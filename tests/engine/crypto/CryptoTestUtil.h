// Helpers shared by the encryption tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/ACRCryptoInfo.h"

namespace crypto_test {

// Spaces are dropped first, so digits may be grouped freely. An odd last digit is ignored.
inline std::vector<uint8_t> Hex(std::string_view hex) {
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  // Setting bit 0x20 folds 'A' to 'a', so either case gives 10 to 15. "4F" becomes 4 << 4 | 15 =
  // 79.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
  return out;
}

inline std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

inline acr::TACRCryptoInfo RawKeyInfo(acr::TACRCryptoAlgorithm alg, acr::TACRCryptoMode mode,
                                      const std::vector<uint8_t>& key) {
  acr::TACRCryptoInfo info;
  info.CryptoAlgorithm = alg;
  info.CryptoMode = mode;
  info.KeySize = static_cast<uint16_t>(key.size());
  // Bytes beyond the capacity of Key are dropped, while KeySize keeps the full length.
  for (size_t i = 0; i < key.size() && i < info.Key.size(); ++i) info.Key[i] = key[i];
  return info;
}

}  // namespace crypto_test
