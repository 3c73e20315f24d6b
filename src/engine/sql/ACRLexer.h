// TACRLexer: an SQL text cut into commands at ";" and each command into
// tokens (words, symbols, quoted and bracketed names, numbers, parameters),
// with the reserved-word lookup and the rewriting of "?" into named
// parameters. A lexer and its tokens are used by one thread (one parser run).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRVariant.h"

namespace acr {

class TACRSQLParams;

enum TTokenType : uint8_t {
  tktNone = 0,              // no token (past the end)
  tktString = 1,            // a word or an operator symbol
  tktQuotedString = 2,      // between single or double quotes
  tktBracketedString = 3,   // between [ and ]
  tktInt = 4,               // decimal or hexadecimal integer (Text is decimal)
  tktFloat = 5,             // a number with a decimal point or an exponent
  tktReservedWord = 6,      // a word of the reserved-word table
  tktParameter = 7,         // ":" followed by a name
  tktLeftParenthesis = 8,   // (
  tktRightParenthesis = 9,  // )
  tktComma = 10,            // ,
  tktDot = 11,              // .
  tktBackQuotedString = 12  // between back quotes
};

// ReservedWordID of a token that is no reserved word; in IsReservedWord: any word.
inline constexpr uint16_t kNoReservedWord = ReservedWordCount;

// Reserved-word ids the parsers name.
enum : uint16_t {
  rwACTION = 1,
  rwADD = 2,
  rwALL = 3,
  rwALTER = 5,
  rwAND = 6,
  rwAS = 9,
  rwASC = 10,
  rwAVG = 14,
  rwBETWEEN = 16,
  rwBY = 20,
  rwCASCADE = 21,
  rwCASE = 23,
  rwCAST = 24,
  rwCHAR_LENGTH = 28,
  rwCOLUMN = 35,
  rwCOMMIT = 36,
  rwCONSTRAINT = 39,
  rwCORRESPONDING = 43,
  rwCOUNT = 44,
  rwCREATE = 45,
  rwCROSS = 46,
  rwCURRENT_DATE = 48,
  rwCURRENT_TIME = 49,
  rwCURRENT_TIMESTAMP = 50,
  rwDAY = 54,
  rwDEFAULT = 59,
  rwDELETE = 62,
  rwDESC = 63,
  rwDISTINCT = 68,
  rwDROP = 71,
  rwEXCEPT = 76,
  rwEXISTS = 80,
  rwEXTRACT = 82,
  rwFALSE = 83,
  rwFOR = 87,
  rwFOREIGN = 88,
  rwFROM = 90,
  rwFULL = 91,
  rwGROUP = 97,
  rwHEX = 98,
  rwHAVING = 99,
  rwHOUR = 100,
  rwIF = 102,
  rwIN = 104,
  rwINNER = 107,
  rwINSERT = 110,
  rwINTERSECT = 113,
  rwINTO = 115,
  rwIS = 116,
  rwISNULL = 117,
  rwJOIN = 119,
  rwKEY = 120,
  rwLEFT = 124,
  rwLIKE = 126,
  rwLOWER = 128,
  rwMATCH = 129,
  rwMAX = 130,
  rwMEMORY = 131,
  rwMIME64 = 132,
  rwMIN = 133,
  rwMINUS = 134,
  rwMINUTE = 135,
  rwMONTH = 137,
  rwNATURAL = 140,
  rwNO = 143,
  rwNOT = 145,
  rwNULL = 146,
  rwON = 151,
  rwOR = 155,
  rwORDER = 156,
  rwOUTER = 157,
  rwPARTIAL = 161,
  rwPOSITION = 162,
  rwPRIMARY = 166,
  rwREFERENCES = 173,
  rwRESTRICT = 175,
  rwRIGHT = 177,
  rwROLLBACK = 178,
  rwSECOND = 182,
  rwSELECT = 184,
  rwSET = 187,
  rwSTART = 196,
  rwSUBSTRING = 197,
  rwSUM = 198,
  rwTABLE = 200,
  rwTO = 207,
  rwTOP = 208,
  rwTRIM = 213,
  rwTRUE = 214,
  rwUNION = 215,
  rwUNIQUE = 216,
  rwUNKNOWN = 217,
  rwUPDATE = 218,
  rwUPPER = 219,
  rwUSING = 222,
  rwVALUES = 224,
  rwWHERE = 230,
  rwYEAR = 234,
  rwPASSWORD = 236,
  rwBLOBBLOCKSIZE = 237,
  rwBLOBCOMPRESSIONMODE = 238,
  rwBLOBCOMPRESSIONALGORITHM = 239,
  rwLASTAUTOINC = 240,
  rwMODIFY = 241,
  rwINDEX = 243,
  rwNOCASE = 244,
  rwLTRIM = 245,
  rwRTRIM = 246,
  rwPOS = 247,
  rwLENGTH = 248,
  rwSYSDATE = 249,
  rwNOW = 250,
  rwTOBLOB = 251,
  rwTODATE = 252,
  rwTOSTRING = 253,
  rwINCREMENT = 256,
  rwLASTVALUE = 257,
  rwMAXVALUE = 258,
  rwMINVALUE = 259,
  rwCYCLED = 260,
  rwNOMAXVALUE = 261,
  rwNOMINVALUE = 262,
  rwNOCYCLED = 263,
  rwINITIALVALUE = 264,
  rwRENAME = 265,
  rwQUARTER = 266,
  rwWEEKDAY = 267,
  rwDAYOFWEEK = 268,
  rwDAYNAME = 269,
  rwMONTHNAME = 270,
  rwMSECOND = 271,
  rwABS = 272,
  rwCEILING = 273,
  rwCEIL = 274,
  rwFLOOR = 275,
  rwMOD = 276,
  rwPOWER = 277,
  rwPOW = 278,
  rwRANDOM = 279,
  rwRAND = 280,
  rwROUND = 281,
  rwSIGN = 282,
  rwTRUNCATE = 283,
  rwTRUNC = 284,
  rwSHL = 285,
  rwSHR = 286,
  rwXOR = 287,
  rwDATABASE = 288,
  rwCUMSUM = 292,
  rwCUMPROD = 293,
  rwGROUP_CONCAT = 294
};

struct TToken {
  TTokenType TokenType = tktNone;
  bool ColonPrefix = false;
  uint16_t ReservedWordID = kNoReservedWord;
  // Quotes and brackets removed, doubled closing characters undoubled, a
  // parameter's name without ":", a hexadecimal number in decimal.
  std::string Text;
  // A parameter's value when the lexer has a parameter list; owned by the lexer.
  TACRVariant* ParamValue = nullptr;
  int32_t Line = 0;    // 1-based, counted from the start of the command
  int32_t Column = 0;  // 1-based, in characters
  // Set on a quoted string that follows the word PASSWORD: messages never show it.
  bool Secret = false;
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t TokenCount = 0;
  int32_t TokenIndex = 0;
};

class TACRLexer {
 public:
  // `params` may be nil: parameter references are then not resolved. Not owned.
  TACRLexer(std::string sql, TACRSQLParams* params);
  ~TACRLexer();
  TACRLexer(const TACRLexer&) = delete;
  TACRLexer& operator=(const TACRLexer&) = delete;

  // Tokenises the next command that holds a token; empty commands (";;", a
  // command of comments only) are skipped. False when the text is exhausted.
  // Raises 30059, 30060, 30061, 30062 or 30358 (see the .cpp).
  bool GetNextCommand();
  // The current token; past the end only Token.TokenType becomes tktNone and
  // the other fields keep the last token's, so messages name its place.
  bool GetCurrentToken(TToken& token) const;
  bool LookAhead(TToken& token) const;
  bool GetNextToken(TToken& token);
  int32_t GetPosition() const { return Command.TokenIndex; }
  void SetPosition(int32_t index, TToken& token);
  void SetTokenCount(int32_t count);

  int32_t CommandIndex() const { return command_index_; }
  // Where the next command starts in the text (past the ";" that ended the last one).
  size_t GetTextPosition() const { return position_; }
  const std::string& SQL() const { return sql_; }

  TSQLCommand Command;

 private:
  class Scanner;
  void FreeParamValues();

  std::string sql_;
  TACRSQLParams* params_;
  size_t position_ = 0;
  int32_t command_index_ = -1;
  std::vector<std::unique_ptr<TACRVariant>> param_values_;
};

bool IsReservedWord(const TToken& token, uint16_t id = kNoReservedWord);
bool IsEmptyQuotedString(const TToken& token);
// The reserved-word id of a text (any case), or kNoReservedWord.
uint16_t FindReservedWord(std::string_view text);
// The token's text as error messages may show it: a secret is "****".
std::string TokenMessageText(const TToken& token);

// `text` between `open` and `close`, every `close` inside doubled.
std::string QuoteSQLText(const std::string& text, char open, char close);
// A token written back as SQL: strings between `stringQuote`s, names in their
// brackets or back quotes, a parameter as ":" and its name.
std::string TokenSQLText(const TToken& token, char stringQuote);

// Turns every "?" token of `sql` into ":ACR_MS_Param<n>" (n from 0), keeping
// strings and names quoted; a text without "?" comes back unchanged.
std::string ReplacePositionalParams(const std::string& sql);

// `sql` with the text of every string that follows the word PASSWORD replaced
// by "****" (for messages that quote SQL text); the text as it is when it
// does not tokenise.
std::string RedactSQLText(const std::string& sql);

}  // namespace acr
