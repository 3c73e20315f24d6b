/*
 * Builds the engine's error messages and throws them. A raise looks up the texts registered for
 * its code, chooses one, and has EACRException::CreateFmt format it and append the code. ACRFormat
 * reads each directive into a Spec and passes it with its argument to the formatter for that type,
 * using one running index into the argument list. Bad formats and mismatched arguments surface as
 * std::invalid_argument, which CreateFmt turns into message text so that the error being raised
 * keeps its own code.
 */
#include "engine/foundation/ACRExcept.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "engine/foundation/ACRConst.h"
#include "platform/Utf16.h"

namespace acr {
namespace {

// One parsed "%..." directive.
struct Spec {
  bool left = false;
  // -1 means not given; Pad adds nothing for a width of 0 or less.
  int width = -1;
  // -1 lets each type apply its own default, which differs from an explicit 0.
  int precision = -1;
  char type = 0;
};

[[noreturn]] void Invalid() { throw std::invalid_argument("invalid format or arguments"); }

// Moves the shared index on, so successive directives use successive arguments. The reference
// points into the caller's list.
const TACRFormatArg& Take(const std::vector<TACRFormatArg>& args, size_t& next) {
  if (next >= args.size()) Invalid();
  return args[next++];
}

bool IsInteger(const TACRFormatArg& a) {
  return std::holds_alternative<int64_t>(a.value()) || std::holds_alternative<uint64_t>(a.value());
}

// The starred number comes before the value: "%.*f" takes the precision first, then the number to
// show. Only a signed integer argument is accepted.
int TakeStar(const std::vector<TACRFormatArg>& args, size_t& next) {
  const auto& a = Take(args, next);
  if (!std::holds_alternative<int64_t>(a.value())) Invalid();
  return static_cast<int>(std::get<int64_t>(a.value()));
}

// Reads a decimal number or "*" (taken from the arguments); -1 when absent.
int ReadNumber(std::string_view fmt, size_t& i, const std::vector<TACRFormatArg>& args, size_t& next) {
  if (i < fmt.size() && fmt[i] == '*') {
    ++i;
    return TakeStar(args, next);
  }
  // Starting at -1 keeps "no digits" apart from a written 0.
  int n = -1;
  while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
    n = (n < 0 ? 0 : n) * 10 + (fmt[i++] - '0');
    // Checked after each digit, so the number stays near a million at most and cannot overflow.
    if (n > 100000) Invalid();
  }
  return n;
}

// The width is a minimum counted in bytes; a longer body is never cut.
std::string Pad(std::string body, const Spec& spec) {
  if (spec.width > 0 && static_cast<int>(body.size()) < spec.width) {
    std::string fill(spec.width - body.size(), ' ');
    body = spec.left ? body + fill : fill + body;
  }
  return body;
}

std::string FormatInteger(const TACRFormatArg& a, const Spec& spec) {
  if (!IsInteger(a)) Invalid();
  bool negative = false;
  uint64_t magnitude = 0;
  if (const auto* s = std::get_if<int64_t>(&a.value())) {
    if (spec.type == 'd') {
      negative = *s < 0;
      // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude has no
      // signed form.
      magnitude = negative ? 0 - static_cast<uint64_t>(*s) : static_cast<uint64_t>(*s);
    } else {
      // Unsigned and hexadecimal views of a negative number show its two's
      // complement in the width of the value: 32 bits when it fits there.
      magnitude = (*s >= INT32_MIN && *s < 0) ? static_cast<uint32_t>(*s) : static_cast<uint64_t>(*s);
    }
  } else {
    magnitude = std::get<uint64_t>(a.value());
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, spec.type == 'x' ? "%llX" : "%llu",
                static_cast<unsigned long long>(magnitude));
  std::string digits = buf;
  // For integers the precision is the least number of digits. The sign is added afterwards and
  // does not count: "%.5d" turns -42 into "-00042".
  if (spec.precision > static_cast<int>(digits.size())) digits.insert(0, spec.precision - digits.size(), '0');
  return Pad(negative ? "-" + digits : digits, spec);
}

std::string GroupThousands(const std::string& fixed) {
  size_t start = fixed[0] == '-' ? 1 : 0;
  size_t end = fixed.find('.');
  if (end == std::string::npos) end = fixed.size();
  std::string out = fixed.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    out += fixed[i];
    size_t left = end - i - 1;
    // A comma follows each digit that has a multiple of three digits after it before the point:
    // "-1234567.50" becomes "-1,234,567.50".
    if (left > 0 && left % 3 == 0) out += ',';
  }
  return out + fixed.substr(end);
}

// Three exponent digits and an explicit sign, as the engine's texts show them.
std::string Scientific(long double v, int precision) {
  char buf[128];
  // The precision counts all significant digits, one of which stands before the point: 1234.5 with
  // precision 5 prints as "1.2345E+03" and ends up as "1.2345E+003".
  std::snprintf(buf, sizeof buf, "%.*LE", precision > 0 ? precision - 1 : 0, v);
  const std::string_view s(buf);
  const size_t e = s.find('E');
  // Text without an exponent, such as an infinity, is returned as printed.
  if (e == std::string_view::npos || e + 2 > s.size()) return std::string(s);
  // The mantissa, "E" and the sign, then the exponent's digits padded to three.
  const std::string_view digits = s.substr(e + 2);
  std::string out(s.substr(0, e + 2));
  if (digits.size() < 3) out.append(3 - digits.size(), '0');
  out.append(digits);
  return out;
}

std::string FormatFloat(const TACRFormatArg& a, const Spec& spec) {
  const auto* v = std::get_if<long double>(&a.value());
  if (v == nullptr) Invalid();
  char buf[512];
  std::string body;
  switch (spec.type) {
    case 'f':
    case 'n':
      std::snprintf(buf, sizeof buf, "%.*Lf", spec.precision < 0 ? 2 : std::min(spec.precision, 18), *v);
      body = spec.type == 'n' ? GroupThousands(buf) : std::string(buf);
      break;
    case 'e':
      body = Scientific(*v, spec.precision < 0 ? 15 : std::min(spec.precision, 18));
      break;
    default:  // 'g'
      std::snprintf(buf, sizeof buf, "%.*LG", spec.precision < 0 ? 15 : std::clamp(spec.precision, 1, 18),
                    *v);
      body = buf;
      break;
  }
  return Pad(body, spec);
}

std::string FormatText(const TACRFormatArg& a, const Spec& spec) {
  const auto* s = std::get_if<std::string>(&a.value());
  if (s == nullptr) Invalid();
  std::string body = *s;
  // For text the precision is a maximum length in bytes, applied before padding: "%5.3s" of
  // "abcdef" gives two blanks and "abc".
  if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < body.size()) body.resize(spec.precision);
  return Pad(body, spec);
}

// Expects the type letter in lower case, as ACRFormat stores it; an unknown letter is refused.
std::string FormatOne(const TACRFormatArg& a, const Spec& spec) {
  switch (spec.type) {
    case 'd':
    case 'u':
    case 'x':
      return FormatInteger(a, spec);
    case 'f':
    case 'e':
    case 'g':
    case 'n':
      return FormatFloat(a, spec);
    case 's':
      return FormatText(a, spec);
    default:
      Invalid();
  }
}

}  // namespace

TACRFormatArg::TACRFormatArg(const std::u16string& s) : value_(platform::Utf16ToUtf8(s)) {}

std::string ACRFormat(std::string_view fmt, const std::vector<TACRFormatArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    if (++i >= fmt.size()) Invalid();
    if (fmt[i] == '%') {
      out += '%';
      continue;
    }
    Spec spec;
    // An index ("%1:s") chooses the argument and continues from it.
    size_t save = i;
    int index = ReadNumber(fmt, i, args, next);
    if (index >= 0 && i < fmt.size() && fmt[i] == ':') {
      next = static_cast<size_t>(index);
      ++i;
    } else {
      // Without a colon the digits were a width, not an index, so they are read again: "%5d" comes
      // back here and gets width 5.
      i = save;
    }
    if (i < fmt.size() && fmt[i] == '-') spec.left = true, ++i;
    spec.width = ReadNumber(fmt, i, args, next);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      spec.precision = ReadNumber(fmt, i, args, next);
      // A point with no digits means precision 0, so "%.f" shows no decimals instead of the
      // default two.
      if (spec.precision < 0) spec.precision = 0;
    }
    if (i >= fmt.size()) Invalid();
    spec.type = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[i])));
    out += FormatOne(Take(args, next), spec);
  }
  return out;
}

EACRException::EACRException(int32_t errorCode, std::string_view msg) : native_error_(errorCode) {
  char code[16];
  // Five digits is a minimum: 42 becomes "00042", and longer codes are kept whole.
  std::snprintf(code, sizeof code, "%.5d", errorCode);
  message_.reserve(msg.size() + 32);
  message_.append(msg).append(" - Native error: ").append(code);
}

EACRException EACRException::CreateFmt(int32_t errorCode, std::string_view fmt,
                                       const std::vector<TACRFormatArg>& args) {
  std::string msg;
  try {
    msg = ACRFormat(fmt, args);
  } catch (const std::invalid_argument&) {
    msg = std::string(fmt) + " Arguments are invalid!";
  }
  return EACRException(errorCode, msg);
}

namespace {

// Number of arguments a message text takes: its directives, "%%" aside.
size_t PlaceholderCount(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] != '%') ++n;
    // Steps over the character after the sign, so the second half of "%%" does not start a
    // directive: "100%% of %s" counts 1.
    ++i;
  }
  return n;
}

}  // namespace

void RaiseACRArgs(int32_t errorCode, const std::vector<TACRFormatArg>& args) {
  // A code shared by two sites with different texts has a row for each; the
  // site's arguments tell which text it raises.
  const auto rows = ACRMessageRows(errorCode);
  // The first text stays chosen when no row's count matches. CreateFmt then ignores surplus
  // arguments, or marks the message when some are lacking.
  const char* text = rows.empty() ? "Unknown error" : rows.front().Text;
  for (const auto& row : rows) {
    if (PlaceholderCount(row.Text) == args.size()) {
      text = row.Text;
      break;
    }
  }
  throw EACRException::CreateFmt(errorCode, text, args);
}

void RaiseACRRowArgs(int32_t errorCode, size_t row, const std::vector<TACRFormatArg>& args) {
  const auto rows = ACRMessageRows(errorCode);
  // RaiseACRArgs does not return, so the row is indexed below only when it exists.
  if (row >= rows.size()) RaiseACRArgs(errorCode, args);
  throw EACRException::CreateFmt(errorCode, rows[row].Text, args);
}

}  // namespace acr
