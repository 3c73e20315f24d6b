// The forms in which forums write the date and time of a post, in the
// languages they are run in: calendar dates with numbers or month names
// ("2020-1-21", "2020. január 21.", "21 gennaio 2020", "Sep 07, 2020",
// "21.01.2020", "15 Декабрь 2013"), clock times ("9:07 pm", "14:24:33") and
// dates relative to now ("Yesterday", "вчера", "6 天前", "vor 3 Stunden").
// Pure functions over UTF-8 text: safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace forum {

struct TCalendarDate {
  int Year = 0, Month = 0, Day = 0;  // as written: not checked against the calendar
  size_t Pos = 0;                    // where the date starts in the text
};

struct TClockTime {
  int Hour = 0, Minute = 0, Second = 0;  // the hour on the 24-hour clock when "am" or "pm" follows
  bool HasSeconds = false;               // the text wrote the seconds
};

// What a relative date says: a day counted back from today, and for "N
// minutes/hours ago" the moment itself.
struct TRelativeDate {
  int DaysBack = 0;
  bool Exact = false;    // SecondsBack holds the moment
  long SecondsBack = 0;  // with Exact: how long before now
};

// The leftmost calendar date of the text. A date of numbers alone with the
// year last ("03/05/2024") is read day first when dayFirst is set or its
// first number cannot be a month, and when it is written with dots.
std::optional<TCalendarDate> FindCalendarDate(std::string_view text, bool dayFirst);

// The first clock time at or after byte `from`, else the first one of the text.
std::optional<TClockTime> FindClockTime(std::string_view text, size_t from = 0);

// A date relative to now ("today", "yesterday", "the day before yesterday",
// "N seconds/minutes/hours/days/weeks ago") in the languages above.
std::optional<TRelativeDate> FindRelativeDate(std::string_view text);

// The text a reader sees of an HTML fragment: tags become blanks and
// character references the characters they stand for.
std::string VisibleText(std::string_view html);
// The same written into `text` (whose room is kept for the next call); a view of it.
std::string_view VisibleText(std::string_view html, std::string& text);

}  // namespace forum
