// ALTER TABLE's column changes (add, change, drop) work through the table component's
// restructure; until that component is in, they run over the component double.
#include <gtest/gtest.h>

#include <string>

#include "MemoryComponents.h"

namespace acr::test {
namespace {

using Rows = std::vector<std::string>;

TEST(AlterColumns, AddChangeAndDrop) {
  MemoryComponents store;
  RunSQL(store, "CREATE TABLE t (id INTEGER, name VARCHAR(20), n INTEGER DEFAULT 7)");
  RunSQL(store, "INSERT INTO t VALUES (1, 'a', 10); INSERT INTO t VALUES (2, 'b', 20)");
  RunSQL(store, "ALTER TABLE t ADD (extra INTEGER DEFAULT 3)");
  RunSQL(store, "ALTER TABLE t MODIFY (name VARCHAR(40))");
  EXPECT_EQ(store.Find("DB", "t")->Fields.Find("name")->Size, 40);
  EXPECT_EQ(RunSQL(store, "SELECT id, name, extra FROM t WHERE id = 2").Rows, Rows{"2\tb\tNULL"});
  RunSQL(store, "ALTER TABLE t RENAME COLUMN extra TO more");
  RunSQL(store, "ALTER TABLE t DROP (more)");
  EXPECT_EQ(RunSQL(store, "SELECT * FROM t WHERE id = 1").Columns, (std::vector<std::string>{"id", "name", "n"}));
}

}  // namespace
}  // namespace acr::test
