// Parsing of the table and index definition statements.
#include <limits>

#include "engine/foundation/ACRCompression.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/sql/ACRSQLExpression.h"
#include "engine/sql/ACRSQLSelect.h"
#include "engine/sql/ACRSQLTableStatements.h"
#include "platform/Collation.h"

namespace acr {

namespace {

// Arguments fill the placeholders by position. This format needs the expected text first and the
// found token second, so it goes with RaiseExpected, which takes that extra text; the formats with
// a single '%s' go with RaiseAtToken and ExpectNextToken.
constexpr char kTokenExpected[] = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr char kUnexpectedToken[] = "Unexpected token '%s' found at line %d, column %d";
constexpr char kFieldNameExpected[] = "Field name expected, but '%s' found at line %d, column %d";
constexpr char kTableNameExpected[] = "Table name expected, but '%s' found at line %d, column %d";
constexpr char kOpenExpected[] = "'(' symbol expected, but '%s' found at line %d, column %d";
constexpr char kCloseOrComma[] = "')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr char kIntegerExpected[] = "Integer expected, but '%s' found at line %d, column %d";
constexpr char kQuotedPassword[] =
    "Quoted password expected (for PASSWORD \"mcjzfsvzQslc\"), but '%s' found at line %d, column %d";

// Kinds of a column name, a type word and the tokens that may follow a column option.
const TTokenKinds kColumnKinds = {tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                                  tktBackQuotedString};
// Unlike kColumnKinds this set lacks tktQuotedString, so a quoted text after a column name is
// refused as a type with error 30228.
const TTokenKinds kTypeKinds = {tktString, tktBracketedString, tktReservedWord, tktBackQuotedString};
// Holds what can start another option or close the definition. A number is not among them, so NOT
// NULL followed by a tktInt raises 30229.
const TTokenKinds kAfterOptionKinds = {tktString,          tktQuotedString, tktBracketedString,
                                       tktReservedWord,    tktRightParenthesis, tktComma,
                                       tktBackQuotedString};
// Stricter than kColumnKinds: quoted strings and reserved words are refused. The foreign key
// parser uses it for its own columns and for the referenced table's name.
const TTokenKinds kKeyColumnKinds = {tktString, tktBracketedString, tktBackQuotedString};

// Relies on the enumerators from aftAutoInc to aftAutoIncCardinal being contiguous; a counter type
// placed outside that range would not be recognised here.
bool IsAutoincType(TACRAdvancedFieldType t) { return t >= aftAutoInc && t <= aftAutoIncCardinal; }

// The counter width a type word chooses inside AUTOINC( ... ).
TACRAdvancedFieldType AutoincTypeFor(TACRAdvancedFieldType t) {
  switch (t) {
    case aftShortInt:
      return aftAutoIncShortInt;
    case aftSmallInt:
      return aftAutoIncSmallInt;
    case aftInteger:
      // This is the same value as the plain AUTOINC type, so choosing aftInteger leaves the type
      // unchanged and ParseSequenceOptions still accepts another width word after it.
      return aftAutoInc;
    case aftLargeInt:
      return aftAutoIncLargeInt;
    case aftByte:
      return aftAutoIncByte;
    case aftWord:
      return aftAutoIncWord;
    case aftCardinal:
      return aftAutoIncCardinal;
    default:
      // A counter type passes through unchanged; aftUnknown tells the caller that the word is no
      // width, which it reports as error 30295.
      return IsAutoincType(t) ? t : aftUnknown;
  }
}

// Types for which ParseFieldType demands a length in parentheses; without one the definition is
// rejected with error 30233.
bool IsSizedType(TACRAdvancedFieldType t) {
  return IsStringType(t) || t == aftBytes || t == aftVarBytes;
}

}  // namespace

// Looks at the current token and does not advance, so the caller must already have moved past the
// last token it used.
void TACRDDLTableManipulation::CheckStatementEnd(int32_t code) {
  if (ReadCurrentToken()) RaiseAtToken(code, kUnexpectedToken);
}

// --- Definition list -----------------------------------------------------------------------

void TACRDDLTableManipulation::ParseDefinitions() {
  // There are two ways in. Normally the opening parenthesis is the current token; with ListOpened
  // the caller has consumed it and the first element is already current.
  if (!ListOpened && Token.TokenType != tktLeftParenthesis) RaiseExpected(30226, kTokenExpected, "(");
  bool first = true;
  while (!AtEnd() && Token.TokenType != tktRightParenthesis) {
    // Steps over the opening parenthesis or the comma before an element. It is skipped just once,
    // for the first element of a list opened by the caller, because reading on there would lose
    // that element's first token.
    if (!(first && ListOpened)) ExpectNextToken(kNameKinds, 30227, kFieldNameExpected);
    first = false;
    // Both constraint parsers return false without reading anything when their keyword is absent,
    // so the same token can then be taken as a column name.
    if (ParsePrimaryKey() || ParseForeignKey()) continue;
    ParseColumn();
  }
  // The loop stops on the closing parenthesis without passing it; callers read on themselves.
  // Reaching the end of the text instead means the list was never closed.
  if (AtEnd()) RaiseAtEnd(30161);
}

void TACRDDLTableManipulation::ParseColumn() {
  TSQLFieldDef def;
  def.Name = Token.Text;
  ExpectNextToken(kTypeKinds, 30228, "Field type expected, but '%s' found at line %d, column %d");
  ParseFieldType(def);
  ParseColumnOptions(def);
  // Added only after the type and all options have parsed, so a column that raises an error leaves
  // no entry here.
  FieldDefs.push_back(std::move(def));
}

void TACRDDLTableManipulation::ParseFieldType(TSQLFieldDef& def) {
  const TACRAdvancedFieldType type = SQLNameToAdvancedFieldType(Token.Text);
  if (type == aftUnknown)
    throw EACRException::CreateFmt(30232, "Unknown field type '%s' at line %d, column %d",
                                   {TokenMessageText(Token), Token.Line, Token.Column});
  def.DataType = type;
  // Set for types without a length too, so after this call Size counts as written for every
  // column, with 0 where no length applies.
  def.Size = 0;
  if (IsSizedType(type)) {
    ExpectNextToken({tktLeftParenthesis}, 30233, kOpenExpected);
    ExpectNextToken({tktInt}, 30235, "Decimal constant expected, but '%s' found at line %d, column %d");
    try {
      def.Size = static_cast<int32_t>(std::stol(Token.Text));
    } catch (const std::exception&) {
      // Covers std::stol failing on text it cannot represent, so the user gets a position in the
      // statement and not a bare library exception.
      RaiseAtToken(30235, "Decimal constant expected, but '%s' found at line %d, column %d");
    }
    ExpectNextToken({tktRightParenthesis}, 30236, kCloseOrComma);
  }
  // Leaves the token after the type current, which is where ParseColumnOptions starts. For a
  // counter type a parenthesis here opens the sequence options, and ParseSequenceOptions then does
  // the same step past its closing one.
  ReadNextToken();
  if (IsAutoincType(type) && Token.TokenType == tktLeftParenthesis) ParseSequenceOptions(def);
}

int64_t TACRDDLTableManipulation::ParseSequenceNumber() {
  if (!ReadNextToken())
    throw EACRException::CreateFmt(30290, "Unexpected end of SQL command found at line %d, column %d",
                                   {Token.Line, Token.Column});
  // A token of the wrong kind raises 30292, while digits too large for 64 bits, such as
  // 9223372036854775808, make std::stoll throw and raise 30291.
  if (Token.TokenType != tktInt) RaiseAtToken(30292, kIntegerExpected);
  try {
    return std::stoll(Token.Text);
  } catch (const std::exception&) {
    RaiseAtToken(30291, kIntegerExpected);
  }
}

void TACRDDLTableManipulation::ParseSequenceOptions(TSQLFieldDef& def) {
  for (;;) {
    if (!ReadNextToken())
      throw EACRException::CreateFmt(30290, "Unexpected end of SQL command found at line %d, column %d",
                                     {Token.Line, Token.Column});
    if (Token.TokenType == tktRightParenthesis) break;
    // Commas are simply passed over, so options may be separated by commas or by spaces alone.
    if (Token.TokenType == tktComma) continue;
    if (IsWord(rwINCREMENT)) {
      def.Increment = ParseSequenceNumber();
    } else if (IsWord(rwINITIALVALUE)) {
      def.InitialValue = ParseSequenceNumber();
    } else if (IsWord(rwMINVALUE)) {
      def.MinSequenceValue = ParseSequenceNumber();
    } else if (IsWord(rwMAXVALUE)) {
      def.MaxSequenceValue = ParseSequenceNumber();
    } else if (IsWord(rwNOMINVALUE)) {
      // The NO forms store a concrete limit, so the attribute counts as written and is not left
      // empty.
      def.MinSequenceValue = 0;
    } else if (IsWord(rwNOMAXVALUE)) {
      def.MaxSequenceValue = std::numeric_limits<int64_t>::max();
    } else if (IsWord(rwCYCLED) || IsWord(rwNOCYCLED)) {
      def.Cycled = IsWord(rwCYCLED);
    } else if (*def.DataType == aftAutoInc) {
      // While the type is the plain AUTOINC a type word chooses the counter's width.
      const TACRAdvancedFieldType width = AutoincTypeFor(SQLNameToAdvancedFieldType(Token.Text));
      // The explicit tests for LASTVALUE and for a number refuse those tokens whatever the type
      // lookup returns for their text.
      if (width == aftUnknown || IsWord(rwLASTVALUE) || Token.TokenType == tktInt)
        throw EACRException::CreateFmt(30295, "Unsupported Autoinc DataType (%s) found at line %d, column %d",
                                       {TokenMessageText(Token), Token.Line, Token.Column});
      // With a word that maps to aftSmallInt the type changes from aftAutoInc to
      // aftAutoIncSmallInt. The branch above then no longer applies, so a second width word ends
      // in error 30294.
      def.DataType = width;
    } else {
      RaiseAtToken(30294, kUnexpectedToken);
    }
  }
  ReadNextToken();
}

void TACRDDLTableManipulation::ParseColumnOptions(TSQLFieldDef& def) {
  auto needNext = [&] {
    if (!ReadNextToken()) RaiseAtEnd(30161);
  };
  // After some options (and after a word that is no option, which is passed
  // over) the next token must be one that can continue the definition.
  auto checkNext = [&] {
    if (ReadNextToken() && !IsTokenKindIn(Token, kAfterOptionKinds)) RaiseAtToken(30229, kCloseOrComma);
  };
  // Reads the current token without advancing, unlike ParseSequenceNumber; callers use needNext
  // first and move on afterwards.
  auto integerText = [&]() -> int64_t {
    try {
      return std::stoll(Token.Text);
    } catch (const std::exception&) {
      RaiseAtToken(30292, kIntegerExpected);
    }
  };
  // Options may come in any order. The loop leaves the comma or closing parenthesis current,
  // because ParseDefinitions decides from it whether another element follows.
  while (!AtEnd() && Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis) {
    if (IsWord(rwNOT)) {
      needNext();
      if (!IsWord(rwNULL))
        RaiseAtToken(2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
      def.NotNull = true;
      checkNext();
    } else if (IsWord(rwNULL)) {
      // An explicit NULL stores false, which stays distinct from the empty state of a column that
      // says nothing about nulls.
      def.NotNull = false;
      checkNext();
    } else if (IsWord(rwDEFAULT)) {
      // Also catches a second DEFAULT after DEFAULT NULL, since that one leaves the optional
      // filled with an empty value.
      if (def.DefaultValue)
        throw EACRException::CreateFmt(30299, "default value for column '%s' declared twice", {def.Name});
      needNext();
      if (IsWord(rwNULL)) {
        // An empty variant inside a filled optional records that NULL was written; an empty
        // optional means that no default was given.
        def.DefaultValue.emplace();
        ReadNextToken();
        continue;
      }
      auto e = NewExpression();
      // The expression reads from the same lexer, so this parser's own token is stale afterwards
      // and ReadCurrentToken refreshes it. The expression is evaluated right here: the column
      // keeps the resulting value, not the expression.
      e->ParseValueExpression(*Lexer);
      e->Lexer = nullptr;
      ReadCurrentToken();
      if (!e->Root) RaiseAtToken(30160, "Expression expected, but '%s' found at line %d, column %d");
      TACRVariant value;
      value.Assign(*e->GetValue(true), true);
      // A BLOB column keeps its default as written: the text conversion into a BLOB type would
      // count the text's terminator as one more byte of the value.
      const TACRBaseFieldType base = AdvancedToBaseFieldType(*def.DataType);
      // Converting now makes a default that does not fit the column's base type surface while the
      // statement is parsed. A null has nothing to convert.
      if (!value.IsNull() && !IsBLOBBaseType(base)) value.ConvertTo(base);
      def.DefaultValue = std::move(value);
    } else if (IsWord(rwMINVALUE) || IsWord(rwMAXVALUE)) {
      const bool min = IsWord(rwMINVALUE);
      needNext();
      TACRVariant v;
      // The limit is held as a 64-bit integer whatever the column's type is; no conversion to that
      // type happens here.
      v.SetAsLargeInt(integerText());
      (min ? def.MinValue : def.MaxValue) = std::move(v);
      ReadNextToken();
    } else if (IsWord(rwNOMINVALUE) || IsWord(rwNOMAXVALUE)) {
      (IsWord(rwNOMINVALUE) ? def.MinValue : def.MaxValue).emplace();
      ReadNextToken();
    } else if (IsWord(rwPRIMARY)) {
      // The column joins the same list that a PRIMARY KEY constraint fills, so marking columns a
      // and b both as PRIMARY KEY gives one key over a and b in that order.
      TACRIndexField key{def.Name};
      ReadNextToken();
      if (IsWord(rwKEY)) ReadNextToken();
      // The words may come in any order and may repeat, in which case the last one wins: ASC DESC
      // ends as descending. The first other token ends the key and is handled by the outer loop.
      while (IsWord(rwASC) || IsWord(rwDESC) || IsWord(rwCASE) || IsWord(rwNOCASE)) {
        if (IsWord(rwASC) || IsWord(rwDESC)) key.Descending = IsWord(rwDESC);
        if (IsWord(rwCASE) || IsWord(rwNOCASE)) key.CaseInsensitive = IsWord(rwNOCASE);
        ReadNextToken();
      }
      PrimaryKeyColumns.push_back(key);
    } else if (IsWord(rwUNIQUE)) {
      UniqueColumns.push_back(def.Name);
      ReadNextToken();
    } else if (IsWord(rwBLOBBLOCKSIZE)) {
      needNext();
      def.BlobBlockSize = static_cast<int32_t>(integerText());
      checkNext();
    } else if (IsWord(rwBLOBCOMPRESSIONMODE)) {
      needNext();
      const int64_t mode = integerText();
      // The mode is stored in one byte; without this check 256 would wrap to 0 in the cast.
      if (mode < 0 || mode > 255) RaiseAtToken(30292, kIntegerExpected);
      def.BlobCompressionMode = static_cast<uint8_t>(mode);
      checkNext();
    } else if (IsWord(rwBLOBCOMPRESSIONALGORITHM)) {
      needNext();
      // The name is upper-cased before the lookup, so it may be written in either case.
      def.BlobCompressionAlgorithm = StringToCompressionAlgorithm(platform::UpperCaseAnsi(Token.Text));
      checkNext();
    } else {
      checkNext();
    }
  }
}

bool TACRDDLTableManipulation::ParsePrimaryKey() {
  // Returning before any read is what lets ParseDefinitions try the other element kinds on the
  // same token.
  if (!IsWord(rwPRIMARY)) return false;
  ExpectNextToken(kAnyKind, 30161);
  if (IsWord(rwKEY)) ExpectNextToken(kAnyKind, 30161);
  // Anything but a parenthesis at this point is taken as the key's name, so KEY pk (a) names the
  // key pk while KEY (a) leaves PrimaryKeyName empty.
  if (Token.TokenType != tktLeftParenthesis) {
    PrimaryKeyName = Token.Text;
    ExpectNextToken(kAnyKind, 30161);
    if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(30327, kOpenExpected);
  }
  for (;;) {
    // An empty list is refused, as a column must follow the parenthesis and every comma. For (a
    // DESC, b NOCASE) the result is a descending and b case-insensitive.
    ExpectNextToken(kColumnKinds, 30244, kFieldNameExpected);
    TACRIndexField key{Token.Text};
    ExpectNextToken(kAnyKind, 30161);
    while (IsWord(rwASC) || IsWord(rwDESC) || IsWord(rwCASE) || IsWord(rwNOCASE)) {
      if (IsWord(rwASC) || IsWord(rwDESC)) key.Descending = IsWord(rwDESC);
      if (IsWord(rwCASE) || IsWord(rwNOCASE)) key.CaseInsensitive = IsWord(rwNOCASE);
      ExpectNextToken(kAnyKind, 30161);
    }
    PrimaryKeyColumns.push_back(key);
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType != tktComma) RaiseAtToken(30245, kCloseOrComma);
  }
  // Moves past the list's own closing parenthesis. Otherwise ParseDefinitions would take it for
  // the end of the whole definition list.
  ReadNextToken();
  return true;
}

bool TACRDDLTableManipulation::ParseForeignKey() {
  if (!IsWord(rwFOREIGN)) return false;
  ExpectNextToken(kAnyKind, 30161);
  if (!IsWord(rwKEY)) RaiseExpected(11467, kTokenExpected, "KEY");
  // Made on first use, so the pointer stays null in a statement without foreign keys; several
  // constraints share the one collection.
  if (!ForeignKeyDefs) ForeignKeyDefs = std::make_unique<TACRForeignKeyDefs>();
  // The definition is added first and then filled in place through this pointer, so an error
  // further down leaves a partly filled entry in the collection.
  TACRForeignKeyDef* fk = ForeignKeyDefs->AddForeignKeyDef();
  ExpectNextToken(kAnyKind, 30161);
  if (Token.TokenType != tktLeftParenthesis) {
    fk->Name = Token.Text;
    ExpectNextToken(kAnyKind, 30161);
    if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(11468, kOpenExpected);
  }
  for (;;) {
    ExpectNextToken(kKeyColumnKinds, 11469, kFieldNameExpected);
    // Column names are joined with semicolons: (a, b) becomes "a;b".
    fk->Fields += (fk->Fields.empty() ? "" : ";") + Token.Text;
    ExpectNextToken(kAnyKind, 30161);
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType != tktComma) RaiseAtToken(11470, kCloseOrComma);
  }
  ExpectNextToken(kAnyKind, 30161);
  if (!IsWord(rwREFERENCES)) RaiseExpected(11477, kTokenExpected, "REFERENCES");
  ExpectNextToken(kKeyColumnKinds, 11478, kTableNameExpected);
  fk->ReferencedTable = Token.Text;
  ReadNextToken();
  if (IsWord(rwMATCH)) {
    ExpectNextToken(kAnyKind, 30161);
    if (IsWord(rwFULL)) {
      // Match is touched only when MATCH is written: 1 stands for FULL and 2 for PARTIAL.
      fk->Match = 1;
    } else if (IsWord(rwPARTIAL)) {
      fk->Match = 2;
    } else {
      RaiseExpected(11471, kTokenExpected, "FULL or PARTIAL");
    }
    ReadNextToken();
  }
  bool sawUpdate = false, sawDelete = false;
  // Takes at most two ON clauses, in either order. The two flags refuse a repeat: ON UPDATE
  // CASCADE ON UPDATE CASCADE fails at the second UPDATE with error 11473.
  for (int32_t clause = 0; clause < 2 && IsWord(rwON); ++clause) {
    ExpectNextToken(kAnyKind, 30161);
    const bool update = IsWord(rwUPDATE);
    if (!(update || IsWord(rwDELETE)) || (update ? sawUpdate : sawDelete))
      RaiseExpected(clause == 0 ? 11472 : 11473, kTokenExpected, "UPDATE or DELETE");
    (update ? sawUpdate : sawDelete) = true;
    ExpectNextToken(kAnyKind, 30161);
    // The stored codes are 1 for CASCADE, 2 for SET NULL, 3 for SET DEFAULT and 4 for NO ACTION.
    // The 0 never reaches the definition, because any other word raises an error.
    uint8_t action = 0;
    if (IsWord(rwCASCADE)) {
      action = 1;
    } else if (IsWord(rwSET)) {
      ExpectNextToken(kAnyKind, 30161);
      if (IsWord(rwNULL)) {
        action = 2;
      } else if (IsWord(rwDEFAULT)) {
        action = 3;
      } else {
        RaiseExpected(11474, kTokenExpected, "NULL or DEFAULT");
      }
    } else if (IsWord(rwNO)) {
      ExpectNextToken(kAnyKind, 30161);
      if (!IsWord(rwACTION)) RaiseExpected(11475, kTokenExpected, "ACTION");
      action = 4;
    } else {
      RaiseExpected(11476, kTokenExpected, "CASCADE or SET or NO");
    }
    (update ? fk->UpdateAction : fk->DeleteAction) = action;
    ReadNextToken();
  }
  return true;
}

// --- CREATE, DROP, ALTER, RENAME TABLE -----------------------------------------------------

void TACRDDLCreateTable::Parse() {
  if (!ReadNextToken()) RaiseACR(30249);
  ParseTableName();
  ParseDefinitions();
  // ParseDefinitions stops on the closing parenthesis, so it must be passed before the end check,
  // which would otherwise report it as an unexpected token.
  ReadNextToken();
  CheckStatementEnd(30246);
}

void TACRDDLDropTable::Parse() {
  if (!ReadNextToken()) RaiseACR(30251);
  ParseTableName();
  if (IsWord(rwCASCADE)) {
    Cascade = true;
    ReadNextToken();
  } else if (IsWord(rwRESTRICT)) {
    // RESTRICT is accepted and changes nothing, as Cascade is already false.
    ReadNextToken();
  }
  CheckStatementEnd(30246);
}

void TACRDDLAlterTable::Parse() {
  if (!ReadNextToken()) RaiseACR(30261);
  ParseTableName();
  constexpr char kAlteration[] = "ADD, DROP or ALTER keyword expected, but '%s' found at line %d, column %d";
  if (Token.TokenType != tktReservedWord) RaiseAtToken(30253, kAlteration);
  // Kept in a variable because the reads below replace the current token, while the keyword still
  // decides the branch.
  const uint16_t word = Token.ReservedWordID;
  if (word != rwADD && word != rwDROP && word != rwALTER && word != rwMODIFY && word != rwRENAME)
    RaiseAtToken(30252, kAlteration);
  ExpectNextToken(kAnyKind, 30161);
  // Only ADD and DROP consume the parenthesis here, since a constraint keyword may follow it. For
  // ALTER and MODIFY it stays current, because ParseDefinitions looks for it.
  if ((word == rwADD || word == rwDROP) && Token.TokenType == tktLeftParenthesis) {
    ListOpened = true;
    ExpectNextToken(kAnyKind, 30161);
  }
  bool constraint = false;
  if (IsWord(rwCOLUMN) && word != rwMODIFY) {
    ExpectNextToken(kAnyKind, 30161);
  } else if (word == rwDROP && IsWord(rwCONSTRAINT)) {
    constraint = true;
    ExpectNextToken(kAnyKind, 30161);
  }
  switch (word) {
    case rwADD:
      if (IsWord(rwPRIMARY)) {
        Action = atAddPrimaryKey;
        ParsePrimaryKey();
      } else if (IsWord(rwFOREIGN)) {
        Action = atAddForeignKey;
        ParseForeignKey();
      } else {
        Action = atAddColumns;
        ParseDefinitions();
        ReadNextToken();
        // Returns past the check after the switch: ParseDefinitions ended on the list's closing
        // parenthesis and the read above has already passed it.
        return;
      }
      break;
    case rwALTER:
    case rwMODIFY:
      Action = atChangeColumns;
      ParseDefinitions();
      ReadNextToken();
      return;
    case rwRENAME:
      // TO directly after RENAME means the table gets a new name; any other token is the old name
      // of a column.
      if (IsWord(rwTO)) {
        Action = atRenameTable;
        ExpectNextToken(kAnyKind, 30161);
        NewTableName = Token.Text;
      } else {
        Action = atRenameColumn;
        OldColumnNames.push_back(Token.Text);
        ExpectNextToken(kAnyKind, 30161);
        if (!IsWord(rwTO)) RaiseExpected(30352, kTokenExpected, "TO");
        ExpectNextToken(kAnyKind, 30161);
        NewColumnNames.push_back(Token.Text);
      }
      ReadNextToken();
      break;
    default:  // DROP
      if (constraint) {
        Action = atDropConstraint;
        if (!IsIdentifierToken(Token))
          RaiseAtToken(11495, "Constraint name expected, but '%s' found at line %d, column %d");
        ConstraintName = Token.Text;
        if (ReadNextToken()) {
          if (IsWord(rwCASCADE)) {
            ConstraintCascade = true;
            ReadNextToken();
          } else if (IsWord(rwRESTRICT)) {
            ReadNextToken();
          } else if (Token.TokenType != tktRightParenthesis) {
            RaiseExpected(11496, kTokenExpected, "CASCADE or RESTRICT");
          }
        }
      } else {
        Action = atDropColumns;
        // This parenthesis comes after COLUMN, as in DROP COLUMN (a, b). In DROP (a, b) it was
        // consumed earlier and ListOpened handles the closing one.
        const bool parenthesised = Token.TokenType == tktLeftParenthesis;
        if (parenthesised) ReadNextToken();
        ParseFieldNameList(DropColumns);
        if (parenthesised && Token.TokenType == tktRightParenthesis) ReadNextToken();
      }
      break;
  }
  if (ListOpened && Token.TokenType == tktRightParenthesis) ReadNextToken();
}

void TACRDDLRenameTable::Parse() {
  // Uses ReadCurrentToken, since the token after RENAME TABLE is already waiting; advancing here
  // would skip the table name.
  if (!ReadCurrentToken()) RaiseACR(30354);
  // Setting the inherited action makes this statement equal to ALTER TABLE with RENAME TO, so it
  // needs no Execute of its own.
  Action = atRenameTable;
  ParseTableName();
  if (!IsWord(rwTO)) RaiseExpected(30355, kTokenExpected, "TO");
  ExpectNextToken(kAnyKind, 30161);
  NewTableName = Token.Text;
  ReadNextToken();
}

// --- CREATE and DROP INDEX --------------------------------------------------------------------

void TACRDDLCreateIndex::Parse() {
  if (!ReadCurrentToken()) RaiseACR(30266);
  constexpr char kIndexExpected[] = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
  if (IsWord(rwUNIQUE)) {
    Unique = true;
    ExpectNextToken({tktReservedWord}, 30267, kIndexExpected);
  }
  if (!IsWord(rwINDEX)) RaiseAtToken(30268, kIndexExpected);
  ExpectNextToken(kAnyKind, 30161);
  if (IsWord(rwIF)) {
    constexpr char kNot[] = "'NOT' keyword expected, but '%s' found at line %d, column %d";
    constexpr char kExists[] = "'EXISTS' keyword expected, but '%s' found at line %d, column %d";
    ExpectNextToken({tktReservedWord}, 11236, kNot);
    if (!IsWord(rwNOT)) RaiseAtToken(11237, kNot);
    ExpectNextToken({tktReservedWord}, 11238, kExists);
    if (!IsWord(rwEXISTS)) RaiseAtToken(11239, kExists);
    IfNotExists = true;
    ExpectNextToken(kAnyKind, 30161);
  }
  if (!IsTokenKindIn(Token, kNameKinds)) RaiseAtToken(30269, "index name expected, but '%s' found at line %d, column %d");
  IndexName = Token.Text;
  constexpr char kOn[] = "'ON' keyword expected, but '%s' found at line %d, column %d";
  ExpectNextToken({tktReservedWord}, 30270, kOn);
  if (!IsWord(rwON)) RaiseAtToken(30271, kOn);
  ExpectNextToken(kNameKinds, 30272, kTableNameExpected);
  // MEMORY arrives as a name token, so it has to be tested before the text is taken as the table
  // name, and the real name must follow.
  if (IsWord(rwMEMORY)) {
    InMemory = true;
    ExpectNextToken(kNameKinds, 11301, kTableNameExpected);
  }
  IndexTableName = Token.Text;
  ExpectNextToken({tktLeftParenthesis}, 30273, kOpenExpected);
  for (;;) {
    ExpectNextToken(kNameKinds, 30274, kFieldNameExpected);
    // The password is written as an entry of the column list. It is tested first so that it does
    // not become an index column, and it may stand at any position.
    if (IsWord(rwPASSWORD)) {
      ExpectNextToken({tktQuotedString}, 30275, kQuotedPassword);
      Password = Token.Text;
      ExpectNextToken({tktRightParenthesis, tktComma}, 30276, kCloseOrComma);
    } else {
      TACRIndexField column{Token.Text};
      // Reads up to the comma or parenthesis that ends the entry, which the outer loop then
      // checks. (a DESC NOCASE, b) gives a descending, case-insensitive column and a plain one.
      for (;;) {
        ExpectNextToken(kAnyKind, 30161);
        if (Token.TokenType == tktComma || Token.TokenType == tktRightParenthesis) break;
        if (IsWord(rwASC) || IsWord(rwDESC)) column.Descending = IsWord(rwDESC);
        if (IsWord(rwCASE) || IsWord(rwNOCASE)) column.CaseInsensitive = IsWord(rwNOCASE);
      }
      Columns.push_back(column);
    }
    if (Token.TokenType == tktRightParenthesis) break;
  }
  ReadNextToken();
}

void TACRDDLDropIndex::Parse() {
  if (!ReadNextToken()) RaiseAtEnd(30278);
  if (IsWord(rwIF)) {
    constexpr char kExists[] = "'EXISTS' keyword expected, but '%s' found at line %d, column %d";
    ExpectNextToken({tktReservedWord}, 11241, kExists);
    if (!IsWord(rwEXISTS)) RaiseAtToken(11242, kExists);
    IfExists = true;
    if (!ReadNextToken()) RaiseAtEnd(11243);
  }
  if (IsWord(rwMEMORY)) {
    InMemory = true;
    ExpectNextToken(kNameKinds, 11302, kTableNameExpected);
  }
  IndexTableName = Token.Text;
  if (!ReadNextToken()) RaiseAtEnd(30279);
  // The index is named as table.index, so both parts and the dot are required, and the table comes
  // first.
  if (Token.TokenType != tktDot) RaiseExpected(30280, kTokenExpected, ".");
  if (!ReadNextToken()) RaiseAtEnd(30281);
  IndexName = Token.Text;
  // The password clause is optional; the statement may end right after the index name.
  if (ReadNextToken() && IsWord(rwPASSWORD)) {
    ExpectNextToken({tktQuotedString}, 30282, kQuotedPassword);
    Password = Token.Text;
    ReadNextToken();
  }
}

}  // namespace acr
