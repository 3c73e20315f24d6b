// A definition's name with the length limit of its stored form, checked when the name is
// set, so a definition that could not be saved is never made. Plain value; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace acr {

class TACRDefName {
 public:
  explicit TACRDefName(int32_t maxLength = 255) : max_(maxLength) {}
  TACRDefName(const TACRDefName&) = default;
  // Copies the text only; the limit is the target's.
  TACRDefName& operator=(const TACRDefName& other) { return *this = std::string_view(other.text_); }
  // A text longer than the limit raises ERangeError and leaves the name unchanged.
  TACRDefName& operator=(std::string_view text);
  TACRDefName& operator=(const std::string& text) { return *this = std::string_view(text); }
  TACRDefName& operator=(const char* text) { return *this = std::string_view(text); }

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }
  int32_t size() const { return static_cast<int32_t>(text_.size()); }
  bool empty() const { return text_.empty(); }
  int32_t MaxLength() const { return max_; }
  friend bool operator==(const TACRDefName& a, std::string_view b) { return a.text_ == b; }

 private:
  std::string text_;
  int32_t max_;
};

}  // namespace acr
