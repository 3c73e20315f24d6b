// Conversion between the program's UTF-8 text and the GBK form that many
// forum sites serve. GBK is decoded and encoded as GB18030 (its superset), so
// every Unicode character has a form and nothing is lost on the way back.
// All functions are pure and safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view bytes);

// Decoded text and whether it is known to be well-formed UTF-8. Only a check
// sets `valid`, or a decoder whose every written piece was checked (its
// table once, anything else as it is written): a reader may then skip its
// own check of the text, never of bytes it got elsewhere.
struct Utf8Text {
  std::string bytes;
  bool valid = false;
};

// GBK (GB18030) bytes to UTF-8. A byte sequence that is not valid GB18030
// becomes U+FFFD and decoding goes on with the next byte. ASCII and the
// two-byte codes are read from a table of our own; the rare four-byte codes
// and every invalid sequence go through iconv, so the result is byte for byte
// what iconv gives.
std::string GbkToUtf8(std::string_view gbk);
Utf8Text GbkToUtf8Text(std::string_view gbk);

// The same decoding through iconv alone and through ICU's converter: the
// references the table is checked and measured against.
std::string GbkToUtf8Iconv(std::string_view gbk);
std::string GbkToUtf8Icu(std::string_view gbk);

// The text with every byte that does not start a well-formed UTF-8 sequence
// replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);
Utf8Text SanitizeUtf8Text(std::string_view bytes);

// The text of a page that declares UTF-8 but holds old posts in the forum's
// former charset: every well-formed UTF-8 sequence as UTF-8, and each byte of
// a sequence that is not one as windows-1252 (U+FFFD for the five bytes that
// charset leaves undefined). Always valid UTF-8; a valid text is returned as is.
Utf8Text Utf8OrWindows1252Text(std::string_view bytes);

// Bytes in any charset iconv knows (the label as a page declares it) to UTF-8;
// invalid sequences become U+FFFD. GBK, GB2312 and GB18030 are all read as
// GB18030, UTF-8 is checked and mended. Nothing when no converter knows the label.
std::optional<std::string> DecodeToUtf8(std::string_view bytes, std::string_view charset);
// The same, known valid where the decoder says so (GBK and UTF-8).
std::optional<Utf8Text> DecodeToUtf8Text(std::string_view bytes, std::string_view charset);

// A charset label in the form the decoder uses: "UTF-8", "GB18030" for the
// GBK family, "WINDOWS-1252" for Latin-1 and ASCII (pages that name them hold
// windows-1252's quotes and dashes in 0x80..0x9F, and browsers read them so),
// otherwise the label trimmed and upper-cased.
std::string CanonicalCharset(std::string_view label);

// UTF-8 to GB18030 bytes. An invalid UTF-8 byte becomes '?'.
std::string Utf8ToGbk(std::string_view utf8);

// How many bytes the GBK form of a UTF-8 text has: ASCII counts one, a
// Chinese character two. Rules that count "bytes" of what the user sees use
// this, so they mean what they meant for GBK text.
std::size_t GbkByteLength(std::string_view utf8);

}  // namespace platform
