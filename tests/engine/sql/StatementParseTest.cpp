// Statements parsed by the processor's dispatch, without running them: the
// clauses land in the statement's fields, and malformed text raises the
// statement's own code, a token after a complete statement included.
#include <gtest/gtest.h>

#include <string>

#include "../tablehelpers/ExpectCode.h"
#include "engine/sql/ACRLocalSQLProcessor.h"
#include "engine/sql/ACRSQLDataChange.h"
#include "engine/sql/ACRSQLExpression.h"
#include "engine/sql/ACRSQLTableStatements.h"
#include "engine/sql/ACRSQLUnion.h"

namespace acr::test {
namespace {

// Parses single SQL statements and inspects the resulting command objects without executing them.
// ParseText builds a context and a lexer, hands both to the dispatch and returns them together
// with the command in one owner. As then casts the command to the class a test expects, and
// SelectOf goes one step further, through the union that wraps a query. The tests either check the
// fields filled from a well-formed text or check the code raised by a malformed one. References
// taken from a result are valid only while its owner lives, so tests that need them longer keep
// the owner in a local variable.
struct Parsed {
  TACRQueryContext context;
  std::unique_ptr<TACRLexer> lexer;
  // Declared last so that it is destroyed first, while the lexer and the context it was parsed
  // with still exist.
  std::unique_ptr<TACRSQLCommand> command;
  template <class T>
  T& As() {
    auto* c = dynamic_cast<T*>(command.get());
    // A wrong class ends the test with an exception here, so callers can use the reference without
    // checking it.
    if (c == nullptr) throw std::logic_error("another statement class");
    return *c;
  }
};

// The context is passed by address, so the holder lives on the heap and keeps that address when
// the pointer is returned. "DB" is the current database, which shows up in references that name
// none. Only one command is fetched from the text, and a text without any raises an exception that
// carries no engine code.
std::unique_ptr<Parsed> ParseText(const std::string& text) {
  auto p = std::make_unique<Parsed>();
  p->context.DatabaseName = "DB";
  p->lexer = std::make_unique<TACRLexer>(text, nullptr);
  if (!p->lexer->GetNextCommand()) throw std::invalid_argument("no tokens");
  p->command = ParseSQLCommand(*p->lexer, &p->context);
  return p;
}

// Even a lone SELECT is parsed as a union, whose root then holds the one query. This works only
// where the root is such a single query, not where it combines two.
TACRSQLSelect& SelectOf(Parsed& p) { return *p.As<TACRSQLUnion>().Root->Select; }

// Each text breaks one rule, and the code tells which parser noticed it and at what point. Some
// codes are shared: 30166 reports a leftover token after several kinds of statement, and 30161 is
// raised both for a bare UPDATE and for ORDER BY with a trailing comma. CREATE TABLE and DROP
// TABLE report a leftover token as 30246 instead. Changing where a parser stops can therefore move
// a text from one code to another.
TEST(StatementParse, MalformedStatementsRaiseTheirOwnCodes) {
  struct Case {
    const char* text;
    int32_t code;
  } cases[] = {
      // Dispatch.
      {"GRANT x", 30153}, {"5", 30154}, {"CREATE VIEW v", 30147}, {"CREATE", 30148}, {"DROP", 30150},
      {"DROP VIEW v", 30149}, {"ALTER", 30152}, {"ALTER VIEW v", 30151}, {"RENAME", 30353},
      // SELECT.
      {"SELECT a", 30184}, {"SELECT *, a FROM t", 30184}, {"SELECT TOP x a FROM t", 30158},
      {"SELECT TOP 1, x a FROM t", 30159}, {"SELECT a AS FROM t", 30162}, {"SELECT , a FROM t", 30160},
      {"SELECT a INTO 5 FROM t", 30165}, {"SELECT a FROM 5", 30180}, {"SELECT a FROM t, 5", 30181},
      {"SELECT a FROM t INTO x", 11337}, {"SELECT a FROM t GROUP a", 30185}, {"SELECT a FROM t ORDER a", 30188},
      {"SELECT a FROM t ORDER BY", 30187}, {"SELECT a FROM t ORDER BY a,", 30161},
      {"SELECT a FROM t ORDER BY a, 1.5", 30189}, {"SELECT a FROM t ORDER BY INDEX 5", 11244},
      {"SELECT a FROM t ORDER BY t. 1.5", 30186}, {"SELECT a FROM t CROSS u", 30168},
      {"SELECT a FROM t NATURAL u", 30169}, {"SELECT a FROM t INNER u", 30170}, {"SELECT a FROM t LEFT u", 30171},
      {"SELECT a FROM t RIGHT u", 30172}, {"SELECT a FROM t FULL u", 30173}, {"SELECT a FROM t LEFT OUTER u", 30174},
      {"SELECT a FROM t LEFT WHERE u", 30175}, {"SELECT a FROM t JOIN", 30176},
      {"SELECT a FROM t JOIN 5", 30176}, {"SELECT a FROM t JOIN u USING a", 30167},
      {"SELECT a FROM t PASSWORD x", 30178}, {"SELECT a FROM (SELECT b FROM u)", 11658},
      {"SELECT a FROM (SELECT b FROM u) AS 5", 11659}, {"SELECT a FROM (5)", 30179},
      {"(5)", 30194},
      // Parentheses that do not balance are refused before a statement parser runs.
      {"SELECT a FROM (SELECT b FROM u", 30059}, {"INSERT INTO t VALUES (1; 2)", 30059},
      {"CREATE TABLE t (a INTEGER", 30059}, {"CREATE INDEX ix ON t (a", 30059}, {"SELECT a FROM t)", 30060},
      // A statement is over where its parser stops.
      {"SELECT * FROM t WHER a = 1", 30166}, {"SELECT a FROM t x y", 30166},
      {"SELECT a FROM t UNION SELECT b FROM u x y", 30166}, {"(SELECT a FROM t) x", 30166},
      // INSERT.
      {"INSERT", 30205}, {"INSERT t", 30206}, {"INSERT INTO", 30205}, {"INSERT INTO 5", 30230},
      {"INSERT INTO t (5)", 2156}, {"INSERT INTO t (a b)", 30212}, {"INSERT INTO t (a)", 30213},
      {"INSERT INTO t VALUES 1", 30214}, {"INSERT INTO t VALUES (1 2)", 30208}, {"INSERT INTO t VALUES (1, )", 30357},
      {"INSERT INTO t (a, b) VALUES (1)", 30207}, {"INSERT INTO t (a) VALUES (1, 2, 3)", 30207},
      {"INSERT INTO t VALUES (1) x", 30166}, {"INSERT INTO t garbage", 30166},
      {"INSERT INTO t SELECT a FROM u x y", 30166},
      // UPDATE and DELETE.
      {"UPDATE", 30161}, {"UPDATE 5", 30217}, {"UPDATE t a = 1", 30220}, {"UPDATE t SET a 1", 30221},
      {"UPDATE t SET a = 1 b = 2", 30222}, {"UPDATE t SET a = 1,", 30223}, {"UPDATE t SET", 30223},
      {"UPDATE t SET a = 1 WHERE b = 2 c", 30166}, {"DELETE t", 30184}, {"DELETE FROM t WHERE a = 1 b", 30166},
      // Table statements.
      {"CREATE TABLE", 30249}, {"CREATE TABLE t a INTEGER", 30226}, {"CREATE TABLE t (a INTEGER, ())", 30227},
      {"CREATE TABLE t (5 INTEGER)", 30227},
      {"CREATE TABLE t (a 5)", 30228}, {"CREATE TABLE t (a NOSUCH)", 30232}, {"CREATE TABLE t (a VARCHAR)", 30233},
      {"CREATE TABLE t (a VARCHAR(x))", 30235}, {"CREATE TABLE t (a VARCHAR(5 x))", 30236},
      {"CREATE TABLE t (a INTEGER (5))", 30229}, {"CREATE TABLE t (a INTEGER NOT 5)", 2011},
      {"CREATE TABLE t (a INTEGER DEFAULT 1 DEFAULT 2)", 30299}, {"CREATE TABLE t (a AUTOINCWORD(INTEGER))", 30294},
      {"CREATE TABLE t (a AUTOINC(FOO))", 30295}, {"CREATE TABLE t (a AUTOINC(INCREMENT x))", 30292},
      {"CREATE TABLE t (a INTEGER) x", 30246},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY x y)", 30327}, {"CREATE TABLE t (a INTEGER, PRIMARY KEY (5))", 30244},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a x))", 30245}, {"CREATE TABLE t (a INTEGER, FOREIGN a)", 11467},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY f a)", 11468}, {"CREATE TABLE t (a INTEGER, FOREIGN KEY (5))", 11469},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a x))", 11470},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REF p)", 11477},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES 5)", 11478},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p MATCH SOME)", 11471},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p ON INSERT CASCADE)", 11472},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p ON DELETE CASCADE ON DELETE CASCADE)", 11473},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p ON DELETE SET x)", 11474},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p ON DELETE NO x)", 11475},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p ON DELETE x)", 11476},
      {"DROP TABLE", 30251}, {"DROP TABLE t x", 30246}, {"ALTER TABLE", 30261}, {"ALTER TABLE t FOO", 30253},
      {"ALTER TABLE t SELECT", 30252}, {"ALTER TABLE t ADD c INTEGER", 30226},
      {"ALTER TABLE t RENAME COLUMN a b", 30352}, {"ALTER TABLE t DROP CONSTRAINT 5", 11495},
      {"ALTER TABLE t DROP CONSTRAINT c x", 11496}, {"ALTER TABLE t RENAME TO u v", 30166},
      {"RENAME TABLE t u", 30355}, {"RENAME TABLE", 30354}, {"RENAME t TO u v", 30166},
      // Index statements.
      {"CREATE UNIQUE x", 30267}, {"CREATE UNIQUE SELECT", 30268}, {"CREATE INDEX IF x", 11236},
      {"CREATE INDEX IF SELECT", 11237}, {"CREATE INDEX IF NOT x", 11238}, {"CREATE INDEX IF NOT SELECT", 11239},
      {"CREATE INDEX 5 ON t (a)", 30269}, {"CREATE INDEX ix x t", 30270}, {"CREATE INDEX ix SELECT t", 30271},
      {"CREATE INDEX ix ON 5", 30272}, {"CREATE INDEX ix ON MEMORY 5", 11301}, {"CREATE INDEX ix ON t a", 30273},
      {"CREATE INDEX ix ON db.t (a)", 30273}, {"CREATE INDEX ix ON t (5)", 30274},
      {"CREATE INDEX ix ON t (PASSWORD x)", 30275}, {"CREATE INDEX ix ON t (PASSWORD 'p' x)", 30276},
      {"CREATE INDEX ix ON t (a) x", 30166}, {"DROP INDEX", 30278},
      {"DROP INDEX IF x", 11241}, {"DROP INDEX IF SELECT", 11242}, {"DROP INDEX IF EXISTS", 11243},
      {"DROP INDEX MEMORY 5", 11302}, {"DROP INDEX t", 30279}, {"DROP INDEX t x", 30280},
      {"DROP INDEX t.", 30281}, {"DROP INDEX t.ix PASSWORD x", 30282}, {"DROP INDEX t.ix x", 30166},
  };
  for (const auto& c : cases) {
    // Names the SQL text in a failure, since many rows expect the same code and the number alone
    // would not identify the case.
    SCOPED_TRACE(c.text);
    ExpectCode(c.code, [&] { ParseText(c.text); });
  }
}

// A text that may hold a password is never shown: the token after PASSWORD
// is named "****" wherever a parser message quotes it.
TEST(StatementParse, PasswordsStayOutOfMessages) {
  // The first text puts the password where a column is expected. The other two accept it and
  // stumble over the 'x' that follows, so a message that quotes nearby text could still reveal it.
  for (const char* text : {"SELECT x FROM t ORDER BY PASSWORD 'secret'", "DROP INDEX t.ix PASSWORD 'secret' 'x'",
                           "SELECT a FROM t PASSWORD 'secret' 'x'"}) {
    try {
      ParseText(text);
      // Reaching this line means no error was raised and so no message was examined, which must
      // not pass for success.
      ADD_FAILURE() << text << " parsed";
    } catch (const EACRException& e) {
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
  }
  // The loop above would also be satisfied by a message that quotes nothing. This shows that the
  // token is quoted, with its text replaced. The loop already proves that this statement raises an
  // error, so the catch is sure to run.
  try {
    ParseText("SELECT x FROM t ORDER BY PASSWORD 'secret'");
  } catch (const EACRException& e) {
    EXPECT_NE(std::string(e.what()).find("'****'"), std::string::npos) << e.what();
  }
}

// One long query exercises most clauses at once, so that a clause which consumes too much or too
// little also disturbs the fields after it.
TEST(StatementParse, SelectClausesLandInTheirFields) {
  auto p = ParseText(
      "SELECT DISTINCT TOP 10, 5 a, t.b AS bb, c cc, a + 1, u.* INTO MEMORY res FROM t x, MEMORY m.u "
      "WHERE bb = 1 AND a > 2 ORDER BY 2 DESC NOCASE, x.c, d NOCASE");
  TACRSQLSelect& s = SelectOf(*p);
  EXPECT_TRUE(s.Distinct);
  // TOP takes the count first and the start second: "TOP 10, 5" gives 10 and 5.
  EXPECT_EQ(s.TopCount, 10);
  EXPECT_EQ(s.TopStart, 5);
  ASSERT_EQ(s.SelectList.size(), 5u);
  EXPECT_EQ(s.SelectList[0].FieldName, "a");
  // Joining the parts into one string checks table, field and alias together, and a failure shows
  // all three.
  EXPECT_EQ(s.SelectList[1].TableName + "." + s.SelectList[1].FieldName + " " + s.SelectList[1].Alias, "t.b bb");
  EXPECT_EQ(s.SelectList[2].Alias, "cc");
  EXPECT_TRUE(s.SelectList[3].IsExpression);
  // A qualified star is an entry of the list with its own table name. A bare star, checked further
  // down, sets SelectStar on the whole statement instead.
  EXPECT_TRUE(s.SelectList[4].AllFields);
  EXPECT_EQ(s.SelectList[4].TableName, "u");
  EXPECT_EQ(s.IntoTableName, "res");
  // An in-memory target without a database gets "MEMORY" when the statement runs.
  EXPECT_EQ(s.IntoDatabaseName, "");
  EXPECT_TRUE(s.InMemory);
  ASSERT_EQ(s.TableReferences.size(), 2u);
  EXPECT_EQ(s.TableReferences[0]->TableName + " " + s.TableReferences[0]->Alias, "t x");
  // The text names no database for t, so the reference takes the context's. The second table names
  // m and keeps it.
  EXPECT_EQ(s.TableReferences[0]->DatabaseName, "DB");
  EXPECT_EQ(s.TableReferences[1]->DatabaseName + "." + s.TableReferences[1]->TableName, "m.u");
  EXPECT_TRUE(s.TableReferences[1]->InMemory);
  // The alias of a plain column resolves in WHERE.
  EXPECT_EQ(s.WhereCondition->Dump(), "AND(=(t.b, 1), >(a, 2))");
  ASSERT_EQ(s.OrderBy.size(), 3u);
  // A number in ORDER BY is kept as a column position, not as a name or a constant.
  EXPECT_EQ(s.OrderBy[0].FieldNo, 2);
  EXPECT_TRUE(s.OrderBy[0].Descending && s.OrderBy[0].CaseInsensitive);
  EXPECT_EQ(s.OrderBy[1].TableName + "." + s.OrderBy[1].FieldName, "x.c");
  // NOCASE without a direction leaves the key ascending, so the two flags are set independently.
  EXPECT_TRUE(!s.OrderBy[2].Descending && s.OrderBy[2].CaseInsensitive);
  EXPECT_EQ(SelectOf(*ParseText("SELECT a FROM t ORDER BY INDEX ix")).OrderByIndexName, "ix");
  EXPECT_TRUE(SelectOf(*ParseText("SELECT * FROM t")).SelectStar);
  // Redundant parentheses around a query add no level: the root is still the plain query.
  EXPECT_TRUE(SelectOf(*ParseText("((SELECT * FROM t))")).SelectStar);
}

TEST(StatementParse, JoinsNestToTheLeftAndDerivedTablesKeepTheirText) {
  auto p = ParseText(
      "SELECT * FROM (SELECT b, 'it''s' FROM u WHERE c = :p PASSWORD 'pw') d LEFT OUTER JOIN v ON d.b = v.b "
      "NATURAL JOIN w FULL JOIN y USING (k, l)");
  TACRSQLSelect& s = SelectOf(*p);
  // Joined tables form one tree and so count as one reference. Only a comma starts another, as in
  // the previous test.
  ASSERT_EQ(s.TableReferences.size(), 1u);
  const TACRTableReference& root = *s.TableReferences[0];
  // The last join written is the outermost node. The text reads as ((d LEFT v) NATURAL w) FULL y,
  // so walking down Left visits the joins from last to first.
  EXPECT_EQ(root.Kind, TACRTableReference::trJoin);
  EXPECT_EQ(root.JoinKind, TACRTableReference::jtFull);
  EXPECT_EQ(root.UsingColumns, (std::vector<std::string>{"k", "l"}));
  EXPECT_EQ(root.Right->TableName, "y");
  const TACRTableReference& natural = *root.Left;
  EXPECT_TRUE(natural.Natural);
  // NATURAL says nothing about the kind of join, which is inner unless another is named.
  EXPECT_EQ(natural.JoinKind, TACRTableReference::jtInner);
  const TACRTableReference& left = *natural.Left;
  EXPECT_EQ(left.JoinKind, TACRTableReference::jtLeft);
  ASSERT_TRUE(left.OnCondition);
  EXPECT_EQ(left.OnCondition->Dump(), "=(d.b, v.b)");
  const TACRTableReference& derived = *left.Left;
  EXPECT_EQ(derived.Kind, TACRTableReference::trDerived);
  EXPECT_EQ(derived.Alias, "d");
  // The text is put together again from tokens, not copied from the input: a space now precedes
  // the comma, and the parameter's name comes back in quotes. The quote inside the string must be
  // doubled again, or the literal would end after "it".
  EXPECT_EQ(derived.SubQueryText, "SELECT b , 'it''s' FROM u WHERE c = :'p' PASSWORD 'pw'");
}

TEST(StatementParse, DataStatementsKeepTheirTargets) {
  auto insert = ParseText("INSERT INTO MEMORY m.t (a, [b c]) VALUES (1, 'x')");
  TACRSQLInsert& i = insert->As<TACRSQLInsert>();
  EXPECT_TRUE(i.InMemory);
  EXPECT_EQ(i.DatabaseName + "." + i.TableName, "m.t");
  // The brackets only delimit a name that contains a space and are not part of it.
  EXPECT_EQ(i.Columns, (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(i.Values.size(), 2u);
  // Source is set when the rows come from a query, where the VALUES form fills Values instead.
  EXPECT_TRUE(ParseText("INSERT INTO t SELECT * FROM u")->As<TACRSQLInsert>().Source);
  // UPDATE and DELETE keep the table's database when they become a SELECT.
  auto update = ParseText("UPDATE other.t SET a = a + 1, b = 'x' WHERE c = 2");
  TACRSQLUpdate& u = update->As<TACRSQLUpdate>();
  // The target columns are kept in the order in which SET lists them.
  EXPECT_EQ(u.Columns, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(u.Select->TableReferences.size(), 1u);
  EXPECT_EQ(u.Select->TableReferences[0]->DatabaseName + "." + u.Select->TableReferences[0]->TableName, "other.t");
  EXPECT_EQ(u.Select->WhereCondition->Dump(), "=(c, 2)");
  auto memory = ParseText("UPDATE MEMORY m.t SET a = 1 WHERE b = 2");
  // This reference points into the object owned by memory, which has to stay in scope for the
  // checks below.
  const TACRTableReference& ref = *memory->As<TACRSQLUpdate>().Select->TableReferences[0];
  EXPECT_TRUE(ref.InMemory);
  EXPECT_EQ(ref.DatabaseName + "." + ref.TableName, "m.t");
  // The MEMORY prefix and the database name must both be consumed as part of the target, leaving
  // SET and WHERE to parse as they do for a disk table.
  EXPECT_EQ(memory->As<TACRSQLUpdate>().Select->WhereCondition->Dump(), "=(b, 2)");
  auto del = ParseText("DELETE FROM other.t WHERE a = 1");
  EXPECT_EQ(del->As<TACRSQLDelete>().Select->TableReferences[0]->DatabaseName, "other");
  // DELETE has no column list, so its query is built as a star over the one table.
  EXPECT_TRUE(del->As<TACRSQLDelete>().Select->SelectStar);
}

TEST(StatementParse, TableDefinitions) {
  auto p = ParseText(
      "CREATE TABLE t (id AUTOINC(INTEGER, INCREMENT 5, INITIALVALUE 100) PRIMARY KEY, "
      "name VARCHAR(40) NOT NULL DEFAULT 'x' UNIQUE, n SMALLINT NULL MINVALUE 1 MAXVALUE 9, "
      "doc BLOB BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONMODE 6 BLOBCOMPRESSIONALGORITHM zlib, "
      "FOREIGN KEY fk (name) REFERENCES p MATCH FULL ON UPDATE CASCADE ON DELETE SET NULL)");
  auto& c = p->As<TACRDDLCreateTable>();
  ASSERT_EQ(c.FieldDefs.size(), 4u);
  const TSQLFieldDef& id = c.FieldDefs[0];
  // AUTOINC and the type inside its parentheses together select one field type: INTEGER gives
  // aftAutoInc here, and WORD gives aftAutoIncWord at the end of the test.
  EXPECT_EQ(*id.DataType, aftAutoInc);
  EXPECT_EQ(*id.Increment, 5);
  EXPECT_EQ(*id.InitialValue, 100);
  const TSQLFieldDef& name = c.FieldDefs[1];
  EXPECT_EQ(*name.Size, 40);
  EXPECT_TRUE(*name.NotNull);
  EXPECT_EQ(name.DefaultValue->GetAsString(), "x");
  // NotNull has three states. A written NULL stores false, while a column that says nothing leaves
  // it empty, and value() would then throw instead of passing as false.
  EXPECT_FALSE(c.FieldDefs[2].NotNull.value());
  EXPECT_EQ(c.FieldDefs[2].MaxValue->GetAsLargeInt(), 9);
  EXPECT_EQ(*c.FieldDefs[3].BlobBlockSize, 4096);
  EXPECT_EQ(*c.FieldDefs[3].BlobCompressionMode, 6);
  EXPECT_EQ(*c.FieldDefs[3].BlobCompressionAlgorithm, caZLIB);
  // A PRIMARY KEY written on a column ends up in the same table-level list as a separate PRIMARY
  // KEY clause. UNIQUE on a column is likewise collected in a list of names.
  ASSERT_EQ(c.PrimaryKeyColumns.size(), 1u);
  EXPECT_EQ(c.PrimaryKeyColumns[0].FieldName, "id");
  EXPECT_EQ(c.UniqueColumns, (std::vector<std::string>{"name"}));
  ASSERT_TRUE(c.ForeignKeyDefs);
  const TACRForeignKeyDef& fk = *c.ForeignKeyDefs->GetItem(0);
  EXPECT_EQ(fk.Name + " " + fk.Fields + " " + fk.ReferencedTable, "fk name p");
  // The clauses are stored as numbers: MATCH FULL as 1, CASCADE as 1 and SET NULL as 2. The text
  // gives ON UPDATE before ON DELETE, so swapping the two actions would show.
  EXPECT_EQ(fk.Match, 1);
  EXPECT_EQ(fk.UpdateAction, 1);
  EXPECT_EQ(fk.DeleteAction, 2);
  auto pk = ParseText("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY PK_T (a, b DESC NOCASE))");
  auto& k = pk->As<TACRDDLCreateTable>();
  EXPECT_EQ(k.PrimaryKeyName, "PK_T");
  ASSERT_EQ(k.PrimaryKeyColumns.size(), 2u);
  // DESC and NOCASE follow only b, the second column, and belong to that key part alone.
  EXPECT_TRUE(k.PrimaryKeyColumns[1].Descending && k.PrimaryKeyColumns[1].CaseInsensitive);
  EXPECT_EQ(*ParseText("CREATE TABLE t (a AUTOINC(WORD))")->As<TACRDDLCreateTable>().FieldDefs[0].DataType,
            aftAutoIncWord);
}

TEST(StatementParse, AlterationsAndRenames) {
  struct Case {
    const char* text;
    // Several spellings share an action: the word COLUMN is optional after ADD and DROP, and
    // MODIFY means the same as ALTER COLUMN. Inside ADD's parentheses the content decides, so a
    // FOREIGN KEY there gives atAddForeignKey, not atAddColumns.
    uint8_t action;
  } cases[] = {{"ALTER TABLE t ADD (c INTEGER)", TACRDDLAlterTable::atAddColumns},
               {"ALTER TABLE t ADD COLUMN (c INTEGER, d INTEGER)", TACRDDLAlterTable::atAddColumns},
               {"ALTER TABLE t ADD PRIMARY KEY (a)", TACRDDLAlterTable::atAddPrimaryKey},
               {"ALTER TABLE t ADD (FOREIGN KEY (a) REFERENCES p)", TACRDDLAlterTable::atAddForeignKey},
               {"ALTER TABLE t DROP (a, b)", TACRDDLAlterTable::atDropColumns},
               {"ALTER TABLE t DROP COLUMN a", TACRDDLAlterTable::atDropColumns},
               {"ALTER TABLE t DROP CONSTRAINT c CASCADE", TACRDDLAlterTable::atDropConstraint},
               {"ALTER TABLE t MODIFY (c VARCHAR(40))", TACRDDLAlterTable::atChangeColumns},
               {"ALTER TABLE t ALTER COLUMN (c VARCHAR(40))", TACRDDLAlterTable::atChangeColumns},
               {"ALTER TABLE t RENAME COLUMN a TO b", TACRDDLAlterTable::atRenameColumn},
               {"ALTER TABLE t RENAME TO u", TACRDDLAlterTable::atRenameTable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = ParseText(c.text);
    EXPECT_EQ(p->As<TACRDDLAlterTable>().Action, c.action);
  }
  // The action alone does not show that the whole list was read, so the names are compared as
  // well.
  EXPECT_EQ(ParseText("ALTER TABLE t DROP (a, b)")->As<TACRDDLAlterTable>().DropColumns,
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ParseText("ALTER TABLE t DROP CONSTRAINT c CASCADE")->As<TACRDDLAlterTable>().ConstraintCascade);
  // The word TABLE may be left out after RENAME, and both forms must yield the same command.
  for (const char* text : {"RENAME TABLE t TO u", "RENAME t TO u"}) {
    auto p = ParseText(text);
    auto& r = p->As<TACRDDLRenameTable>();
    EXPECT_EQ(r.TableName + ">" + r.NewTableName, "t>u") << text;
    // The standalone statement carries the same action as ALTER TABLE ... RENAME TO.
    EXPECT_EQ(r.Action, TACRDDLAlterTable::atRenameTable);
  }
}

TEST(StatementParse, IndexStatements) {
  auto p = ParseText("CREATE UNIQUE INDEX IF NOT EXISTS ix ON MEMORY t (a DESC NOCASE FOO, b ASC CASE)");
  auto& c = p->As<TACRDDLCreateIndex>();
  EXPECT_TRUE(c.Unique && c.IfNotExists && c.InMemory);
  EXPECT_EQ(c.IndexName + " " + c.IndexTableName, "ix t");
  ASSERT_EQ(c.Columns.size(), 2u);
  // The unknown word FOO after the options of a neither stops the parse nor changes the flags.
  EXPECT_TRUE(c.Columns[0].Descending && c.Columns[0].CaseInsensitive);
  // ASC and CASE spell out the defaults, so both flags stay false.
  EXPECT_FALSE(c.Columns[1].Descending || c.Columns[1].CaseInsensitive);
  auto d = ParseText("DROP INDEX IF EXISTS t.ix PASSWORD 'p'");
  auto& di = d->As<TACRDDLDropIndex>();
  EXPECT_TRUE(di.IfExists);
  // In DROP INDEX the part before the dot is the table, not a database, and it is required: "DROP
  // INDEX t" is refused with 30279.
  EXPECT_EQ(di.IndexTableName + "." + di.IndexName, "t.ix");
}

}  // namespace
}  // namespace acr::test
