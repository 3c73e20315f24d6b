// Child of the disk table tests: keeps a session connected to a database and answers over
// its pipes. Commands (one per line): "open <file>", "exists <table>", "id <table>",
// "rename <table> <new name>", "drop <table>", "cursor <table>" (a cursor opened on the table
// and closed again), "locktable <table>" (the session's "S" lock on the table by its name,
// let go again when granted), "locktables s|x" / "unlocktables s|x" (the tables lock byte,
// shared or exclusive), "tellwait" (the first lock wait from now on answers "waiting" and goes
// on at the parent's "go"), "quit". Answers: "ok", "yes", "no", a number, or "error <code>".
#include <iostream>
#include <string>

#include "../cursorbase/StubCursor.h"
#include "../sessionbases/StubSession.h"
#include "TellingWait.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDiskDatabaseData.h"
#include "engine/storage/ACRDiskTableData.h"

int main() {
  acr::TACRDiskDatabaseData db;
  acr::test::StubSession session;
  acr::test::TellingWait tellingWait;
  std::string command, arg;
  // A table data of the session for one command, gone with it.
  const auto withTable = [&](const std::string& name, auto step) {
    acr::test::StubCursor cursor;
    cursor.TableName = name;
    cursor.Session = &session;
    auto table = std::static_pointer_cast<acr::TACRDiskTableData>(db.CreateTableData(cursor));
    struct Remove {
      acr::TACRDiskDatabaseData& db;
      acr::TACRTableData* t;
      ~Remove() { db.RemoveTableData(t); }
    } remove{db, table.get()};
    step(*table, cursor);
  };
  while (std::cin >> command) {
    if (command == "quit") break;
    if (command != "tellwait") std::cin >> arg;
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
        withTable(arg, [&](acr::TACRTableData& table, acr::TACRCursor& cursor) { table.RenameTable(&cursor, to); });
        std::cout << "ok" << std::endl;
      } else if (command == "drop") {
        withTable(arg, [&](acr::TACRTableData& table, acr::TACRCursor&) { table.DeleteTable(&session, false, false); });
        std::cout << "ok" << std::endl;
      } else if (command == "cursor") {
        withTable(arg, [&](acr::TACRTableData& table, acr::TACRCursor& cursor) {
          table.OpenCursor(cursor);
          table.CloseCursor(cursor);
        });
        std::cout << "ok" << std::endl;
      } else if (command == "locktable") {
        const bool granted = db.LockTable(arg, session.SessionID, acr::kLockS);
        if (granted && !db.UnlockTable(arg, session.SessionID)) acr::RaiseACR(10802, "S", arg, session.SessionID);
        std::cout << (granted ? "yes" : "no") << std::endl;
      } else if (command == "tellwait") {
        db.DiskPageManager()->Wait = &tellingWait;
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
