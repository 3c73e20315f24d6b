// TDateFormater: a date-format text such as "YYYY-MM-DD HH24:NN:SS" cut once
// into tokens, then used to write date-times as text and to read them back.
// A formatter is immutable after construction: safe to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/ACRDateTime.h"
#include "engine/foundation/ACRFormatSettings.h"

namespace acr {

// Token kinds; kLiteral is text written as it is and skipped when reading.
enum TDateTokenKind : uint8_t {
  dtkYYYY,
  dtkYY,
  dtkYEAR,
  dtkQ,
  dtkMONTH,
  dtkMON,
  dtkMM,
  dtkM,
  dtkRM,
  dtkDDD,
  dtkDD,
  dtkDAY,
  dtkDY,
  dtkDW,
  dtkD,
  dtkHH12,
  dtkHH24,
  dtkHH,
  dtkH12,
  dtkH24,
  dtkH,
  dtkNN,
  dtkN,
  dtkSS,
  dtkS,
  dtkZZZ,
  dtkZ,
  dtkAMPM,
  dtkLiteral
};

struct TDateFormatToken {
  uint8_t Kind;
  std::string Text;  // the token as written in the format, or the literal
};

class TDateFormater {
 public:
  // Tokens are matched ignoring case, longest first (MONTH before MON and M);
  // text in ' or " quotes is literal. Names come from `settings`.
  explicit TDateFormater(const std::string& format, const TFormatSettings& settings = EngineFormatSettings());

  std::string DateToStr(TDateTime value) const;
  // Reads text written by DateToStr with the same format. Missing year, month
  // or day give 30 December 1899. Raises EConvertError on text that is not a
  // number where one is expected or a date that does not exist, and
  // EACRException 30129 when an AM/PM word is expected but absent.
  TDateTime StrToDate(const std::string& text) const;
  // The longest text DateToStr can produce.
  int32_t GetMaxLength() const;

  const std::vector<TDateFormatToken>& Tokens() const { return tokens_; }

 private:
  void Tokenise(const std::string& format);
  std::string FormatToken(const TDateFormatToken& t, const TDateTimeParts& p, TDateTime value) const;

  std::vector<TDateFormatToken> tokens_;
  TFormatSettings settings_;
};

}  // namespace acr
