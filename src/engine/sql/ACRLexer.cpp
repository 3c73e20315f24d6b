/*
 * Cuts SQL text into commands and tokens in one forward pass, and writes tokens back as SQL.
 * GetNextCommand builds a Scanner for each command; its Run loop keeps at most one token open at
 * the end of Command.Tokens, and FinishOpen settles that token's final kind, parameter value and
 * secrecy once something ends it. position_ carries the place in the text from one command to the
 * next, while TokenIndex is the reader's place among the tokens. ReplacePositionalParams and
 * RedactSQLText run a lexer of their own without parameters and join its tokens again.
 */
#include "engine/sql/ACRLexer.h"

#include <string_view>
#include <unordered_map>

#include "engine/foundation/ACRExcept.h"
#include "engine/sql/ACRSQLParams.h"

namespace acr {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// A UTF-8 continuation byte: it belongs to the character before it and takes no column.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool IsSeparator(char c) {
  switch (c) {
    case '>':
    case '<':
    case '=':
    case '(':
    case ')':
    case ',':
    case '/':
    case '*':
    case ':':
    case '|':
      return true;
    default:
      return false;
  }
}

// Built on first use and left allocated to the end of the process, so a lookup during static
// destruction still finds it. The id stored for a word is its index in ACRReservedWords.
const std::unordered_map<std::string, uint16_t>& ReservedWordMap() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string, uint16_t>();
    for (int32_t i = 0; i < ReservedWordCount; ++i) m->emplace(std::string(ACRReservedWords[i]), i);
    return m;
  }();
  return *map;
}

}  // namespace

uint16_t FindReservedWord(std::string_view text) {
  // Reserved words are ASCII: upper-casing the ASCII letters is the whole case mapping.
  if (text.empty() || text.size() > 32) return kNoReservedWord;
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  auto it = ReservedWordMap().find(upper);
  return it == ReservedWordMap().end() ? kNoReservedWord : it->second;
}

bool IsReservedWord(const TToken& token, uint16_t id) {
  return token.TokenType == tktReservedWord && (id == kNoReservedWord || id == token.ReservedWordID);
}

bool IsEmptyQuotedString(const TToken& token) {
  return token.TokenType == tktQuotedString && token.Text.empty();
}

std::string TokenMessageText(const TToken& token) { return token.Secret ? "****" : token.Text; }

// One pass over one command. Positions are byte offsets into the text; lines
// and columns count characters.
class TACRLexer::Scanner {
 public:
  // A Scanner serves one command: line, column and parenthesis depth start afresh, and position_
  // alone carries over from the command before.
  Scanner(TACRLexer& lexer) : lx_(lexer), s_(lexer.sql_), pos_(lexer.position_) {}

  void Run() {
    auto& tokens = lx_.Command.Tokens;
    tokens.clear();
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      // ReadQuoted and the comment branches consume their text whole, so a ";" seen here does end
      // the command. It is stepped over first, otherwise the next command would start on it and be
      // empty.
      if (c == ';') {
        ++pos_;
        break;
      }
      if (c == '-' && Next() == '-') {
        // A comment ends the word before it: "abc--x\ndef" is two words.
        FinishOpen();
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
        if (pos_ < s_.size()) ++pos_;
        ++line_, column_ = 1;
        continue;
      }
      if (c == '/' && Next() == '*') {
        FinishOpen();
        SkipBlockComment();
        continue;
      }
      if (open_ && IsBlank(c)) FinishOpen();
      if (!IsBlank(c)) {
        if (!open_ || StartsNewToken(c)) {
          FinishOpen();
          StartToken(c);
        } else {
          Extend(c);
        }
      }
      // Accounts for the one character c. StartToken may have moved on already, as over the second
      // character of "<=", so every helper must leave pos_ on the last character it took.
      Advance(c);
      ++pos_;
    }
    EndCommand();
    lx_.Command.TokenCount = static_cast<int32_t>(tokens.size());
    lx_.Command.TokenIndex = 0;
  }

 private:
  // The last token is finished and the parentheses must balance.
  void EndCommand() {
    // FinishOpen comes first because the last token can still raise. position_ is stored before
    // the parenthesis checks: after 30059 or 30060 the next call goes on behind this command,
    // whereas an error raised earlier leaves position_ at its start.
    FinishOpen();
    lx_.position_ = pos_;
    if (depth_ > 0) RaiseACR(30059, lastOpenLine_, lastOpenColumn_);
    if (depth_ < 0) RaiseACR(30060, lastCloseLine_, lastCloseColumn_);
  }

  char Next() const { return pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0'; }
  bool HasNext() const { return pos_ + 1 < s_.size(); }
  TToken& Cur() { return lx_.Command.Tokens.back(); }

  void Advance(char c) {
    if (c == '\n') {
      ++line_, column_ = 1;
    } else if (c != '\r' && !IsContinuation(c)) {
      ++column_;
    }
  }

  void SkipBlockComment() {
    pos_ += 2, column_ += 2;
    while (pos_ < s_.size()) {
      if (s_[pos_] == '*' && HasNext() && s_[pos_ + 1] == '/') {
        pos_ += 2, column_ += 2;
        return;
      }
      Advance(s_[pos_]);
      ++pos_;
    }
  }

  bool StartsNewToken(char c) {
    const TToken& t = Cur();
    if (IsSeparator(c)) return true;
    if (c == '.' && t.TokenType != tktInt) return true;
    if (t.TokenType == tktDot && !IsDigit(c)) return true;
    if (t.TokenType == tktString && (c == '+' || c == '-')) return true;
    // A sign belongs to a number just after an exponent letter: "1e-5" is one token and "1-5" is
    // three. In a hexadecimal number E is a digit, so "$1E-5" is cut at the sign.
    if (t.TokenType == tktInt && (c == '+' || c == '-')) {
      const char prev = t.Text.empty() ? '\0' : t.Text.back();
      return hex_ || (prev != 'e' && prev != 'E');
    }
    return false;
  }

  void Extend(char c) {
    TToken& t = Cur();
    if (t.TokenType == tktInt) {
      const bool ok = IsDigit(c) || c == '.' || IsHexDigit(c) || c == '+' || c == '-' || c == 'x';
      if (!ok) RaiseACR(30062, std::string(1, c), line_, column_);
      // In "0x1F" the text gathered so far ("0") is dropped and the digits "1F" follow; the
      // position of the first digit is kept for the error of HexToDecimal.
      if (c == 'x') {
        t.Text.clear();
        hex_ = true;
        hexLine_ = line_, hexColumn_ = column_ + 1;
        return;
      }
    } else if (t.TokenType == tktDot && IsDigit(c)) {
      // ".5" starts as a dot and becomes a number at its first digit; the dot in its text then
      // makes FinishOpen call it a float.
      t.TokenType = tktInt;
    }
    t.Text += c;
  }

  void StartToken(char c) {
    auto& tokens = lx_.Command.Tokens;
    TToken t;
    t.Text = std::string(1, c);
    t.Line = line_, t.Column = column_;
    tokens.push_back(std::move(t));
    TToken& cur = tokens.back();
    open_ = true, hex_ = false;
    if (c == ':') {
      cur.ColonPrefix = true;
      const char n = Next();
      // A colon before a blank, a separator or the end is a parameter without a name.
      if (!HasNext() || IsBlank(n) || IsSeparator(n) || n == ';' || n == ',') {
        // Typed as a string so that FinishOpen treats it like a named parameter: it cuts the ":"
        // off and an empty name remains.
        cur.TokenType = tktString;
        FinishOpen();
        return;
      }
      ++pos_;
      column_ += IsContinuation(n) ? 0 : 1;
      StartAfterColon(cur, n);
      return;
    }
    StartKind(cur, c);
  }

  void StartAfterColon(TToken& cur, char c) {
    // FinishOpen cuts this one ":" off again for words, quoted and back-quoted names, so these
    // forms reach the parameter lookup alike.
    cur.Text = ":";
    if (c == '\'' || c == '"' || c == '`' || c == '[') return ReadQuoted(cur, c);
    cur.Text += c;
    cur.TokenType = IsDigit(c) ? tktInt : tktString;
  }

  void StartKind(TToken& cur, char c) {
    switch (c) {
      case '\'':
      case '"':
      case '`':
      case '[':
        cur.Text.clear();
        return ReadQuoted(cur, c);
      case '$':
        cur.TokenType = tktInt, cur.Text.clear(), hex_ = true;
        hexLine_ = line_, hexColumn_ = column_ + 1;
        return;
      case '!':
        cur.TokenType = tktString;
        if (Next() == '=') cur.Text = "!=", Consume();
        return FinishOpen();
      case '~':
        cur.TokenType = tktString;
        return FinishOpen();
      case '(':
        cur.TokenType = tktLeftParenthesis, ++depth_;
        lastOpenLine_ = line_, lastOpenColumn_ = column_;
        return FinishOpen();
      case ')':
        cur.TokenType = tktRightParenthesis, --depth_;
        lastCloseLine_ = line_, lastCloseColumn_ = column_;
        return FinishOpen();
      case '.':
        cur.TokenType = tktDot;
        return;
      case ',':
        cur.TokenType = tktComma;
        return FinishOpen();
      default:
        break;
    }
    if (IsDigit(c)) {
      cur.TokenType = tktInt;
      return;
    }
    cur.TokenType = tktString;
    bool combined = false;
    const char n = Next();
    if (c == '|' && n == '|') cur.Text = "||", Consume(), combined = true;
    if (c == '<' && (n == '=' || n == '>')) cur.Text += n, Consume(), combined = true;
    if (c == '>' && n == '=') cur.Text += n, Consume(), combined = true;
    // The flag stops a two-character symbol from taking a third: in "|||" the first two make "||"
    // and the last one starts a token of its own.
    if (!combined && (c == '<' || c == '>' || c == '&' || c == '|' || c == '=') && Next() == c)
      cur.Text += c, Consume();
    // Operator symbols end at once; "&" alone stays open so that a word may take it in.
    switch (c) {
      case '-':
      case '+':
      case '*':
      case '/':
      case '=':
      case '<':
      case '>':
      case '|':
        // A sign is therefore a token by itself: "-5" gives "-" and the number 5.
        FinishOpen();
        break;
      default:
        break;
    }
  }

  void Consume() {
    ++pos_;
    ++column_;
  }

  // Reads a quoted, back-quoted or bracketed string from the opening character
  // at pos_; leaves pos_ on the closing character (the caller advances past it).
  void ReadQuoted(TToken& cur, char open) {
    const char close = open == '[' ? ']' : open;
    cur.TokenType = open == '`' ? tktBackQuotedString : open == '[' ? tktBracketedString : tktQuotedString;
    const int32_t startLine = line_, startColumn = column_;
    Advance(open);
    ++pos_;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == close) {
        // A doubled closing character stands for one inside the text: 'it''s' gives it's, and
        // [a]]b] gives a]b.
        if (HasNext() && s_[pos_ + 1] == close) {
          cur.Text += close;
          pos_ += 2, column_ += 2;
          continue;
        }
        // The closing character: Run() advances over it.
        column_ -= 1;
        FinishOpen();
        return;
      }
      cur.Text += c;
      Advance(c);
      ++pos_;
    }
    // The text ended inside the string: the parenthesis checks come first.
    EndCommand();
    RaiseACR(30061, startLine, startColumn);
  }

  void FinishOpen() {
    if (!open_) return;
    open_ = false;
    TToken& t = Cur();
    // Hexadecimal is settled before the float test, because its digits may hold an E: "$1E"
    // becomes the integer 30, not a number with an exponent.
    if (t.TokenType == tktInt && hex_) {
      t.Text = HexToDecimal(t.Text);
    } else if (t.TokenType == tktInt && !t.ColonPrefix && t.Text.find_first_of(".eE") != std::string::npos) {
      t.TokenType = tktFloat;
    }
    // A parameter returns before the reserved-word lookup, so a name such as ":date" stays a
    // parameter.
    if (t.ColonPrefix &&
        (t.TokenType == tktString || t.TokenType == tktQuotedString || t.TokenType == tktBackQuotedString)) {
      if (!t.Text.empty() && t.Text[0] == ':') t.Text.erase(0, 1);
      t.TokenType = tktParameter;
      if (lx_.params_ != nullptr) {
        TACRSQLParam* p = lx_.params_->FindParam(t.Text);
        if (p == nullptr) RaiseACR(30358, t.Text);
        auto v = std::make_unique<TACRVariant>();
        v->Assign(*p, true);
        // The token points at a variant held through its own heap allocation, so the pointer stays
        // good while both vectors grow.
        t.ParamValue = v.get();
        lx_.param_values_.push_back(std::move(v));
      }
      return;
    }
    if (t.TokenType == tktString) {
      t.ReservedWordID = FindReservedWord(t.Text);
      if (t.ReservedWordID != kNoReservedWord) t.TokenType = tktReservedWord;
    }
    if (t.TokenType == tktQuotedString) {
      // A password never reaches a message: PASSWORD 'x' and PASSWORD = 'x'.
      const auto& tokens = lx_.Command.Tokens;
      const size_t n = tokens.size();
      // The current token is tokens[n - 1]. The ones before it were finished before it started, so
      // their reserved-word ids are already known here.
      if ((n >= 2 && IsReservedWord(tokens[n - 2], rwPASSWORD)) ||
          (n >= 3 && tokens[n - 2].Text == "=" && IsReservedWord(tokens[n - 3], rwPASSWORD)))
        t.Secret = true;
    }
  }

  // The digits after "$" or "x": a character that is no hexadecimal digit
  // raises 30062 at its own place.
  std::string HexToDecimal(const std::string& digits) const {
    // "FF" gives 255. The 64 bits are read as a signed number, so sixteen F digits give -1, and no
    // digits at all give 0.
    uint64_t v = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
      const char c = digits[i];
      if (!IsHexDigit(c)) RaiseACR(30062, std::string(1, c), hexLine_, hexColumn_ + static_cast<int32_t>(i));
      const int d = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
      v = (v << 4) | static_cast<uint64_t>(d);
    }
    return std::to_string(static_cast<int64_t>(v));
  }

  TACRLexer& lx_;
  const std::string& s_;
  size_t pos_;
  int32_t line_ = 1, column_ = 1;
  int32_t depth_ = 0;
  int32_t lastOpenLine_ = 0, lastOpenColumn_ = 0, lastCloseLine_ = 0, lastCloseColumn_ = 0;
  int32_t hexLine_ = 0, hexColumn_ = 0;
  bool open_ = false, hex_ = false;
};

TACRLexer::TACRLexer(std::string sql, TACRSQLParams* params) : sql_(std::move(sql)), params_(params) {}

TACRLexer::~TACRLexer() = default;

// The pointers are cleared before the values go. Copies of tokens that a caller took keep the old
// pointer, so their ParamValue may be used until the next GetNextCommand and no longer.
void TACRLexer::FreeParamValues() {
  for (auto& t : Command.Tokens) t.ParamValue = nullptr;
  param_values_.clear();
}

bool TACRLexer::GetNextCommand() {
  FreeParamValues();
  Command = TSQLCommand{};
  while (position_ < sql_.size()) {
    // Empty commands are counted as well: in ";;SELECT 1" the SELECT has index 2. TokenCount is
    // set at the very end of Run, so after an error it is still 0 and token reads report the end.
    ++command_index_;
    Scanner(*this).Run();
    if (Command.TokenCount > 0) return true;
  }
  return false;
}

bool TACRLexer::GetCurrentToken(TToken& token) const {
  if (Command.TokenIndex >= 0 && Command.TokenIndex < Command.TokenCount) {
    token = Command.Tokens[Command.TokenIndex];
    return true;
  }
  token.TokenType = tktNone;
  return false;
}

bool TACRLexer::LookAhead(TToken& token) const {
  const int32_t i = Command.TokenIndex + 1;
  if (i >= 0 && i < Command.TokenCount) {
    token = Command.Tokens[i];
    return true;
  }
  token.TokenType = tktNone;
  return false;
}

// The index moves on even when there is no further token, so that GetCurrentToken then reports the
// end too.
bool TACRLexer::GetNextToken(TToken& token) {
  const bool found = LookAhead(token);
  ++Command.TokenIndex;
  return found;
}

void TACRLexer::SetPosition(int32_t index, TToken& token) {
  Command.TokenIndex = index;
  GetCurrentToken(token);
}

void TACRLexer::SetTokenCount(int32_t count) {
  // A smaller count cuts tokens off the end, a larger one adds empty tktNone tokens, and a
  // negative one counts as 0. Reading starts again at the first token.
  Command.Tokens.resize(count < 0 ? 0 : count);
  Command.TokenCount = static_cast<int32_t>(Command.Tokens.size());
  Command.TokenIndex = 0;
}

std::string QuoteSQLText(const std::string& text, char open, char close) {
  std::string r(1, open);
  for (char c : text) {
    r += c;
    if (c == close) r += c;
  }
  return r + close;
}

std::string TokenSQLText(const TToken& token, char stringQuote) {
  switch (token.TokenType) {
    case tktQuotedString:
      return QuoteSQLText(token.Text, stringQuote, stringQuote);
    case tktParameter:
      return ":" + token.Text;
    case tktBackQuotedString:
      return QuoteSQLText(token.Text, '`', '`');
    case tktBracketedString:
      return QuoteSQLText(token.Text, '[', ']');
    default:
      return token.Text;
  }
}

std::string ReplacePositionalParams(const std::string& sql) {
  TACRLexer lexer(sql, nullptr);
  std::string out;
  int32_t counter = 0;
  while (lexer.GetNextCommand()) {
    for (const TToken& t : lexer.Command.Tokens) {
      if (t.TokenType == tktString && t.Text == "?") {
        out += ":ACR_MS_Param" + std::to_string(counter++);
      } else if (t.TokenType == tktParameter) {
        // The name goes between back quotes because it may hold blanks or symbols that would end a
        // bare word when the result is tokenised again.
        out += ":" + QuoteSQLText(t.Text, '`', '`');
      } else {
        out += TokenSQLText(t, '"');
      }
      out += ' ';
    }
    out += ';';
  }
  // "a = ?" becomes "a = :ACR_MS_Param0 ;". Without a "?" the rebuilt text is thrown away, since
  // it has lost the comments and the original spacing.
  return counter == 0 ? sql : out;
}

std::string RedactSQLText(const std::string& sql) {
  std::string out;
  try {
    TACRLexer lexer(sql, nullptr);
    bool any = false;
    while (lexer.GetNextCommand()) {
      for (const TToken& t : lexer.Command.Tokens) {
        any |= t.Secret;
        out += t.Secret ? "'****'" : TokenSQLText(t, '\'');
        out += ' ';
      }
      out += ';';
    }
    return any ? out : sql;
  } catch (const EACRException&) {
    // Text that does not tokenise cannot be cut safely: none of it is shown
    // when it may hold a password.
    std::string upper = sql;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return upper.find("PASSWORD") != std::string::npos ? std::string("****") : sql;
  }
}

}  // namespace acr
