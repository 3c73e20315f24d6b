// Conversion between the program's UTF-8 text and UTF-16 (the engine's wide
// strings). Pure functions: safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to UTF-16. A malformed byte sequence becomes U+FFFD and decoding goes on.
std::u16string Utf8ToUtf16(std::string_view utf8);

// One code point appended to out as UTF-8 (the caller passes a valid scalar value).
void AppendUtf8(std::string& out, char32_t cp);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace platform
