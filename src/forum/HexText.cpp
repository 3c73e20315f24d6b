/*
 * Converts between bytes and hexadecimal digit pairs. Decoding classifies each input byte through
 * a table built at compile time from DigitValue, the same function that serves single-digit
 * look-ups, so both agree on what a digit is.
 */
#include "forum/HexText.h"

#include <array>

namespace forum {
namespace {

constexpr int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// What each byte means inside hexadecimal text: a digit's value, white space
// (skipped) or neither. One look-up per byte: the pattern file is hundreds of
// kilobytes of digits and is decoded at every start.
constexpr signed char kSpace = -2;
constexpr signed char kNotHex = -1;

constexpr std::array<signed char, 256> HexClasses() {
  std::array<signed char, 256> t{};
  // Every entry starts as not hexadecimal because a zeroed table would read unknown bytes as the
  // digit 0.
  for (signed char& v : t) v = kNotHex;
  for (int c = 0; c < 256; ++c) {
    const int v = DigitValue(static_cast<char>(c));
    if (v >= 0) t[c] = static_cast<signed char>(v);
  }
  for (char c : {' ', '\t', '\r', '\n', '\f', '\v'}) t[static_cast<unsigned char>(c)] = kSpace;
  return t;
}

constexpr std::array<signed char, 256> kHexClass = HexClasses();

}  // namespace

int HexDigitValue(char c) { return DigitValue(c); }

std::string HexToStr(std::string_view hex) {
  std::string out(hex.size() / 2, '\0');
  size_t n = 0;
  // A negative value means the next digit opens a pair. White space leaves it alone, so "4 A"
  // still decodes to the byte 0x4A.
  int high = -1;
  for (size_t i = 0; i < hex.size(); ++i) {
    const int v = kHexClass[static_cast<unsigned char>(hex[i])];
    if (v == kSpace) continue;
    if (v == kNotHex) {
      throw EHexText("not a hexadecimal digit: byte " + std::to_string(static_cast<unsigned char>(hex[i])) +
                     " at offset " + std::to_string(i));
    }
    if (high < 0) {
      high = v;
    } else {
      out[n++] = static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  // The buffer was sized for input made of digits only; skipped white space leaves it too long, so
  // it is cut to the bytes written.
  out.resize(n);
  return out;
}

std::string StrToHex(std::string_view bytes, size_t lineBytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2 + (lineBytes ? bytes.size() / lineBytes * 2 : 0));
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The break goes in before the next byte, so the text never ends with one. Testing lineBytes
    // first also avoids a remainder by zero.
    if (lineBytes && i > 0 && i % lineBytes == 0) out += "\r\n";
    auto b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace forum
