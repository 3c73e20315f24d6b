/*
 * Turns text into integers, floats and currency amounts, and writes floats and currency back as
 * text. The readers check the shape of the whole text themselves: ParseInteger digit by digit, the
 * float readers with IsFloatText before ParseCFloat calls the library. Failures go through
 * NotInteger and NotFloat, which quote the caller's text rather than the trimmed or
 * separator-swapped copy. The writers let snprintf round, then tidy its output and put in the
 * separator from the settings.
 */
#include "engine/foundation/ACRValueText.h"

#include <locale.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "engine/foundation/ACRRuntimeErrors.h"

namespace acr {
namespace {

[[noreturn]] void NotInteger(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid integer value");
}
[[noreturn]] void NotFloat(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid floating point value");
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Strict decimal parse into [lo, hi]; leading blanks allowed, nothing after.
int64_t ParseInteger(const std::string& text, int64_t lo, int64_t hi) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  // An empty text or a lone sign ends here, so the loop below has at least one digit to read.
  if (i >= text.size()) NotInteger(text);
  // Accumulate as a negative number so that the minimum of Int64 fits.
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (!std::isdigit(static_cast<unsigned char>(c))) NotInteger(text);
    const int d = c - '0';
    // Tested before multiplying, because signed overflow is undefined. After 922337203685477580
    // the digit 8 still fits and gives the minimum of Int64; a 9 moves the bound to
    // -922337203685477579 and is refused.
    if (v < (std::numeric_limits<int64_t>::min() + d) / 10) NotInteger(text);
    v = v * 10 - d;
  }
  if (!neg) {
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
    // refused before the negation.
    if (v == std::numeric_limits<int64_t>::min()) NotInteger(text);
    v = -v;
  }
  if (v < lo || v > hi) NotInteger(text);
  return v;
}

// Validates the shape of a float text: sign, digits, optional "." and
// digits, optional exponent. No hex, no "inf" or "nan".
bool IsFloatText(const std::string& s) {
  size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." and "-" do not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// strtold depends on the process's numeric locale; "C" is forced through a
// locale object of our own so no process-wide setting is touched.
long double ParseCFloat(const std::string& s) {
  static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  // No end pointer is needed, since callers have already matched the whole text with IsFloatText.
  return strtold_l(s.c_str(), nullptr, c_locale);
}

}  // namespace

int32_t StrToInt(const std::string& text) {
  return static_cast<int32_t>(ParseInteger(text, INT32_MIN, INT32_MAX));
}

int64_t StrToInt64(const std::string& text) {
  return ParseInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

long double StrToFloatDot(const std::string& text) {
  const std::string t = Trim(text);
  if (!IsFloatText(t)) NotFloat(text);
  const long double v = ParseCFloat(t);
  // A well-formed text can still be too large: "1E5000" becomes infinity and is refused.
  if (!std::isfinite(v)) NotFloat(text);
  return v;
}

double StrToCurr(const std::string& text, const TFormatSettings& fs) {
  std::string t = Trim(text);
  if (fs.DecimalSeparator != '.') {
    // With a comma as separator "1,5" is read as 1.5, while "1.5" is refused.
    if (t.find('.') != std::string::npos) NotFloat(text);
    for (auto& c : t)
      if (c == fs.DecimalSeparator) c = '.';
  }
  if (!IsFloatText(t)) NotFloat(text);
  const long double v = ParseCFloat(t);
  if (!std::isfinite(v) || std::fabs(v) > 922337203685477.5807L) NotFloat(text);
  return static_cast<double>(v);
}

std::string FloatToStr(long double value, const TFormatSettings& fs, int precision) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*LG", precision, value);
  std::string s = buf;
  // "1.5E+20" is written "1.5E20" and "1E-05" "1E-5".
  const size_t e = s.find('E');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    const bool neg = !exp.empty() && exp[0] == '-';
    // For "1E-05" the sign is remembered in neg and cut off, "05" shrinks to "5", and the parts
    // join as "1E-5".
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  for (auto& c : s)
    if (c == '.') c = fs.DecimalSeparator;
  return s;
}

std::string CurrToStr(double value, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return FloatToStr(value, fs);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", value);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point stops the zero loop, so 100 goes from "100.0000" to "100." and then "100", keeping
  // its own zeros.
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A tiny negative amount such as -0.00001 rounds to "-0.0000", which the trimming leaves as
  // "-0".
  if (s == "-0") s = "0";
  for (auto& c : s)
    if (c == '.') c = fs.DecimalSeparator;
  return s;
}

}  // namespace acr
