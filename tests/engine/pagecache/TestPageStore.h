// A page store for page-cache tests: pages live in a map, the test controls the change
// stamp, counts reads and writes, and can make the read of one page fail.
// Lock/Unlock take a real mutex so several sessions may use it from several threads; the
// change stamp is atomic, so the store lets the cache read it without that mutex.
#pragma once

#include <cstring>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "engine/foundation/ACRExcept.h"
#include "engine/tables/ACRPageManager.h"

namespace acr::test {

class TestPageStore : public TACRPageManager {
 public:
  explicit TestPageStore(uint16_t pageSize = 64, uint16_t headerSize = 32) {
    PageSize = pageSize;
    HeaderSize = headerSize;
    PageDataSize = static_cast<uint16_t>(pageSize - headerSize);
    ChangeStampWord = &stamp;
  }
  ~TestPageStore() override { DropAllPages(); }

  void Lock(bool) override { mutex.lock(); }
  void Unlock() override { mutex.unlock(); }
  uint32_t GetChangeStamp() override { return stamp; }
  uint32_t IncrementChangeStamp(uint8_t) override { return ++stamp; }
  const char* ClassName() const override { return "TestPageStore"; }

  void InitNewPage(TACRPage& page) override {
    ++initNewPageCalls;
    page.AllocateBuffer();
  }
  void AllocatePageNo(TACRPage& page) override {
    if (refuseAllocation) return;
    page.PageNo = nextPageNo++;
    stored[page.PageNo] = std::vector<uint8_t>(PageSize, 0);
    ++PageCount;
    page.AllocateBuffer();
  }
  void FreePageNo(int32_t pageNo) override {
    freedNos.push_back(pageNo);
    stored.erase(pageNo);
    --PageCount;
  }
  void ReadPage(TACRPage& page) override {
    ++reads;
    auto it = stored.find(page.PageNo);
    if (it == stored.end() || failReads.count(page.PageNo) != 0)
      throw EACRException(99001, "test store: page cannot be read");
    if (page.Buffer == nullptr) page.AllocateBuffer();
    std::memcpy(page.Buffer, it->second.data(), PageSize);
    if (afterRead) afterRead();
  }
  // With `spills`, a session's added pages are written ahead of its commit past MaxSessionPages.
  bool BeginSpillPages(const std::vector<TACRPage*>&) override { return spills; }
  void WritePage(TACRPage& page) override {
    ++writes;
    if (failWrites.count(page.PageNo) != 0) throw EACRException(99002, "test store: page cannot be written");
    stored[page.PageNo].assign(page.Buffer, page.Buffer + PageSize);
  }

  // Puts bytes into the store behind the cache's back (as another process would).
  void StoreByte(int32_t pageNo, int offset, uint8_t value) {
    auto& bytes = stored[pageNo];
    bytes.resize(PageSize);
    bytes[offset] = value;
  }

  std::recursive_mutex mutex;
  std::atomic<uint32_t> stamp{0};
  int32_t nextPageNo = 0;
  bool refuseAllocation = false;
  bool spills = false;
  std::map<int32_t, std::vector<uint8_t>> stored;
  std::vector<int32_t> freedNos;
  std::set<int32_t> failReads;
  std::set<int32_t> failWrites;
  std::function<void()> afterRead;  // runs once a read has copied the bytes
  int reads = 0;
  int writes = 0;
  int initNewPageCalls = 0;
};

}  // namespace acr::test
