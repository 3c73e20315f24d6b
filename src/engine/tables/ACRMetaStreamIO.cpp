/*
 * Moves raw items and length-prefixed names between memory and a stream, handing the caller's
 * error code down with each item. The name forms differ in the width of their length field and in
 * whether a short string's own length byte follows it. All of them go through Write and Read,
 * which make the checked stream calls. A name must be read in the form it was written in, since
 * nothing in the bytes tells the forms apart.
 */
#include "engine/tables/ACRMetaStreamIO.h"

#include <algorithm>

#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRStream.h"

namespace acr::metaio {
namespace {

constexpr int32_t kMaxShortString = 255;

void CheckLength(int64_t n) {
  if (n < 0 || n > kMaxShortString) throw ERangeError();
}

std::string ReadChars(TACRStream& s, int32_t n, int32_t code) {
  std::string text(static_cast<size_t>(n), '\0');
  // A zero length leaves the stream untouched, so an empty name cannot raise the text code.
  if (n > 0) Read(s, text.data(), n, code);
  return text;
}

void WriteShortString(TACRStream& s, const std::string& name, int32_t code) {
  CheckLength(static_cast<int64_t>(name.size()));
  // Length byte and characters are joined to go out in one write under one code; an empty name
  // still writes its zero byte.
  std::string bytes(1, static_cast<char>(name.size()));
  bytes += name;
  Write(s, bytes.data(), static_cast<int32_t>(bytes.size()), code);
}

// The short string's own length byte may claim fewer characters than were stored, never more.
std::string ReadShortString(TACRStream& s, int32_t stored, int32_t code) {
  std::string bytes = ReadChars(s, stored, code);
  if (bytes.empty()) return {};
  // The cast matters because a plain char may be negative above 127. With stored = 5, a length
  // byte of 3 gives three characters and drops the fifth byte, already consumed; a length byte of
  // 9 is cut to 4.
  size_t n = std::min<size_t>(static_cast<uint8_t>(bytes[0]), bytes.size() - 1);
  return bytes.substr(1, n);
}

}  // namespace

void Write(TACRStream& s, const void* data, int32_t count, int32_t code) {
  WriteStreamChecked(data, count, s, code);
}
void Read(TACRStream& s, void* data, int32_t count, int32_t code) { ReadStreamChecked(data, count, s, code); }

void PutByteName(TACRStream& s, const std::string& name, int32_t lenCode, int32_t textCode) {
  CheckLength(static_cast<int64_t>(name.size()));
  Put<uint8_t>(s, static_cast<uint8_t>(name.size()), lenCode);
  if (!name.empty()) Write(s, name.data(), static_cast<int32_t>(name.size()), textCode);
}

std::string GetByteName(TACRStream& s, int32_t lenCode, int32_t textCode) {
  return ReadChars(s, Get<uint8_t>(s, lenCode), textCode);
}

std::string GetNonEmptyByteName(TACRStream& s, int32_t lenCode, int32_t textCode) {
  const uint8_t n = Get<uint8_t>(s, lenCode);
  if (n == 0) RaiseBadStreamItem(s, lenCode, n);
  return ReadChars(s, n, textCode);
}

// The longest name this form takes is 254 characters, since 255 would need a length of 256.
void PutByteShortString(TACRStream& s, const std::string& name, int32_t lenCode, int32_t textCode) {
  CheckLength(static_cast<int64_t>(name.size()) + 1);  // n + 1 must fit its byte
  Put<uint8_t>(s, static_cast<uint8_t>(name.size() + 1), lenCode);
  WriteShortString(s, name, textCode);
}

std::string GetByteShortString(TACRStream& s, int32_t lenCode, int32_t textCode) {
  return ReadShortString(s, Get<uint8_t>(s, lenCode), textCode);
}

void PutIntShortString(TACRStream& s, const std::string& name, int32_t lenCode, int32_t textCode) {
  CheckLength(static_cast<int64_t>(name.size()));
  Put<int32_t>(s, static_cast<int32_t>(name.size()) + 1, lenCode);
  WriteShortString(s, name, textCode);
}

std::string GetIntShortString(TACRStream& s, int32_t lenCode, int32_t textCode) {
  int32_t stored = Get<int32_t>(s, lenCode);
  // Accepts 1 (an empty name) to 256 (255 characters). Testing for less than 1 first keeps the
  // subtraction from overflowing.
  if (stored < 1 || stored - 1 > kMaxShortString) RaiseBadStreamItem(s, lenCode, stored);
  return ReadShortString(s, stored, textCode);
}

void PutIntName(TACRStream& s, const std::string& name, int32_t lenCode, int32_t textCode) {
  CheckLength(static_cast<int64_t>(name.size()));
  Put<int32_t>(s, static_cast<int32_t>(name.size()), lenCode);
  if (!name.empty()) Write(s, name.data(), static_cast<int32_t>(name.size()), textCode);
}

std::string GetIntName(TACRStream& s, int32_t lenCode, int32_t textCode) {
  int32_t n = Get<int32_t>(s, lenCode);
  // Must come before ReadChars, where a negative n would turn into a huge size_t.
  if (n < 0 || n > kMaxShortString) RaiseBadStreamItem(s, lenCode, n);
  return ReadChars(s, n, textCode);
}

void SetReadName(TACRStream& s, TACRDefName& target, const std::string& text, int32_t lenCode) {
  // Checked before the assignment, so a name that is too long leaves the target as it was.
  if (static_cast<int32_t>(text.size()) > target.MaxLength())
    RaiseBadStreamItem(s, lenCode, static_cast<int64_t>(text.size()));
  target = text;
}

}  // namespace acr::metaio
