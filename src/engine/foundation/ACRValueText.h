// Numbers as text and back, the way the engine's value conversions write and
// read them: decimal integers, general float text, currency text, with the
// decimal separator of the settings passed in. Pure functions: any thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/ACRFormatSettings.h"

namespace acr {

// A signed decimal integer: optional blanks, optional sign, digits. Raises
// EConvertError on other text and on values outside the type.
int32_t StrToInt(const std::string& text);
int64_t StrToInt64(const std::string& text);

// A float with "." as decimal separator whatever the settings: blanks,
// sign, digits, optional fraction and exponent. EConvertError otherwise.
long double StrToFloatDot(const std::string& text);
// The currency amount in the settings' decimal separator.
double StrToCurr(const std::string& text, const TFormatSettings& fs);

// General float text of at most `precision` significant digits ("1.5", "1E20",
// "1E-5", "INF", "NAN") with the settings' decimal separator. 17 digits give a
// double back exactly when the text is read again.
std::string FloatToStr(long double value, const TFormatSettings& fs, int precision = 15);
// At most 4 decimals, trailing zeros dropped.
std::string CurrToStr(double value, const TFormatSettings& fs);

}  // namespace acr
