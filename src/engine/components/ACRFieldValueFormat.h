// Field values whose framework type is wider than the engine's stored value
// (SHORTINT and BYTE, CARDINAL, the 1- and 2-byte autoincrement types) or of
// another sign (AUTOINCCARDINAL): reading extends the value fully by its sign,
// writing checks the range before narrowing; and the engine's time stamp of the
// framework's date-time. Pure routines: safe from any thread.
#pragma once

#include <cstdint>

#include "engine/foundation/ACRTypes.h"

namespace acr {

// The values a column of `type` can hold, as the framework's integer field
// should accept them; false for a type that needs no narrowing.
bool FrameworkValueRange(TACRAdvancedFieldType type, int64_t& minValue, int64_t& maxValue);

// Engine value (the engine's in-memory size) into the framework's wider
// format. False, and nothing written, for a type whose formats agree. A
// value the framework type cannot hold raises ERangeError.
bool EngineToFrameworkValue(TACRAdvancedFieldType type, const void* engineValue, void* frameworkValue);
// Framework value into the engine's format; outside the column's range raises
// ERangeError and writes nothing. False for a type whose formats agree.
bool FrameworkToEngineValue(TACRAdvancedFieldType type, const void* frameworkValue, void* engineValue);

// The engine's time stamp of a framework date-time in milliseconds since day 1, rounded to
// the nearest millisecond.
TACRTimeStamp MSecsToTimeStamp(double msecs);

}  // namespace acr
