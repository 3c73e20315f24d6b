/*
 * Drives datasets, data sources and links over rows held in memory. A change in a dataset passes
 * through its data source to the links attached there: a master link makes a detail dataset filter
 * its rows anew, and a plain link asks the dataset for more record buffers. The tests follow that
 * path while records are moved, sources attached or detached, the master closed and the controls
 * disabled.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VectorDataSet.h"
#include "platform/dataset/DataSource.h"

namespace dbtest {
namespace {

// A detail dataset that follows its master's "Id" through the master link,
// showing only the rows whose "MasterId" equals it.
class TDetail : public TVectorDataSet {
 public:
  TDetail() : TVectorDataSet({{"MasterId", ftInteger}, {"Text", ftString, 10}}, "Detail"), link_(this) {
    link_.OnMasterChange = [this] {
      // A pending edit of the detail is settled under the old key, before the filter changes
      // beneath it.
      CheckBrowseMode();
      // A null master field leaves the key empty, and the filter then accepts every row, as it
      // does with no master at all.
      key_ = link_.Fields()[0]->IsNull() ? std::nullopt
                                         : std::optional<int64_t>(link_.Fields()[0]->AsLargeInt());
      ++masterChanges;
      // The filter reads the key only as records are visited, so the move to the first record is
      // what brings the new range into view.
      First();
    };
    link_.OnMasterDisable = [this] {
      key_.reset();
      First();
    };
    OnFilterRecord([this](TDataSet& d, bool& accept) {
      accept = !key_ || d.FieldByName("MasterId").AsLargeInt() == *key_;
    });
    Filtered(true);
  }
  // Closes while the link and the key still exist; the base class's destructor would run only
  // after both are gone, and the filter uses the key.
  ~TDetail() override { Close(); }
  void MasterSource(TDataSource* s) { link_.SetDataSource(s); }
  void MasterFields(const std::string& f) { link_.SetFieldNames(f); }
  TDataSource* GetDataSource() const override { return link_.DataSource(); }
  int masterChanges = 0;

 private:
  TMasterDataLink link_;
  std::optional<int64_t> key_;
};

// Walks the dataset through its cursor and leaves it at the end, so a caller cannot count on the
// record it had before.
std::vector<std::string> Texts(TDataSet& ds) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("Text").AsString());
  return out;
}

TEST(MasterDetail, TheDetailFollowsTheMastersCurrentRecord) {
  TVectorDataSet master({{"Id", ftLargeint}}, "Master");
  master.Open();
  master.AddRows({{TDBValue::Integer(1)}, {TDBValue::Integer(2)}, {TDBValue::Integer(3)}});
  TDataSource source;
  source.SetDataSet(&master);

  TDetail detail;
  detail.Open();
  detail.AddRows({{TDBValue::Integer(1), TDBValue::String("1a")},
                  {TDBValue::Integer(2), TDBValue::String("2a")},
                  {TDBValue::Integer(1), TDBValue::String("1b")}});
  detail.MasterSource(&source);
  detail.MasterFields("Id");
  master.First();
  EXPECT_EQ(Texts(detail), (std::vector<std::string>{"1a", "1b"}));

  // Attaching the link may already have raised changes, so the test counts from here.
  int before = detail.masterChanges;
  master.Next();
  EXPECT_EQ(detail.masterChanges, before + 1);
  EXPECT_EQ(detail.FieldByName("Text").AsString(), "2a");  // re-ranged and on its first record
  master.Next();
  // The master is now on Id 3, for which the detail has no row.
  EXPECT_TRUE(detail.IsEmpty());

  master.Close();  // the master going away drops the range
  EXPECT_EQ(Texts(detail), (std::vector<std::string>{"1a", "2a", "1b"}));
  master.Open();  // reopening ranges the detail again
  EXPECT_EQ(Texts(detail), (std::vector<std::string>{"1a", "1b"}));
  EXPECT_THROW(detail.MasterFields("Nope"), EDatabaseError);
}

TEST(MasterDetail, CircularLinksAreRefused) {
  TDetail a;
  TDataSource ofA;
  ofA.SetDataSet(&a);
  // The shortest circle: a would take its master from a source that shows a itself.
  EXPECT_THROW(a.MasterSource(&ofA), EDatabaseError);

  TDetail b;
  TDataSource ofB;
  ofB.SetDataSet(&b);
  a.MasterSource(&ofB);  // a follows b
  EXPECT_THROW(b.MasterSource(&ofA), EDatabaseError);
  TDataSource other;
  other.SetDataSet(&a);
  b.MasterSource(nullptr);
  // With b released, the same circle is tried from the other side, by pointing the source that a
  // already follows at a.
  EXPECT_THROW(ofB.SetDataSet(&a), EDatabaseError);  // a would follow itself
}

TEST(DataSources, EventsReachTheSourceAndWaitWhileControlsAreDisabled) {
  TVectorDataSet ds({{"Name", ftString, 10}});
  TDataSource source;
  source.SetDataSet(&ds);
  std::vector<TDataSetState> states;
  int changes = 0;
  source.OnStateChange = [&](TDataSource& s) { states.push_back(s.State()); };
  source.OnDataChange = [&](TDataSource&, TField*) { ++changes; };
  ds.Open();
  ds.AddRows({{TDBValue::String("a")}, {TDBValue::String("b")}, {TDBValue::String("c")}});
  ds.First();
  ds.Edit();
  ds.Cancel();
  // Opening gives the first dsBrowse, each of the three added rows a dsInsert and a dsBrowse, and
  // the cancelled edit the last two: 1 + 3 * 2 + 2 = 9 states.
  EXPECT_EQ(states, (std::vector<TDataSetState>{dsBrowse, dsInsert, dsBrowse, dsInsert, dsBrowse, dsInsert,
                                                dsBrowse, dsEdit, dsBrowse}));
  changes = 0;
  ds.DisableControls();
  ds.Next();
  ds.Next();
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(ds.ControlsDisabled());
  ds.EnableControls();
  // The two moves made meanwhile arrive as a single change when the controls are enabled again.
  EXPECT_EQ(changes, 1);
  ds.Close();
  EXPECT_EQ(source.State(), dsInactive);
}

TEST(DataSources, TheWindowGrowsToTheLargestRequestOfItsLinks) {
  struct Window : TVectorDataSet {
    Window() : TVectorDataSet({{"Name", ftString, 10}}) {}
    using TVectorDataSet::BufferCount;
    using TVectorDataSet::BufferedRecordCount;
  };
  Window ds;
  ds.Open();
  ds.AddRows({{TDBValue::String("a")}, {TDBValue::String("b")}, {TDBValue::String("c")}, {TDBValue::String("d")},
              {TDBValue::String("e")}, {TDBValue::String("f")}, {TDBValue::String("g")}});
  ds.First();
  ds.MoveBy(2);
  TDataSource source;
  TDataLink grid, small;
  grid.SetBufferCount(5);  // asked before the link reaches a dataset
  grid.SetDataSource(&source);
  small.SetDataSource(&source);
  // A link's request has no effect on the dataset until the source between them is connected to
  // it.
  EXPECT_EQ(ds.BufferCount(), 1);
  source.SetDataSet(&ds);
  EXPECT_EQ(ds.BufferCount(), 5);
  EXPECT_EQ(ds.BufferedRecordCount(), 5);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "c");  // the current record stays
  small.SetBufferCount(3);
  EXPECT_EQ(ds.BufferCount(), 5);
  grid.SetDataSource(nullptr);
  // With the grid gone, the largest request left is the 3 of the other link, so the window shrinks
  // too.
  EXPECT_EQ(ds.BufferCount(), 3);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "c");
  // MoveBy returns the steps really made: from c, the third of seven records, only d, e, f and g
  // remain.
  EXPECT_EQ(ds.MoveBy(10), 4);
  small.SetBufferCount(0);
  // The window does not fall below one record, even when the only link asks for none.
  EXPECT_EQ(ds.BufferCount(), 1);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "g");
  source.SetDataSet(nullptr);
  EXPECT_EQ(ds.BufferCount(), 1);
}

}  // namespace
}  // namespace dbtest
