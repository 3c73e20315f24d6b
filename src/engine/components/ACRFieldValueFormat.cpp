/*
 * Converts integer column values between the width and sign the engine stores and the framework's
 * signed integers, and splits a date-time in milliseconds into the engine's date and time. Both
 * converters and the range query first look the type up in one constant table and return false,
 * writing nothing, when it has no row. A value found there passes through int64_t: it is extended
 * by its sign, checked against the target's limits, and its low bytes are copied out.
 */
#include "engine/components/ACRFieldValueFormat.h"

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "engine/foundation/ACRRuntimeErrors.h"

namespace acr {

namespace {

struct Narrowed {
  TACRAdvancedFieldType type;
  int engineSize;  // bytes the engine stores
  bool engineSigned;
  int frameworkSize;  // bytes of the framework's integer (always signed)
};

// The framework types follow the type table: SHORTINT -> Integer, BYTE ->
// Word, CARDINAL -> Largeint, the small autoincrement types -> AutoInc.
constexpr Narrowed kNarrowed[] = {
    {aftShortInt, 1, true, 4},     {aftByte, 1, false, 2},
    {aftCardinal, 4, false, 8},    {aftAutoIncShortInt, 1, true, 4},
    {aftAutoIncByte, 1, false, 4}, {aftAutoIncSmallInt, 2, true, 4},
    {aftAutoIncWord, 2, false, 4}, {aftAutoIncCardinal, 4, false, 4},
};

// Every integer field read asks whether its type is narrowed: one index into a table by type.
constexpr auto kNarrowedAt = [] {
  std::array<int8_t, 256> at{};
  at.fill(-1);
  for (size_t i = 0; i < std::size(kNarrowed); ++i) at[kNarrowed[i].type] = static_cast<int8_t>(i);
  return at;
}();

const Narrowed* Find(TACRAdvancedFieldType type) {
  const int8_t i = kNarrowedAt[type];
  return i < 0 ? nullptr : &kNarrowed[i];
}

int64_t ReadInt(const void* p, int size, bool isSigned) {
  uint64_t raw = 0;
  std::memcpy(&raw, p, static_cast<size_t>(size));  // little-endian: low bytes first
  if (isSigned && size < 8) {
    uint64_t sign = uint64_t{1} << (size * 8 - 1);
    // Extends the sign without a branch: for one byte, 0xFF ^ 0x80 = 0x7F, minus 0x80 is -1, while
    // 0x05 gives 0x85 - 0x80 = 5.
    return static_cast<int64_t>((raw ^ sign) - sign);
  }
  return static_cast<int64_t>(raw);
}

void Limits(int size, bool isSigned, int64_t& lo, int64_t& hi) {
  if (size == 8) {
    lo = isSigned ? std::numeric_limits<int64_t>::min() : 0;
    hi = std::numeric_limits<int64_t>::max();
  } else if (isSigned) {
    hi = (int64_t{1} << (size * 8 - 1)) - 1;
    lo = -hi - 1;
  } else {
    lo = 0;
    hi = (int64_t{1} << (size * 8)) - 1;
  }
}

}  // namespace

bool FrameworkValueRange(TACRAdvancedFieldType type, int64_t& minValue, int64_t& maxValue) {
  const Narrowed* n = Find(type);
  if (n == nullptr) return false;
  int64_t flo, fhi;
  Limits(n->engineSize, n->engineSigned, minValue, maxValue);
  Limits(n->frameworkSize, true, flo, fhi);
  // Keeps the overlap of both ranges: aftAutoIncCardinal holds 0 to 4294967295 but its 4-byte
  // signed framework type ends at 2147483647, so the result is 0 to 2147483647.
  minValue = std::max(minValue, flo);
  maxValue = std::min(maxValue, fhi);
  return true;
}

bool EngineToFrameworkValue(TACRAdvancedFieldType type, const void* engineValue, void* frameworkValue) {
  const Narrowed* n = Find(type);
  if (n == nullptr) return false;
  int64_t v = ReadInt(engineValue, n->engineSize, n->engineSigned);
  int64_t lo, hi;
  Limits(n->frameworkSize, true, lo, hi);
  // Of the table's rows only aftAutoIncCardinal can fail here, with a value above 2147483647.
  if (v < lo || v > hi) throw ERangeError();
  std::memcpy(frameworkValue, &v, static_cast<size_t>(n->frameworkSize));
  return true;
}

TACRTimeStamp MSecsToTimeStamp(double msecs) {
  // Floor, not truncation, keeps the time part from going negative: -1 ms becomes day -1 and the
  // day's last millisecond.
  double days = std::floor(msecs / kACRMSecsPerDay);
  TACRTimeStamp ts;
  ts.Date = static_cast<ACRDate>(days);
  ts.Time = static_cast<ACRTime>(std::llround(msecs - days * kACRMSecsPerDay));
  if (ts.Time >= kACRMSecsPerDay) {  // rounded up to midnight
    ts.Time -= kACRMSecsPerDay;
    ++ts.Date;
  }
  return ts;
}

bool FrameworkToEngineValue(TACRAdvancedFieldType type, const void* frameworkValue, void* engineValue) {
  const Narrowed* n = Find(type);
  if (n == nullptr) return false;
  int64_t v = ReadInt(frameworkValue, n->frameworkSize, true);
  int64_t lo, hi;
  // The result can be ignored because Find has already shown that the type has a row, so lo and hi
  // are set.
  FrameworkValueRange(type, lo, hi);
  if (v < lo || v > hi) throw ERangeError();
  std::memcpy(engineValue, &v, static_cast<size_t>(n->engineSize));
  return true;
}

}  // namespace acr
