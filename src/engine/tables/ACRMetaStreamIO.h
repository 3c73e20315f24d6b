// Reading and writing the items of the metadata stream, each with its own native error
// code. Internal to the definition units. One thread at a time per stream.
#pragma once

#include <cstdint>
#include <string>

#include "engine/tables/ACRDefName.h"

namespace acr {

class TACRStream;

namespace metaio {

void Write(TACRStream& s, const void* data, int32_t count, int32_t code);
void Read(TACRStream& s, void* data, int32_t count, int32_t code);

template <class T>
void Put(TACRStream& s, T value, int32_t code) {
  Write(s, &value, sizeof value, code);
}
template <class T>
T Get(TACRStream& s, int32_t code) {
  T value{};
  Read(s, &value, sizeof value, code);
  return value;
}
inline void PutBool(TACRStream& s, bool v, int32_t code) { Put<uint8_t>(s, v ? 1 : 0, code); }
inline bool GetBool(TACRStream& s, int32_t code) { return Get<uint8_t>(s, code) != 0; }

// The name forms of the stream. `lenCode`/`textCode` are the codes of the length item and of
// the characters. Lengths read from the stream are checked before anything is allocated:
// one that a short string cannot hold raises the length item's read code. Writing a name
// that does not fit its length field raises ERangeError (the engine's range check).

// One byte n, then n characters.
void PutByteName(TACRStream& s, const std::string& name, int32_t lenCode, int32_t textCode);
std::string GetByteName(TACRStream& s, int32_t lenCode, int32_t textCode);
// As GetByteName, for names that cannot be empty (index columns): 0 raises lenCode.
std::string GetNonEmptyByteName(TACRStream& s, int32_t lenCode, int32_t textCode);
// One byte n + 1, then the short string itself (its length byte n and n characters).
void PutByteShortString(TACRStream& s, const std::string& name, int32_t lenCode, int32_t textCode);
std::string GetByteShortString(TACRStream& s, int32_t lenCode, int32_t textCode);
// A four-byte n + 1, then the short string itself.
void PutIntShortString(TACRStream& s, const std::string& name, int32_t lenCode, int32_t textCode);
std::string GetIntShortString(TACRStream& s, int32_t lenCode, int32_t textCode);
// A four-byte n, then n characters.
void PutIntName(TACRStream& s, const std::string& name, int32_t lenCode, int32_t textCode);
std::string GetIntName(TACRStream& s, int32_t lenCode, int32_t textCode);

// Gives a name read from the stream to `target`; one longer than the target's limit raises
// lenCode, the code of the name's length item.
void SetReadName(TACRStream& s, TACRDefName& target, const std::string& text, int32_t lenCode);

}  // namespace metaio
}  // namespace acr
