// Child of the cursor lock tests: a local session and one cursor in a process of their own,
// driven over the pipes. Commands (one per line): "open <file> <table>", "openx <file> <table>"
// (the cursor opened exclusively), "close", "lock <S|IRW|RW>",
// "unlock <S|IRW|RW>", "count", "insert" (a record of the defaults, its autoincrement value
// drawn; answers the first field's value), "delete <n>" (the first record whose first field
// holds the integer n), "edit" (the first record locked for an edit),
// "disconnect" (the session ends), "quit". Answers: "ok", "true", "false", a number, or
// "error <code>".
#include <iostream>
#include <string>

#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/tables/ACRRecordReadRequest.h"

namespace {

bool Change(acr::TACRLocalCursor& c, const std::string& mode, bool unlock) {
  if (mode == "S") return unlock ? c.TryUnlockTableShared() : c.TryLockTableShared();
  if (mode == "IRW") return unlock ? c.TryUnlockTableIntentReadWrite() : c.TryLockTableIntentReadWrite();
  return unlock ? c.TryUnlockTableReadWrite() : c.TryLockTableReadWrite();
}

}  // namespace

int main() {
  acr::TACRLocalSession session;
  acr::TACRLocalCursor cursor;
  std::string command;
  while (std::cin >> command) {
    if (command == "quit") break;
    try {
      if (command == "open" || command == "openx") {
        std::string file, table;
        std::cin >> file >> table;
        session.DatabaseFileName = file;
        session.RetryCount = 3;
        session.Delay = 1;
        session.SetConnected(true);
        cursor.Session = &session;
        cursor.TableName = table;
        cursor.Exclusive = command == "openx";
        cursor.Open();
        std::cout << "ok" << std::endl;
      } else if (command == "close") {
        cursor.Close();
        std::cout << "ok" << std::endl;
      } else if (command == "lock" || command == "unlock") {
        std::string mode;
        std::cin >> mode;
        std::cout << (Change(cursor, mode, command == "unlock") ? "true" : "false") << std::endl;
      } else if (command == "edit") {
        if (cursor.CurrentRecordBuffer == nullptr) cursor.UseOwnRecordBuffer();
        cursor.SetBOF();
        if (cursor.GetRecord(acr::rgmNext) != 0) throw acr::EACRException(0, "no record");
        std::cout << (cursor.LockRecordForEdit() ? "ok" : "false") << std::endl;
      } else if (command == "delete") {
        int32_t key = 0;
        std::cin >> key;
        if (cursor.CurrentRecordBuffer == nullptr) cursor.UseOwnRecordBuffer();
        cursor.SetBOF();
        int32_t id = 0;
        do {
          if (cursor.GetRecord(acr::rgmNext) != 0) throw acr::EACRException(0, "no record");
          cursor.GetFieldData(0, &id, cursor.CurrentRecordBuffer);
        } while (id != key);
        std::cout << (cursor.DeleteRecord() ? "ok" : "false") << std::endl;
      } else if (command == "disconnect") {
        session.SetConnected(false);
        std::cout << "ok" << std::endl;
      } else if (command == "count") {
        std::cout << cursor.GetRecordCount() << std::endl;
      } else if (command == "insert") {
        if (cursor.CurrentRecordBuffer == nullptr) cursor.UseOwnRecordBuffer();
        cursor.InitRecordBuffer(cursor.CurrentRecordBuffer, true);
        if (!cursor.PostRecord(true)) throw acr::EACRException(cursor.Status, cursor.StatusMessage);
        int32_t id = 0;
        cursor.GetFieldData(0, &id, cursor.CurrentRecordBuffer);
        std::cout << id << std::endl;
      } else {
        std::cout << "error 0" << std::endl;
      }
    } catch (const acr::EACRException& e) {
      std::cout << "error " << e.NativeError() << std::endl;
    }
  }
  cursor.Close();
  session.SetConnected(false);
  return 0;
}
