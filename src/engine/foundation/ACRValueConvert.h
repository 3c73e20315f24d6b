// ConvertValueBuffer: the one routine through which the engine changes the
// data type of a value: it reads bytes in the in-memory field form of one
// base type and returns a new block holding the value in the form of another.
// Pure function of its arguments and the engine's format settings: any thread.
#pragma once

#include <cstdint>

#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRTypesRoutines.h"

namespace acr {

// `bufferSize` is the number of bytes readable at `buffer`, or -1 when only
// the type bounds it (a text terminator or the type's fixed size). Returns
// the new block and sets `size`; raises 30051 "Cannot cast from '%s' to '%s'"
// when the value cannot be converted (text that does not parse, a value out
// of range, a source shorter than its type) and 30052 with the same text when
// the conversion yields no data (a pair without a rule, an empty text).
TACRMemoryBlock ConvertValueBuffer(const void* buffer, int32_t bufferSize, TACRBaseFieldType fromType,
                                   TACRBaseFieldType toType, int32_t& size);

}  // namespace acr
