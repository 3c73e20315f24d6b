/*
 * Checks how SQL text is cut into commands and tokens: token kinds, reserved words, places,
 * comments, errors, parameters and the masking of passwords. A lexer is built over the text and a
 * parameter list that may be null; GetNextCommand must succeed before Command.Tokens is read, and
 * each further call replaces the command with the next one. Table tests go through two helpers
 * that flatten the first command into a string, while the others drive the lexer directly to see
 * ids, lines, columns and bound values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../tablehelpers/ExpectCode.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/sql/ACRLexer.h"
#include "engine/sql/ACRSQLParams.h"

namespace acr::test {
namespace {

struct Tok {
  TTokenType type;
  std::string text;
};

// Reads the first command only, so text after a splitting semicolon is missing from the result;
// input with no command gives an empty list. The null parameter list leaves parameters unbound
// instead of looking them up.
std::vector<Tok> Tokens(const std::string& sql) {
  TACRLexer lexer(sql, nullptr);
  std::vector<Tok> out;
  if (!lexer.GetNextCommand()) return out;
  for (const TToken& t : lexer.Command.Tokens) out.push_back({t.TokenType, t.Text});
  return out;
}

// Token types appear as their enum numbers and every token ends with a space, so renumbering
// TTokenType changes the expected strings.
std::string Show(const std::vector<Tok>& tokens) {
  std::string s;
  for (const auto& t : tokens) s += std::to_string(t.type) + ":" + t.text + " ";
  return s;
}

// Spacing decides some cases: in "a!=b" the '!' stays in the word, giving "a!" and "=", while "a
// != b" yields the operator "!=". Hex literals come out as decimal text ("$1E" is 30), but "1E-3"
// keeps its spelling. A colon before a bracketed name or a digit makes no parameter and stays in
// the text.
TEST(Lexer, TokenKindsTable) {
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"a+b", "1:a 1:+ 1:b "},
      {"1.5 1e5 1E-3 .5 12", "5:1.5 5:1e5 5:1E-3 5:.5 4:12 "},
      {"$FF 0xff $1E 12ab", "4:255 4:255 4:30 4:12ab "},
      {"1e+5", "5:1e+5 "},
      {"a!=b", "1:a! 1:= 1:b "},
      {"a != b", "1:a 1:!= 1:b "},
      {"<> <= >= || << >> == x && y", "1:<> 1:<= 1:>= 1:|| 1:<< 1:>> 1:== 1:x 1:&& 1:y "},
      {"a&&b", "1:a&&b "},
      {"x<5", "1:x 1:< 4:5 "},
      {"'It''s' \"q\"\"d\"", "2:It's 2:q\"d "},
      {"[a]]b] `x``y`", "3:a]b 12:x`y "},
      {"t.x (1, 2)", "1:t 11:. 1:x 8:( 4:1 10:, 4:2 9:) "},
      {":p :'q r' :`s` :[b] :5", "7:p 7:q r 7:s 3::b 4::5 "},
      {"~x !y", "1:~ 1:x 1:! 1:y "},
      {"'上海' LIKE '%海'", "2:上海 6:LIKE 2:%海 "},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(Tokens(c.sql)), c.expected) << c.sql;
}

TEST(Lexer, ReservedWordsKeepTheirCaseAndNamesAreNotWords) {
  TACRLexer lexer("select Select [select] `select` :select sElEcTx", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  const auto& t = lexer.Command.Tokens;
  ASSERT_EQ(t.size(), 6u);
  EXPECT_TRUE(IsReservedWord(t[0], rwSELECT));
  EXPECT_EQ(t[0].Text, "select");
  EXPECT_TRUE(IsReservedWord(t[1], rwSELECT));
  // Pins the number itself, since comparing with rwSELECT alone would still pass if the constant
  // and the table moved together.
  EXPECT_EQ(t[1].ReservedWordID, 184);
  EXPECT_EQ(t[2].TokenType, tktBracketedString);
  EXPECT_EQ(t[3].TokenType, tktBackQuotedString);
  EXPECT_EQ(t[4].TokenType, tktParameter);
  EXPECT_EQ(t[5].TokenType, tktString);
  EXPECT_EQ(t[5].ReservedWordID, kNoReservedWord);
  EXPECT_TRUE(IsReservedWord(t[0]));
  EXPECT_FALSE(IsReservedWord(t[5]));
}

TEST(Lexer, ReservedWordIdsNamedByTheParsersMatchTheTable) {
  const std::pair<uint16_t, const char*> ids[] = {{rwAND, "AND"},
                                                  {rwSELECT, "SELECT"},
                                                  {rwPASSWORD, "PASSWORD"},
                                                  {rwLASTAUTOINC, "LASTAUTOINC"},
                                                  {rwGROUP_CONCAT, "GROUP_CONCAT"},
                                                  {rwTODATE, "TODATE"},
                                                  {rwMSECOND, "MSECOND"},
                                                  {rwXOR, "XOR"},
                                                  {rwEXTRACT, "EXTRACT"},
                                                  {rwUNKNOWN, "UNKNOWN"},
                                                  {rwMIME64, "MIME64"},
                                                  {rwCURRENT_TIMESTAMP, "CURRENT_TIMESTAMP"}};
  for (auto [id, word] : ids) EXPECT_EQ(GetReservedWord(id), word);
}

TEST(Lexer, LinesAndColumnsCountCharactersFromEachCommand) {
  TACRLexer lexer("a\r\n  中b c;\n d", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  const auto& t = lexer.Command.Tokens;
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].Line, 1);
  EXPECT_EQ(t[0].Column, 1);
  EXPECT_EQ(t[1].Text, "中b");
  EXPECT_EQ(t[1].Line, 2);
  EXPECT_EQ(t[1].Column, 3);
  EXPECT_EQ(t[2].Column, 6);
  ASSERT_TRUE(lexer.GetNextCommand());
  EXPECT_EQ(lexer.Command.Tokens[0].Line, 2);
  EXPECT_EQ(lexer.Command.Tokens[0].Column, 2);
}

// Tokens returns one command, so seeing "def" after "--x;y" proves that the hidden semicolon did
// not split the text. An unclosed block comment swallows the rest without an error.
TEST(Lexer, CommentsEndTheWordBeforeThemAndHideSemicolons) {
  EXPECT_EQ(Show(Tokens("abc--x;y\ndef")), "1:abc 1:def ");
  EXPECT_EQ(Show(Tokens("ab/*;*/cd")), "1:ab 1:cd ");
  EXPECT_EQ(Show(Tokens("a /* never closed ; b")), "1:a ");
  EXPECT_EQ(Show(Tokens("12--c\n34")), "4:12 4:34 ");
}

TEST(Lexer, CommandsSplitAtSemicolonsAndEmptyOnesAreSkipped) {
  auto commands = [](const std::string& sql) {
    TACRLexer lexer(sql, nullptr);
    std::vector<std::string> out;
    while (lexer.GetNextCommand()) {
      std::string s;
      for (const auto& t : lexer.Command.Tokens) s += t.Text + " ";
      out.push_back(s);
    }
    return out;
  };
  EXPECT_EQ(commands("SELECT 1; SELECT 2"), (std::vector<std::string>{"SELECT 1 ", "SELECT 2 "}));
  EXPECT_EQ(commands("SELECT 1;"), (std::vector<std::string>{"SELECT 1 "}));
  EXPECT_EQ(commands("SELECT 1;;SELECT 2"), (std::vector<std::string>{"SELECT 1 ", "SELECT 2 "}));
  EXPECT_EQ(commands(";-- only a comment\n; /* x */ ;SELECT 3"), (std::vector<std::string>{"SELECT 3 "}));
  EXPECT_EQ(commands("SELECT 'a;b'"), (std::vector<std::string>{"SELECT a;b "}));
}

// LookAhead fills the token without moving, so two GetNextToken calls are still needed to get from
// "a" to "1". Past the end the type becomes tktNone, but text and column stay those of the last
// token, which leaves a place to report. SetPosition counts from 0.
TEST(Lexer, TokenWalkKeepsTheLastPlaceAtTheEnd) {
  TACRLexer lexer("a = 1", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  TToken t;
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  ASSERT_TRUE(lexer.LookAhead(t));
  EXPECT_EQ(t.Text, "=");
  lexer.GetNextToken(t);
  lexer.GetNextToken(t);
  EXPECT_EQ(t.Text, "1");
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_EQ(t.Text, "1");
  EXPECT_EQ(t.Column, 5);
  lexer.SetPosition(0, t);
  EXPECT_EQ(t.Text, "a");
}

// An unclosed parenthesis wins over an unterminated string when both occur, and of two surplus
// closing ones the second is named. The hex prefix is a lowercase "0x" only, and "12g" fails where
// "12ab" passes because g is no hex digit.
TEST(Lexer, ErrorsNameTheirPlace) {
  struct Case {
    const char* sql;
    int32_t code;
    const char* where;
  } cases[] = {
      {"(a", 30059, "line 1, column 1"},         {"a)\n)", 30060, "line 2, column 1"},
      {"x = 'abc", 30061, "line 1, column 5"},   {"(x = 'abc", 30059, "line 1, column 1"},
      {"12g", 30062, "'g' at line 1, column 3"}, {"0X1F", 30062, "'X'"},
      {"$1G", 30062, "'G' at line 1, column 3"}, {"$F.F", 30062, "'.' at line 1, column 3"},
  };
  for (const auto& c : cases) {
    TACRLexer lexer(c.sql, nullptr);
    const std::string msg = ExpectCode(c.code, [&] { lexer.GetNextCommand(); });
    EXPECT_NE(msg.find(c.where), std::string::npos) << c.sql << ": " << msg;
  }
}

// Names match without regard to case. A name absent from a given list is an error, whereas with no
// list at all the token is kept and its ParamValue is null.
TEST(Lexer, ParametersTakeTheirValuesFromTheList) {
  TACRSQLParams params;
  TACRSQLParam* p = params.Add();
  p->SetName("Price");
  p->SetAsInteger(42);
  TACRLexer lexer("x = :PRICE", &params);
  ASSERT_TRUE(lexer.GetNextCommand());
  const TToken& t = lexer.Command.Tokens[2];
  ASSERT_EQ(t.TokenType, tktParameter);
  ASSERT_NE(t.ParamValue, nullptr);
  EXPECT_EQ(t.ParamValue->GetAsInteger(), 42);
  TACRLexer missing("x = :other", &params);
  EXPECT_NE(ExpectCode(30358, [&] { missing.GetNextCommand(); }).find("'other'"), std::string::npos);
  TACRLexer unbound("x = :other", nullptr);
  ASSERT_TRUE(unbound.GetNextCommand());
  EXPECT_EQ(unbound.Command.Tokens[2].ParamValue, nullptr);
}

// Numbering runs on across commands, so the second "?" becomes Param1. A replacement rebuilds the
// text from tokens, which drops comments, turns quotes into double ones and ends commands with
// ";". Without a positional parameter ("a?b" is one word) the text comes back unchanged.
TEST(Lexer, PositionalParametersBecomeNamedOnes) {
  EXPECT_EQ(ReplacePositionalParams("a = ? AND b = 'x?' AND c = :`n`"),
            "a = :ACR_MS_Param0 AND b = \"x?\" AND c = :`n` ;");
  EXPECT_EQ(ReplacePositionalParams("a = ?; b = ? -- c"), "a = :ACR_MS_Param0 ;b = :ACR_MS_Param1 ;");
  const std::string plain = "select a?b from t -- comment stays";
  EXPECT_EQ(ReplacePositionalParams(plain), plain);
}

// The literal is masked with or without "=" after PASSWORD, while other strings such as 'b' stay
// readable. When the string is unterminated the whole text is replaced by "****", not just the
// literal.
TEST(Lexer, PasswordsNeverReachMessages) {
  TACRLexer lexer("CREATE DATABASE x PASSWORD 'top secret' ; x PASSWORD = 's2'", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  EXPECT_EQ(TokenMessageText(lexer.Command.Tokens.back()), "****");
  ASSERT_TRUE(lexer.GetNextCommand());
  EXPECT_EQ(TokenMessageText(lexer.Command.Tokens.back()), "****");
  const std::string redacted = RedactSQLText("SELECT * FROM t PASSWORD 'top secret' WHERE a = 'b'");
  EXPECT_EQ(redacted.find("top secret"), std::string::npos) << redacted;
  EXPECT_NE(redacted.find("'b'"), std::string::npos) << redacted;
  EXPECT_EQ(RedactSQLText("x PASSWORD 'unterminated"), "****");
}

}  // namespace
}  // namespace acr::test
