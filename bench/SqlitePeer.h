// The SQLite side of the benchmarks that measure this engine against it: a failed call raised
// as an exception, and a file opened as the comparisons use it (pages of 4096 bytes, the
// default rollback journal, every commit synced with synchronous=FULL).
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace quellin_bench {

inline void Check(int rc, sqlite3* db, int expected = SQLITE_OK) {
  if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

// Through the named file system layer when one is given, else the default one.
inline sqlite3* OpenFullSync(const std::string& path, const char* vfs = nullptr) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs), db);
  for (const char* sql : {"PRAGMA page_size=4096", "PRAGMA synchronous=FULL"})
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
  return db;
}

}  // namespace quellin_bench
