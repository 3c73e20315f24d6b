// commitloop <database>: commits states 1, 2, 3, ... of the system directory file at page 3,
// each after the state found there, and prints each state's number once it is committed
// (every fifth one durably). Runs until it is killed.
// commitloop <database> steps [<k>]: commits only when told, one command a line: "d" (durably) or
// "n" (without a sync) -> the state's number once committed; "ops" -> the file calls since the
// last "ops", as CommitWatchIO notes them from before the file is opened; "h" -> "held" once a
// unit left open has written a page of its own over page 3 (the journal holds what it overwrote);
// "w" -> "written N" once a transaction left open has added 200 pages, of which N went to the
// file ahead of its commit (their write-back started, and synced, beside it); "pauseat <k>" ->
// "ok", and the k-th write, size change, sync, deletion or folder sync from then on (0: the
// next) answers "paused" and never returns. With <k>, the k-th such call from the start does
// (the open's recovery of a journal left hot among them), and an open that gets past it answers
// "opened".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "CommitRecord.h"
#include "CommitWatchIO.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDiskPageManager.h"
#include "engine/storage/ACRInternalDBFile.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool steps = argc > 2 && std::string(argv[2]) == "steps";
  acr::test::CommitWatchIO watch;
  if (steps) {
    watch.Record();
    if (argc > 3) watch.PauseAtCall(std::atoi(argv[3]));
    acr::SetFileIO(&watch);
  }
  try {
    acr::TACRDiskPageManager pm({20000, 1});
    bool readOnly = false;
    pm.OpenDatabaseFile(argv[1], u"", readOnly, false, false);
    if (steps && argc > 3) std::cout << "opened" << std::endl;
    acr::TACRInternalDBFile file(pm, {}, acr::PageTypeIDFileSystemDirectory);
    file.Open(acr::kSystemDirectoryPageNo, false);
    file.ReadFile(acr::kSystemSessionID);
    uint64_t n = acr::test::CommitNumber(std::vector<uint8_t>(file.Data(), file.Data() + file.Size()));
    std::string command = "n";
    for (;;) {
      if (steps) {
        if (!(std::cin >> command)) return 0;
        if (command == "pauseat") {
          int calls = 0;
          std::cin >> calls;
          watch.PauseAtCall(calls);
          std::cout << "ok" << std::endl;
          continue;
        }
        if (command == "ops") {
          std::cout << watch.TakeOps() << std::endl;
          continue;
        }
        if (command == "w") {
          pm.MaxSessionPages = 8;
          for (int k = 0; k < 200; ++k) {
            acr::TACRPage* page = pm.AddPage(1);
            std::memset(page->GetData(), 'W', 64);
            pm.ReleasePage(page);
          }
          std::cout << "written " << pm.PagesWrittenEarly << std::endl;
          continue;
        }
        if (command == "h") {
          pm.BeginWriteUnit();
          std::vector<uint8_t> page(pm.PageSize, 'B');
          std::memcpy(page.data(), "ACSP", 4);
          pm.WriteWholePage(page.data(), acr::kSystemDirectoryPageNo, 1);
          std::cout << "held" << std::endl;
          continue;
        }
      }
      file.ReadFile(acr::kSystemSessionID);
      // Another process may have committed since: the next state follows the file's.
      if (steps) n = acr::test::CommitNumber(std::vector<uint8_t>(file.Data(), file.Data() + file.Size()));
      const std::vector<uint8_t> next = acr::test::CommitRecord(++n);
      file.SetSize(static_cast<int32_t>(next.size()));
      std::memcpy(file.Data(), next.data(), next.size());
      file.WriteFile(acr::kSystemSessionID);
      pm.CommitSessionPages(acr::kSystemSessionID, steps ? command == "d" : n % 5 == 0);
      std::cout << n << std::endl;
    }
  } catch (const acr::EACRException& e) {
    std::cout << "error " << e.Message() << std::endl;
    return 1;
  }
}
