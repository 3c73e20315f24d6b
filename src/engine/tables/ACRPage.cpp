/*
 * Manages the memory block behind a cached page: allocating, widening, wiping and releasing it,
 * and re-reading its contents when the manager reports a change. A page starts with no buffer and
 * takes its sizes from the manager once, at construction. OwnsBuffer decides whether a release
 * frees the block or just forgets the pointer, and BufferSize records how wide an owned block has
 * become.
 */
#include "engine/tables/ACRPage.h"

#include <cstring>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/tables/ACRPageManager.h"

namespace acr {

TACRPage::TACRPage(TACRPageManager* manager)
    : Manager(manager), HeaderSize(manager->HeaderSize), PageSize(manager->PageSize) {}

TACRPage::~TACRPage() {
  try {
    FreeBuffer();
  } catch (...) {
    // A damaged guard is reported by the memory manager; a destructor cannot pass it on.
  }
}

int32_t TACRPage::GetDataSize() const {
  int32_t size = PageSize - HeaderSize;
  if (size < 0) throw EACRException::CreateFmt(20039, "Invalid page modification", {});
  return size;
}

// Needs a buffer of at least 32 bytes. The fields are copied with memcpy because offsets 10, 22
// and 26 are not multiples of four.
void TACRPage::InitHeader() {
  uint8_t header[kGenericPageHeaderSize] = {};
  std::memcpy(header, kPageSignature, 4);
  const int32_t minusOne = -1;
  std::memcpy(header + 10, &minusOne, 4);  // next page number
  std::memcpy(header + 22, &minusOne, 4);  // owner
  std::memcpy(header + 26, &minusOne, 4);  // reserved
  std::memcpy(Buffer, header, sizeof header);
}

void TACRPage::AllocateBuffer() {
  // A block widened by ResizeBuffer fails the size test and is replaced, so the page returns to
  // exactly PageSize.
  if (Buffer != nullptr && OwnsBuffer && BufferSize == PageSize) {
    std::memset(Buffer, 0, static_cast<size_t>(PageSize));
  } else {
    FreeBuffer();
    Buffer = static_cast<uint8_t*>(ACRMemoryManager().AllocMem(PageSize));
    OwnsBuffer = true;
    BufferSize = PageSize;
  }
  InitHeader();
}

void TACRPage::AllocateBufferForRead() {
  Buffer = static_cast<uint8_t*>(ACRMemoryManager().GetMem(PageSize));
  OwnsBuffer = true;
  BufferSize = PageSize;
}

void TACRPage::FreeBuffer() {
  if (Buffer == nullptr) return;
  if (!OwnsBuffer) {
    Buffer = nullptr;
    return;
  }
  void* p = Buffer;
  // Cleared before the block is freed, so if the memory manager throws, the destructor does not
  // free it a second time.
  Buffer = nullptr;
  BufferSize = 0;
  // Wipes the size the manager reports for the block, which covers working space beyond PageSize
  // too.
  if (SecureTempData) std::memset(p, 0, ACRMemoryManager().GetMemSize(p));
  ACRMemoryManager().FreeAndNillMem(p);
}

void TACRPage::ResizeBuffer(int32_t newSize) {
  if (Buffer == nullptr) throw EACRException::CreateFmt(20038, "Invalid page buffer. Buffer is Nil", {});
  if (newSize < PageSize) throw EACRException::CreateFmt(20039, "Invalid page modification", {});
  if (OwnsBuffer) {
    void* p = Buffer;
    ACRMemoryManager().ReallocMem(p, newSize, false);
    Buffer = static_cast<uint8_t*>(p);
    BufferSize = newSize;
    return;
  }
  // A borrowed block is not the page's to reallocate or free, so its first PageSize bytes are
  // copied into a new owned block.
  auto* fresh = static_cast<uint8_t*>(ACRMemoryManager().AllocMem(newSize));
  std::memcpy(fresh, Buffer, PageSize);
  Buffer = fresh;
  OwnsBuffer = true;
  BufferSize = newSize;
}

void TACRPage::RefreshIfChanged() {
  // Fetched before the re-read and recorded after it, so an exception from ReadPage skips
  // recording the new stamp.
  uint32_t now = Manager->GetChangeStamp();
  if (Manager->IsChangeStampChanged(ChangeStamp, now, StampPart)) Manager->ReadPage(*this);
  ChangeStamp = now;
}

}  // namespace acr
