// Regular expressions over UTF-8 text (PCRE2). A compiled RegExpr is
// immutable and may be shared by any number of threads; every match call
// uses match data of its own. An invalid or empty pattern never matches and
// never throws.
//
// Defaults follow the forum engine's usage: case-insensitive, "." matching
// line breaks, multi-line "^"/"$", and lazy quantifiers (in lazy mode "*?"
// turns greedy, so a pattern written for that mode keeps its meaning).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Utf8Text;  // platform/Encoding.h

struct RegexOptions {
  bool caseless = true;
  bool dotAll = true;
  bool multiLine = true;
  bool lazy = true;

  bool operator==(const RegexOptions&) const = default;
};

inline constexpr RegexOptions kCaseSensitiveLazy{false, true, true, true};
inline constexpr RegexOptions kCaselessGreedy{true, true, true, false};

// Bytes to search, and whether they are known to be valid UTF-8: a match over
// such bytes needs no check of its own span. The knowledge is never assumed
// for bytes that were not checked: it comes from checking them, or from
// cutting a piece out of checked bytes where no character is cut.
class RegexSubject {
 public:
  explicit RegexSubject(std::string_view bytes) : bytes_(bytes) {}
  static RegexSubject Checked(std::string_view bytes);
  // A decoded text's bytes, known valid when the decoder knew it; whether
  // they hold a longer form of a letter (see KnownPlain) is read from them.
  static RegexSubject Decoded(const Utf8Text& text);

  std::string_view Bytes() const { return bytes_; }
  bool KnownValid() const { return valid_; }
  // Known to hold neither U+017F nor U+212A, the letters that match "s" and
  // "k" without case in a form of another length (a piece inherits this).
  bool KnownPlain() const { return plain_; }
  // Bytes [pos, pos + len), clamped as substr does; known valid when these
  // bytes are and neither end falls inside a character.
  RegexSubject Piece(size_t pos, size_t len) const;

 private:
  friend class RegexMatch;
  std::string_view bytes_;
  bool valid_ = false;
  bool plain_ = false;
};

// One match: byte offsets into the subject it was found in. The match does
// not own the subject; read groups while the subject lives.
class RegexMatch {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  RegexMatch() = default;
  RegexMatch(std::string_view subject, const std::vector<size_t>& offsets) : subject_(subject) {
    SetOffsets(offsets.data(), offsets.size(), offsets.size());
  }

  // Number of groups including group 0.
  size_t GroupCount() const { return count_ / 2; }
  // Start of group i, npos when the group did not take part (or does not exist).
  size_t Pos(size_t i) const;
  size_t Len(size_t i) const;
  size_t End() const { return Pos(0) + Len(0); }
  // The group's text; empty when it did not take part.
  std::string_view Group(size_t i) const;
  std::string Str(size_t i) const { return std::string(Group(i)); }
  // The group as a subject of its own: known valid UTF-8 when the match's
  // subject was and the group cuts no character.
  RegexSubject Piece(size_t i) const;

  // Why the last search with this match failed other than by finding
  // nothing (a match, depth or memory limit hit); empty otherwise.
  const std::string& Failure() const { return failure_; }

 private:
  friend class RegExpr;
  std::string failure_;
  // The first `set` of `count` offsets from `offsets`, the rest unset.
  void SetOffsets(const size_t* offsets, size_t set, size_t count);
  const size_t* Offsets() const { return count_ <= kInline ? inline_.data() : more_.data(); }

  std::string_view subject_;
  bool valid_ = false;  // the subject is known to be valid UTF-8
  bool plain_ = false;  // the subject is known to hold no longer form of a letter
  // Start, end per group, npos when unset: inside the match for a few groups
  // (a search then allocates nothing), else in `more_`.
  static constexpr size_t kInline = 16;
  std::array<size_t, kInline> inline_;
  std::vector<size_t> more_;
  size_t count_ = 0;
};

class RegExpr {
 public:
  explicit RegExpr(std::string_view pattern, RegexOptions options = {});
  ~RegExpr();
  RegExpr(RegExpr&&) noexcept;
  RegExpr& operator=(RegExpr&&) noexcept;
  RegExpr(const RegExpr&) = delete;
  RegExpr& operator=(const RegExpr&) = delete;

  bool Valid() const { return code_ != nullptr; }
  const std::string& Pattern() const { return pattern_; }
  RegexOptions Options() const { return options_; }
  // Why the pattern did not compile; empty when it did (or is empty).
  const std::string& Error() const { return error_; }

  // First match at or after byte offset start. The search's limits grow with
  // the subject; a search stopped by one returns false and says so in
  // match.Failure().
  bool Exec(std::string_view subject, RegexMatch& match, size_t start = 0) const;
  bool Exec(const RegexSubject& subject, RegexMatch& match, size_t start = 0) const;
  // The match after prev: the search starts at its end (one character further
  // when it was empty, so the walk always moves on).
  bool ExecNext(std::string_view subject, RegexMatch& match) const;
  bool ExecNext(const RegexSubject& subject, RegexMatch& match) const;
  std::vector<RegexMatch> FindAll(std::string_view subject) const;
  bool Matches(std::string_view subject) const;

  // Group i of the first match; empty when there is none.
  std::string Capture(std::string_view subject, size_t group = 1) const;

  // The template with "$0"/"$&" (whole match), "$1".."$9" and "${nn}" put in
  // from the match; "\$" and "\\" stand for "$" and "\". An unset group is empty.
  static std::string Substitute(const RegexMatch& match, std::string_view templ);

  // Every match replaced: by the replacement as it stands, or, when
  // substitute is true, by Substitute(match, replacement).
  std::string Replace(std::string_view subject, std::string_view replacement, bool substitute = false) const;

 private:
  struct Code;
  std::string pattern_;
  RegexOptions options_;
  std::string error_;
  std::unique_ptr<Code> code_;
};

// A process-wide cache of compiled patterns: the same pattern and options
// give the same shared object. Safe from any thread.
std::shared_ptr<const RegExpr> CompileCached(std::string_view pattern, RegexOptions options = {});

// Escapes every character that has a meaning in a pattern.
std::string RegexQuote(std::string_view literal);

}  // namespace platform
