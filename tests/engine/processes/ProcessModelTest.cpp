// Several processes change one database at once, in transactions and outside them, and are
// killed with SIGKILL at random times, or stopped at a chosen file call (in the middle of a
// commit among them) and killed there, while new ones start. The parent keeps a model of every table: each
// child reports a commit only once Commit returned, and each transaction writes a marker row, so that for a
// transaction whose report never came the marker tells whether it landed, whole or not at all. After every
// round the file is opened, passes the checker, and every table read in its own order and through each of its
// indexes holds exactly the model's rows, each whole.
//
// QUELLIN_PROCESS_MODEL_ROUNDS sets the number of rounds (a few by default), and
// QUELLIN_PROCESS_MODEL_SEED the first seed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../storage/ChildProcess.h"
#include "../storage/StorageTestUtil.h"
#include "ModelRows.h"
#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRTable.h"

namespace acr::test {
namespace {

using namespace model;
using Clock = std::chrono::steady_clock;

long EnvOr(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

// The rows of one table: K -> V.
using Rows = std::map<int64_t, int64_t>;

struct State {
  std::array<Rows, kTables> Tables;
  std::set<int64_t> Marks;
};

struct Change {
  char What;  // 'i' insert, 'u' update, 'd' delete, 'm' marker
  int Table = 0;
  int64_t K = 0, V = 0;
};

// The rows one side has and the other has not, or has with another V: "+K:V" only in
// `have`, "-K:V" only in `want`.
std::string Difference(const Rows& have, const Rows& want) {
  std::string out;
  for (const auto& [k, v] : have)
    if (const auto it = want.find(k); it == want.end() || it->second != v)
      out += " +" + std::to_string(k) + ":" + std::to_string(v);
  for (const auto& [k, v] : want)
    if (const auto it = have.find(k); it == have.end() || it->second != v)
      out += " -" + std::to_string(k) + ":" + std::to_string(v);
  return out;
}

void Apply(State& s, const Change& c, int64_t txn) {
  switch (c.What) {
    case 'i':
    case 'u':
      s.Tables[c.Table][c.K] = c.V;
      break;
    case 'd':
      s.Tables[c.Table].erase(c.K);
      break;
    default:
      s.Marks.insert(txn);
  }
}

// Whether a change made on its own is in the rows read.
bool Landed(const State& read, const Change& c) {
  const Rows& rows = read.Tables[c.Table];
  const auto it = rows.find(c.K);
  if (c.What == 'd') return it == rows.end();
  return it != rows.end() && it->second == c.V;
}

struct Script {
  bool Transaction = false;
  bool Verify = false;
  int64_t Txn = 0;
  char How = 'c';  // a transaction's end: 'c' durable commit, 'n' without a flush, 'r' rollback
  std::vector<Change> Changes;
  size_t Done = 0;  // changes made on their own that returned

  std::string Line() const {
    std::string s = Verify ? "v" : Transaction ? "t " + std::to_string(Txn) + " " + How : "a";
    if (Verify) return s;
    s += " " + std::to_string(Changes.size());
    for (const Change& c : Changes) {
      s += std::string(" ") + c.What;
      if (c.What == 'm') continue;
      s += " " + std::to_string(c.Table) + " " + std::to_string(c.K);
      if (c.What != 'd') s += " " + std::to_string(c.V);
    }
    return s;
  }
};

// What a killed process left undecided: a transaction, or one change made on its own.
struct Open {
  Script Unit;
  std::optional<Change> Single;
};

using Keys = std::array<std::set<int64_t>, kTables>;

struct Kid {
  std::unique_ptr<ChildProcess> Process;
  int Owner = 0;
  Keys Owned;  // the rows only this process changes
  std::optional<Script> Busy;
  std::optional<Clock::time_point> KillAt;
  bool Armed = false;     // told to stop at a file call it has not come to yet
  bool Starting = false;  // opening the database
};

struct Counts {
  int Commits = 0, Rollbacks = 0, Failed = 0, Singles = 0, Kills = 0, Landed = 0, Lost = 0, Verifies = 0;
};

// A failure a change may meet beside other processes: a lock it was refused in time.
bool IsRefusal(const std::string& text) {
  for (const char* word : {"lock", "Lock", "LOCK"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

// A failure a read through a table component may meet beside other processes: besides a
// refused lock, the record it stood on was deleted (a step in index order finds it again by
// its stored key first: 10525), or a BLOB value it read later was replaced, and its item is
// gone (10549) or its pages hold another item's bytes (10538) or another kind of page (10536).
bool IsConcurrentReadFailure(const std::string& text) {
  for (const char* code : {" 10525 ", " 10549 ", " 10538 ", " 10536 "})
    if (text.find(code) != std::string::npos) return true;
  return IsRefusal(text);
}

class ProcessModel : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("model.db");
    CreateFile();
  }

  // A new file with the empty tables (what was there goes, its journal too).
  void CreateFile() {
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + "-journal");
    TACRDatabase db;
    db.SetDatabaseName("ModelMaker");
    db.SetDatabaseFileName(path_);
    db.CreateDatabase();
    db.Open();
    for (int i = 0; i <= kMarks; ++i) {
      TACRTable t;
      t.SetDatabaseName("ModelMaker");
      t.SetTableName(kTableNames[i]);
      auto add = [&](const char* name, TACRAdvancedFieldType type, int32_t size = 0,
                     TCompressionAlgorithm packed = caNone) {
        TACRAdvFieldDef* d = t.AdvFieldDefs.AddFieldDef();
        d->Name = name;
        d->FieldType = type;
        d->Size = size;
        d->BlobCompressionAlgorithm = packed;
        d->BlobCompressionMode = packed == caNone ? 0 : 5;
      };
      if (i == 0) add("ID", aftAutoInc);
      add("K", aftLargeInt);
      if (i == kMarks) {
        add("Owner", aftInteger);
      } else {
        add("V", aftLargeInt);
        if (i == 0) {
          add("Tag", aftVarchar, 16);
          add("Body", aftMemo);
        } else {
          add("Data", aftBLOB, 0, caZLIB);
        }
      }
      t.IndexDefs.Add("ByK", "K", db::ixUnique);
      if (i == 0) t.IndexDefs.Add("ByTag", "Tag", 0);
      if (i == 1) t.IndexDefs.Add("ByV", "V", 0);
      t.CreateTable();
    }
    db.Close();
  }

  // A new kid, still opening the database (it says "ready" once it has; with `later`, "db",
  // and it opens the tables when told "o"). Its lock waits last up to `retries` tries of 5 ms:
  // by default ten seconds, since on a loaded machine another process's commit may hold a
  // table or the journal for more than a second.
  std::unique_ptr<Kid> Spawn(int retries = 2000, bool later = false) {
    auto kid = std::make_unique<Kid>();
    kid->Owner = ++owners_;
    std::vector<std::string> args{MODELCHILD_PATH, path_, std::to_string(kid->Owner), std::to_string(retries),
                                  "5"};
    if (later) args.push_back("later");
    kid->Process = std::make_unique<ChildProcess>(args);
    kid->Starting = true;
    history_ += "P" + std::to_string(kid->Owner) + " started\n";
    if (!orphans_.empty()) {  // the rows of a process killed earlier
      kid->Owned = orphans_.back();
      orphans_.pop_back();
    }
    return kid;
  }
  // A new kid with the database open (no other kid may stop at a file call meanwhile).
  std::unique_ptr<Kid> Start(int retries = 2000) {
    auto kid = Spawn(retries);
    EXPECT_EQ(kid->Process->Read(), "ready");
    kid->Starting = false;
    return kid;
  }

  Script Make(Kid& kid) {
    Script s;
    const uint32_t kind = rng_() % 20;
    if (kind == 0) {
      s.Verify = true;
      return s;
    }
    s.Transaction = kind < 12;
    if (s.Transaction) {
      s.Txn = ++txns_;
      const uint32_t how = rng_() % 10;
      s.How = how < 6 ? 'c' : how < 8 ? 'n' : 'r';
    }
    Keys view = kid.Owned;
    const int count = 1 + static_cast<int>(rng_() % (s.Transaction ? 8 : 4));
    for (int n = 0; n < count; ++n) {
      Change c;
      c.Table = static_cast<int>(rng_() % kTables);
      std::set<int64_t>& keys = view[c.Table];
      const uint32_t what = keys.empty() ? 0 : rng_() % 20;
      if (what < 9) {
        c.What = 'i';
        c.K = ++keys_;
        keys.insert(c.K);
      } else {
        auto it = keys.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(rng_() % keys.size()));
        c.K = *it;
        c.What = what < 16 ? 'u' : 'd';
        if (c.What == 'd') keys.erase(it);
      }
      c.V = c.What == 'd' ? 0 : ++versions_;
      s.Changes.push_back(c);
    }
    if (s.Transaction) {
      const auto at = static_cast<std::ptrdiff_t>(rng_() % (s.Changes.size() + 1));
      s.Changes.insert(s.Changes.begin() + at, Change{'m'});
    }
    return s;
  }

  void Own(Kid& kid, const Change& c) {
    if (c.What == 'i') kid.Owned[c.Table].insert(c.K);
    if (c.What == 'd') kid.Owned[c.Table].erase(c.K);
  }
  void Commit(Kid& kid, const Script& s) {
    for (const Change& c : s.Changes) {
      Apply(model_, c, s.Txn);
      Own(kid, c);
    }
  }

  // One answer of the kid to the script it runs.
  void Answer(Kid& kid, const std::string& line, const std::string& where) {
    history_ += "P" + std::to_string(kid.Owner) + " < " + line + "\n";
    ASSERT_TRUE(kid.Busy) << where << ": unasked \"" << line << "\"";
    if (line == "paused") {  // at the file call it was told
      kid.Armed = false;
      kid.KillAt = Clock::now();
      return;
    }
    Script& s = *kid.Busy;
    ASSERT_NE(line.rfind("x ", 0), 0u) << where << ": " << line;
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (s.Verify) {
      ASSERT_EQ(line.rfind("v bad", 0), std::string::npos) << where << ": " << line;
      if (line.rfind("v busy", 0) == 0) {
        EXPECT_TRUE(IsConcurrentReadFailure(line)) << where << ": " << line;
      }
      ++counts_.Verifies;
      kid.Busy.reset();
    } else if (s.Transaction) {
      int64_t txn = 0;
      in >> txn;
      ASSERT_EQ(txn, s.Txn) << where << ": " << line;
      if (word == "c") {
        ASSERT_NE(s.How, 'r') << where;
        Commit(kid, s);
        ++counts_.Commits;
      } else if (word == "r") {
        ASSERT_EQ(s.How, 'r') << where;
        ++counts_.Rollbacks;
      } else if (word == "f") {
        EXPECT_TRUE(IsRefusal(line)) << where << ": " << line << "\n  script " << s.Line();
        ++counts_.Failed;
      } else {
        // A commit that raised: landed whole or not at all, which the marker tells. The kid's
        // rows are undecided until then: it goes.
        ASSERT_EQ(word, "F") << where << ": " << line;
        std::printf("commit failed: %s\n", line.c_str());
        kid.KillAt = Clock::now();
        return;
      }
      kid.Busy.reset();
    } else if (word == "o") {
      ASSERT_LT(s.Done, s.Changes.size()) << where;
      Apply(model_, s.Changes[s.Done], 0);
      Own(kid, s.Changes[s.Done]);
      ++s.Done;
      ++counts_.Singles;
    } else if (word == "f") {
      EXPECT_TRUE(IsRefusal(line)) << where << ": " << line << "\n  script " << s.Line();
      ++counts_.Failed;
      s.Done = s.Changes.size();  // the failed one is not made, nor any after it
    } else {
      ASSERT_EQ(word, "e") << where << ": " << line;
      kid.Busy.reset();
    }
  }

  // Kills the kid; what it had not reported is left for the round's end.
  void Kill(Kid& kid, const std::string& where) {
    kid.Process->Kill();
    ++counts_.Kills;
    history_ += "P" + std::to_string(kid.Owner) + " killed\n";
    for (std::string line; kid.Busy && (line = kid.Process->Read()) != "<eof>";) {
      Answer(kid, line, where);
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (kid.Busy && !kid.Busy->Verify) {
      Open open;
      if (kid.Busy->Transaction)
        open.Unit = *kid.Busy;
      else if (kid.Busy->Done < kid.Busy->Changes.size())
        open.Single = kid.Busy->Changes[kid.Busy->Done];
      open_.push_back(open);
    }
    kid.Busy.reset();
    dead_.push_back(kid.Owned);
    kid.Process.reset();
  }

  // Reads the table through the index `index` ("" for its own order), checks every row whole,
  // its keys once and the index's order. Problems go to `bad`.
  Rows ReadTable(int table, const std::string& index, std::string& bad,
                 std::map<int64_t, int64_t>* ids = nullptr) {
    TACRTable t;
    t.SetDatabaseName("ModelCheck");
    t.SetTableName(kTableNames[table]);
    if (!index.empty()) t.SetIndexName(index);
    t.Open();
    Rows rows;
    const std::string what = std::string(kTableNames[table]) + (index.empty() ? "" : " by " + index);
    std::string lastTag;
    int64_t last = 0;
    bool first = true;
    int32_t seen = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      ++seen;
      const int64_t k = t.FieldByName("K").AsLargeInt();
      const int64_t v = table == kMarks ? 0 : t.FieldByName("V").AsLargeInt();
      if (!rows.emplace(k, v).second) bad += what + ": K " + std::to_string(k) + " twice\n";
      if (table != kMarks) {
        db::TField& blob = t.FieldByName(table == 0 ? "Body" : "Data");
        const std::string have = blob.IsNull() ? std::string() : blob.AsString();
        if (have != Blob(k, v))
          bad += what + ": K " + std::to_string(k) + " V " + std::to_string(v) + " has a BLOB of " +
                 std::to_string(have.size()) + " bytes, not its own\n";
      }
      if (table == 0 && t.FieldByName("Tag").AsString() != Tag(v))
        bad += what + ": K " + std::to_string(k) + " tag " + t.FieldByName("Tag").AsString() + "\n";
      if (table == 0 && ids != nullptr && !ids->emplace(t.FieldByName("ID").AsLargeInt(), k).second)
        bad += what + ": ID " + std::to_string(t.FieldByName("ID").AsLargeInt()) + " of K " +
               std::to_string(k) + " is K " + std::to_string(ids->at(t.FieldByName("ID").AsLargeInt())) +
               "'s too\n";
      const int64_t order = index == "ByV" ? v : k;
      if (index == "ByTag") {
        const std::string tag = t.FieldByName("Tag").AsString();
        if (!first && tag < lastTag) bad += what + ": tag " + tag + " after " + lastTag + "\n";
        lastTag = tag;
      } else if (!index.empty() && !first && order <= last) {
        bad += what + ": " + std::to_string(order) + " after " + std::to_string(last) + "\n";
      }
      last = order;
      first = false;
    }
    if (t.RecordCount() != seen)
      bad += what + ": " + std::to_string(t.RecordCount()) + " records counted, " + std::to_string(seen) +
             " read\n";
    t.Close();
    return rows;
  }

  // The file as it is now: each table read in every order, which must agree.
  State ReadFile(std::string& bad) {
    TACRDatabase db;
    db.SetDatabaseName("ModelCheck");
    db.SetDatabaseFileName(path_);
    db.Open();
    State s;
    const std::vector<std::vector<std::string>> orders = {
        {"", "ByK", "ByTag"}, {"", "ByK", "ByV"}, {"", "ByK"}};
    for (int i = 0; i <= kMarks; ++i) {
      std::map<int64_t, int64_t> ids;  // ID -> K
      Rows first;
      for (const std::string& index : orders[static_cast<size_t>(i)]) {
        const Rows rows = ReadTable(i, index, bad, index.empty() ? &ids : nullptr);
        if (index.empty())
          first = rows;
        else if (rows != first)
          bad += std::string(kTableNames[i]) + " by " + index +
                 " holds other rows than the table: " + Difference(rows, first) + "\n";
      }
      if (i == kMarks) {
        for (const auto& [k, v] : first) s.Marks.insert(k);
      } else {
        s.Tables[static_cast<size_t>(i)] = first;
      }
    }
    db.Close();
    return s;
  }

  // What the checker finds wrong in the file, "" when nothing.
  std::string CheckerFinds() {
    std::string out;
    FILE* p = ::popen((std::string(ACRCHECK_PATH) + " '" + path_ + "' 2>&1").c_str(), "r");
    if (p == nullptr) return "no checker";
    std::array<char, 512> buf;
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    const int status = ::pclose(p);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : out;
  }

  // The kid's answers to a script of changes made on their own, up to its end ("e"): "o" for
  // each change made, a failure in full.
  static std::string Run(Kid& kid, const std::string& script) {
    kid.Process->Send(script);
    std::string answers;
    for (std::string line; (line = kid.Process->Read()) != "<eof>";) {
      answers += (answers.empty() ? "" : " ") + (line.rfind("o ", 0) == 0 ? "o" : line);
      if (line == "e") break;
    }
    return answers;
  }

  void CheckFile(const std::string& where) {
    std::string bad;
    const State read = ReadFile(bad);
    EXPECT_EQ(bad, "") << where << history_;
    // What the killed processes left undecided, decided by the file.
    for (const Open& open : open_) {
      if (open.Single) {
        if (Landed(read, *open.Single)) Apply(model_, *open.Single, 0);
        ++(Landed(read, *open.Single) ? counts_.Landed : counts_.Lost);
        continue;
      }
      const bool landed = read.Marks.count(open.Unit.Txn) > 0;
      ASSERT_TRUE(!landed || open.Unit.How != 'r')
          << where << ": rolled back, yet marked: " << open.Unit.Line();
      if (landed)
        for (const Change& c : open.Unit.Changes) Apply(model_, c, open.Unit.Txn);
      ++(landed ? counts_.Landed : counts_.Lost);
    }
    open_.clear();
    // The killed processes' rows, as they stand now, go to processes of the next round.
    for (Keys& keys : dead_) {
      for (int t = 0; t < kTables; ++t)
        std::erase_if(keys[static_cast<size_t>(t)],
                      [&](int64_t k) { return model_.Tables[static_cast<size_t>(t)].count(k) == 0; });
      orphans_.push_back(keys);
    }
    dead_.clear();
    ASSERT_EQ(read.Marks, model_.Marks) << where << ": the transactions' markers";
    for (int t = 0; t < kTables; ++t)
      ASSERT_EQ(Difference(read.Tables[static_cast<size_t>(t)], model_.Tables[static_cast<size_t>(t)]), "")
          << where << ": table " << kTableNames[t] << " against the model" << history_;
    // The checker, over the file the open above has put right.
    ASSERT_EQ(CheckerFinds(), "") << where << history_;
    history_ = "\nthe round's scripts and answers:\n";
  }

  // One round: `kids` processes run `scripts` scripts between them; a started script is
  // killed now and then after a random time, and its process replaced.
  void Round(int round, int kids, int scripts) {
    std::vector<std::unique_ptr<Kid>> live;
    for (int i = 0; i < kids; ++i) live.push_back(Start());
    int given = 0;
    while (!::testing::Test::HasFatalFailure()) {
      for (auto& kid : live) {
        if (!kid || kid->Busy || kid->Starting || given >= scripts) continue;
        kid->Busy = Make(*kid);
        ++given;
        // Now and then the kid stops at a file call of this script or a later one (a commit's
        // journal write, sync, page write, the journal's clear, ...) and is killed there.
        if (rng_() % 8 == 0) {
          ASSERT_EQ(kid->Process->Ask("p " + std::to_string(rng_() % 40)), "ok");
          kid->Armed = true;
        }
        kid->Process->Send(kid->Busy->Line());
        history_ += "P" + std::to_string(kid->Owner) + " > " + kid->Busy->Line() + "\n";
        if (rng_() % 6 == 0) kid->KillAt = Clock::now() + std::chrono::microseconds(rng_() % 20000);
      }
      // Wait for an answer, or for the next kill.
      std::vector<pollfd> fds;
      auto wait = std::chrono::milliseconds(120000);
      bool busy = false;
      for (auto& kid : live) {
        if (!kid || (!kid->Busy && !kid->Starting)) continue;
        busy = true;
        fds.push_back({kid->Process->AnswerFd(), POLLIN, 0});
        if (kid->KillAt)
          wait = std::min(wait,
                          std::chrono::duration_cast<std::chrono::milliseconds>(*kid->KillAt - Clock::now()));
      }
      if (!busy) break;
      ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait.count())));
      for (auto& kid : live) {
        if (!kid || (!kid->Busy && !kid->Starting)) continue;
        const std::string where =
            "round " + std::to_string(round) + ", process " + std::to_string(kid->Owner);
        if (kid->KillAt && Clock::now() >= *kid->KillAt) {
          Kill(*kid, where);
          if (::testing::Test::HasFatalFailure()) return;
          // Its successor is not waited for here: a kid stopped at a file call may hold the
          // journal that the successor's open waits for, until it is killed in this loop.
          kid = Spawn();
          continue;
        }
        if (kid->Starting) {
          if (!kid->Process->HasAnswer()) continue;
          ASSERT_EQ(kid->Process->Read(), "ready") << where;
          kid->Starting = false;
          continue;
        }
        while (kid->Busy && !kid->KillAt && kid->Process->HasAnswer()) {
          const std::string line = kid->Process->Read();
          ASSERT_NE(line, "<eof>") << where << ": the process ended, status " << kid->Process->Wait()
                                   << ", running " << kid->Busy->Line();
          Answer(*kid, line, where);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
    // The round's end: some processes close their database, the others are killed.
    for (auto& kid : live) {
      if (!kid) continue;
      if (!kid->Armed && rng_() % 2 == 0) {
        kid->Process->Send("q");
        const std::string last = kid->Process->Read();
        EXPECT_EQ(last, "<eof>") << "process " << kid->Owner << " at its end";
        const int status = kid->Process->Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "process " << kid->Owner << ": " << status;
        orphans_.push_back(kid->Owned);
      } else {
        Kill(*kid, "round end");
      }
    }
  }

  ScratchDir dir_;
  std::string path_;
  std::mt19937 rng_;
  State model_;
  std::vector<Open> open_;
  std::vector<Keys> dead_, orphans_;
  Counts counts_;
  int owners_ = 0;
  std::string history_ = "\nthe round's scripts and answers:\n";  // shown with a failure
  int64_t txns_ = 0, keys_ = 0, versions_ = 0;
};

TEST_F(ProcessModel, KilledAndLivingProcessesLeaveExactlyTheCommittedRows) {
  const long rounds = EnvOr("QUELLIN_PROCESS_MODEL_ROUNDS", 4);
  const long seed = EnvOr("QUELLIN_PROCESS_MODEL_SEED", 1);
  rng_.seed(static_cast<uint32_t>(seed));
  for (long round = 0; round < rounds; ++round) {
    const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round);
    SCOPED_TRACE(where);
    // A failure raised by the parent's own reads comes with the round's history too.
    try {
      Round(static_cast<int>(round), 3, 60);
      ASSERT_FALSE(HasFatalFailure());
      CheckFile(where);
    } catch (const std::exception& e) {
      FAIL() << where << ": " << e.what() << history_;
    }
    ASSERT_FALSE(HasFatalFailure());
  }
  std::printf(
      "%d commits, %d rollbacks, %d refused, %d single changes, %d reads; %d kills left %d units landed, %d "
      "not\n",
      counts_.Commits, counts_.Rollbacks, counts_.Failed, counts_.Singles, counts_.Verifies, counts_.Kills,
      counts_.Landed, counts_.Lost);
  EXPECT_GT(counts_.Commits, 0);
  EXPECT_GT(counts_.Kills, 0);
}

// A process that opened a table while it was empty inserts into it after another process
// made the indexes' roots: its keys go into those roots, so its row is found through every
// index, and it leaves no root of its own that nothing reaches.
TEST_F(ProcessModel, AnInsertAfterAnotherProcessFilledTheEmptyTableGoesIntoTheRootsItMade) {
  for (int table = 0; table < kTables; ++table) {
    SCOPED_TRACE(kTableNames[table]);
    const std::string t = std::to_string(table);
    auto late = Start();
    auto first = Start();
    ASSERT_EQ(Run(*first, "a 1 i " + t + " 1 1"), "o e");
    // The update finds the row through the table's unique index.
    EXPECT_EQ(Run(*late, "a 2 i " + t + " 2 2 u " + t + " 2 3"), "o o e");
    std::string bad;
    const State read = ReadFile(bad);
    EXPECT_EQ(bad, "");
    EXPECT_EQ(Difference(read.Tables[static_cast<size_t>(table)], Rows{{1, 1}, {2, 3}}), "");
    EXPECT_EQ(CheckerFinds(), "");
  }
}

// A process that read a table changes the row it stands on, outside a transaction, after
// another process emptied the table (its indexes' roots freed) and filled it again (new roots):
// the change goes through the roots the file has now, and every index reaches exactly the rows.
TEST_F(ProcessModel, AChangeOfARowReadBeforeAnotherProcessRefilledTheTableGoesThroughTheNewRoots) {
  struct Case {
    const char* Name;
    char What;  // 'D' delete, 'X' the cursor's delete alone, 'U' update to K and V, 'i' insert
    int64_t K = 0, V = 0;
  };
  constexpr int64_t kRow = 3;  // the row the reader stands on
  const Case cases[] = {
      {"delete", 'D'},
      {"delete through the cursor alone", 'X'},
      {"update of the unique key", 'U', 40, kRow},
      {"update of the other index's key", 'U', kRow, 200},
      {"update of the BLOB alone", 'U', kRow, kRow},
      // The unique index's check finds the key in the new roots: refused, nothing changed.
      {"update to a unique key the table holds", 'U', 5, kRow},
      {"insert of a unique key the table holds", 'i', 5, 50},
  };
  const std::string pics = "1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CreateFile();
    auto filler = Start();
    auto reader = Start();
    // The same rows each time, the first without a BLOB: its data page is the first page the
    // table takes, and the indexes' roots the next ones.
    auto fill = [&] {
      std::string script = "a 7 i " + pics + " 9 8";
      Rows rows{{9, 8}};
      for (int64_t k = 1; k <= 6; ++k) {
        script += " i " + pics + " " + std::to_string(k) + " " + std::to_string(k);
        rows[k] = k;
      }
      EXPECT_EQ(Run(*filler, script), "o o o o o o o e");
      return rows;
    };
    fill();
    ASSERT_EQ(reader->Process->Ask("g " + pics + " " + std::to_string(kRow)), "g ok");
    // Emptied, the table's pages are free; a row of "Marks" takes its data page and a page of
    // its roots for its own root, and gives the data page back with its delete. Filled again,
    // the table's rows are where they were (the reader's among them), its roots elsewhere.
    ASSERT_EQ(Run(*filler, "a 3 E " + pics + " i 2 1 0 d 2 1"), "o o o e");
    Rows want = fill();
    const bool deletes = c.What == 'D' || c.What == 'X';
    const std::string change = std::string("a 1 ") + c.What + " " + pics +
                               (deletes ? "" : " " + std::to_string(c.K) + " " + std::to_string(c.V));
    const std::string said = Run(*reader, change);
    if (want.count(c.K) > 0 && c.K != kRow) {
      EXPECT_NE(said.find("violat"), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "o e");
      if (c.What != 'i') want.erase(kRow);
      if (!deletes) want[c.K] = c.V;
    }
    std::string bad;
    const State read = ReadFile(bad);
    EXPECT_EQ(bad, "");
    EXPECT_EQ(Difference(read.Tables[1], want), "");
    EXPECT_EQ(CheckerFinds(), "");
  }
}

// A process killed in its commit leaves its journal hot; the next unit of another process puts
// the old pages back. When that unit writes no journal of its own (an autoincrement value's
// draw changes one sector), the units after it must not put those pages back once more over
// what it wrote: the value would be handed out twice. The writer is killed at each call of its
// commit in turn, until one it gets past them all.
TEST_F(ProcessModel, AJournalPutBackIsNotPutBackAgainOverTheUnitThatDidIt) {
  for (int call = 0;; ++call) {
    ASSERT_LT(call, 100) << "the commit never ended";
    SCOPED_TRACE("the writer killed at call " + std::to_string(call));
    CreateFile();
    auto drawer = Start();
    auto other = Start();
    ASSERT_EQ(Run(*drawer, "a 1 i 0 1 1"), "o e");
    auto writer = Start();
    ASSERT_EQ(writer->Process->Ask("p " + std::to_string(call)), "ok");
    const std::string said = writer->Process->Ask("t 1 c 3 i 0 2 2 m u 0 1 3");
    writer->Process->Kill();
    if (said == "c 1") break;
    ASSERT_EQ(said, "paused");
    ASSERT_EQ(Run(*drawer, "a 1 i 0 3 4"), "o e");
    ASSERT_EQ(other->Process->Ask("t 2 c 2 i 0 4 5 m"), "c 2");
    std::string bad;
    const State read = ReadFile(bad);
    EXPECT_EQ(bad, "");  // each row's ID once among them
    const bool landed = read.Marks.count(1) > 0;
    Rows want{{1, landed ? 3 : 1}, {3, 4}, {4, 5}};
    if (landed) want[2] = 2;
    EXPECT_EQ(Difference(read.Tables[0], want), "");
    EXPECT_EQ(CheckerFinds(), "");
  }
}

// A process killed in its commit may have moved the file's change stamp already, and a
// process that reads another table meanwhile keeps what it read under that stamp. Once the
// killed commit's pages are put back (by the next table lock, or by the next process to open
// the file), the next commit must not give the file that stamp again for other contents: the
// reader would take its copies of the pages that commit changed for current, and its next
// change would write the table's record count and keys as they were before that commit. The
// writer is killed at each call of its commit in turn, until one it gets past them all.
TEST_F(ProcessModel, AStampSeenInAKilledCommitIsNotGivenToTheNextOne) {
  for (const bool opener : {false, true}) {
    for (int call = 0;; ++call) {
      ASSERT_LT(call, 100) << "the commit never ended";
      SCOPED_TRACE(std::string(opener ? "an opener puts back" : "a lock puts back") +
                   ", the writer killed at call " + std::to_string(call));
      CreateFile();
      auto other = Start();
      ASSERT_EQ(Run(*other, "a 2 i 0 1 1 i 1 2 2"), "o o e");
      // The reader's lock waits are short: the writer may stop holding the header's lock.
      auto reader = Start(20);
      auto writer = Start();
      ASSERT_EQ(writer->Process->Ask("p " + std::to_string(call)), "ok");
      const std::string said = writer->Process->Ask("a 1 u 0 1 3");
      // "Pics" read (its page map, its unique index) while the writer stands in its commit.
      const std::string read = Run(*reader, "a 1 u 1 9 9");
      EXPECT_TRUE(read == "f -2 no row 9 in Pics e" || IsRefusal(read)) << read;
      writer->Process->Kill();
      std::unique_ptr<Kid> newcomer;
      if (opener) newcomer = Start();
      // The old pages go back, and a row goes into "Pics"; then the reader adds one.
      ASSERT_EQ(Run(*other, "a 1 i 1 3 3"), "o e");
      ASSERT_EQ(Run(*reader, "a 1 i 1 4 4"), "o e");
      std::string bad;
      const State file = ReadFile(bad);
      EXPECT_EQ(bad, "");
      const bool landed = file.Tables[0].count(1) > 0 && file.Tables[0].at(1) == 3;
      EXPECT_EQ(Difference(file.Tables[0], Rows{{1, landed ? 3 : 1}}), "");
      EXPECT_EQ(Difference(file.Tables[1], Rows{{2, 2}, {3, 3}, {4, 4}}), "");
      EXPECT_EQ(CheckerFinds(), "");
      if (said != "paused") break;
    }
  }
}

// A process that opens a table reads the table's state (the list of its page map, its
// indexes' roots) under the lock every read takes, which keeps writers off: read beside
// another process's commit, which moves the file's stamp before it writes the table's pages,
// part of it would be from before that commit and still be taken for current at its stamp.
// The writer stops at each call of its commit in turn while the other process opens the
// tables, and then goes on.
TEST_F(ProcessModel, ATableOpenedBesideACommitReadsItsStateWhole) {
  for (int call = 0;; ++call) {
    ASSERT_LT(call, 100) << "the commit never ended";
    SCOPED_TRACE("the writer stopped at call " + std::to_string(call));
    CreateFile();
    auto other = Start();
    ASSERT_EQ(Run(*other, "a 2 i 1 1 1 i 1 2 2"), "o o e");
    // Its lock waits are short: a stopped writer holds the table, or the header's lock.
    auto opener = Spawn(20, true);
    ASSERT_EQ(opener->Process->Read(), "db");
    auto writer = Start();
    ASSERT_EQ(writer->Process->Ask("r " + std::to_string(call)), "ok");
    const std::string said = writer->Process->Ask("a 1 i 1 3 3");
    const std::string opened = opener->Process->Ask("o");
    EXPECT_TRUE(opened == "ready" || IsRefusal(opened)) << opened;
    if (said == "paused") {
      writer->Process->Send("go");
      EXPECT_EQ(writer->Process->Read(), "o 0");
    }
    EXPECT_EQ(writer->Process->Read(), "e");
    if (opened != "ready") {
      ASSERT_EQ(opener->Process->Ask("o"), "ready");
    }
    ASSERT_EQ(Run(*opener, "a 1 i 1 4 4"), "o e");
    std::string bad;
    const State file = ReadFile(bad);
    EXPECT_EQ(bad, "");
    EXPECT_EQ(Difference(file.Tables[1], Rows{{1, 1}, {2, 2}, {3, 3}, {4, 4}}), "");
    EXPECT_EQ(CheckerFinds(), "");
    if (said != "paused") break;
  }
}

}  // namespace
}  // namespace acr::test
