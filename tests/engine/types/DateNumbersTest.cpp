/*
 * Checks the conversions between floating-point date-times, whose day 0 is 30 December 1899, and
 * the engine's day numbers and milliseconds of the day. Converted alone, a time that rounds up to
 * midnight wraps to 0; a time stamp also carries the day.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "engine/foundation/ACRDateNumbers.h"
#include "engine/foundation/ACRRuntimeErrors.h"

namespace {

using namespace acr;

TEST(DateNumbers, KnownDays) {
  EXPECT_EQ(DateTimeToACRDate(0.0), 693594);      // 30 December 1899
  // Day numbers are the whole part plus 693594: 36526 + 693594 = 730120. The fraction is cut
  // towards zero, so -1.25 gives -1 and 693593.
  EXPECT_EQ(DateTimeToACRDate(36526.0), 730120);  // 1 January 2000
  EXPECT_EQ(DateTimeToACRDate(36526.99), 730120);
  EXPECT_EQ(DateTimeToACRDate(-693593.0), 1);   // 1 January of year 1
  EXPECT_EQ(DateTimeToACRDate(-1.25), 693593);  // 29 December 1899, 06:00
  EXPECT_DOUBLE_EQ(ACRDateToDateTime(730120), 36526.0);
  EXPECT_DOUBLE_EQ(ACRDateToDateTime(kACRNullDate), 0.0);
  EXPECT_THROW(DateTimeToACRDate(1e12), EIntOverflow);
  EXPECT_THROW(DateTimeToACRDate(NAN), EIntOverflow);
}

TEST(DateNumbers, TimesStayInsideTheDay) {
  struct Case {
    double dt;
    ACRTime ms;
  };
  const Case cases[] = {
      {0.5, 12 * 3600 * 1000},  {36526.75, 18 * 3600 * 1000},
      {-1.25, 6 * 3600 * 1000},                           // before 1899: the fraction's magnitude
      {-0.5, 12 * 3600 * 1000}, {0.99999999999, 0},       // rounds up to midnight: wraps, never 86400000
      {-2.99999999999, 0},      {0.0000000057870370, 0},  // 0.4999 ms
      {1.5 / 86400000.0, 2},                              // 1.5 ms: half to even
      {2.5 / 86400000.0, 2},                              // 2.5 ms: half to even
  };
  // 0.25 of a day is 21600000 ms whatever the sign, so -1.25 means 06:00.
  for (const auto& c : cases) EXPECT_EQ(DateTimeToACRTime(c.dt), c.ms) << c.dt;
  EXPECT_DOUBLE_EQ(ACRTimeToDateTime(12 * 3600 * 1000), 0.5);
  EXPECT_DOUBLE_EQ(ACRTimeToDateTime(kACRNullTime), 0.0);
}

TEST(DateNumbers, TimeStampsCarryAndRoundTrip) {
  struct Case {
    double dt;
    ACRDate date;
    ACRTime time;
  };
  const Case cases[] = {
      {36526.5, 730120, 43200000}, {-1.25, 693593, 21600000},
      {-693593.0, 1, 0},           {36526.99999999999, 730121, 0},  // carries into the next day
      {-1.99999999999, 693594, 0},                                  // 29 Dec 23:59:59.99999 -> 30 Dec 00:00
  };
  for (const auto& c : cases) {
    const TACRTimeStamp s = DateTimeToACRTimeStamp(c.dt);
    EXPECT_EQ(s.Date, c.date) << c.dt;
    EXPECT_EQ(s.Time, c.time) << c.dt;
    EXPECT_GE(s.Time, 0);
    EXPECT_LT(s.Time, 86400000);
  }
  // For negative values the fraction is subtracted on the way back: -10.75 is day 693584 at
  // 64800000 ms, and returns as -10 - 0.75.
  for (double dt : {36526.5, -1.25, -693593.0, -10.75, 0.25}) {
    const double back = ACRTimeStampToDateTime(DateTimeToACRTimeStamp(dt));
    EXPECT_NEAR(back, dt, 1e-9) << dt;
  }
  // A null time adds nothing to the day.
  EXPECT_DOUBLE_EQ(ACRTimeStampToDateTime({730120, kACRNullTime}), 36526.0);
}

}  // namespace
