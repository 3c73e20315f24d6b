/*
 * Turns binary buffers into base64 or hexadecimal text and back. The encoders give empty text for
 * a null buffer or a size that is not positive. The decoders skip blanks, tabs and line breaks,
 * and throw EConvertError on malformed text. They collect the result in a local string and copy it
 * to a memory manager block only after the whole text has passed, so a conversion error leaves no
 * block behind.
 */
#include "engine/foundation/ACRBinaryText.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRRuntimeErrors.h"

namespace acr {
namespace {

constexpr char kMime[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kMime, built at compile time; -1 marks characters outside the alphabet, '=' among
// them, so the decoder must handle padding before the lookup.
constexpr std::array<int8_t, 256> MakeMimeIndex() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kMime[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kMimeIndex = MakeMimeIndex();

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Empty input yields nullptr rather than a block. The length is not returned, so callers must work
// it out from the text.
void* ToEngineBlock(const std::string& bytes) {
  if (bytes.empty()) return nullptr;
  void* block = ACRMemoryManager().GetMem(static_cast<int64_t>(bytes.size()));
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

}  // namespace

// The text is cleared before the buffer is read, so the buffer must not point into it.
void BufferToMIME64(const void* buffer, int32_t size, std::string& text) {
  text.clear();
  if (buffer == nullptr || size <= 0) return;
  const auto* p = static_cast<const unsigned char*>(buffer);
  text.reserve((static_cast<size_t>(size) + 2) / 3 * 4);
  for (int32_t i = 0; i < size; i += 3) {
    const uint32_t b0 = p[i], b1 = i + 1 < size ? p[i + 1] : 0, b2 = i + 2 < size ? p[i + 2] : 0;
    // Missing bytes count as zero and '=' replaces the digits that hold none of the input. The
    // single byte 0x4D gives v = 0x4D0000, digits 19 and 16, hence "TQ==".
    const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    text += kMime[(v >> 18) & 63];
    text += kMime[(v >> 12) & 63];
    text += i + 1 < size ? kMime[(v >> 6) & 63] : '=';
    text += i + 2 < size ? kMime[v & 63] : '=';
  }
}

std::string BufferToMIME64(const void* buffer, int32_t size) {
  std::string text;
  BufferToMIME64(buffer, size, text);
  return text;
}

std::string BufferToHex(const void* buffer, int32_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  if (buffer == nullptr || size <= 0) return text;
  const auto* p = static_cast<const unsigned char*>(buffer);
  text.reserve(static_cast<size_t>(size) * 2);
  for (int32_t i = 0; i < size; ++i) {
    text += kHex[p[i] >> 4];
    text += kHex[p[i] & 15];
  }
  return text;
}

void* HexToBuffer(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 2);
  // Holds the first digit of a pair, or -1 between pairs. It survives whitespace, so "4 D" still
  // decodes to 0x4D.
  int high = -1;
  for (char c : text) {
    if (IsSpace(c)) continue;
    const int d = HexDigit(c);
    if (d < 0) throw EConvertError("invalid hexadecimal digit");
    if (high < 0) {
      high = d;
    } else {
      bytes += static_cast<char>((high << 4) | d);
      high = -1;
    }
  }
  if (high >= 0) throw EConvertError("odd number of hexadecimal digits");
  return ToEngineBlock(bytes);
}

void* MIME64ToBuffer(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0, count = 0, padding = 0;
  for (char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      ++padding;
      // Padding counts towards the group length, so "TQ==" passes the multiple-of-four check and
      // "TQ" fails it.
      ++count;
      continue;
    }
    const int v = kMimeIndex[static_cast<unsigned char>(c)];
    if (v < 0 || padding > 0) throw EConvertError("invalid base64 text");
    // Old bits may run off the top of acc: at most 12 are pending at once. For "TQ==", acc reaches
    // 1232 with 12 bits; shifting right by 4 gives 0x4D, and the 4 bits left over are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    ++count;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Complete groups of four; padding only in the last group, at most two.
  if (count % 4 != 0 || padding > 2 || (padding > 0 && count < 4))
    throw EConvertError("invalid base64 length or padding");
  return ToEngineBlock(bytes);
}

}  // namespace acr
