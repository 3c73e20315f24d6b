#include "forum/HexText.h"

namespace forum {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string HexToStr(std::string_view hex) {
  static constexpr std::string_view kWhite = " \t\r\n\f\v";
  std::string out;
  out.reserve(hex.size() / 2);
  int high = -1;
  for (size_t i = 0; i < hex.size(); ++i) {
    char c = hex[i];
    if (kWhite.find(c) != std::string_view::npos) continue;
    int v = HexDigitValue(c);
    if (v < 0) {
      throw EHexText("not a hexadecimal digit: byte " + std::to_string(static_cast<unsigned char>(c)) +
                     " at offset " + std::to_string(i));
    }
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return out;
}

std::string StrToHex(std::string_view bytes, size_t lineBytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2 + (lineBytes ? bytes.size() / lineBytes * 2 : 0));
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (lineBytes && i > 0 && i % lineBytes == 0) out += "\r\n";
    auto b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace forum
