/*
 * Scrambles and restores text by chaining each byte to the scrambled byte before it; both
 * directions must step the same KeyStream once per byte.
 */
#include "forum/PatternScramble.h"

#include "forum/HexText.h"

namespace forum {
namespace {

class KeyStream {
 public:
  explicit KeyStream(uint16_t key) : state_(static_cast<uint32_t>(key) * 65537u) {}
  uint8_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<uint8_t>(state_ >> 16);
  }

 private:
  uint32_t state_;
};

}  // namespace

std::string DecodeString(std::string_view hex, uint16_t key) {
  std::string bytes = HexToStr(hex);
  KeyStream ks(key);
  auto prev = static_cast<uint8_t>(key);
  for (char& ch : bytes) {
    // Keeps the scrambled byte before ch is overwritten, as the next step needs it.
    auto c = static_cast<uint8_t>(ch);
    ch = static_cast<char>(c ^ ks.Next() ^ prev);
    prev = c;
  }
  return bytes;
}

std::string EncodeString(std::string_view plain, uint16_t key) {
  std::string bytes(plain);
  KeyStream ks(key);
  auto prev = static_cast<uint8_t>(key);
  for (char& ch : bytes) {
    // With key 1 the first stream byte is 0x33, so "A" becomes 0x41 xor 0x33 xor 0x01 = 0x73.
    auto c = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ ks.Next() ^ prev);
    ch = static_cast<char>(c);
    prev = c;
  }
  return StrToHex(bytes, 64);
}

}  // namespace forum
