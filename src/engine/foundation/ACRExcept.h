// The engine's only error type and the message formatting it uses.
// Immutable once built: safe to read from any thread; each raise builds its own.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace acr {

// One argument of a formatted message: an integer, a floating value or text.
// Wide text is kept as UTF-8 so every message is one UTF-8 string.
class TACRFormatArg {
 public:
  using Value = std::variant<int64_t, uint64_t, long double, std::string>;

  template <class T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T>) TACRFormatArg(T v)
      : value_(static_cast<int64_t>(v)) {}
  template <class T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) TACRFormatArg(T v)
      : value_(static_cast<uint64_t>(v)) {}
  TACRFormatArg(bool v) : value_(static_cast<int64_t>(v)) {}
  TACRFormatArg(float v) : value_(static_cast<long double>(v)) {}
  TACRFormatArg(double v) : value_(static_cast<long double>(v)) {}
  TACRFormatArg(long double v) : value_(v) {}
  TACRFormatArg(const char* s) : value_(std::string(s != nullptr ? s : "")) {}
  TACRFormatArg(std::string s) : value_(std::move(s)) {}
  TACRFormatArg(std::string_view s) : value_(std::string(s)) {}
  TACRFormatArg(const std::u16string& s);

  const Value& value() const { return value_; }

 private:
  Value value_;
};

// Formats like the engine's message texts expect: "%" [index ":"] ["-"] [width]
// ["." precision] type, with the types d, u, x (integers), s (text),
// f, e, g, n (floating values; integers are accepted too) and "%%".
// Throws std::invalid_argument when an argument is missing or of the wrong kind
// or the format is malformed; extra arguments are ignored.
std::string ACRFormat(std::string_view fmt, const std::vector<TACRFormatArg>& args);

class EACRException : public std::exception {
 public:
  // Message := msg + " - Native error: " + the code as at least five digits.
  EACRException(int32_t errorCode, std::string_view msg);

  // As above with msg := ACRFormat(fmt, args); when the formatting fails the
  // message is the format itself followed by " Arguments are invalid!".
  static EACRException CreateFmt(int32_t errorCode, std::string_view fmt,
                                 const std::vector<TACRFormatArg>& args);

  int32_t NativeError() const noexcept { return native_error_; }
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  int32_t native_error_;
  std::string message_;
};

// Raises `errorCode` with the message-table text registered for that code
// (ACRMessageRows in ACRConst.h), formatted with `args`; of a code's two texts
// the one whose placeholders match `args`. A code with no entry raises with
// the text "Unknown error" so a missing entry never hides the failure.
[[noreturn]] void RaiseACRArgs(int32_t errorCode, const std::vector<TACRFormatArg>& args);

template <class... A>
[[noreturn]] void RaiseACR(int32_t errorCode, const A&... args) {
  RaiseACRArgs(errorCode, std::vector<TACRFormatArg>{TACRFormatArg(args)...});
}

// As RaiseACR with the code's `row`-th text (from 0, in table order), for a
// shared code whose texts take the same arguments; a row the code does not
// have falls back to RaiseACR's choice.
[[noreturn]] void RaiseACRRowArgs(int32_t errorCode, size_t row, const std::vector<TACRFormatArg>& args);

template <class... A>
[[noreturn]] void RaiseACRRow(int32_t errorCode, size_t row, const A&... args) {
  RaiseACRRowArgs(errorCode, row, std::vector<TACRFormatArg>{TACRFormatArg(args)...});
}

}  // namespace acr
