// Random sequences of navigation and editing on the test dataset, checked
// after every step against a plain model: a vector of names and a position.
// The default run is short; QUELLIN_MODEL_ITERATIONS and QUELLIN_MODEL_SEED
// make long runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../../support/WindowModel.h"
#include "VectorDataSet.h"

namespace dbtest {
namespace {

// The expected side of each comparison. Its pos is a zero-based row index, or -1 when there is no
// current row; Settle supplies the row count, so it must be called after rows has changed.
struct Model : quellin_test::WindowModel {
  std::vector<std::string> rows;
  int Count() const { return static_cast<int>(rows.size()); }
  void Settle() { WindowModel::Settle(Count()); }
};

// An unset variable gives the fallback. A set one is read as a decimal number, and text with no
// leading number gives 0.
long EnvOr(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::strtol(v, nullptr, 10) : fallback;
}

// The using declaration lets the test choose the buffer count.
class Window : public TVectorDataSet {
 public:
  Window() : TVectorDataSet({{"Name", ftString, 12}}) {}
  using TVectorDataSet::SetBufferCount;
};

// A failed ASSERT leaves just this function, so the caller's loop has to look for fatal failures
// itself. RecNo counts from 1 and pos from 0, hence the added 1.
void Check(Window& ds, const Model& m, const std::string& step) {
  SCOPED_TRACE(step);
  ASSERT_EQ(ds.IsEmpty(), m.rows.empty());
  EXPECT_EQ(ds.Bof(), m.bof);
  EXPECT_EQ(ds.Eof(), m.eof);
  ASSERT_EQ(ds.RecordCount(), static_cast<int32_t>(m.rows.size()));
  if (m.pos >= 0) {
    ASSERT_EQ(ds.FieldByName("Name").AsString(), m.rows[static_cast<size_t>(m.pos)]);
    ASSERT_EQ(ds.RecNo(), m.pos + 1);
  }
}

TEST(DataSetModel, RandomOperationsKeepTheWindowInStepWithTheRows) {
  const long iterations = EnvOr("QUELLIN_MODEL_ITERATIONS", 400);
  const long firstSeed = EnvOr("QUELLIN_MODEL_SEED", 1);
  // Each seed starts with an empty dataset and model. With the default seeds 1 to 6 the buffer
  // counts are 2, 3, 4, 1, 2 and 3. After a fatal failure the remaining seeds run no steps.
  for (long seed = firstSeed; seed < firstSeed + 6; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    Window ds;
    ds.SetBufferCount(1 + static_cast<int32_t>(seed % 4));
    ds.Open();
    Model m;
    int counter = 0;
    for (long i = 0; i < iterations && !::testing::Test::HasFatalFailure(); ++i) {
      const int n = static_cast<int>(m.rows.size());
      std::string step = "seed " + std::to_string(seed) + " step " + std::to_string(i) + " ";
      switch (rng() % 11) {
        case 0:
          step += "First";
          ds.First();
          m.First(n);
          break;
        case 1:
          step += "Last";
          ds.Last();
          m.Last(n);
          break;
        case 2:
        case 3: {
          // The remainder 0 to 4 becomes a distance of -2 to 2, so standing still is tried too.
          int d = static_cast<int>(rng() % 5) - 2;
          step += "MoveBy " + std::to_string(d);
          int moved = ds.MoveBy(d);
          int expected = m.MoveBy(d, n);
          EXPECT_EQ(moved, expected) << step;
          break;
        }
        case 4:
        case 5: {
          // Inserted and edited names share one counter, so no two rows have the same name and a
          // Locate by name has a single possible match.
          std::string name = "r" + std::to_string(++counter);
          bool append = rng() % 2 == 0;
          step += (append ? "Append " : "Insert ") + name;
          append ? ds.Append() : ds.Insert();
          ds.FieldByName("Name").AsString(name);
          ds.Post();
          if (append || m.pos < 0) {
            m.rows.insert(append ? m.rows.end() : m.rows.begin(), name);
            m.pos = append ? static_cast<int>(m.rows.size()) - 1 : 0;
          } else {
            // Insert puts the new row before the current one, so pos needs no change: with pos 1
            // in a, b, c the new row takes index 1 and b moves to 2.
            m.rows.insert(m.rows.begin() + m.pos, name);
          }
          m.Settle();
          break;
        }
        case 6:
          step += "Delete";
          if (n == 0) {
            EXPECT_THROW(ds.Delete(), EDatabaseError);
            break;
          }
          ds.Delete();
          m.rows.erase(m.rows.begin() + m.pos);
          // After the erase, pos already means the next row. It steps back when the last row went
          // (pos 2 of 3 rows becomes 1), and becomes -1 when none is left.
          m.pos = std::min(m.pos, static_cast<int>(m.rows.size()) - 1);
          m.Settle();
          break;
        case 7: {
          if (n == 0) break;
          std::string name = "e" + std::to_string(++counter);
          step += "Edit " + name;
          ds.Edit();
          ds.FieldByName("Name").AsString(name);
          ds.Post();
          m.rows[static_cast<size_t>(m.pos)] = name;
          m.Settle();
          break;
        }
        case 8: {
          bool append = rng() % 2 == 0;
          step += append ? "Append Cancel" : "Insert Cancel";
          append ? ds.Append() : ds.Insert();
          ds.FieldByName("Name").AsString("never");
          ds.Cancel();
          if (append) m.pos = n - 1;  // back from after the last record
          m.Settle();
          break;
        }
        case 9: {
          if (n == 0) break;
          int target = static_cast<int>(rng() % static_cast<unsigned>(n));
          step += "Locate " + m.rows[static_cast<size_t>(target)];
          ASSERT_TRUE(ds.Locate("Name", {TDBValue::String(m.rows[static_cast<size_t>(target)])}, 0));
          m.pos = target;
          m.Settle();
          break;
        }
        case 10: {
          if (n == 0) break;
          step += "Bookmark";
          TBookmark b = ds.GetBookmark();
          int back = m.pos;
          // Moving away first gives GotoBookmark a real distance to cover; the model skips the
          // detour and expects the old position.
          ds.Last();
          ds.GotoBookmark(b);
          m.pos = back;
          m.Settle();
          break;
        }
      }
      Check(ds, m, step);
    }
  }
}

}  // namespace
}  // namespace dbtest
