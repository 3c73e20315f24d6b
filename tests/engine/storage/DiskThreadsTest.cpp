// One disk page store shared by threads: sessions committing and freeing pages while another
// thread builds direct internal files, all through one file; the file stays sound.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "StorageFixture.h"
#include "engine/storage/ACRInternalDBFile.h"

namespace acr::test {
namespace {

TEST(DiskThreads, SessionsAndDirectFilesShareOneStore) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  CreateDb(path, 256, 4)->CloseDatabaseFile();
  auto pm = OpenDb(path);
  std::vector<std::thread> threads;
  std::vector<std::vector<int32_t>> kept(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const int32_t session = t + 1;
      for (int i = 0; i < 60; ++i) {
        TACRPage* page = pm->AddPage(session);
        page->GetData()[0] = static_cast<uint8_t>(t);
        const int32_t no = page->PageNo;
        pm->ReleasePage(page);
        pm->CommitSessionPages(session, i % 10 == 0);
        if (i % 3 == 0) {
          pm->FreePage(session, no);
          pm->CommitSessionPages(session);
        } else {
          kept[t].push_back(no);
        }
      }
    });
  }
  std::vector<int32_t> direct;
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      TACRInternalLockedDBFile f(*pm, PageTypeIDTableLocks);
      f.CreateInternalFile(300, 7);
      direct.push_back(f.FirstPageNo);
    }
  });
  for (auto& th : threads) th.join();
  std::vector<TACRCheckChain> chains;
  for (int32_t first : direct) chains.push_back({first, true});
  const TACRCheckReport report = CheckDatabase(*pm, chains);
  EXPECT_TRUE(report.Ok()) << report.Violations.front();
  for (int t = 0; t < 4; ++t) {
    for (int32_t no : kept[t]) {
      TACRPage* page = pm->GetPage(9, no);
      EXPECT_EQ(page->GetData()[0], t) << no;
      pm->ReleasePage(page);
    }
  }
}

}  // namespace
}  // namespace acr::test
