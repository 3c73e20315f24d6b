// Hexadecimal text: the form in which the site pattern file is stored.
// Pure functions: safe from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace forum {

// Raised for text that is not hexadecimal; the message names the offending
// character and its offset.
class EHexText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "0"-"9" give 0-9, "A"-"F" and "a"-"f" give 10-15; any other character -1.
int HexDigitValue(char c);

// One byte per pair of digits, high digit first. White space between digits
// is skipped; a trailing odd digit is ignored; any other character raises
// EHexText.
std::string HexToStr(std::string_view hex);

// The bytes as upper-case digit pairs, a line break after every lineBytes
// bytes (0: one line).
std::string StrToHex(std::string_view bytes, size_t lineBytes = 0);

}  // namespace forum
