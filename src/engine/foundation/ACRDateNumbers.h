// Conversions between the day-count date-time (days since 30 December 1899,
// the fraction's magnitude being the time of day) and the engine's stored day
// and millisecond numbers. Pure functions: safe from any thread.
#pragma once

#include "engine/foundation/ACRTypes.h"

namespace acr {

// day - 693594; the null date gives 0.
TDateTime ACRDateToDateTime(ACRDate day);
// trunc(dt) + 693594; a result outside Int32 (or a NaN) raises EIntOverflow.
ACRDate DateTimeToACRDate(TDateTime dt);
// ms / 86400000 as a day fraction; -1 gives 0.
TDateTime ACRTimeToDateTime(ACRTime ms);
// The time of day in milliseconds, rounded half to even, always 0..86399999:
// a time that rounds up to midnight wraps to 0.
ACRTime DateTimeToACRTime(TDateTime dt);
// Date part and time part joined (the time alone is dropped when it is -1);
// before 30 December 1899 the time is subtracted, as the date-time form has it.
TDateTime ACRTimeStampToDateTime(const TACRTimeStamp& stamp);
// {date, time}; a time that rounds up to midnight carries into the next day.
TACRTimeStamp DateTimeToACRTimeStamp(TDateTime dt);

}  // namespace acr
