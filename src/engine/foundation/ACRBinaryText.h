// BLOB literal text forms: hexadecimal and MIME base64 (RFC 2045 alphabet,
// "=" padding, no line breaks on output). Decoders return a new engine memory
// block. Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace acr {

void BufferToMIME64(const void* buffer, int32_t size, std::string& text);
std::string BufferToMIME64(const void* buffer, int32_t size);
// Upper-case hexadecimal, two digits per byte.
std::string BufferToHex(const void* buffer, int32_t size);

// The decoded bytes in a new engine block (ACRMemoryManager), or nullptr when
// the result is empty. White space is skipped; any other character outside
// the alphabet, an odd digit count or misplaced padding throws
// EConvertError (nothing is allocated then).
void* HexToBuffer(std::string_view text);
void* MIME64ToBuffer(std::string_view text);

}  // namespace acr
