// Random navigation and editing through the dataset over each store,
// checked after every step against a plain model: the rows in key order and
// a position. The default run is short; QUELLIN_MODEL_ITERATIONS and
// QUELLIN_MODEL_SEED make long runs.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../../support/WindowModel.h"
#include "DataSetEnv.h"
#include "engine/tables/ACRBlobSlot.h"

namespace acr::test {
namespace {

// The fallback covers an unset variable alone. One that is set but empty, or does not begin with a
// number, goes through strtol and gives 0, which as an iteration count means no steps run.
long EnvOr(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::strtol(v, nullptr, 10) : fallback;
}

struct Row {
  int64_t key;
  std::string name;
};

// The expected state: pos is an index into rows, negative when there is no current record, and bof
// and eof stand beside it. The test must keep rows sorted by key itself, because pos is compared
// with the dataset's record number in index order.
struct Model : quellin_test::WindowModel {
  std::vector<Row> rows;  // in key order

  // Returns -1 for an absent key, which freshKey uses to prove a key unused; after an insertion
  // the same lookup finds where sorting has put the new row.
  int IndexOf(int64_t key) const {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].key == key) return static_cast<int>(i);
    return -1;
  }
  void Settle() { WindowModel::Settle(static_cast<int>(rows.size())); }
};

// A failed ASSERT leaves this helper alone, not the test; the step loop notices it through
// HasFatalFailure and stops there. Field values are compared only when the model has a current
// row, since an empty table has nothing to read.
void Check(TTestTable& t, const Model& m) {
  ASSERT_EQ(t.IsEmpty(), m.rows.empty());
  EXPECT_EQ(t.Bof(), m.bof);
  EXPECT_EQ(t.Eof(), m.eof);
  ASSERT_EQ(t.RecordCount(), static_cast<int32_t>(m.rows.size()));
  if (m.pos < 0) return;
  const Row& r = m.rows[static_cast<size_t>(m.pos)];
  ASSERT_EQ(t.FieldByName("K").AsLargeInt(), r.key);
  ASSERT_EQ(t.FieldByName("Name").AsString(), r.name);
  // Record numbers start at 1 and pos at 0, so the first row has pos 0 and RecNo 1.
  ASSERT_EQ(t.RecNo(), m.pos + 1);
}

class RandomEditing : public PerStore {};

TEST_P(RandomEditing, RandomOperationsThroughTheDatasetKeepItInStepWithTheRows) {
  const long iterations = EnvOr("QUELLIN_MODEL_ITERATIONS", 250);
  const long firstSeed = EnvOr("QUELLIN_MODEL_SEED", 1);
  const bool changesStored = GetParam() != Store::Temporary;  // temporary records are only added
  // Taken before a table exists, so that the count after each seed's Close can be held against it.
  const int64_t liveBlobs = LiveBlobSlotValues();
  for (long seed = firstSeed; seed < firstSeed + 3; ++seed) {
    // Every choice below is drawn from this generator with plain remainders, so a seed named in a
    // failure trace replays the same steps.
    std::mt19937 rng(static_cast<uint32_t>(seed));
    auto t = Env->Table(Env->CreateTable("Model", {{"K", aftLargeInt}, {"Name", aftVarchar, 16}, {"Memo", aftMemo}},
                                         {"K"}),
                        "Order");
    // The buffer count runs from 1 to 4 with the seed: the default seeds 1, 2 and 3 give 2, 3 and
    // 4.
    t->SetBufferCount(1 + static_cast<int32_t>(seed % 4));
    t->Open();
    Model m;
    int counter = 0;
    // Draws again until the key is not in the model, because K has to identify one row. It ends
    // only while one of the 1000 keys from 0 to 999 is free.
    auto freshKey = [&] {
      int64_t k;
      do k = static_cast<int64_t>(rng() % 1000); while (m.IndexOf(k) >= 0);
      return k;
    };
    for (long i = 0; i < iterations && !::testing::Test::HasFatalFailure(); ++i) {
      const int n = static_cast<int>(m.rows.size());
      std::string step = "seed " + std::to_string(seed) + " step " + std::to_string(i) + " ";
      // Moving and adding have two labels each, so they come up twice as often as the other
      // operations.
      switch (rng() % 11) {
        case 0:
          step += "First";
          t->First();
          m.First(n);
          break;
        case 1:
          step += "Last";
          t->Last();
          m.Last(n);
          break;
        case 2:
        case 3: {
          // Gives -2 to 2, zero included. The cast comes before the subtraction because the
          // remainder is unsigned and would wrap below zero.
          int d = static_cast<int>(rng() % 5) - 2;
          step += "MoveBy " + std::to_string(d);
          int moved = t->MoveBy(d);
          int expected = m.MoveBy(d, n);
          EXPECT_EQ(moved, expected) << step;
          break;
        }
        case 4:
        case 5: {
          int64_t k = freshKey();
          std::string name = "r" + std::to_string(++counter);
          int how = static_cast<int>(rng() % 3);
          step += (how == 0 ? "Append " : how == 1 ? "Insert " : "AppendRecord ") + std::to_string(k);
          if (how == 2) {
            t->AppendRecord({db::TDBValue::Integer(k), db::TDBValue::String(name), db::TDBValue::String(name)});
          } else {
            how == 0 ? t->Append() : t->Insert();
            t->FieldByName("K").AsLargeInt(k);
            t->FieldByName("Name").AsString(name);
            t->FieldByName("Memo").AsString(name);
            t->Post();
          }
          // Append and Insert end alike here: the table is read in K order, so the new row's place
          // follows from its key, and the dataset is expected to stand on it.
          m.rows.push_back({k, name});
          std::sort(m.rows.begin(), m.rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
          m.pos = m.IndexOf(k);
          m.Settle();
          break;
        }
        case 6:
          if (n == 0 || !changesStored) break;
          step += "Delete";
          t->Delete();
          m.rows.erase(m.rows.begin() + m.pos);
          // The following row moves into the deleted one's index. Deleting the last of 5 rows
          // gives min(4, 3) = 3, the new last row; deleting the sole row gives -1.
          m.pos = std::min(m.pos, static_cast<int>(m.rows.size()) - 1);
          m.Settle();
          break;
        case 7: {
          if (n == 0 || !changesStored) break;
          std::string name = "e" + std::to_string(++counter);
          step += "Edit " + name;
          t->Edit();
          t->FieldByName("Name").AsString(name);
          t->Post();
          m.rows[static_cast<size_t>(m.pos)].name = name;
          m.Settle();
          break;
        }
        case 8: {
          bool append = rng() % 2 == 0;
          step += append ? "Append Cancel" : "Insert Cancel";
          append ? t->Append() : t->Insert();
          t->FieldByName("Name").AsString("never");
          t->Cancel();
          // A cancelled Append leaves the dataset on the last record, a cancelled Insert where it
          // was. In an empty table n - 1 is -1, no record.
          if (append) m.pos = n - 1;
          m.Settle();
          break;
        }
        case 9: {
          if (n == 0) break;
          int target = static_cast<int>(rng() % static_cast<unsigned>(n));
          step += "Locate " + std::to_string(m.rows[static_cast<size_t>(target)].key);
          ASSERT_TRUE(t->Locate("K", {db::TDBValue::Integer(m.rows[static_cast<size_t>(target)].key)}, 0)) << step;
          m.pos = target;
          m.Settle();
          break;
        }
        case 10: {
          if (n == 0) break;
          step += "Bookmark";
          db::TBookmark b = t->GetBookmark();
          // Moves to a random record first, so that GotoBookmark has a way to come back; pos stays
          // as it was because the bookmark must undo the move.
          t->RecNo(static_cast<int32_t>(rng() % static_cast<unsigned>(n)) + 1);
          t->GotoBookmark(b);
          m.Settle();
          break;
        }
      }
      // Placed after the switch so that the trace carries the finished step text, with its key or
      // distance.
      SCOPED_TRACE(step);
      Check(*t, m);
      if (m.pos >= 0) {
        ASSERT_FALSE(t->FieldByName("Memo").AsString().empty());
      }
    }
    if (changesStored) t->DeleteAllRecords();  // an in-memory table holds its memos as live values
    t->Close();
    EXPECT_EQ(LiveBlobSlotValues(), liveBlobs);  // every memo value written was released or stored
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, RandomEditing, ::testing::Values(Store::Disk, Store::Memory, Store::Temporary),
                         StoreParamName);

}  // namespace
}  // namespace acr::test
