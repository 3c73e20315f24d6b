// The page store of temporary tables: the first pages live in an inner memory store, every
// page numbered at or above an in-memory budget in a temporary stream (which itself moves
// to a temporary file when it grows). Takes no lock: callers serialise.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/ACRBitsArray.h"
#include "engine/foundation/ACRTemporaryStream.h"
#include "engine/tables/ACRMemoryPageManager.h"

namespace acr {

// A page numbered n at or above the limit occupies bytes (n - limit) * 4096 up to
// (n - limit + 1) * 4096 - 1 of the spill stream.
//
// Stream form (little-endian; write / read codes):
//   inner page set: the memory store's stream form
//   used-page bits: the bit array's stream form
//   NextPageNo       Int32   11196 / 11202
//   MemoryPageLimit  Int32   111197 / 11203
//   PageSize         UInt16  11198 / 11204
//   header size      UInt16  11199 / 11205
//   page count       Int32   11200 / 11206
//   spill size       Int64   11201 / 11207 (0 without a spill stream)
//   spill bytes      the spill stream's whole content
// The loaded limit replaces the one taken from MaxTempMemoryPages, so every stored page
// number keeps its place.
class TACRTemporaryPageManager : public TACRPageManager {
 public:
  TACRTemporaryPageManager();
  ~TACRTemporaryPageManager() override;

  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) override;
  // A reused number gets a buffer too: the inner store's below the limit, a fresh one above.
  void InitNewPage(TACRPage& page) override;
  void AllocatePageNo(TACRPage& page) override;
  void FreePageNo(int32_t pageNo) override;
  void ReadPage(TACRPage& page) override;
  void WritePage(TACRPage& page) override;
  const char* ClassName() const override { return "TACRTemporaryPageManager"; }
  // The explicit close step: refuses (20036) while pages are allocated.
  void CloseStore();

  TACRBitsArray UsedPages;
  int32_t NextPageNo = 0;
  std::unique_ptr<TACRTemporaryStream> SpillStream;
  int32_t MemoryPageLimit;
  std::unique_ptr<TACRMemoryPageManager> Inner;

 private:
  void CheckAllocated(const TACRPage& page, int32_t code);
  void GrowBits(int32_t count);
  int64_t SpillOffset(int32_t pageNo) const;
};

}  // namespace acr
