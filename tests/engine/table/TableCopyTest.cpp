/*
 * Runs CopyDataSetRecords between two table components on the disk and memory stores and checks
 * what its caller sees: the target's records, the log text and the sequence of progress reports.
 * Each test creates its tables through Env, opens both, hooks OnProgress where it needs the
 * reports, and inspects the results afterwards. The tests that listen on the source pass true as
 * the third argument, and the one that listens on the target passes false. The log is an output of
 * each call, so text from an earlier run must not survive in it.
 */
#include <string>
#include <vector>

#include "TableEnv.h"

namespace acr::test {
namespace {

using Names = std::vector<std::string>;


class TableCopy : public TableStores {};

TEST_P(TableCopy, ProgressFollowsThePercentOneRecordAheadAndTheSourceKeepsItsRecord) {
  TACRTable& source = Env->Create("Src", {{"K", aftInteger}, {"Name", aftVarchar, 10}});
  // The columns stand in another order than in the source, so values reach the right field only if
  // they are matched by name.
  TACRTable& target = Env->Create("Dst", {{"Name", aftVarchar, 10}, {"K", aftInteger}, {"Extra", aftInteger}});
  source.Open();
  for (int k = 1; k <= 200; ++k)
    source.AppendRecord({db::TDBValue::Integer(k), db::TDBValue::String("n" + std::to_string(k))});
  target.Open();
  std::vector<double> reported;
  std::vector<TACRTableOperation> operations;
  source.OnProgress = [&](db::TComponent& sender, double progress, TACRTableOperation operation, bool&) {
    EXPECT_EQ(&sender, &source);
    reported.push_back(progress);
    operations.push_back(operation);
  };
  // Record 77 is neither the first nor the last, so a copy that leaves the source where its scan
  // ended fails the check on K below.
  source.Locate("K", {db::TDBValue::Integer(77)}, 0);
  std::string log = "stale";
  CopyDataSetRecords(source, target, true, tbopCopy, log);
  EXPECT_EQ(log, "");
  // 0 first; then 1 .. 100 after records 1, 3, ..., 199; 100 once more at the end.
  std::vector<double> expected{0};
  // With 200 records the percent after record r is (r + 1) * 100 / 200 cut to a whole number:
  // record 1 gives 1, record 2 still 1, record 3 gives 2. Only a changed percent is reported.
  for (int p = 1; p <= 100; ++p) expected.push_back(p);
  expected.push_back(100);
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(operations, std::vector<TACRTableOperation>(expected.size(), tbopCopy));
  EXPECT_EQ(source.FieldByName("K").AsInteger(), 77);
  EXPECT_EQ(target.RecordCount(), 200);
  target.Last();
  EXPECT_EQ(target.FieldByName("Name").AsString(), "n200");
  EXPECT_TRUE(target.FieldByName("Extra").IsNull());  // no counterpart in the source
}

TEST_P(TableCopy, BadFieldsAndRefusedRecordsAreLoggedAndTheCopyGoesOn) {
  TACRTable& source = Env->Create("Src", {{"K", aftInteger}, {"Count", aftVarchar, 10}, {"Only", aftInteger}});
  // The unique index refuses the third row, which repeats K = 1, and the integer Count cannot take
  // "lots" from the second.
  TACRTable& target = Env->Create("Dst", {{"K", aftInteger}, {"Count", aftInteger}}, {{"UK", "K", db::ixUnique}});
  source.Open();
  const struct {
    int k;
    const char* count;
  } rows[] = {{1, "10"}, {2, "lots"}, {1, "30"}, {4, "40"}};
  for (const auto& r : rows)
    source.AppendRecord({db::TDBValue::Integer(r.k), db::TDBValue::String(r.count), db::TDBValue::Integer(9)});
  target.Open();
  std::string log;
  CopyDataSetRecords(source, target, true, tbopCopy, log);
  const std::string badField = "Error copying table. Record #2, field 'Count' was copied with Null value due to error: ";
  const std::string refused = "Error copying table. Record #3 was not imported due to error: ";
  ASSERT_EQ(log.rfind(badField, 0), 0u) << log;
  const size_t second = log.find("\r\n" + refused);
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  // The search starts behind the line break and the fixed head of the second entry, so that
  // entry's own "Record #" is not found again.
  EXPECT_EQ(log.find("Record #", second + 2 + refused.size()), std::string::npos) << log;  // two entries only
  target.SetIndexName("UK");
  EXPECT_EQ(Values(target, "K"), (Names{"1", "2", "4"}));
  EXPECT_EQ(Values(target, "Count"), (Names{"10", "null", "40"}));
}

TEST_P(TableCopy, AnEmptySourceOrAnAbortStopsWithItsLog) {
  TACRTable& source = Env->Create("Src", {{"K", aftInteger}});
  TACRTable& target = Env->Create("Dst", {{"K", aftInteger}});
  source.Open();
  target.Open();
  std::vector<double> reported;
  bool abortAt50 = false;
  target.OnProgress = [&](db::TComponent&, double progress, TACRTableOperation, bool& abort) {
    reported.push_back(progress);
    abort = abortAt50 && progress >= 50;
  };
  std::string log;
  CopyDataSetRecords(source, target, false, tbopCopy, log);
  EXPECT_EQ(log, "");
  EXPECT_EQ(reported, (std::vector<double>{0, 100}));
  EXPECT_EQ(target.RecordCount(), 0);
  for (int k = 1; k <= 4; ++k) source.AppendRecord({db::TDBValue::Integer(k)});
  abortAt50 = true;
  reported.clear();
  CopyDataSetRecords(source, target, false, tbopCopy, log);
  EXPECT_EQ(log, "\r\nOperation aborted");
  // With four records the first one already gives (1 + 1) * 100 / 4 = 50, so the abort comes after
  // one copied record. The closing 100 is reported all the same.
  EXPECT_EQ(reported, (std::vector<double>{0, 50, 100}));
  EXPECT_EQ(target.RecordCount(), 1);
  // This handler aborts at the opening report of 0, before a record is copied, so the target keeps
  // the one it had.
  target.OnProgress = [](db::TComponent&, double, TACRTableOperation, bool& abort) { abort = true; };
  CopyDataSetRecords(source, target, false, tbopCopy, log);
  EXPECT_EQ(log, "Operation aborted");
  EXPECT_EQ(target.RecordCount(), 1);
}

// A table whose record count reads 0 while it has records.
class TUncountedTable : public TACRTable {
 protected:
  // A count of 0 leaves no total to take a percent of, yet the three records must still be copied.
  int32_t GetRecordCount() override { return 0; }
};

TEST_P(TableCopy, ASourceThatCountsNoRecordsReportsStartAndEndOnly) {
  TACRTable& made = Env->Create("Src", {{"K", aftInteger}});
  TACRTable& target = Env->Create("Dst", {{"K", aftInteger}});
  made.Open();
  for (int k = 1; k <= 3; ++k) made.AppendRecord({db::TDBValue::Integer(k)});
  made.Close();
  TUncountedTable source;
  source.SetDatabaseName(made.DatabaseName());
  source.SetTableName(made.TableName());
  source.Open();
  std::vector<double> reported;
  source.OnProgress = [&](db::TComponent&, double progress, TACRTableOperation, bool&) { reported.push_back(progress); };
  target.Open();
  std::string log;
  CopyDataSetRecords(source, target, true, tbopCopy, log);
  EXPECT_EQ(log, "");
  EXPECT_EQ(reported, (std::vector<double>{0, 100}));
  EXPECT_EQ(target.RecordCount(), 3);
}

// Store::Temporary would not fit here: the uncounted source reopens a closed table by name, and a
// temporary table goes with its last cursor.
INSTANTIATE_TEST_SUITE_P(Stores, TableCopy, ::testing::Values(Store::Disk, Store::Memory), StoreParamName);

}  // namespace
}  // namespace acr::test
