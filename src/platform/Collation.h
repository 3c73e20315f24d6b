// Locale-aware comparison and case mapping for the engine's text (UTF-8 "ANSI"
// strings and UTF-16 wide strings), over ICU. One process-wide collation whose
// locale is an engine setting (ICU's root collation unless set), never the
// environment's, so a stored index keeps its order whatever the user's locale.
// Safe from any thread; changing the locale takes effect for later calls.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Chooses the collation and case-mapping locale ("" or "root" for the root
// collation, otherwise an ICU locale id such as "zh" or "de"). Throws
// std::invalid_argument when ICU cannot open a collator for it.
void SetCollationLocale(std::string_view localeId);
// The locale id in use ("root" by default).
std::string CollationLocale();

// Collation order: <0, 0 or >0. UTF-8 and UTF-16 forms of the same texts
// compare alike. With ignoreCase only letter case is ignored (both sides are
// case-folded first); accents, width and punctuation still count.
int CompareAnsi(std::string_view a, std::string_view b, bool ignoreCase);
int CompareWide(std::u16string_view a, std::u16string_view b, bool ignoreCase);

// Compares the first characters of `text`, as many as `prefix` has, with
// `prefix` (a partial key): 0 when `text` starts with `prefix` in collation terms.
int ComparePrefixAnsi(std::string_view text, std::string_view prefix, bool ignoreCase);
int ComparePrefixWide(std::u16string_view text, std::u16string_view prefix, bool ignoreCase);

// Full case mapping by characters (never by bytes), in the collation locale.
std::string UpperCaseAnsi(std::string_view s);
std::string LowerCaseAnsi(std::string_view s);
std::u16string UpperCaseWide(std::u16string_view s);
std::u16string LowerCaseWide(std::u16string_view s);

// Upper-casing by ICU's root rules whatever the setting: for values that are
// stored (name hashes) and must not change when the locale setting does.
std::string UpperCaseAnsiInvariant(std::string_view s);

// Simple case folding of one code point, for character-by-character matching.
char32_t FoldCase(char32_t c);

}  // namespace platform
