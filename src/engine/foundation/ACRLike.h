// SQL LIKE matching: "%" matches any run of characters (also none), "_" any
// one character; no escape character. Steps by characters (UTF-8 sequences,
// UTF-16 surrogate pairs), never by bytes. Pure functions: safe from any thread.
#pragma once

#include <string_view>

namespace acr {

// With ignoreCase two characters match when their case foldings agree.
// Runs in O(len(str) * len(pattern)) time and constant stack.
bool MatchLikeAnsi(std::string_view str, std::string_view pattern, bool ignoreCase);
bool MatchLikeWide(std::u16string_view str, std::u16string_view pattern, bool ignoreCase);

}  // namespace acr
