// Child of the disk table tests: keeps a session connected to a database and answers over
// its pipes. Commands (one per line): "open <file>", "exists <table>", "id <table>",
// "rename <table> <new name>", "locktables s|x" / "unlocktables s|x" (the tables lock byte,
// shared or exclusive), "quit". Answers: "ok", "yes", "no", a number, or "error <code>".
#include <iostream>
#include <string>

#include "../cursorbase/StubCursor.h"
#include "../sessionbases/StubSession.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDiskDatabaseData.h"
#include "engine/storage/ACRDiskTableData.h"

int main() {
  acr::TACRDiskDatabaseData db;
  acr::test::StubSession session;
  std::string command, arg;
  while (std::cin >> command) {
    if (command == "quit") break;
    std::cin >> arg;
    try {
      if (command == "open") {
        session.ConnectParams.DatabaseFileName = arg;
        session.ConnectParams.LockParams = {200, 1};
        db.ConnectSession(session);
        std::cout << "ok" << std::endl;
      } else if (command == "exists") {
        std::cout << (db.TableExists(arg) ? "yes" : "no") << std::endl;
      } else if (command == "id") {
        acr::TACRTableListEntry e;
        std::cout << (db.FindTableEntry(arg, e) ? e.TableID : -1) << std::endl;
      } else if (command == "rename") {
        std::string to;
        std::cin >> to;
        acr::test::StubCursor cursor;
        cursor.TableName = arg;
        cursor.Session = &session;
        auto table = db.CreateTableData(cursor);
        struct Remove {
          acr::TACRDiskDatabaseData& db;
          acr::TACRTableData* t;
          ~Remove() { db.RemoveTableData(t); }
        } remove{db, table.get()};
        table->RenameTable(&cursor, to);
        std::cout << "ok" << std::endl;
      } else if (command == "locktables") {
        db.LockTablesByte(arg == "x", 10616);
        std::cout << "ok" << std::endl;
      } else if (command == "unlocktables") {
        db.UnlockTablesByte(arg == "x", 10617);
        std::cout << "ok" << std::endl;
      } else {
        std::cout << "error 0" << std::endl;
      }
    } catch (const acr::EACRException& e) {
      std::cout << "error " << e.NativeError() << std::endl;
    }
  }
  if (db.IsOpen()) db.DisconnectSession(session);
  return 0;
}
