// Child of the process model test: one process with a database component and a table
// component on each table of ModelRows.h, driven over its pipes one script a line.
//   modelchild <file> <owner> <retries> <delay ms> [later]   -> "ready" once the tables are open;
//       with "later", "db" once the database is open, and the tables are opened at a line "o"
//       (then "ready", or "f <code> <text>" when an open failed: "o" may come again)
// Scripts (a change is "i <table> <K> <V>" insert, "u <table> <K> <V>" update of the row of K,
// "d <table> <K>" delete of it, "m" the transaction's marker row, "E <table>" every row deleted
// at once, "D <table>" delete of the row the table stands on, "X <table>" the same through the
// table's cursor alone (without the component's read of the neighbour first), "U <table> <K>
// <V>" update of that row to K and V; <table> 0 "Notes", 1 "Pics", 2 "Marks"):
//   "g <table> <K>" -> the table goes to the row of K: "g ok", or "g none" when it is not there
//   "t <txn> c|n|r <count> <change>..." -> in one transaction, then committed durably (c), without
//       a flush (n), or rolled back (r): "c <txn>" once Commit returned, "r <txn>" once Rollback
//       did; "f <txn> <code> <text>" when a change failed (the transaction then rolled back);
//       "F <txn> <code> <text>" when Commit raised
//   "a <count> <change>..." -> each change on its own: "o <ID>" once it returned (the ID a row
//       inserted into "Notes" was given, else 0); "f <code> <text>" when
//       one failed (the rest are not made); then "e"
//   "v" -> every row of the changed tables read: "v ok", "v bad <what>" for a row not whole, or
//       "v busy <code> <text>" when a read failed (beside other processes' changes)
//   "p <k>" -> "ok"; the k-th write, size change, sync or deletion of a file from now on (0: the
//       next) answers "paused" and never returns (the parent kills)
//   "r <k>" -> "ok"; the same call answers "paused" and is made once a line comes
//   "q" -> the tables and the database closed, the process ends
// A row asked for that is not there fails with code -2. A rollback that raises answers
// "x <text>" and ends the process.
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "../storage/CommitWatchIO.h"
#include "ModelRows.h"
#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRTable.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/tables/ACRCursor.h"

namespace {

using namespace acr;
using namespace acr::test::model;

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Child {
 public:
  Child(const std::string& path, int owner, int retries, int delay) : owner_(owner) {
    db_.SetDatabaseName("ModelDB");
    db_.SetDatabaseFileName(path);
    db_.LockParams.SetRetryCount(retries);
    db_.LockParams.SetDelay(delay);
    db_.Open();
  }
  void OpenTables() {
    for (int i = 0; i <= kMarks; ++i) {
      if (tables_[i].Active()) continue;
      tables_[i].SetDatabaseName("ModelDB");
      tables_[i].SetTableName(kTableNames[i]);
      tables_[i].SetIndexName("ByK");
      tables_[i].Open();
    }
  }
  void Close() {
    for (TACRTable& t : tables_) t.Close();
    db_.Close();
  }

  // Runs the changes of one script line; `done` after each one that returned, with the ID a
  // row inserted into "Notes" was given (else 0).
  void Changes(std::istream& in, int count, int64_t txn, const std::function<void(int64_t)>& done) {
    for (int n = 0; n < count; ++n) {
      std::string what;
      int table = 0;
      int64_t k = 0, v = 0;
      in >> what;
      if (what != "m") in >> table;
      if (what != "m" && what != "E" && what != "D" && what != "X") in >> k;
      if (what == "i" || what == "u" || what == "U") in >> v;
      int64_t id = 0;
      if (what == "m") {
        Insert(kMarks, txn, owner_);
      } else if (what == "i") {
        Insert(table, k, v);
        if (table == 0) id = tables_[0].FieldByName("ID").AsLargeInt();
      } else if (what == "u") {
        Update(table, k, v);
      } else if (what == "U") {
        Edit(table, k, v);
      } else if (what == "D") {
        tables_[table].Delete();
      } else if (what == "X") {
        TACRCursor& cursor = *tables_[table].Cursor();
        if (!cursor.DeleteRecord()) throw std::runtime_error(cursor.StatusMessage);
      } else if (what == "E") {
        tables_[table].DeleteAllRecords();
      } else {
        Delete(table, k);
      }
      done(id);
    }
  }
  // Puts back whatever a failed change left in edit, then the transaction.
  void Abandon() {
    for (TACRTable& t : tables_)
      if (t.State() == db::dsEdit || t.State() == db::dsInsert) t.Cancel();
  }
  TACRDatabase& Db() { return db_; }
  bool GoTo(int table, int64_t k) { return Find(table, k); }

  std::string Verify() {
    for (int i = 0; i < kTables; ++i) {
      TACRTable& t = tables_[i];
      for (t.First(); !t.Eof(); t.Next()) {
        const int64_t k = t.FieldByName("K").AsLargeInt();
        const int64_t v = t.FieldByName("V").AsLargeInt();
        db::TField& blob = t.FieldByName(i == 0 ? "Body" : "Data");
        const std::string have = blob.IsNull() ? std::string() : blob.AsString();
        if (have != Blob(k, v))
          return std::string(kTableNames[i]) + " K " + std::to_string(k) + " V " + std::to_string(v) +
                 ": BLOB of " + std::to_string(have.size()) + " bytes, not " + std::to_string(BlobSize(k, v));
        if (i == 0 && t.FieldByName("Tag").AsString() != Tag(v))
          return "Notes K " + std::to_string(k) + " V " + std::to_string(v) + ": tag " +
                 t.FieldByName("Tag").AsString();
      }
    }
    return {};
  }

 private:
  bool Find(int table, int64_t k) {
    TACRTable& t = tables_[table];
    t.SetKey();
    t.FieldByName("K").AsLargeInt(k);
    return t.GotoKey();
  }
  void Set(int table, int64_t v) {
    TACRTable& t = tables_[table];
    t.FieldByName("V").AsLargeInt(v);
    if (table == 0) t.FieldByName("Tag").AsString(Tag(v));
  }
  void SetBlob(int table, int64_t k, int64_t v) {
    db::TField& f = tables_[table].FieldByName(table == 0 ? "Body" : "Data");
    const std::string blob = Blob(k, v);
    if (blob.empty())
      f.Clear();
    else
      f.AsString(blob);
  }
  void Insert(int table, int64_t k, int64_t v) {
    TACRTable& t = tables_[table];
    t.Append();
    t.FieldByName("K").AsLargeInt(k);
    if (table == kMarks) {
      t.FieldByName("Owner").AsInteger(static_cast<int32_t>(v));
    } else {
      Set(table, v);
      SetBlob(table, k, v);
    }
    t.Post();
  }
  void Update(int table, int64_t k, int64_t v) {
    if (!Find(table, k)) throw Refused("no row " + std::to_string(k) + " in " + kTableNames[table]);
    Edit(table, k, v);
  }
  // The row the table stands on becomes K and V.
  void Edit(int table, int64_t k, int64_t v) {
    TACRTable& t = tables_[table];
    t.Edit();
    t.FieldByName("K").AsLargeInt(k);
    Set(table, v);
    SetBlob(table, k, v);
    t.Post();
  }
  void Delete(int table, int64_t k) {
    if (!Find(table, k)) throw Refused("no row " + std::to_string(k) + " in " + kTableNames[table]);
    tables_[table].Delete();
  }

  int owner_;
  TACRDatabase db_;  // before the tables: it goes last
  TACRTable tables_[kMarks + 1];
};

// The engine's code of a failure, -2 for a row not there, -1 for any other.
std::string Failure(const std::exception& e) {
  int32_t code = -1;
  if (const auto* acr = dynamic_cast<const EACRException*>(&e)) code = acr->NativeError();
  if (dynamic_cast<const Refused*>(&e) != nullptr) code = -2;
  std::string text = e.what();
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return std::to_string(code) + " " + text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const bool later = argc > 5 && std::string(argv[5]) == "later";
  std::unique_ptr<Child> c;
  try {
    c = std::make_unique<Child>(argv[1], std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (!later) c->OpenTables();
  } catch (const std::exception& e) {
    std::cout << "x open: " << Failure(e) << std::endl;
    return 3;
  }
  std::cout << (later ? "db" : "ready") << std::endl;
  acr::test::CommitWatchIO watch;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "q") break;
    if (command == "p" || command == "r") {
      int calls = 0;
      in >> calls;
      watch.PauseAtCall(calls, command == "r");
      acr::SetFileIO(&watch);
      std::cout << "ok" << std::endl;
      continue;
    }
    if (command == "o") {
      try {
        c->OpenTables();
        std::cout << "ready" << std::endl;
      } catch (const std::exception& e) {
        std::cout << "f " << Failure(e) << std::endl;
      }
      continue;
    }
    if (command == "t") {
      int64_t txn = 0;
      std::string how;
      int count = 0;
      in >> txn >> how >> count;
      try {
        c->Db().StartTransaction();
        c->Changes(in, count, txn, [](int64_t) {});
      } catch (const std::exception& e) {
        std::cout << "f " << txn << " " << Failure(e) << std::endl;
        try {
          c->Abandon();
          if (c->Db().InTransaction()) c->Db().Rollback();
        } catch (const std::exception& e) {
          std::cout << "x rollback: " << Failure(e) << std::endl;
          return 3;
        }
        continue;
      }
      if (how == "r") {
        try {
          c->Db().Rollback();
        } catch (const std::exception& e) {
          std::cout << "x rollback: " << Failure(e) << std::endl;
          return 3;
        }
        std::cout << "r " << txn << std::endl;
        continue;
      }
      try {
        c->Db().Commit(how == "c");
      } catch (const std::exception& e) {
        std::cout << "F " << txn << " " << Failure(e) << std::endl;
        continue;
      }
      std::cout << "c " << txn << std::endl;
    } else if (command == "a") {
      int count = 0;
      in >> count;
      try {
        c->Changes(in, count, 0, [](int64_t id) { std::cout << "o " << id << std::endl; });
      } catch (const std::exception& e) {
        std::cout << "f " << Failure(e) << std::endl;
        c->Abandon();
      }
      std::cout << "e" << std::endl;
    } else if (command == "g") {
      int table = 0;
      int64_t k = 0;
      in >> table >> k;
      try {
        std::cout << (c->GoTo(table, k) ? "g ok" : "g none") << std::endl;
      } catch (const std::exception& e) {
        std::cout << "f " << Failure(e) << std::endl;
      }
    } else if (command == "v") {
      try {
        const std::string bad = c->Verify();
        std::cout << (bad.empty() ? "v ok" : "v bad " + bad) << std::endl;
      } catch (const std::exception& e) {
        std::cout << "v busy " << Failure(e) << std::endl;
      }
    } else {
      std::cout << "x unknown command " << command << std::endl;
      return 3;
    }
  }
  try {
    c->Close();
  } catch (const std::exception& e) {
    std::cout << "x close: " << Failure(e) << std::endl;
    return 3;
  }
  return 0;
}
