/*
 * Splits a floating day count into day and millisecond integers and joins them again. Only the day
 * carries the sign, so the time is taken from the magnitude of the fraction.
 */
#include "engine/foundation/ACRDateNumbers.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "engine/foundation/ACRRuntimeErrors.h"

namespace acr {
namespace {

// Milliseconds of the time of day, rounded half to even; may be 86400000.
int64_t RawMilliseconds(TDateTime dt) {
  double whole;
  const double frac = std::fabs(std::modf(dt, &whole));
  return static_cast<int64_t>(std::nearbyint(frac * kACRMSecsPerDay));
}

}  // namespace

TDateTime ACRDateToDateTime(ACRDate day) {
  return day == kACRNullDate ? 0.0 : static_cast<TDateTime>(day) - kACRDateDelta;
}

ACRDate DateTimeToACRDate(TDateTime dt) {
  const double days = std::trunc(dt) + kACRDateDelta;
  // Written as a negated range test so that a NaN, which fails both comparisons, raises as well.
  if (!(days >= INT32_MIN && days <= INT32_MAX)) throw EIntOverflow();
  return static_cast<ACRDate>(days);
}

TDateTime ACRTimeToDateTime(ACRTime ms) {
  if (ms == kACRNullTime) return 0.0;
  double whole;
  // Keeping only the fraction drops whole days: 90000000 ms gives 1/24, one hour.
  return std::modf(static_cast<double>(ms) / kACRMSecsPerDay, &whole);
}

ACRTime DateTimeToACRTime(TDateTime dt) {
  return static_cast<ACRTime>(RawMilliseconds(dt) % kACRMSecsPerDay);
}

TDateTime ACRTimeStampToDateTime(const TACRTimeStamp& stamp) {
  const TDateTime date = ACRDateToDateTime(stamp.Date);
  if (stamp.Time == kACRNullTime) return date;
  const TDateTime time = ACRTimeToDateTime(stamp.Time);
  return date < 0 ? date - time : date + time;
}

TACRTimeStamp DateTimeToACRTimeStamp(TDateTime dt) {
  TACRTimeStamp s{DateTimeToACRDate(dt), 0};
  const int64_t ms = RawMilliseconds(dt);
  if (ms >= kACRMSecsPerDay) {
    if (s.Date == INT32_MAX) throw EIntOverflow();
    // Counting up also holds before day 0: -1.9999999999 is the very end of day -1, and the next
    // day is 0.
    ++s.Date;
  } else {
    s.Time = static_cast<ACRTime>(ms);
  }
  return s;
}

}  // namespace acr
