/*
 * Compares and case-maps text through ICU, with one shared, immutable collator state behind an
 * atomic pointer. Each comparison takes its own reference to that state, so a locale change swaps
 * the pointer while running calls finish on the old collator, which closes with its last user.
 * UTF-8 input is mostly converted to UTF-16 and sent through the wide functions; only
 * case-sensitive comparison works on the bytes directly.
 */
#include "platform/Collation.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/Utf16.h"

namespace platform {
namespace {

// An opened collator and the locale it was opened for. ICU collators may be
// used from several threads at once as long as nobody changes their settings;
// these are configured once and then only read.
struct CollationState {
  std::string locale;
  UCollator* collator = nullptr;
  ~CollationState() {
    if (collator != nullptr) ucol_close(collator);
  }
};

std::shared_ptr<const CollationState> Open(std::string_view localeId) {
  std::string id(localeId);
  if (id.empty()) id = "root";
  auto state = std::make_shared<CollationState>();
  state->locale = id;
  UErrorCode status = U_ZERO_ERROR;
  // ICU takes "" as the root locale, whereas a null pointer would mean the environment's default.
  // A locale without rules of its own may still open with inherited ones, since ICU reports that
  // as a warning, not a failure.
  state->collator = ucol_open(id == "root" ? "" : id.c_str(), &status);
  if (U_FAILURE(status) || state->collator == nullptr)
    throw std::invalid_argument("no collation for locale '" + id + "'");
  // Characters are compared as they are: punctuation counts (no "ignore
  // punctuation" alternate handling), and canonically equivalent forms agree.
  ucol_setAttribute(state->collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(state->collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  // Tertiary strength keeps case differences, so "a" and "A" compare unequal unless the caller
  // folds them first.
  ucol_setStrength(state->collator, UCOL_TERTIARY);
  // One test covers both attribute calls, because ICU functions do nothing once the status holds a
  // failure.
  if (U_FAILURE(status)) throw std::invalid_argument("cannot configure collation for '" + id + "'");
  return state;
}

std::atomic<std::shared_ptr<const CollationState>>& Current() {
  // Opened on first use; the language makes this initialization safe when several threads arrive
  // together.
  static std::atomic<std::shared_ptr<const CollationState>> current{Open("root")};
  return current;
}

std::u16string FoldWide(std::u16string_view s) {
  // Folding can lengthen text: 20 times "ß" becomes 40 units of "s", more than the 28 reserved.
  // ICU then reports the needed length, and the second pass runs with exactly 40.
  std::u16string out(s.size() + 8, u'\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), s.data(),
                              static_cast<int32_t>(s.size()), U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(n, u'\0');
      continue;
    }
    // An exactly filled buffer only gives a warning about the missing terminator, which counts as
    // success. Other errors yield an empty string.
    out.resize(U_SUCCESS(status) ? n : 0);
    return out;
  }
}

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

using MapFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Grows its buffer as FoldWide does, but takes the ICU function and a locale, since upper and
// lower case depend on the language.
std::u16string MapWide(std::u16string_view s, MapFn fn, const std::string& locale) {
  const char* loc = locale == "root" ? "" : locale.c_str();
  std::u16string out(s.size() + 8, u'\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = fn(out.data(), static_cast<int32_t>(out.size()), s.data(), static_cast<int32_t>(s.size()),
                   loc, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(n, u'\0');
      continue;
    }
    out.resize(U_SUCCESS(status) ? n : 0);
    return out;
  }
}

// The first `count` characters (code points) of `s`.
std::u16string_view FirstChars(std::u16string_view s, size_t count) {
  size_t i = 0;
  for (size_t c = 0; c < count && i < s.size(); ++c) {
    // A surrogate pair is one character and a lone surrogate counts as one too. Two characters of
    // "a", an emoji and "b" are thus three units.
    const bool pair = U16_IS_LEAD(s[i]) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1]);
    i += pair ? 2 : 1;
  }
  return s.substr(0, i);
}

// Must step exactly as FirstChars does, or prefix comparisons would cut the text at the wrong
// place.
size_t CharCount(std::u16string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    const bool pair = U16_IS_LEAD(s[i]) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1]);
    i += pair ? 2 : 1;
  }
  return n;
}

}  // namespace

// Open throws before the store happens, so a bad locale leaves the previous one in force.
void SetCollationLocale(std::string_view localeId) { Current().store(Open(localeId)); }

std::string CollationLocale() { return Current().load()->locale; }

int CompareWide(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  const auto state = Current().load();
  if (ignoreCase) {
    // Full folding makes "Straße" and "STRASSE" the same text, "strasse", before the collator sees
    // them.
    const std::u16string fa = FoldWide(a), fb = FoldWide(b);
    return Sign(ucol_strcoll(state->collator, fa.data(), static_cast<int32_t>(fa.size()), fb.data(),
                             static_cast<int32_t>(fb.size())));
  }
  return Sign(ucol_strcoll(state->collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                           static_cast<int32_t>(b.size())));
}

int CompareAnsi(std::string_view a, std::string_view b, bool ignoreCase) {
  if (ignoreCase) return CompareWide(Utf8ToUtf16(a), Utf8ToUtf16(b), true);
  const auto state = Current().load();
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = ucol_strcollUTF8(state->collator, a.data(), static_cast<int32_t>(a.size()),
                                              b.data(), static_cast<int32_t>(b.size()), &status);
  // If ICU fails on the bytes, the comparison is repeated on converted text.
  if (U_FAILURE(status)) return CompareWide(Utf8ToUtf16(a), Utf8ToUtf16(b), false);
  return Sign(r);
}

int ComparePrefixWide(std::u16string_view text, std::u16string_view prefix, bool ignoreCase) {
  // For prefix "topic" the text "Topic list" is cut to "Topic", which gives 0 when case is
  // ignored. A shorter text such as "to" is compared whole and sorts before the prefix; an empty
  // prefix gives 0.
  return CompareWide(FirstChars(text, CharCount(prefix)), prefix, ignoreCase);
}

int ComparePrefixAnsi(std::string_view text, std::string_view prefix, bool ignoreCase) {
  return ComparePrefixWide(Utf8ToUtf16(text), Utf8ToUtf16(prefix), ignoreCase);
}

std::u16string UpperCaseWide(std::u16string_view s) { return MapWide(s, u_strToUpper, CollationLocale()); }
std::u16string LowerCaseWide(std::u16string_view s) { return MapWide(s, u_strToLower, CollationLocale()); }

std::string UpperCaseAnsiInvariant(std::string_view s) {
  // With the locale set to "tr", UpperCaseAnsi turns "i" into a dotted capital, while this still
  // gives "I".
  return Utf16ToUtf8(MapWide(Utf8ToUtf16(s), u_strToUpper, "root"));
}
std::string UpperCaseAnsi(std::string_view s) { return Utf16ToUtf8(UpperCaseWide(Utf8ToUtf16(s))); }
std::string LowerCaseAnsi(std::string_view s) { return Utf16ToUtf8(LowerCaseWide(Utf8ToUtf16(s))); }

// Maps one character to one character, so "ß" stays as it is here although FoldWide expands it to
// "ss".
char32_t FoldCase(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

}  // namespace platform
