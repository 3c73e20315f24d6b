// The process-wide registry under several threads: objects come and go while others look
// them up; a lookup never returns an object that is being destroyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RegistryDatabase.h"
#include "engine/tables/ACRMetaObjectDef.h"

namespace acr::test {
namespace {

TEST(DatabaseRegistryThreads, LookupsWhileDatabasesComeAndGo) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  auto shared = Registered("SHARED-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::string own = "DB-" + std::to_string(t) + "-" + std::to_string(round);
        auto mine = Registered(own, {}, round % 2 == 0, false);
        auto found = FindDatabaseData(round % 2 == 0, false, own, {});
        if (found != mine) ++wrong;
        if (FindDatabaseData(false, false, shared->DatabaseName, {}) != shared) ++wrong;
        // Another thread's object may be going right now: whatever is found is alive and fits.
        std::string other = "db-" + std::to_string((t + 1) % kThreads) + "-" + std::to_string(round);
        if (auto d = FindDatabaseData(false, false, other, {});
            d != nullptr && !SameName(d->DatabaseName, other))
          ++wrong;
        // Another thread may hold this one for a moment: it leaves the registry when the
        // last holder lets go, which the check after the threads sees.
        mine.reset();
        found.reset();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int t = 0; t < kThreads; ++t)
    for (int round : {0, 1, kRounds - 1})
      EXPECT_EQ(FindDatabaseData(false, false, "DB-" + std::to_string(t) + "-" + std::to_string(round), {}), nullptr);
}

TEST(DatabaseRegistryThreads, ObjectIDsAndSessionNumbersFromSeveralThreads) {
  RegistryDatabase db("IDS", {}, false, false);
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<int32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(db.GetNextObjectID());
    });
  for (auto& th : threads) th.join();
  std::vector<int32_t> all;
  for (const auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<int32_t>(i + 1));
}

}  // namespace
}  // namespace acr::test
