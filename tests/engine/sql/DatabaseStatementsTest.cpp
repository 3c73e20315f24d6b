// START TRANSACTION, COMMIT and ROLLBACK on a database file, also seen from a second acrsql
// process over pipes; CREATE and DROP DATABASE for in-memory databases and files, and the
// statements' parse errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../storage/ChildProcess.h"
#include "../storage/StorageTestUtil.h"
#include "../tablehelpers/ExpectCode.h"
#include "SQLTestDatabase.h"
#include "engine/components/ACRDatabase.h"

namespace acr::test {
namespace {

using Rows = std::vector<std::string>;

TEST(DatabaseStatements, MalformedStatementsRaiseTheirCodes) {
  struct Case {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"START", 10845},
      {"START WORK", 10846},
      {"START TRANSACTION NOW", 30166},
      {"CREATE DATABASE", 11748},
      {"DROP DATABASE", 11752},
      {"CREATE DATABASE 5", 11749},
      {"DROP DATABASE ,", 11753},
      {"CREATE DATABASE x", 11756},
      {"DROP DATABASE x", 11757},
      {"CREATE DATABASE MEMORY", 30161},
      {"DROP DATABASE FILE", 30161},
      {"CREATE DATABASE MEMORY 5", 11750},
      {"DROP DATABASE FILE 5", 11758},
  };
  SQLTestDatabase db;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ExpectCode(c.code, [&] { RunSQL(db, c.sql); });
  }
}

TEST(DatabaseStatements, CommitKeepsAndRollbackUndoes) {
  SQLTestDatabase db{SQLTestDatabase::Disk};
  RunSQL(db, "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
  auto rows = [&] { return RunSQL(db, "SELECT a FROM t").Rows; };
  RunSQL(db, "START TRANSACTION; INSERT INTO t VALUES (2); UPDATE t SET a = a * 10");
  EXPECT_EQ(rows(), (Rows{"10", "20"}));
  RunSQL(db, "ROLLBACK");
  EXPECT_EQ(rows(), Rows{"1"});
  // The transaction belongs to the database: a later statement commits it.
  RunSQL(db, "START TRANSACTION; DELETE FROM t");
  RunSQL(db, "INSERT INTO t VALUES (3)");
  RunSQL(db, "COMMIT NOFLUSH");
  RunSQL(db, "START TRANSACTION; INSERT INTO t VALUES (4); COMMIT WORK");
  EXPECT_EQ(rows(), (Rows{"3", "4"}));
  // Nothing left to undo.
  ExpectCode(10818, [&] { RunSQL(db, "ROLLBACK"); });
  EXPECT_EQ(rows(), (Rows{"3", "4"}));
  // Transactions exist only for disk databases.
  SQLTestDatabase memory;
  ExpectCode(10831, [&] { RunSQL(memory, "START TRANSACTION"); });
}

TEST(DatabaseStatements, CreateAndDropDatabases) {
  SQLTestDatabase db;
  ScratchDir dir;
  const std::string file = dir.File("made.db");
  RunSQL(db, "CREATE DATABASE FILE '" + file + "' MAXSESSIONSCOUNT 10 PAGESIZE 8192");
  ASSERT_TRUE(std::filesystem::exists(file));
  {
    // The file is a database of its own: tables go in and come out.
    TACRDatabase component;
    component.SetDatabaseName("MADE_DB");
    component.SetDatabaseFileName(file);
    component.Open();
    EXPECT_FALSE(component.TableExists("t"));
    component.Close();
  }
  RunSQL(db, "DROP DATABASE FILE '" + file + "'");
  EXPECT_FALSE(std::filesystem::exists(file));

  RunSQL(db, "CREATE DATABASE MEMORY made_in_memory");
  EXPECT_TRUE(InMemoryDatabaseExists("made_in_memory"));
  RunSQL(db, "DROP DATABASE MEMORY made_in_memory");
  EXPECT_FALSE(InMemoryDatabaseExists("made_in_memory"));
}

TEST(DatabaseStatements, DropDatabaseDeletesOnlyDatabaseFiles) {
  SQLTestDatabase db;
  ScratchDir dir;
  const std::string other = dir.File("notes.txt");
  std::ofstream(other) << "not a database\n";
  ExpectCode(11289, [&] { RunSQL(db, "DROP DATABASE FILE '" + other + "'"); });
  EXPECT_TRUE(std::filesystem::exists(other));
  ExpectCode(11289, [&] { RunSQL(db, "DROP DATABASE FILE '" + dir.File("") + "'"); });
  EXPECT_TRUE(std::filesystem::exists(dir.File("")));
}

TEST(DatabaseStatements, CreateDatabaseNeverOverwritesAFile) {
  SQLTestDatabase db;
  ScratchDir dir;
  const std::string file = dir.File("kept.db");
  auto run = [&](const std::string& sql) {
    shell::TSQLShell shell(file);
    std::ostringstream out, err;
    EXPECT_EQ(shell.Run(sql, out, err), 0) << err.str();
    return out.str();
  };
  run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (7);");
  const std::string other = dir.File("notes.txt");
  std::ofstream(other) << "not a database\n";
  for (const std::string& path : {file, other}) {
    SCOPED_TRACE(path);
    const auto size = std::filesystem::file_size(path);
    const std::string msg =
        ExpectCode(11751, [&] { RunSQL(db, "CREATE DATABASE FILE '" + path + "' PAGESIZE 8192"); });
    EXPECT_NE(msg.find(path), std::string::npos) << msg;
    EXPECT_EQ(std::filesystem::file_size(path), size);
  }
  EXPECT_EQ(run("SELECT a FROM t;"), "7\n");
}

// Two acrsql processes on one file: what the first does in a transaction is not seen by the
// second until COMMIT, and a ROLLBACK leaves the second's view as it was.
TEST(DatabaseStatements, ASecondProcessSeesOnlyCommittedWork) {
  ScratchDir dir;
  const std::string file = dir.File("shared.db");
  ChildProcess a({ACRSQL_PATH, file}, true);
  EXPECT_EQ(a.Ask("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1); SELECT COUNT(*) FROM t;"), "1");
  ChildProcess b({ACRSQL_PATH, file}, true);
  auto count = [](ChildProcess& p) { return p.Ask("SELECT COUNT(*), SUM(a) FROM t;"); };
  EXPECT_EQ(count(b), "1\t1");
  EXPECT_EQ(a.Ask("START TRANSACTION; INSERT INTO t VALUES (2); INSERT INTO t VALUES (3); SELECT COUNT(*) FROM t;"), "3");
  EXPECT_EQ(count(b), "1\t1");
  EXPECT_EQ(a.Ask("COMMIT; SELECT COUNT(*) FROM t;"), "3");
  EXPECT_EQ(count(b), "3\t6");
  EXPECT_EQ(a.Ask("START TRANSACTION; DELETE FROM t WHERE a > 1; UPDATE t SET a = 7; SELECT COUNT(*), SUM(a) FROM t;"),
            "1\t7");
  EXPECT_EQ(count(b), "3\t6");
  EXPECT_EQ(a.Ask("ROLLBACK; SELECT COUNT(*), SUM(a) FROM t;"), "3\t6");
  EXPECT_EQ(count(b), "3\t6");
}

// A table first written inside a transaction (opened after its start, as every statement's
// table is) is held by the transaction until its end: another process's write is refused
// meanwhile instead of being lost to the commit, and goes through after it.
TEST(DatabaseStatements, AnotherProcessCannotWriteATableATransactionWrites) {
  ScratchDir dir;
  const std::string file = dir.File("held.db");
  ChildProcess a({ACRSQL_PATH, file}, true);
  EXPECT_EQ(a.Ask("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1); SELECT COUNT(*) FROM t;"), "1");
  ChildProcess b({ACRSQL_PATH, file}, true);
  EXPECT_EQ(b.Ask("SELECT COUNT(*) FROM t;"), "1");
  EXPECT_EQ(a.Ask("START TRANSACTION; INSERT INTO t VALUES (2); SELECT COUNT(*) FROM t;"), "2");
  const std::string refused = b.Ask("INSERT INTO t VALUES (5); SELECT COUNT(*), SUM(a) FROM t;");
  ASSERT_NE(refused.find("Native error: 10533"), std::string::npos) << refused;
  EXPECT_EQ(b.Read(), "1\t1");
  EXPECT_EQ(a.Ask("COMMIT; SELECT COUNT(*), SUM(a) FROM t;"), "2\t3");
  EXPECT_EQ(b.Ask("INSERT INTO t VALUES (5); SELECT COUNT(*), SUM(a) FROM t;"), "3\t8");
  EXPECT_EQ(a.Ask("SELECT COUNT(*), SUM(a) FROM t;"), "3\t8");
}

// Lookups through an index in one process see every commit of another, also on the index and
// record pages they cached before it: changed values, new keys and deleted ones.
TEST(DatabaseStatements, ASecondProcessesIndexLookupsSeeEachCommit) {
  ScratchDir dir;
  const std::string file = dir.File("indexed.db");
  ChildProcess a({ACRSQL_PATH, file}, true);
  std::string fill = "CREATE TABLE t (id INTEGER, v VARCHAR(20)); CREATE INDEX byid ON t (id);";
  for (int k = 1; k <= 600; ++k) fill += " INSERT INTO t VALUES (" + std::to_string(k) + ", 'a" + std::to_string(k) + "');";
  ASSERT_EQ(a.Ask(fill + " SELECT COUNT(*) FROM t;"), "600");
  ChildProcess b({ACRSQL_PATH, file}, true);
  auto value = [&](int id) { return b.Ask("SELECT v FROM t WHERE id = " + std::to_string(id) + ";"); };
  auto count = [&](const std::string& where) { return b.Ask("SELECT COUNT(*) FROM t" + where + ";"); };
  ASSERT_EQ(value(300), "a300");
  ASSERT_EQ(value(10), "a10");
  for (int round = 1; round <= 3; ++round) {
    const std::string r = std::to_string(round), added = std::to_string(1000 + round), gone = std::to_string(round * 10);
    ASSERT_EQ(a.Ask("UPDATE t SET v = 'r" + r + "' WHERE id = 300; INSERT INTO t VALUES (" + added + ", 'n" + r +
                    "'); DELETE FROM t WHERE id = " + gone + "; SELECT COUNT(*) FROM t;"),
              "600");
    EXPECT_EQ(value(300), "r" + r) << "round " << round;
    EXPECT_EQ(value(1000 + round), "n" + r) << "round " << round;
    EXPECT_EQ(count(" WHERE id = " + gone), "0") << "round " << round;
    EXPECT_EQ(count(""), "600") << "round " << round;
  }
}

}  // namespace
}  // namespace acr::test
