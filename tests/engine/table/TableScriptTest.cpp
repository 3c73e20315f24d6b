/*
 * Fills a table of seven field types on one disk database, has its cursor write the table out as
 * an SQL script, and runs that script through a query on a second database. The table found there
 * is compared with the source: its rows as text, then its field and index definitions. The script
 * and the expected rows are taken while the source is still open; the source is opened again
 * before the definitions are compared.
 */
#include <string>
#include <vector>

#include "TableEnv.h"
#include "engine/sql/ACRQuery.h"

namespace acr::test {
namespace {

// One row's values in field order, as text ("null" for NULL).
std::vector<std::string> Row(TACRTable& t) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < t.Fields().Count(); ++i)
    out.push_back(t.Fields()[i].IsNull() ? "null" : t.Fields()[i].AsString());
  return out;
}

// Walks the table from the first record and leaves it at the end, so the caller's position is
// lost. An empty table gives an empty vector.
std::vector<std::vector<std::string>> Rows(TACRTable& t) {
  std::vector<std::vector<std::string>> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(Row(t));
  return out;
}

// A table's script run by the SQL processor on a fresh database gives the same table back.
TEST(TableScript, TheScriptOfATableRunsBackIntoTheSameTable) {
  TableEnv from(Store::Disk), to(Store::Disk);
  TACRTable& t = from.Create("Script",
                             {{"ID", aftAutoInc},
                              {"Name", aftVarchar, 30, true},
                              {"Price", aftDouble},
                              {"Stamp", aftDateTime},
                              {"Done", aftBoolean},
                              {"Big", aftLargeInt},
                              {"Note", aftMemo}},
                             {{"PK", "ID", db::ixPrimary}, {"ByName", "Name", 0}});
  t.Open();
  // The values strain a script's literals: quotes and a line break inside text, a number beyond 32
  // bits (1 << 40), a fraction without an exact decimal form, and non-ASCII text.
  const struct {
    const char* name;
    double price;
    double stamp;
    bool done;
    int64_t big;
    const char* note;  // nullptr: NULL
  } rows[] = {{"O'Brien", 0.1, 39512.5876, true, int64_t{1} << 40, "memo 'text'\r\nline"},
              {"plain", 1.0 / 3.0, 0, false, -5, nullptr},
              {"中文", 1e300, 2.25, true, 0, ""}};
  for (const auto& r : rows) {
    t.Append();
    t.FieldByName("Name").AsString(r.name);
    t.FieldByName("Price").AsFloat(r.price);
    // A stamp of 0 means the field is never assigned, so the second row keeps it NULL.
    if (r.stamp != 0) t.FieldByName("Stamp").AsFloat(r.stamp);
    t.FieldByName("Done").AsBoolean(r.done);
    t.FieldByName("Big").AsLargeInt(r.big);
    // An empty note is assigned and a nullptr one is not, which gives the third and second rows
    // different starting points.
    if (r.note != nullptr) t.FieldByName("Note").AsString(r.note);
    t.Post();
  }
  const auto expected = Rows(t);
  const std::string script = t.Cursor()->GetSQLScript(true, false, true, false, true, true, false);
  t.Close();

  TACRQuery q;
  q.SetDatabaseName(to.DatabaseName);
  q.SetSQL(script);
  q.ExecSQL();
  TACRTable back;
  back.SetDatabaseName(to.DatabaseName);
  back.SetTableName(t.TableName());
  back.Open();
  EXPECT_EQ(Rows(back), expected);
  ASSERT_EQ(back.FieldDefs().Count(), 7);
  t.Open();
  for (int32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(back.AdvFieldDefs.GetItem(i)->Name, t.AdvFieldDefs.GetItem(i)->Name);
    EXPECT_EQ(back.AdvFieldDefs.GetItem(i)->FieldType, t.AdvFieldDefs.GetItem(i)->FieldType) << i;
    EXPECT_EQ(back.AdvFieldDefs.GetItem(i)->Required, t.AdvFieldDefs.GetItem(i)->Required) << i;
  }
  EXPECT_EQ(back.IndexDefs.Count(), t.IndexDefs.Count());
  EXPECT_NE(back.IndexDefs.IndexOf("ByName"), -1);
  back.Append();  // the sequence goes on after the ids written
  back.FieldByName("Name").AsString("next");
  back.Post();
  // The three copied rows hold the IDs 1 to 3, so a sequence that carried on gives 4.
  EXPECT_EQ(back.FieldByName("ID").AsInteger(), 4);
}

}  // namespace
}  // namespace acr::test
