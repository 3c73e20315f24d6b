// Texts the page generators show: counts with thousands separators, dates
// of replies (relative for the last three days), and the highlighted
// authors of "HighlineList.txt". Pure functions: safe from any thread.
// Date-times are days since 1899-12-30, the fraction being the time of day.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace forum {

// The number with "," between groups of three digits, right-aligned with
// blanks in eight characters (longer numbers are not cut).
std::string FormatCount(int64_t value);

// "YYYY-MM-DD HH:MM:SS"; 0 gives "1899-12-30 00:00:00".
std::string FormatDateTimeText(double dateTime);
// "HH:MM:SS" of the time of day.
std::string FormatTimeText(double dateTime);

// A reply's date as topic pages show it: "今天 ", "昨天 " or "前天 " and the
// time when its day is today, one or two days before now; else the whole
// date and time.
std::string RelativeDateText(double postDate, double now);

// The local date and time now.
double NowAsDateTime();

// The author names of "HighlineList.txt" in the folder (one a line, CR LF or
// LF); empty when the file does not exist.
std::vector<std::string> ReadHighlights(const std::string& appPath);

}  // namespace forum
