// Helpers shared by the typed value tests.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRVariant.h"

namespace acr::testing {

// The native code the call raised, 0 when it raised nothing.
inline int32_t CodeOf(const std::function<void()>& f) {
  // Only EACRException is turned into a code. An exception of another kind passes through and
  // fails the test.
  try {
    f();
  } catch (const EACRException& e) {
    return e.NativeError();
  }
  return 0;
}

// The stored size is sizeof(T), so T must have the width that the field type expects: an int32_t
// stores 4 bytes. The data is copied because value is gone once the call returns.
template <class T>
void SetRaw(TACRVariant& v, TACRBaseFieldType type, T value) {
  v.SetBuffer(&value, sizeof(T), type, true);
}

inline void SetExt(TACRVariant& v, long double x) {
  unsigned char b[16] = {};
  // The whole long double goes through a zeroed buffer, and only its first ten bytes are stored.
  // This relies on the x87 format, where those ten bytes hold the number and the rest is padding.
  std::memcpy(b, &x, sizeof x);
  v.SetBuffer(b, 10, bftExtended, true);
}

// Text with its terminator, in the value's own form.
inline void SetText(TACRVariant& v, TACRBaseFieldType type, const std::string& text) {
  // One is added for the terminator behind c_str(), so "ab" passes 3 bytes.
  v.SetBuffer(text.c_str(), static_cast<int32_t>(text.size()) + 1, type, true);
}

// A readable form of a value for table-driven checks.
inline std::string Describe(const TACRVariant& v) {
  // Tested before the type, since a getter such as GetAsInteger raises on NULL.
  if (v.IsNull()) return "NULL";
  char buf[64];
  switch (v.DataType()) {
    case bftChar:
    case bftVarchar:
    case bftMemo:
    case bftBLOB:
      // Going through c_str() ends the text at its first zero byte.
      return "'" + std::string(v.GetAsString().c_str()) + "'";
    case bftWideChar:
    case bftWideVarchar:
    case bftWideMemo:
      return "w'" + v.GetAsString() + "'";
    case bftShortInt:
    case bftSmallInt:
    case bftInteger:
    case bftLargeInt:
      return std::to_string(v.GetAsLargeInt());
    case bftByte:
    case bftWord:
    case bftCardinal:
      // The unsigned types have their own getter, so 4294967295 prints as itself and not as -1.
      return std::to_string(v.GetAsCardinal());
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      std::snprintf(buf, sizeof buf, "%.17Lg", v.GetAsExtended());
      return buf;
    case bftDate:
      return "D" + std::to_string(v.GetAsDateDays());
    case bftTime:
      return "T" + std::to_string(v.GetAsTimeMSecs());
    // The braces limit ts to this case. Without them the later labels would jump over its
    // initialisation, which does not compile.
    case bftDateTime: {
      auto ts = v.GetAsTimeStamp();
      return "{" + std::to_string(ts.Date) + "," + std::to_string(ts.Time) + "}";
    }
    case bftBoolean:
      return v.GetAsBoolean() ? "True" : "False";
    default:
      return "?";
  }
}

}  // namespace acr::testing
