// Power loss under whole tables: a run of durable commits through a session and its cursors
// (tables made with a unique index, a second index and a memo, one of them with an
// autoincrement field; rows inserted, keys moved, rows deleted, memos grown past a page and cut
// back, an index added and one dropped, a table emptied, dropped and made again; in
// transactions over one table or both, rolled back or committed, and as single changes) is
// recorded under the database file and its journal. Every file a power loss could leave at
// every cut point must open, pass the checker, and hold every table as a model has it after the
// last commit reported before the cut or after the one then under way: every row whole, and
// every index holding exactly the rows a scan reads, in its order; and it must take a further
// row soundly, whose autoincrement value no committed row of the table ever had.
// A second handle of the file (a database object of its own, as another process has) commits
// without a sync before the first's durable commits: the durable commit reported after them
// holds them too.
// QUELLIN_POWERLOSS_LONG=1 adds random traces (QUELLIN_POWERLOSS_SEED picks the first seed).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "../storage/PowerLossIO.h"
#include "../storage/StorageFixture.h"
#include "LocalCursorEnv.h"

namespace acr::test {
namespace {

struct Row {
  int32_t K;
  std::string Name, Note;
  int32_t A = 0;  // the autoincrement value, in a table that has the field
  bool operator==(const Row&) const = default;
};

// A table as the commits so far left it; no table at all before the first.
struct TableState {
  bool Exists = false;
  std::map<int32_t, Row> Rows;
  std::set<std::string> Indexes;
  bool operator==(const TableState&) const = default;
};

// The database as the commits so far left it: every table a trace uses, made or not; and per
// table the highest autoincrement value a committed row of it took since the table was made
// (rows deleted since included), which no later row may take again.
struct DbState {
  std::map<std::string, TableState> Tables;
  std::map<std::string, int32_t> Handed;
  bool operator==(const DbState& o) const { return Tables == o.Tables; }
};

// How the database of a trace is made: its page size, a password (encrypted pages) or none,
// and whether the memo is stored compressed.
struct FileSetup {
  const char* Label;
  int32_t PageSize;
  std::string Password;
  bool Compressed;
};

struct IndexSpec {
  const char* Name;
  std::vector<std::string> Columns;
  bool Unique;
};

// The indexes a trace may make: those the tables start with, and one added later.
const std::vector<IndexSpec>& IndexSpecs() {
  static const std::vector<IndexSpec> specs = {{"UX_K", {"K"}, true},
                                               {"IX_Name", {"Name"}, false},
                                               {"IX_NameK", {"Name", "K"}, false},
                                               {"UX_A", {"A"}, true}};
  return specs;
}
const IndexSpec* FindSpec(const std::string& name) {
  for (const IndexSpec& s : IndexSpecs())
    if (name == s.Name) return &s;
  return nullptr;
}

// The tables a trace may make: "T" keys its rows by K; "U" draws an autoincrement value for
// every new row and keys them by it.
struct TableSpec {
  const char* Name;
  bool Autoinc;
  std::vector<const IndexSpec*> Indexes;  // the indexes it is made with
};
const std::vector<TableSpec>& TableSpecs() {
  static const std::vector<TableSpec> specs = {{"T", false, {&IndexSpecs()[0], &IndexSpecs()[1]}},
                                               {"U", true, {&IndexSpecs()[3], &IndexSpecs()[1]}}};
  return specs;
}
const TableSpec& FindTable(const std::string& name) {
  for (const TableSpec& t : TableSpecs())
    if (name == t.Name) return t;
  throw std::logic_error("no table " + name);
}

// A row's key under an index: its columns in order (names are lower-case ASCII of one width,
// so byte order is the index's order).
std::vector<std::pair<int32_t, std::string>> KeyOf(const IndexSpec& spec, const Row& r) {
  std::vector<std::pair<int32_t, std::string>> key;
  for (const std::string& c : spec.Columns)
    key.push_back(c == "K"   ? std::make_pair(r.K, std::string())
                  : c == "A" ? std::make_pair(r.A, std::string())
                             : std::make_pair(0, r.Name));
  return key;
}

std::string Describe(const TableState& s) {
  if (!s.Exists) return "no table";
  std::ostringstream o;
  o << s.Rows.size() << " rows [";
  for (const auto& [id, r] : s.Rows)
    o << id << ":" << r.K << "/" << r.Name << "/" << r.Note.size()
      << (r.A != 0 ? "/#" + std::to_string(r.A) : "") << " ";
  o << "] indexes";
  for (const std::string& n : s.Indexes) o << " " << n;
  return o.str();
}
std::string Describe(const DbState& s) {
  std::string out;
  for (const auto& [name, t] : s.Tables) out += (out.empty() ? "" : "; ") + name + ": " + Describe(t);
  return out;
}

TACRIndexDef* AddSpec(TACRIndexDefs& defs, const IndexSpec& spec) {
  AddIndex(defs, spec.Name, spec.Columns, spec.Unique);
  return defs.GetItem(defs.GetCount() - 1);
}

// Inserts the row through the cursor, its autoincrement value drawn into `r.A` where the table
// has the field; false (the status message tells why) when refused.
bool PostRow(TACRLocalCursor& c, int32_t id, Row& r, bool autoinc) {
  c.InitRecordBuffer(c.CurrentRecordBuffer, true);
  SetInt(c, "ID", id);
  SetInt(c, "K", r.K);
  SetText(c, "Name", r.Name);
  SetBlob(c, "Note", r.Note, true);
  if (autoinc) r.A = GetInt(c, "A");
  const bool posted = c.PostRecord(true);
  ReleaseRecordBlobs(c.TableFieldDefs, c.CurrentRecordBuffer);
  return posted;
}

// Runs changes through the sessions (the handles: the first, and a second of its own database
// object) and their cursors, and the same on the model. Each durable commit appends the
// model's state and reports its number after the operations so far. A commit without a sync
// opens a stretch where nothing is promised: it appends a state that stands for the cuts
// from there to the next durable commit's report, which holds it then.
class TraceDriver {
 public:
  TraceDriver(std::vector<TACRLocalSession*> handles, RecordingIO& io, PowerLossTrace& t,
              const FileSetup& setup)
      : handles_(std::move(handles)), io_(io), t_(t), setup_(setup) {
    for (const TableSpec& spec : TableSpecs()) cur_.Tables[spec.Name];
    States.push_back(cur_);
  }
  ~TraceDriver() { CloseCursors(); }

  // The handle the next changes go through, between transactions. The cursors of the one left
  // close, so that any handle may take a table alone.
  void Use(size_t handle) {
    ASSERT_FALSE(InTransaction());
    ASSERT_LT(handle, handles_.size());
    if (handle != handle_) CloseCursors(handle_);
    handle_ = handle;
  }
  void Create(const std::string& table) {
    const TableSpec& spec = FindTable(table);
    TACRIndexDefs defs;
    for (const IndexSpec* index : spec.Indexes) AddSpec(defs, *index);
    std::vector<FieldSpec> columns = {
        {"ID", aftInteger}, {"K", aftInteger}, {"Name", aftVarchar, 30}, {"Note", aftMemo}};
    if (spec.Autoinc) columns.insert(columns.begin(), FieldSpec{"A", aftAutoInc});
    auto fields = Fields(columns);
    if (setup_.Compressed) {
      TACRFieldDef* note = fields->GetItem(fields->FindByName("Note"));
      note->BlobCompressionAlgorithm = caZLIB;
      note->BlobCompressionMode = 6;
    }
    TACRLocalCursor c;
    c.Session = handles_[handle_];
    c.TableName = table;
    c.CreateTable(*fields, defs, TACRConstraintDefs());
    TableState& s = cur_.Tables[table];
    s = TableState{true, {}, {}};
    for (const IndexSpec* index : spec.Indexes) s.Indexes.insert(index->Name);
    cur_.Handed[table] = 0;
    Durable();
  }
  void Insert(const std::string& table, int32_t id, int32_t k, const std::string& name, size_t noteSize) {
    const bool autoinc = FindTable(table).Autoinc;
    Row r{k, name, Text(noteSize, Seed())};
    TACRLocalCursor& c = CursorOn(table);
    ASSERT_TRUE(PostRow(c, id, r, autoinc)) << c.StatusMessage;
    if (autoinc) {
      // A value some committed row had (or has) must not come again, nor one below it.
      EXPECT_GT(r.A, cur_.Handed[table]) << table << " row " << id;
      cur_.Handed[table] = r.A;
    }
    cur_.Tables[table].Rows[id] = r;
    Changed();
  }
  // Draws a new row's autoincrement value and leaves the row unposted.
  void Draw(const std::string& table) {
    TACRLocalCursor& c = CursorOn(table);
    c.InitRecordBuffer(c.CurrentRecordBuffer, true);
    EXPECT_GT(GetInt(c, "A"), cur_.Handed[table]);
    c.CancelEdit(true);
  }
  // Gives the row a new key, name or memo size where one is given.
  void Update(const std::string& table, int32_t id, std::optional<int32_t> k, std::optional<std::string> name,
              std::optional<size_t> noteSize) {
    TACRLocalCursor& c = CursorOn(table);
    Seek(c, id);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(c.LockRecordForEdit()) << c.StatusMessage;
    Row& r = cur_.Tables[table].Rows.at(id);
    if (k) SetInt(c, "K", r.K = *k);
    if (name) SetText(c, "Name", r.Name = *name);
    if (noteSize) SetBlob(c, "Note", r.Note = Text(*noteSize, Seed()), false);
    ASSERT_TRUE(c.PostRecord(false)) << c.StatusMessage;
    ReleaseRecordBlobs(c.TableFieldDefs, c.CurrentRecordBuffer);
    Changed();
  }
  void Delete(const std::string& table, int32_t id) {
    TACRLocalCursor& c = CursorOn(table);
    Seek(c, id);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(c.DeleteRecord()) << c.StatusMessage;
    cur_.Tables[table].Rows.erase(id);
    Changed();
  }
  void Begin() {
    handles_[handle_]->StartTransaction();
    before_ = cur_;
  }
  // A commit without a sync is promised nothing against a power loss until a durable commit
  // after it is reported.
  void Commit(bool durable = true) {
    if (!durable && !unpromised_) {
      States.push_back(*before_);
      Unpromised.insert(States.size() - 1);
      t_.Reported.emplace_back(io_.Count(), States.size() - 1);
      unpromised_ = true;
    }
    handles_[handle_]->Commit(durable);
    before_.reset();
    if (durable) Durable();
  }
  void Rollback() {
    handles_[handle_]->Rollback();
    cur_ = *before_;
    before_.reset();
    // The cursors' buffers may hold a row the rollback took away.
    CloseCursors(handle_);
  }
  void AddSpecIndex(const std::string& table, const IndexSpec& spec) {
    TACRIndexDefs defs;
    CursorOn(table, true).AddIndex(*AddSpec(defs, spec));
    cur_.Tables[table].Indexes.insert(spec.Name);
    CloseCursors(handle_);
    Durable();
  }
  void DropIndex(const std::string& table, const std::string& name) {
    CursorOn(table, true).DeleteIndex(name);
    cur_.Tables[table].Indexes.erase(name);
    CloseCursors(handle_);
    Durable();
  }
  void Empty(const std::string& table) {
    Unheld(table).EmptyTable();
    cur_.Tables[table].Rows.clear();
    Durable();
  }
  void DropTable(const std::string& table) {
    Unheld(table).DeleteTable(false);
    cur_.Tables[table] = TableState();
    cur_.Handed.erase(table);
    Durable();
  }
  // The next changes of the table go through a cursor that holds it alone (its autoincrement
  // draws then wait for the insert's commit), or again through a shared one.
  void TakeAlone(const std::string& table, bool alone) {
    if (alone)
      alone_.insert(table);
    else
      alone_.erase(table);
  }
  bool InTransaction() const { return before_.has_value(); }
  const DbState& Current() const { return cur_; }
  void CloseCursors() {
    for (size_t h = 0; h < handles_.size(); ++h) CloseCursors(h);
  }

  std::vector<DbState> States;
  std::set<uint64_t> Unpromised;  // the states that stand for stretches without a promise

 private:
  // The handle's cursor on the table: a shared one, opened at its first use; adding or
  // dropping an index takes the table alone.
  TACRLocalCursor& CursorOn(const std::string& table, bool exclusive = false) {
    exclusive = exclusive || alone_.count(table) != 0;
    std::unique_ptr<TACRLocalCursor>& c = cursors_[{handle_, table}];
    if (c && (c->Exclusive != exclusive || !c->Opened)) CloseCursor(c);
    if (!c) {
      if (exclusive) CloseCursors(handle_);
      c = std::make_unique<TACRLocalCursor>();
      c->Session = handles_[handle_];
      c->TableName = table;
      c->Exclusive = exclusive;
      c->Open();
      c->UseOwnRecordBuffer();
    }
    return *c;
  }
  // A closed cursor of the handle on the table, no cursor of any handle open on it.
  TACRLocalCursor& Unheld(const std::string& table) {
    CloseCursors();
    std::unique_ptr<TACRLocalCursor>& c = cursors_[{handle_, table}];
    c = std::make_unique<TACRLocalCursor>();
    c->Session = handles_[handle_];
    c->TableName = table;
    return *c;
  }
  static void CloseCursor(std::unique_ptr<TACRLocalCursor>& c) {
    if (c && c->Opened) c->Close();
    c.reset();
  }
  void CloseCursors(size_t handle) {
    for (auto& [key, c] : cursors_)
      if (key.first == handle) CloseCursor(c);
  }
  static void Seek(TACRLocalCursor& c, int32_t id) {
    c.SetIndexName("");
    c.SetBOF();
    while (c.GetRecord(rgmNext) == 0)
      if (GetInt(c, "ID") == id) return;
    FAIL() << "no row " << id;
  }
  uint32_t Seed() { return ++seed_; }
  void Changed() {
    if (!InTransaction()) Durable();
  }
  void Durable() {
    States.push_back(cur_);
    t_.Reported.emplace_back(io_.Count(), States.size() - 1);
    unpromised_ = false;
  }

  std::vector<TACRLocalSession*> handles_;
  size_t handle_ = 0;
  RecordingIO& io_;
  PowerLossTrace& t_;
  const FileSetup& setup_;
  std::map<std::pair<size_t, std::string>, std::unique_ptr<TACRLocalCursor>> cursors_;
  DbState cur_;
  std::optional<DbState> before_;
  std::set<std::string> alone_;
  bool unpromised_ = false;
  uint32_t seed_ = 0;
};

std::string NameOf(uint32_t n) {
  char b[8];
  std::snprintf(b, sizeof b, "n%03u", n % 1000);
  return b;
}

// The fixed trace: every kind of change at least once, each as a single change and inside a
// transaction; memos of a page size of 1024 grown past it and cut back.
void FixedTrace(TraceDriver& d) {
  d.Create("T");
  d.Insert("T", 1, 10, NameOf(5), 100);
  d.Insert("T", 2, 20, NameOf(3), 2500);
  d.Begin();
  d.Insert("T", 3, 30, NameOf(5), 40);
  d.Update("T", 1, 15, NameOf(9), std::nullopt);  // both index entries move
  d.Insert("T", 4, 40, NameOf(1), 3000);
  d.Commit();
  d.Update("T", 3, std::nullopt, std::nullopt, 4000);  // grown past a page
  d.Update("T", 2, 5, std::nullopt, 10);               // cut back, key moved to the front
  d.Begin();
  d.Delete("T", 1);
  d.Insert("T", 5, 50, NameOf(2), 700);
  d.Rollback();
  d.Delete("T", 4);
  // Enough rows for the index trees of 1024-byte pages to split, then single changes in them.
  d.Begin();
  for (int32_t id = 100; id < 160; ++id)
    d.Insert("T", id, 1000 - id, NameOf(static_cast<uint32_t>(id * 7)), 20);
  d.Commit();
  d.Update("T", 130, 2000, NameOf(999), std::nullopt);
  d.Delete("T", 101);
  d.AddSpecIndex("T", IndexSpecs()[2]);
  d.Begin();
  d.Insert("T", 6, 60, NameOf(0), 1500);
  d.Delete("T", 2);
  d.Update("T", 3, 1, NameOf(8), 200);
  d.Commit();
  d.DropIndex("T", IndexSpecs()[1].Name);
  d.Empty("T");
  d.Insert("T", 7, 70, NameOf(4), 1200);
}

// Two tables: commits that change both at once, a second table made, emptied, dropped and
// made again beside the first, and its autoincrement values drawn by single inserts (the draw
// made visible on its own before the insert's commit), inside transactions committed and
// rolled back, for a row never posted, and after the rows that had the highest values went.
void TablesTrace(TraceDriver& d) {
  d.Create("T");
  d.Insert("T", 1, 10, NameOf(5), 100);
  d.Create("U");
  d.Insert("U", 1, 10, NameOf(1), 50);
  d.Insert("U", 2, 20, NameOf(2), 2000);
  d.Begin();
  d.Insert("T", 2, 20, NameOf(3), 1500);
  d.Insert("U", 3, 30, NameOf(3), 30);
  d.Update("U", 1, 15, NameOf(9), 1200);
  d.Delete("T", 1);
  d.Commit();
  d.Draw("U");
  d.Delete("U", 3);  // the highest value handed out goes with its row
  d.Insert("U", 4, 40, NameOf(4), 10);
  d.Begin();
  d.Insert("U", 5, 50, NameOf(5), 10);
  d.Insert("T", 5, 50, NameOf(5), 10);
  d.Rollback();
  d.Insert("U", 6, 60, NameOf(6), 700);
  d.Begin();
  for (int32_t id = 100; id < 140; ++id) {
    d.Insert("U", id, 1000 - id, NameOf(static_cast<uint32_t>(id * 7)), 20);
    d.Insert("T", id, 1000 - id, NameOf(static_cast<uint32_t>(id * 3)), 20);
  }
  d.Delete("U", 6);
  d.Commit();
  d.Begin();
  d.Draw("U");
  d.Update("T", 120, std::nullopt, NameOf(1), 3000);
  d.Delete("U", 139);
  d.Commit();
  d.Empty("U");
  d.Insert("U", 7, 70, NameOf(7), 300);  // the values go on past the emptied rows'
  // A draw of a table held alone waits for its insert's commit.
  d.TakeAlone("U", true);
  d.Insert("U", 11, 110, NameOf(11), 40);
  d.Draw("U");
  d.Begin();
  d.Insert("U", 12, 120, NameOf(12), 1100);
  d.Insert("T", 12, 120, NameOf(12), 20);
  d.Commit();
  d.Delete("U", 12);
  d.TakeAlone("U", false);
  d.Insert("U", 13, 130, NameOf(13), 20);
  d.AddSpecIndex("U", IndexSpecs()[2]);
  d.DropTable("U");
  d.Insert("T", 8, 80, NameOf(8), 40);
  d.Create("U");
  d.Begin();
  d.Insert("U", 9, 90, NameOf(9), 2500);
  d.Update("T", 8, 81, std::nullopt, std::nullopt);
  d.Commit();
  d.Insert("U", 10, 100, NameOf(10), 20);
}

// A second handle commits without a sync, over both tables and with autoincrement draws, before
// the first handle's durable commits; it also makes durable single changes of its own between
// them.
void OtherHandleTrace(TraceDriver& d) {
  d.Create("T");
  d.Create("U");
  d.Insert("T", 1, 10, NameOf(1), 100);
  d.Insert("U", 1, 10, NameOf(1), 100);
  d.Use(1);
  d.Begin();
  d.Insert("U", 2, 20, NameOf(2), 1500);
  d.Insert("T", 2, 20, NameOf(2), 40);
  d.Update("T", 1, 11, NameOf(7), 2000);
  d.Commit(false);
  d.Begin();
  d.Delete("U", 1);
  d.Insert("U", 3, 30, NameOf(3), 3000);
  d.Commit(false);
  d.Use(0);
  d.Insert("T", 3, 30, NameOf(3), 10);  // holds both commits before it
  d.Use(1);
  d.Begin();
  for (int32_t id = 100; id < 140; ++id)
    d.Insert("U", id, 1000 - id, NameOf(static_cast<uint32_t>(id * 7)), 20);
  d.Commit(false);
  d.Insert("U", 4, 40, NameOf(4), 200);  // a durable single change of the second handle
  d.Begin();
  d.Update("U", 4, 41, std::nullopt, 1100);
  d.Delete("T", 2);
  d.Commit(false);
  d.Use(0);
  d.Begin();
  d.Update("U", 120, 2000, NameOf(9), std::nullopt);
  d.Insert("U", 5, 50, NameOf(5), 30);
  d.Commit();
  d.Use(1);
  d.Begin();
  d.Insert("T", 6, 60, NameOf(6), 600);
  d.Commit(false);
  d.Use(0);
  d.AddSpecIndex("T", IndexSpecs()[2]);
}

// A random trace of `steps` steps from `seed` over table "T".
void RandomTrace(TraceDriver& d, uint32_t seed, int steps) {
  std::mt19937 rng(seed);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  int32_t nextID = 1, nextK = 1;
  d.Create("T");
  for (int step = 0; step < steps; ++step) {
    const TableState& s = d.Current().Tables.at("T");
    std::vector<int32_t> ids;
    for (const auto& [id, r] : s.Rows) ids.push_back(id);
    const uint32_t what = pick(100);
    const auto size = [&] { return pick(4) == 0 ? 1000 + pick(4000) : 1 + pick(300); };
    if (what < 3) {  // a batch: enough rows to split or join index pages
      const bool wrap = !d.InTransaction() && pick(2) == 0;
      if (wrap) d.Begin();
      for (int i = 0; i < 40; ++i) d.Insert("T", nextID++, nextK++, NameOf(pick(500)), 1 + pick(50));
      if (wrap) d.Commit();
    } else if (what < 35 || ids.empty()) {
      d.Insert("T", nextID++, nextK++, NameOf(pick(20)), size());
    } else if (what < 60) {
      const int32_t id = ids[pick(static_cast<uint32_t>(ids.size()))];
      d.Update("T", id, pick(2) ? std::optional<int32_t>(nextK++) : std::nullopt,
               pick(2) ? std::optional<std::string>(NameOf(pick(20))) : std::nullopt,
               pick(2) ? std::optional<size_t>(size()) : std::nullopt);
    } else if (what < 75) {
      d.Delete("T", ids[pick(static_cast<uint32_t>(ids.size()))]);
    } else if (what < 85 && !d.InTransaction()) {
      d.Begin();
    } else if (what < 93 && d.InTransaction()) {
      if (pick(4) == 0)
        d.Rollback();
      else
        d.Commit();
    } else if (!d.InTransaction() && what < 96) {
      const IndexSpec& spec = IndexSpecs()[1 + pick(2)];
      if (s.Indexes.count(spec.Name))
        d.DropIndex("T", spec.Name);
      else
        d.AddSpecIndex("T", spec);
    } else if (!d.InTransaction() && what < 97) {
      d.Empty("T");
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (d.InTransaction()) d.Commit();
}

// A random trace of `steps` steps from `seed` over both tables and both handles: changes of one
// table or both in a transaction, autoincrement draws, tables held alone or shared, the second
// table dropped and made again, and transactions committed without a sync.
void WideRandomTrace(TraceDriver& d, uint32_t seed, int steps) {
  std::mt19937 rng(seed);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  int32_t nextID = 1, nextK = 1;
  bool durable = true;  // how the running transaction commits
  d.Create("T");
  d.Create("U");
  for (int step = 0; step < steps; ++step) {
    const std::string table = pick(2) ? "T" : "U";
    const TableState& s = d.Current().Tables.at(table);
    const uint32_t what = pick(100);
    if (!s.Exists) {
      if (!d.InTransaction()) d.Create(table);
      continue;
    }
    std::vector<int32_t> ids;
    for (const auto& [id, r] : s.Rows) ids.push_back(id);
    const auto size = [&] { return pick(4) == 0 ? 1000 + pick(4000) : 1 + pick(300); };
    if (what < 3) {  // a batch over both tables
      const bool wrap = !d.InTransaction() && pick(2) == 0;
      if (wrap) d.Begin();
      for (int i = 0; i < 40; ++i)
        if (d.Current().Tables.at(i % 2 ? "T" : "U").Exists)
          d.Insert(i % 2 ? "T" : "U", nextID++, nextK++, NameOf(pick(500)), 1 + pick(50));
      if (wrap) d.Commit();
    } else if (what < 35 || ids.empty()) {
      d.Insert(table, nextID++, nextK++, NameOf(pick(20)), size());
    } else if (what < 55) {
      const int32_t id = ids[pick(static_cast<uint32_t>(ids.size()))];
      d.Update(table, id, pick(2) ? std::optional<int32_t>(nextK++) : std::nullopt,
               pick(2) ? std::optional<std::string>(NameOf(pick(20))) : std::nullopt,
               pick(2) ? std::optional<size_t>(size()) : std::nullopt);
    } else if (what < 70) {
      d.Delete(table, ids[pick(static_cast<uint32_t>(ids.size()))]);
    } else if (what < 73 && FindTable(table).Autoinc) {
      d.Draw(table);
    } else if (what < 75 && !d.InTransaction()) {
      d.TakeAlone(table, pick(2) == 0);
    } else if (what < 83 && !d.InTransaction()) {
      d.Use(pick(3) == 0 ? 1 : 0);
      durable = pick(2) == 0;
      d.Begin();
    } else if (what < 91 && d.InTransaction()) {
      if (pick(4) == 0)
        d.Rollback();
      else
        d.Commit(durable);
    } else if (!d.InTransaction() && what < 94) {
      const IndexSpec& spec = IndexSpecs()[1 + pick(2)];
      if (s.Indexes.count(spec.Name))
        d.DropIndex(table, spec.Name);
      else
        d.AddSpecIndex(table, spec);
    } else if (!d.InTransaction() && what < 95) {
      d.Empty(table);
    } else if (!d.InTransaction() && what < 97 && table == "U") {
      d.DropTable(table);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (d.InTransaction()) d.Commit();
  d.Use(0);
  // What the second handle left without a sync is held by a durable commit after it.
  if (d.Current().Tables.at("T").Exists)
    d.Insert("T", nextID++, nextK++, NameOf(1), 10);
  else
    d.Create("T");
}

void PrepareTableSession(TACRLocalSession& s, const std::string& path, const FileSetup& setup) {
  PrepareSession(s, StoreKind::Disk, path);
  s.PageSize = setup.PageSize;
  if (!setup.Password.empty()) {
    s.CryptoInfo.CryptoAlgorithm = craRijndael_128;
    s.CryptoInfo.CryptoMode = acmCBC;
    s.CryptoInfo.Password = setup.Password;
  }
}

// Reads a table of the session back: every row by a scan, then every index's rows in its
// order. Returns the problem found, "" when the table reads back consistently.
std::string ReadTable(TACRLocalSession& s, const std::string& name, TableState& out) {
  const bool autoinc = FindTable(name).Autoinc;
  std::string problem;
  TACRLocalCursor c;
  c.Session = &s;
  c.TableName = name;
  try {
    c.Open();
  } catch (const EACRException&) {
    out.Exists = false;
  }
  if (!c.Opened) return "";
  out.Exists = true;
  c.UseOwnRecordBuffer();
  c.SetBOF();
  while (problem.empty() && c.GetRecord(rgmNext) == 0) {
    const int32_t id = GetInt(c, "ID");
    if (out.Rows.count(id)) problem = "scan: row " + std::to_string(id) + " twice";
    out.Rows[id] = Row{GetInt(c, "K"), GetText(c, "Name"), GetBlob(c, "Note"), autoinc ? GetInt(c, "A") : 0};
  }
  if (problem.empty() && c.GetRecordCount() != static_cast<int64_t>(out.Rows.size()))
    problem =
        "count " + std::to_string(c.GetRecordCount()) + " of " + std::to_string(out.Rows.size()) + " rows";
  for (int32_t i = 0; i < c.GetIndexDefs().GetCount(); ++i)
    out.Indexes.insert(c.GetIndexDefs().GetItem(i)->Name);
  for (const std::string& index : out.Indexes) {
    const IndexSpec* spec = FindSpec(index);
    if (spec == nullptr || !problem.empty()) break;
    c.SetIndexName(index);
    c.ResetRecordMap();
    c.SetBOF();
    std::vector<int32_t> ids;
    while (c.GetRecord(rgmNext) == 0) ids.push_back(GetInt(c, "ID"));
    std::vector<int32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> scanned;
    for (const auto& [id, r] : out.Rows) scanned.push_back(id);
    if (sorted != scanned) {
      problem = "index " + index + " reaches " + std::to_string(ids.size()) + " rows, the scan " +
                std::to_string(scanned.size());
      break;
    }
    for (size_t i = 1; i < ids.size() && problem.empty(); ++i) {
      const auto a = KeyOf(*spec, out.Rows[ids[i - 1]]), b = KeyOf(*spec, out.Rows[ids[i]]);
      if (b < a || (spec->Unique && a == b))
        problem = "index " + index + " out of order at " + std::to_string(i) + " (rows " +
                  std::to_string(ids[i - 1]) + " and " + std::to_string(ids[i]) + ")";
    }
  }
  c.Close();
  return problem.empty() ? "" : name + ": " + problem;
}

// Reads every table of an image back (see ReadTable).
std::string ReadDatabase(const std::string& path, const FileSetup& setup, DbState& out) {
  TACRLocalSession s;
  PrepareTableSession(s, path, setup);
  s.SetConnected(true);
  std::string problem;
  for (const TableSpec& spec : TableSpecs())
    if (problem.empty()) problem = ReadTable(s, spec.Name, out.Tables[spec.Name]);
  s.SetConnected(false);
  return problem;
}

// The checker's findings over an image.
std::string Checked(const std::string& path, const FileSetup& setup) {
  auto pm = OpenDb(path, false, setup.Password);
  std::string problems;
  for (const auto& v : CheckDatabase(*pm, {}, true).Violations) problems += v + "\n";
  pm->CloseDatabaseFile();
  return problems;
}

// A row written into every recovered table: it must go in beside what the cut left and read
// back with it, the file still sound (what the recovery left of the free-space maps and the
// trees is what the next write builds on); its autoincrement value must pass every value a
// committed row of the table had, as the state found tells (`handed`).
constexpr int32_t kAfterID = 1000000;
std::string WriteAfterRecovery(const std::string& path, const FileSetup& setup, DbState& want,
                               const std::map<std::string, int32_t>& handed) {
  TACRLocalSession s;
  PrepareTableSession(s, path, setup);
  s.SetConnected(true);
  for (auto& [name, table] : want.Tables) {
    if (!table.Exists) continue;
    TACRLocalCursor c;
    c.Session = &s;
    c.TableName = name;
    c.Open();
    c.UseOwnRecordBuffer();
    const bool autoinc = FindTable(name).Autoinc;
    Row r{-1, "zzzz", Text(3000, 77)};
    const bool posted = PostRow(c, kAfterID, r, autoinc);
    c.Close();
    if (!posted) return "write after recovery: " + name + ": " + c.StatusMessage;
    if (autoinc && r.A <= handed.at(name))
      return "autoincrement after recovery: " + name + " drew " + std::to_string(r.A) +
             ", a committed row had " + std::to_string(handed.at(name));
    table.Rows[kAfterID] = r;
  }
  s.SetConnected(false);
  const std::string problems = Checked(path, setup);
  if (!problems.empty()) return "check after a write: " + problems;
  DbState found;
  const std::string problem = ReadDatabase(path, setup, found);
  if (!problem.empty()) return "read after a write: " + problem;
  if (found != want) return "state after a write: found " + Describe(found) + "; wanted " + Describe(want);
  return "";
}

// Opens one image: the checker first, then the tables against the states `reported` and the
// one after it, then a write into them. A state that stands for a stretch without a promise
// is not checked.
std::string CheckImage(const std::string& path, const FileSetup& setup, const std::vector<DbState>& states,
                       const std::set<uint64_t>& unpromised, uint64_t reported) {
  if (unpromised.count(reported)) return "";
  try {
    const std::string problems = Checked(path, setup);
    if (!problems.empty()) return "check: " + problems;
    DbState found;
    const std::string problem = ReadDatabase(path, setup, found);
    if (!problem.empty()) return "read: " + problem;
    const bool next = reported + 1 < states.size();
    if (found != states[reported] && (!next || found != states[reported + 1]))
      return "state: after commit " + std::to_string(reported) + " found " + Describe(found) + "; wanted " +
             Describe(states[reported]) + (next ? " or " + Describe(states[reported + 1]) : std::string());
    return WriteAfterRecovery(path, setup, found,
                              (found == states[reported] ? states[reported] : states[reported + 1]).Handed);
  } catch (const EACRException& e) {
    return "open: " + e.Message();
  }
}

// Records a trace made by `run` over a new database and checks every image of it. The second
// handle opens the file by another spelling of its name, which gives it a database object of
// its own; the recorded operations name the file one way.
void CheckTableTrace(const FileSetup& setup, const std::function<void(TraceDriver&)>& run) {
  ScratchDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                           : std::filesystem::temp_directory_path());
  const std::string path = std::filesystem::path(dir.File("tables.db")).lexically_normal().string();
  const std::string otherName = dir.File(".") + "/tables.db";
  {
    TACRLocalSession s;
    PrepareTableSession(s, path, setup);
    s.CreateDatabase();
  }
  PowerLossTrace t;
  t.Initial[path] = ReadAll(path);
  std::vector<DbState> states;
  std::set<uint64_t> unpromised;
  {
    RecordingIO io;
    ScopedFileIO scope(io);
    TACRLocalSession s, other;
    PrepareTableSession(s, path, setup);
    PrepareTableSession(other, otherName, setup);
    s.SetConnected(true);
    other.SetConnected(true);
    ASSERT_NE(s.GetDatabaseData(), other.GetDatabaseData());
    {
      TraceDriver d({&s, &other}, io, t, setup);
      run(d);
      d.CloseCursors();
      states = d.States;
      unpromised = d.Unpromised;
    }
    other.SetConnected(false);
    s.SetConnected(false);
    t.Ops = io.Ops();
  }
  for (FileOp& op : t.Ops) op.Path = std::filesystem::path(op.Path).lexically_normal().string();
  ASSERT_FALSE(::testing::Test::HasFailure());
  // The run read back as it ends, whole.
  DbState last;
  ASSERT_EQ(ReadDatabase(path, setup, last), "");
  ASSERT_EQ(last, states.back()) << Describe(last);
  const PowerLossVerdict v = CheckPowerLossImages(
      t, path, dir.File("image.db"), PowerLossLongRun(), 0, [&](const std::string& image, uint64_t reported) {
        return CheckImage(image, setup, states, unpromised, reported);
      });
  EXPECT_EQ(v.Failures, 0) << v.First;
}

// Encrypted files take a key derivation at every open: only the long run opens their images.
std::vector<FileSetup> FileSetups() {
  std::vector<FileSetup> setups = {{"plain pages of 1024 bytes", 1024, "", false},
                                   {"pages of 4096 bytes, a compressed memo", 4096, "", true}};
  if (PowerLossLongRun())
    setups.push_back({"encrypted pages of 4096 bytes, a compressed memo", 4096, "pl", true});
  return setups;
}

// The short run takes one setup of the two, the long run every one.
std::vector<FileSetup> SetupsOr(size_t shortRun) {
  return PowerLossLongRun() ? FileSetups() : std::vector<FileSetup>{FileSetups()[shortRun]};
}

TEST(TablePowerLoss, EveryCutOfAFixedTraceHoldsTheReportedCommitsAndConsistentIndexes) {
  for (const FileSetup& setup : FileSetups()) {
    SCOPED_TRACE(setup.Label);
    CheckTableTrace(setup, FixedTrace);
  }
}

TEST(TablePowerLoss, EveryCutHoldsBothTablesChangesOfACommitOrNeitherAndNoAutoincrementValueTwice) {
  for (const FileSetup& setup : SetupsOr(0)) {
    SCOPED_TRACE(setup.Label);
    CheckTableTrace(setup, TablesTrace);
  }
}

TEST(TablePowerLoss, ADurableCommitHoldsTheOtherHandlesCommitsWithoutASyncBeforeIt) {
  for (const FileSetup& setup : SetupsOr(1)) {
    SCOPED_TRACE(setup.Label);
    CheckTableTrace(setup, OtherHandleTrace);
  }
}

uint32_t FirstSeed() {
  const char* given = std::getenv("QUELLIN_POWERLOSS_SEED");
  return given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device()();
}

TEST(TablePowerLoss, EveryCutOfRandomTracesHoldsTheReportedCommits) {
  if (!PowerLossLongRun()) GTEST_SKIP() << "QUELLIN_POWERLOSS_LONG=1 runs the random traces";
  const uint32_t first = FirstSeed();
  for (uint32_t seed = first; seed < first + 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CheckTableTrace(FileSetups()[seed % 2], [&](TraceDriver& d) { RandomTrace(d, seed, 30); });
  }
}

TEST(TablePowerLoss, EveryCutOfRandomTracesOverTwoTablesAndTwoHandlesHoldsTheReportedCommits) {
  if (!PowerLossLongRun()) GTEST_SKIP() << "QUELLIN_POWERLOSS_LONG=1 runs the random traces";
  const uint32_t first = FirstSeed();
  for (uint32_t seed = first; seed < first + 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CheckTableTrace(FileSetups()[seed % 2], [&](TraceDriver& d) { WideRandomTrace(d, seed, 40); });
  }
}

}  // namespace
}  // namespace acr::test
