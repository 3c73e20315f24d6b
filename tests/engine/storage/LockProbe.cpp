// lockprobe: holds database file handles for a parent test and answers one line per command.
//   open <slot> <path> <x|s>      open a handle (exclusive or shared) -> ok | err <code>
//   create <slot> <path>          create the file exclusively        -> ok | err <code>
//   lock <slot> <offset> <x|s>    one byte                           -> yes | no
//   unlock <slot> <offset> <x|s>                                     -> yes | no
//   locked <slot> <offset>        is the byte locked by anyone       -> yes | no
//   close <slot>                                                     -> ok
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDatabaseFile.h"

int main() {
  std::unique_ptr<acr::TACRDatabaseFile> slots[4];
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, path, mode;
    int slot = 0;
    long long offset = 0;
    in >> cmd >> slot;
    if (slot < 0 || slot > 3) slot = 0;
    auto& f = slots[slot];
    std::string answer;
    if (!f && cmd != "open" && cmd != "create") {
      std::cout << "noopen" << std::endl;
      continue;
    }
    try {
      if (cmd == "open" || cmd == "create") {
        in >> path >> mode;
        f = std::make_unique<acr::TACRDatabaseFile>();
        if (cmd == "create") {
          f->CreateFile(path, u"");
        } else {
          uint8_t access = acr::kAccessReadWrite;
          uint8_t share = mode == "x" ? acr::kShareExclusive : acr::kShareShared;
          f->OpenFile(path, u"", access, share);
        }
        answer = "ok";
      } else if (cmd == "lock" || cmd == "unlock") {
        in >> offset >> mode;
        const bool ok = cmd == "lock" ? f->LockByte(1, mode == "x", offset) : f->UnlockByte(1, mode == "x", offset);
        answer = ok ? "yes" : "no";
      } else if (cmd == "locked") {
        in >> offset;
        answer = f->IsByteLocked(offset) ? "yes" : "no";
      } else if (cmd == "close") {
        f.reset();
        answer = "ok";
      } else {
        answer = "unknown";
      }
    } catch (const acr::EACRException& e) {
      if (cmd == "open" || cmd == "create") f.reset();
      answer = "err " + std::to_string(e.NativeError());
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
