/*
 * Moves the database header and the page header between structs and fixed byte positions, field by
 * field, so that struct padding plays no part in the format. Decoding takes whatever bytes it
 * gets; CheckDatabaseHeader then judges the result by returning a code, and RaiseHeaderError turns
 * that code into an exception. The change stamp is handled as three separate counters in one
 * 32-bit word. Nothing here keeps state or touches a file.
 */
#include "engine/storage/ACRDatabaseHeader.h"

#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRStoredInts.h"

namespace acr {

// The fields adjoin without gaps up to byte 293 (26 + 263 = 289, 289 + 5 = 294), so no stale byte
// of `out` survives. DecodeDatabaseHeader must use the same offsets and widths.
void EncodeDatabaseHeader(const TACRDatabaseHeader& h, TACRHeaderBytes& out) {
  uint8_t* p = out.data();
  std::memcpy(p, h.Signature.data(), 4);
  PutStored(p + 4, h.HeaderSize);
  PutStored(p + 6, h.Version);
  PutStored(p + 14, h.PageSize);
  PutStored(p + 16, h.ExtentPageCount);
  PutStored(p + 18, h.PageCount);
  PutStored(p + 22, h.ChangeStamp);
  std::memcpy(p + 26, h.CheckBlock.data(), h.CheckBlock.size());
  std::memcpy(p + 289, h.Reserved.data(), h.Reserved.size());
}

TACRDatabaseHeader DecodeDatabaseHeader(const TACRHeaderBytes& in) {
  const uint8_t* p = in.data();
  TACRDatabaseHeader h;
  std::memcpy(h.Signature.data(), p, 4);
  h.HeaderSize = GetStored<uint16_t>(p + 4);
  h.Version = GetStored<double>(p + 6);
  h.PageSize = GetStored<uint16_t>(p + 14);
  h.ExtentPageCount = GetStored<uint16_t>(p + 16);
  h.PageCount = GetStored<uint32_t>(p + 18);
  h.ChangeStamp = GetStored<uint32_t>(p + 22);
  std::memcpy(h.CheckBlock.data(), p + 26, h.CheckBlock.size());
  std::memcpy(h.Reserved.data(), p + 289, h.Reserved.size());
  return h;
}

int32_t CheckDatabaseHeader(const TACRDatabaseHeader& h, int64_t headerOffset, uint16_t extraSize,
                            int64_t fileSize) {
  if (std::memcmp(h.Signature.data(), kDatabaseSignature, 4) != 0) return 10470;
  // Written so that a NaN fails too.
  if (!(h.Version >= kMinDatabaseVersion && h.Version <= kMaxDatabaseVersion)) return 10637;
  if (h.HeaderSize != kDatabaseHeaderSize) return 11290;
  if (h.PageSize < kMinPageSize) return 11291;
  if (h.ExtentPageCount < kMinExtentPageCount) return 11292;
  const int64_t firstPage = headerOffset + h.HeaderSize + 2 + extraSize;
  // Widened to 64 bits, as page count times page size can pass 32. With no host file and ExtraSize
  // 2, page 0 starts at 298, so 10 pages of 4096 need 41258 bytes; a longer file passes.
  if (firstPage + int64_t{h.PageCount} * h.PageSize > fileSize) return 11294;
  return 0;
}

void RaiseHeaderError(int32_t code, const TACRDatabaseHeader& h, const std::string& fileName,
                      int64_t headerOffset, uint16_t extraSize, int64_t fileSize) {
  // The cases have no break: they rely on RaiseACR leaving by an exception.
  switch (code) {
    case 10470:
      RaiseACR(10470, std::string(h.Signature.data(), 4), std::string(kDatabaseSignature, 4));
    case 10637:
      RaiseACR(10637, h.Version, kDatabaseVersion);
    case 11290:
      RaiseACR(11290, fileName, int{h.HeaderSize}, kDatabaseHeaderSize);
    case 11291:
      RaiseACR(11291, fileName, int{h.PageSize}, kMinPageSize, kMaxPageSize);
    case 11292:
      RaiseACR(11292, fileName, int{h.ExtentPageCount}, kMinExtentPageCount);
    case 11294:
      RaiseACR(11294, fileName, fileSize, h.PageCount,
               headerOffset + h.HeaderSize + 2 + extraSize + int64_t{h.PageCount} * h.PageSize);
    default:
      RaiseACR(code);
  }
}

// A part wraps within its own bits and carries nothing into its neighbour: part 0 of 0x0000FF05
// gives 0x00000005. An unknown part leaves the stamp as it is.
uint32_t NextChangeStamp(uint32_t stamp, uint8_t part) {
  switch (part) {
    case 0:
      return (stamp & ~0x0000FF00u) | (((stamp >> 8) + 1) & 0xFFu) << 8;
    case 1:
      return (stamp & ~0x000000FFu) | ((stamp + 1) & 0xFFu);
    case 2:
      return (stamp & 0x0000FFFFu) | (((stamp >> 16) + 1) & 0xFFFFu) << 16;
    default:
      return stamp;
  }
}

// For example 0x00010203 becomes 0x00020304.
uint32_t ChangeStampAfterPutBack(uint32_t left) {
  return NextChangeStamp(NextChangeStamp(NextChangeStamp(left, 0), 1), 2);
}

bool IsChangeStampPartChanged(uint32_t oldStamp, uint32_t newStamp, uint8_t part) {
  switch (part) {
    case 0:
      return ((oldStamp ^ newStamp) & 0x0000FF00u) != 0;
    case 1:
      return ((oldStamp ^ newStamp) & 0x000000FFu) != 0;
    case 2:
      return ((oldStamp ^ newStamp) & 0xFFFF0000u) != 0;
    default:
      return false;
  }
}

void WriteDiskPageHeader(uint8_t* page, const TACRDiskPageHeader& header) {
  // Clearing first leaves the reserved bytes 4-7, 14-21 and 26-39 zero.
  std::memset(page, 0, kDiskPageHeaderSize);
  std::memcpy(page, "ACSP", 4);
  PutStored(page + 8, header.PageType);
  PutStored(page + 10, header.NextPageNo);
  PutStored(page + 22, header.OwnerID);
}

// Does not look at the signature; HasPageSignature is the separate test for that.
TACRDiskPageHeader ReadDiskPageHeader(const uint8_t* page) {
  return {GetStored<uint16_t>(page + 8), GetStored<int32_t>(page + 10), GetStored<int32_t>(page + 22)};
}

bool HasPageSignature(const uint8_t* page) { return std::memcmp(page, "ACSP", 4) == 0; }
void SetPageType(uint8_t* page, uint16_t type) { PutStored(page + 8, type); }
void SetNextPageNo(uint8_t* page, int32_t next) { PutStored(page + 10, next); }
void SetOwnerID(uint8_t* page, int32_t owner) { PutStored(page + 22, owner); }

}  // namespace acr
