// Conversion between the program's UTF-8 text and the GBK form that many
// forum sites serve. GBK is decoded and encoded as GB18030 (its superset), so
// every Unicode character has a form and nothing is lost on the way back.
// All functions are pure and safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view bytes);

// GBK (GB18030) bytes to UTF-8. A byte sequence that is not valid GB18030
// becomes U+FFFD and decoding goes on with the next byte.
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 to GB18030 bytes. An invalid UTF-8 byte becomes '?'.
std::string Utf8ToGbk(std::string_view utf8);

// How many bytes the GBK form of a UTF-8 text has: ASCII counts one, a
// Chinese character two. Rules that count "bytes" of what the user sees use
// this, so they mean what they meant for GBK text.
std::size_t GbkByteLength(std::string_view utf8);

}  // namespace platform
