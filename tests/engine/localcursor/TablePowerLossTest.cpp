// Power loss under whole tables: a run of durable commits through a session and a cursor (a
// table made with a unique index, a second index and a memo; rows inserted, keys moved, rows
// deleted, memos grown past a page and cut back, an index added and one dropped, the table
// emptied; in transactions, rolled back or committed, and as single changes) is recorded under
// the database file and its journal. Every file a power loss could leave at every cut point
// must open, pass the checker, and hold the table as a model has it after the last commit
// reported before the cut or after the one then under way: every row whole, and every index
// holding exactly the rows a scan reads, in its order; and it must take a further row soundly.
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
  bool operator==(const Row&) const = default;
};

// The table as the commits so far left it; no table at all before the first.
struct TableState {
  bool Exists = false;
  std::map<int32_t, Row> Rows;
  std::set<std::string> Indexes;
  bool operator==(const TableState&) const = default;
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

// The indexes a trace may make: the two the table starts with, and one added later.
const std::vector<IndexSpec>& IndexSpecs() {
  static const std::vector<IndexSpec> specs = {
      {"UX_K", {"K"}, true}, {"IX_Name", {"Name"}, false}, {"IX_NameK", {"Name", "K"}, false}};
  return specs;
}
const IndexSpec* FindSpec(const std::string& name) {
  for (const IndexSpec& s : IndexSpecs())
    if (name == s.Name) return &s;
  return nullptr;
}

// A row's key under an index: its columns in order (names are lower-case ASCII of one width,
// so byte order is the index's order).
std::vector<std::pair<int32_t, std::string>> KeyOf(const IndexSpec& spec, const Row& r) {
  std::vector<std::pair<int32_t, std::string>> key;
  for (const std::string& c : spec.Columns)
    key.push_back(c == "K" ? std::make_pair(r.K, std::string()) : std::make_pair(0, r.Name));
  return key;
}

std::string Describe(const TableState& s) {
  if (!s.Exists) return "no table";
  std::ostringstream o;
  o << s.Rows.size() << " rows [";
  for (const auto& [id, r] : s.Rows) o << id << ":" << r.K << "/" << r.Name << "/" << r.Note.size() << " ";
  o << "] indexes";
  for (const std::string& n : s.Indexes) o << " " << n;
  return o.str();
}

TACRIndexDef* AddSpec(TACRIndexDefs& defs, const IndexSpec& spec) {
  AddIndex(defs, spec.Name, spec.Columns, spec.Unique);
  return defs.GetItem(defs.GetCount() - 1);
}

// Inserts the row through the cursor; false (the status message tells why) when refused.
bool PostRow(TACRLocalCursor& c, int32_t id, const Row& r) {
  c.InitRecordBuffer(c.CurrentRecordBuffer, true);
  SetInt(c, "ID", id);
  SetInt(c, "K", r.K);
  SetText(c, "Name", r.Name);
  SetBlob(c, "Note", r.Note, true);
  const bool posted = c.PostRecord(true);
  ReleaseRecordBlobs(c.TableFieldDefs, c.CurrentRecordBuffer);
  return posted;
}

// Runs changes through the session and its cursor, and the same on the model; each durable
// commit appends the model's state and reports its number after the operations so far.
class TraceDriver {
 public:
  TraceDriver(TACRLocalSession& s, RecordingIO& io, PowerLossTrace& t, const FileSetup& setup)
      : s_(s), io_(io), t_(t), setup_(setup) {
    States.push_back(cur_);
  }
  ~TraceDriver() { CloseCursor(); }

  void Create() {
    cursor_ = std::make_unique<TACRLocalCursor>();
    cursor_->Session = &s_;
    cursor_->TableName = "T";
    TACRIndexDefs defs;
    AddSpec(defs, IndexSpecs()[0]);
    AddSpec(defs, IndexSpecs()[1]);
    auto fields =
        Fields({{"ID", aftInteger}, {"K", aftInteger}, {"Name", aftVarchar, 30}, {"Note", aftMemo}});
    if (setup_.Compressed) {
      fields->GetItem(3)->BlobCompressionAlgorithm = caZLIB;
      fields->GetItem(3)->BlobCompressionMode = 6;
    }
    cursor_->CreateTable(*fields, defs, TACRConstraintDefs());
    cur_.Exists = true;
    cur_.Indexes = {IndexSpecs()[0].Name, IndexSpecs()[1].Name};
    Durable();
    OpenCursor();
  }
  void Insert(int32_t id, int32_t k, const std::string& name, size_t noteSize) {
    const Row r{k, name, Text(noteSize, Seed())};
    ASSERT_TRUE(PostRow(*cursor_, id, r)) << cursor_->StatusMessage;
    cur_.Rows[id] = r;
    Changed();
  }
  // Gives the row a new key, name or memo size where one is given.
  void Update(int32_t id, std::optional<int32_t> k, std::optional<std::string> name,
              std::optional<size_t> noteSize) {
    TACRLocalCursor& c = *cursor_;
    Seek(id);
    ASSERT_TRUE(c.LockRecordForEdit()) << c.StatusMessage;
    Row& r = cur_.Rows.at(id);
    if (k) SetInt(c, "K", r.K = *k);
    if (name) SetText(c, "Name", r.Name = *name);
    if (noteSize) SetBlob(c, "Note", r.Note = Text(*noteSize, Seed()), false);
    ASSERT_TRUE(c.PostRecord(false)) << c.StatusMessage;
    ReleaseRecordBlobs(c.TableFieldDefs, c.CurrentRecordBuffer);
    Changed();
  }
  void Delete(int32_t id) {
    Seek(id);
    ASSERT_TRUE(cursor_->DeleteRecord()) << cursor_->StatusMessage;
    cur_.Rows.erase(id);
    Changed();
  }
  void Begin() {
    s_.StartTransaction();
    before_ = cur_;
  }
  void Commit() {
    s_.Commit(true);
    before_.reset();
    Durable();
  }
  void Rollback() {
    s_.Rollback();
    cur_ = *before_;
    before_.reset();
    // The cursor's buffer may hold a row the rollback took away.
    CloseCursor();
    OpenCursor();
  }
  void AddSpecIndex(const IndexSpec& spec) {
    OpenCursor(true);
    TACRIndexDefs defs;
    cursor_->AddIndex(*AddSpec(defs, spec));
    cur_.Indexes.insert(spec.Name);
    Durable();
    OpenCursor();
  }
  void DropIndex(const std::string& name) {
    OpenCursor(true);
    cursor_->DeleteIndex(name);
    cur_.Indexes.erase(name);
    Durable();
    OpenCursor();
  }
  void Empty() {
    CloseCursor();
    cursor_ = std::make_unique<TACRLocalCursor>();
    cursor_->Session = &s_;
    cursor_->TableName = "T";
    cursor_->EmptyTable();
    cur_.Rows.clear();
    Durable();
    OpenCursor();
  }
  bool InTransaction() const { return before_.has_value(); }
  const TableState& Current() const { return cur_; }
  void CloseCursor() {
    if (cursor_ && cursor_->Opened) cursor_->Close();
    cursor_.reset();
  }

  std::vector<TableState> States;

 private:
  // Changes go through a shared cursor; adding or dropping an index needs the table alone.
  void OpenCursor(bool exclusive = false) {
    CloseCursor();
    cursor_ = std::make_unique<TACRLocalCursor>();
    cursor_->Session = &s_;
    cursor_->TableName = "T";
    cursor_->Exclusive = exclusive;
    cursor_->Open();
    cursor_->UseOwnRecordBuffer();
  }
  void Seek(int32_t id) {
    TACRLocalCursor& c = *cursor_;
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
  }

  TACRLocalSession& s_;
  RecordingIO& io_;
  PowerLossTrace& t_;
  const FileSetup& setup_;
  std::unique_ptr<TACRLocalCursor> cursor_;
  TableState cur_;
  std::optional<TableState> before_;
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
  d.Create();
  d.Insert(1, 10, NameOf(5), 100);
  d.Insert(2, 20, NameOf(3), 2500);
  d.Begin();
  d.Insert(3, 30, NameOf(5), 40);
  d.Update(1, 15, NameOf(9), std::nullopt);  // both index entries move
  d.Insert(4, 40, NameOf(1), 3000);
  d.Commit();
  d.Update(3, std::nullopt, std::nullopt, 4000);  // grown past a page
  d.Update(2, 5, std::nullopt, 10);               // cut back, key moved to the front
  d.Begin();
  d.Delete(1);
  d.Insert(5, 50, NameOf(2), 700);
  d.Rollback();
  d.Delete(4);
  // Enough rows for the index trees of 1024-byte pages to split, then single changes in them.
  d.Begin();
  for (int32_t id = 100; id < 160; ++id) d.Insert(id, 1000 - id, NameOf(static_cast<uint32_t>(id * 7)), 20);
  d.Commit();
  d.Update(130, 2000, NameOf(999), std::nullopt);
  d.Delete(101);
  d.AddSpecIndex(IndexSpecs()[2]);
  d.Begin();
  d.Insert(6, 60, NameOf(0), 1500);
  d.Delete(2);
  d.Update(3, 1, NameOf(8), 200);
  d.Commit();
  d.DropIndex(IndexSpecs()[1].Name);
  d.Empty();
  d.Insert(7, 70, NameOf(4), 1200);
}

// A random trace of `steps` steps from `seed`.
void RandomTrace(TraceDriver& d, uint32_t seed, int steps) {
  std::mt19937 rng(seed);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  int32_t nextID = 1, nextK = 1;
  d.Create();
  for (int step = 0; step < steps; ++step) {
    const TableState& s = d.Current();
    std::vector<int32_t> ids;
    for (const auto& [id, r] : s.Rows) ids.push_back(id);
    const uint32_t what = pick(100);
    const auto size = [&] { return pick(4) == 0 ? 1000 + pick(4000) : 1 + pick(300); };
    if (what < 3) {  // a batch: enough rows to split or join index pages
      const bool wrap = !d.InTransaction() && pick(2) == 0;
      if (wrap) d.Begin();
      for (int i = 0; i < 40; ++i) d.Insert(nextID++, nextK++, NameOf(pick(500)), 1 + pick(50));
      if (wrap) d.Commit();
    } else if (what < 35 || ids.empty()) {
      d.Insert(nextID++, nextK++, NameOf(pick(20)), size());
    } else if (what < 60) {
      const int32_t id = ids[pick(static_cast<uint32_t>(ids.size()))];
      d.Update(id, pick(2) ? std::optional<int32_t>(nextK++) : std::nullopt,
               pick(2) ? std::optional<std::string>(NameOf(pick(20))) : std::nullopt,
               pick(2) ? std::optional<size_t>(size()) : std::nullopt);
    } else if (what < 75) {
      d.Delete(ids[pick(static_cast<uint32_t>(ids.size()))]);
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
        d.DropIndex(spec.Name);
      else
        d.AddSpecIndex(spec);
    } else if (!d.InTransaction() && what < 97) {
      d.Empty();
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (d.InTransaction()) d.Commit();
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

// Reads the table of an image back: every row by a scan, then every index's rows in its order.
// Returns the problem found, "" when the table reads back consistently.
std::string ReadTable(const std::string& path, const FileSetup& setup, TableState& out) {
  TACRLocalSession s;
  PrepareTableSession(s, path, setup);
  s.SetConnected(true);
  std::string problem;
  {
    TACRLocalCursor c;
    c.Session = &s;
    c.TableName = "T";
    try {
      c.Open();
    } catch (const EACRException&) {
      out.Exists = false;
    }
    if (c.Opened) {
      out.Exists = true;
      c.UseOwnRecordBuffer();
      c.SetBOF();
      while (problem.empty() && c.GetRecord(rgmNext) == 0) {
        const int32_t id = GetInt(c, "ID");
        if (out.Rows.count(id)) problem = "scan: row " + std::to_string(id) + " twice";
        out.Rows[id] = Row{GetInt(c, "K"), GetText(c, "Name"), GetBlob(c, "Note")};
      }
      if (problem.empty() && c.GetRecordCount() != static_cast<int64_t>(out.Rows.size()))
        problem = "count " + std::to_string(c.GetRecordCount()) + " of " + std::to_string(out.Rows.size()) +
                  " rows";
      for (int32_t i = 0; i < c.GetIndexDefs().GetCount(); ++i)
        out.Indexes.insert(c.GetIndexDefs().GetItem(i)->Name);
      for (const std::string& name : out.Indexes) {
        const IndexSpec* spec = FindSpec(name);
        if (spec == nullptr || !problem.empty()) break;
        c.SetIndexName(name);
        c.ResetRecordMap();
        c.SetBOF();
        std::vector<int32_t> ids;
        while (c.GetRecord(rgmNext) == 0) ids.push_back(GetInt(c, "ID"));
        std::vector<int32_t> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int32_t> scanned;
        for (const auto& [id, r] : out.Rows) scanned.push_back(id);
        if (sorted != scanned) {
          problem = "index " + name + " reaches " + std::to_string(ids.size()) + " rows, the scan " +
                    std::to_string(scanned.size());
          break;
        }
        for (size_t i = 1; i < ids.size() && problem.empty(); ++i) {
          const auto a = KeyOf(*spec, out.Rows[ids[i - 1]]), b = KeyOf(*spec, out.Rows[ids[i]]);
          if (b < a || (spec->Unique && a == b))
            problem = "index " + name + " out of order at " + std::to_string(i);
        }
      }
      c.Close();
    }
  }
  s.SetConnected(false);
  return problem;
}

// Opens one image: the checker first, then the table against the states `reported` and the
// one after it.
std::string Checked(const std::string& path, const FileSetup& setup) {
  auto pm = OpenDb(path, false, setup.Password);
  std::string problems;
  for (const auto& v : CheckDatabase(*pm, {}, true).Violations) problems += v + "\n";
  pm->CloseDatabaseFile();
  return problems;
}

// A row written into a recovered table: it must go in beside what the cut left and read back
// with it, the file still sound (what the recovery left of the free-space maps and the trees is
// what the next write builds on).
constexpr int32_t kAfterID = 1000000;
std::string WriteAfterRecovery(const std::string& path, const FileSetup& setup, TableState& want) {
  TACRLocalSession s;
  PrepareTableSession(s, path, setup);
  s.SetConnected(true);
  {
    TACRLocalCursor c;
    c.Session = &s;
    c.TableName = "T";
    c.Open();
    c.UseOwnRecordBuffer();
    const Row r{-1, "zzzz", Text(3000, 77)};
    const bool posted = PostRow(c, kAfterID, r);
    c.Close();
    if (!posted) return "write after recovery: " + c.StatusMessage;
    want.Rows[kAfterID] = r;
  }
  s.SetConnected(false);
  const std::string problems = Checked(path, setup);
  if (!problems.empty()) return "check after a write: " + problems;
  TableState found;
  const std::string problem = ReadTable(path, setup, found);
  if (!problem.empty()) return "read after a write: " + problem;
  if (found != want) return "state after a write: found " + Describe(found) + "; wanted " + Describe(want);
  return "";
}

// Opens one image: the checker first, then the table against the states `reported` and the
// one after it, then a write into it.
std::string CheckImage(const std::string& path, const FileSetup& setup, const std::vector<TableState>& states,
                       uint64_t reported) {
  try {
    const std::string problems = Checked(path, setup);
    if (!problems.empty()) return "check: " + problems;
    TableState found;
    const std::string problem = ReadTable(path, setup, found);
    if (!problem.empty()) return "read: " + problem;
    if (found != states[reported] && (reported + 1 >= states.size() || found != states[reported + 1]))
      return "state: after commit " + std::to_string(reported) + " found " + Describe(found) + "; wanted " +
             Describe(states[reported]) +
             (reported + 1 < states.size() ? " or " + Describe(states[reported + 1]) : std::string());
    return found.Exists ? WriteAfterRecovery(path, setup, found) : "";
  } catch (const EACRException& e) {
    return "open: " + e.Message();
  }
}

// Records a trace made by `run` over a new database and checks every image of it.
void CheckTableTrace(const FileSetup& setup, const std::function<void(TraceDriver&)>& run) {
  ScratchDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                           : std::filesystem::temp_directory_path());
  const std::string path = dir.File("tables.db");
  {
    TACRLocalSession s;
    PrepareTableSession(s, path, setup);
    s.CreateDatabase();
  }
  PowerLossTrace t;
  t.Initial[path] = ReadAll(path);
  std::vector<TableState> states;
  {
    RecordingIO io;
    ScopedFileIO scope(io);
    TACRLocalSession s;
    PrepareTableSession(s, path, setup);
    s.SetConnected(true);
    {
      TraceDriver d(s, io, t, setup);
      run(d);
      d.CloseCursor();
      states = d.States;
    }
    s.SetConnected(false);
    t.Ops = io.Ops();
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  // The run read back as it ends, whole.
  TableState last;
  ASSERT_EQ(ReadTable(path, setup, last), "");
  ASSERT_EQ(last, states.back()) << Describe(last);
  const PowerLossVerdict v = CheckPowerLossImages(t, path, dir.File("image.db"), PowerLossLongRun(), 0,
                                                  [&](const std::string& image, uint64_t reported) {
                                                    return CheckImage(image, setup, states, reported);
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

TEST(TablePowerLoss, EveryCutOfAFixedTraceHoldsTheReportedCommitsAndConsistentIndexes) {
  for (const FileSetup& setup : FileSetups()) {
    SCOPED_TRACE(setup.Label);
    CheckTableTrace(setup, FixedTrace);
  }
}

TEST(TablePowerLoss, EveryCutOfRandomTracesHoldsTheReportedCommits) {
  if (!PowerLossLongRun()) GTEST_SKIP() << "QUELLIN_POWERLOSS_LONG=1 runs the random traces";
  const char* given = std::getenv("QUELLIN_POWERLOSS_SEED");
  const uint32_t first =
      given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device()();
  for (uint32_t seed = first; seed < first + 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CheckTableTrace(FileSetups()[seed % 2], [&](TraceDriver& d) { RandomTrace(d, seed, 30); });
  }
}

}  // namespace
}  // namespace acr::test
