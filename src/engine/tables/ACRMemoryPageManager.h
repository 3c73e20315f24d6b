// The page store of in-memory tables: every page lives in a buffer of the store, and pages
// handed out point straight at those buffers. Takes no lock: callers serialise (the
// in-memory table through its table lock).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/ACRBitsArray.h"
#include "engine/tables/ACRPageManager.h"

namespace acr {

inline constexpr uint16_t kMemoryPageSize = 4096;
// Largest growth step (pages added at once when the store is full) a stored page set may
// carry: 256 MiB of pages.
inline constexpr int32_t kMaxPageGrowBy = 65536;

// Stream form (little-endian; write / read codes):
//   Capacity    Int32   10362 / 10369
//   MaxPageNo   Int32   10363 / 10370
//   GrowBy      Int32   10364 / 10371
//   PageSize    UInt16  10365 / 10372
//   header size UInt16  10366 / 10373
//   page count  Int32   10367 / 10374
//   used-page bits: the bit array's stream form
//   pages: Capacity x PageSize bytes, slot 0 first, 10368 / 10375 each
class TACRMemoryPageManager : public TACRPageManager {
 public:
  TACRMemoryPageManager();
  ~TACRMemoryPageManager() override;

  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) override;
  // The page borrows the stored buffer of its number (a reused slot keeps its old bytes).
  void InitNewPage(TACRPage& page) override;
  void AllocatePageNo(TACRPage& page) override;
  void FreePageNo(int32_t pageNo) override;
  void ReadPage(TACRPage& page) override;
  void WritePage(TACRPage& page) override;
  const char* ClassName() const override { return "TACRMemoryPageManager"; }
  // The explicit close step: refuses (20023) while pages are allocated.
  void CloseStore();

  TACRBitsArray UsedPages;
  int32_t Capacity = 0;
  int32_t GrowBy = 50;
  int32_t MaxPageNo = 0;
  std::vector<uint8_t*> Buffers;

 private:
  void ReleaseBuffers() noexcept;
  void CheckAllocated(const TACRPage& page, int32_t code);
};

}  // namespace acr
