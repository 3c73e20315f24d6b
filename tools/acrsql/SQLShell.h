// The SQL shell's work: the statements of a text run one after the other on one database;
// each result row is written as one line of tab-separated values (NULL as "NULL"), and each
// statement that fails writes its engine code and message and the run goes on with the next.
// Used by acrsql and by tests. One thread.
#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace acr {

class TACRLocalSession;
class TACRLocalSQLComponents;
class TACRVariant;

namespace shell {

// A value as a result line shows it.
std::string ValueText(const TACRVariant& value);

// The database the shell works on: a database file (created when missing) or an in-memory
// database of its own.
class TSQLShell {
 public:
  // An empty file name: in memory.
  explicit TSQLShell(const std::string& fileName);
  ~TSQLShell();
  TSQLShell(const TSQLShell&) = delete;
  TSQLShell& operator=(const TSQLShell&) = delete;

  // Runs every statement of `text`; rows go to `out`, failures to `err`. The number of
  // statements that failed.
  int Run(const std::string& text, std::ostream& out, std::ostream& err);

  TACRLocalSQLComponents& Components() { return *components_; }

 private:
  void RunOne(const std::string& statement, std::ostream& out);

  std::unique_ptr<TACRLocalSession> session_;
  std::string memory_name_;
  std::unique_ptr<TACRLocalSQLComponents> components_;
};

}  // namespace shell
}  // namespace acr
