// ALTER TABLE's column changes (add, change, drop) on real tables, on disk and in memory: the
// table is rebuilt in its new shape with its rows and its indexes; an unknown column, or a
// column that an index still needs, or a change whose copy of the rows fails, is refused and
// leaves the table as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../tablehelpers/ExpectCode.h"
#include "SQLTestDatabase.h"

namespace acr::test {
namespace {

using Rows = std::vector<std::string>;

class AlterColumns : public ::testing::TestWithParam<SQLTestDatabase::Kind> {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, name VARCHAR(20) NOT NULL DEFAULT 'x', n INTEGER DEFAULT 7, "
        "PRIMARY KEY (id))");
    Run("CREATE INDEX byName ON t (name DESC)");
    Run("INSERT INTO t VALUES (1, 'a', 10); INSERT INTO t VALUES (2, 'c', 20); INSERT INTO t VALUES (3, 'b', NULL)");
  }
  RunResult Run(const std::string& sql) { return RunSQL(store, sql); }
  Rows Query(const std::string& sql) { return Run(sql).Rows; }
  std::vector<std::string> IndexNames() {
    std::vector<std::string> names;
    std::unique_ptr<TACRSQLTable> table = store.OpenTable("t");
    for (const TACRSQLIndexDef& d : table->IndexDefs()) names.push_back(d.Name);
    std::sort(names.begin(), names.end());
    return names;
  }

  SQLTestDatabase store{GetParam()};
};

TEST_P(AlterColumns, AddChangeAndDropKeepTheRowsAndIndexes) {
  const std::vector<std::string> before = IndexNames();
  ASSERT_EQ(before.size(), 2u);
  Run("ALTER TABLE t ADD (extra INTEGER DEFAULT 3, code VARCHAR(5))");
  // The rows carried over take the new column's default.
  EXPECT_EQ(Query("SELECT * FROM t ORDER BY id"),
            (Rows{"1\ta\t10\t3\tNULL", "2\tc\t20\t3\tNULL", "3\tb\tNULL\t3\tNULL"}));
  EXPECT_EQ(IndexNames(), before);
  Run("INSERT INTO t (id, code) VALUES (4, 'k')");
  // The primary key still holds.
  EXPECT_THROW(Run("INSERT INTO t (id) VALUES (1)"), EACRException);

  // A wider column keeps its NOT NULL and its default.
  Run("ALTER TABLE t MODIFY (name VARCHAR(40))");
  {
    std::unique_ptr<TACRSQLTable> table = store.OpenTable("t");
    const TACRAdvFieldDef& name = *table->AdvFieldDefs().Find("name");
    EXPECT_EQ(name.Size, 40);
    EXPECT_TRUE(name.Required);
  }
  Run("UPDATE t SET name = '" + std::string(30, 'z') + "' WHERE id = 1");
  EXPECT_EQ(Query("SELECT name, extra FROM t WHERE id = 4"), Rows{"x\t3"});

  Run("ALTER TABLE t DROP (n, extra)");
  EXPECT_EQ(Run("SELECT * FROM t WHERE id = 2").Columns, (std::vector<std::string>{"id", "name", "code"}));
  EXPECT_EQ(IndexNames(), before);
  // The rebuilt indexes find and order the rows that were carried over.
  EXPECT_EQ(Query("SELECT id FROM t ORDER BY INDEX byName"), (Rows{"1", "4", "2", "3"}));
  EXPECT_EQ(Query("SELECT name FROM t WHERE id = 3"), Rows{"b"});
  EXPECT_EQ(Query("SELECT id FROM t WHERE code = 'k'"), Rows{"4"});
}

TEST_P(AlterColumns, RefusedChangesLeaveTheTableAsItWas) {
  const Rows rows = Query("SELECT * FROM t ORDER BY id");
  const std::vector<std::string> indexes = IndexNames();
  struct Case {
    const char* sql;
    const char* text;  // in the message
  } cases[] = {
      {"ALTER TABLE t DROP (nope)", "Field 'nope' not found - Native error: 30349"},
      {"ALTER TABLE t DROP (n, nope)", "Field 'nope' not found - Native error: 30349"},
      {"ALTER TABLE t MODIFY (nope INTEGER)", "Field 'nope' not found - Native error: 30259"},
      {"ALTER TABLE t ADD (n INTEGER)", "already exists"},
      // The rows cannot all be copied: their new unique column is NULL in each.
      {"ALTER TABLE t ADD (code INTEGER UNIQUE)", "C_Unique$code"},
      // Indexes of the table still need these columns.
      {"ALTER TABLE t DROP (name)", "Cannot find index field 'name'"},
      {"ALTER TABLE t DROP COLUMN id", "Cannot find index field 'id'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string message = ExpectCode(30265, [&] { Run(c.sql); });
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
    EXPECT_EQ(Query("SELECT * FROM t ORDER BY id"), rows);
    EXPECT_EQ(IndexNames(), indexes);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, AlterColumns, ::testing::Values(SQLTestDatabase::Disk, SQLTestDatabase::Memory),
                         [](const auto& info) { return info.param == SQLTestDatabase::Disk ? "Disk" : "Memory"; });

}  // namespace
}  // namespace acr::test
