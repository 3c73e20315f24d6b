// Child of the disk table tests: keeps a session connected to a database and answers over
// its pipes. Commands (one per line): "open <file>", "exists <table>", "id <table>",
// "quit". Answers: "ok", "yes", "no", a number, or "error <code>".
#include <iostream>
#include <string>

#include "../sessionbases/StubSession.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDiskDatabaseData.h"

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
