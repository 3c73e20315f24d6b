// The database file format: the header, the disk page header, page types and owners, and the
// checks a header passes before anything is computed from it. Plain values and pure functions:
// safe from any thread.
//
// File layout (little-endian):
//   0                  HeaderOffset bytes of a host file (none for a database of its own)
//   HeaderOffset       the 294-byte header below
//   HeaderOffset+294   u16 ExtraSize (written as 2), then ExtraSize reserved bytes
//   FirstPageOffset    page n at FirstPageOffset + n * PageSize, n = 0 .. PageCount - 1
// FirstPageOffset = HeaderOffset + HeaderSize + 2 + ExtraSize. The header lock byte and the
// tables lock byte are the absolute file offsets HeaderSize + 2 and HeaderSize + 3.
//
// Header:
//   0   4    "ACS2"
//   4   u16  HeaderSize, 294
//   6   f64  Version, written 4.97; accepted 1.299999 .. 100.00001
//   14  u16  PageSize, 128 .. 65535
//   16  u16  ExtentPageCount, at least 4
//   18  u32  PageCount
//   22  u32  ChangeStamp: part 0 bits 8-15 (free-space map), part 1 bits 0-7 (table list),
//            part 2 bits 16-31 (commits)
//   26  263  encryption check block (ACRCrypto.h); byte 286 the cipher (0: none), 287 the
//            mode, 288 the password flag
//   289 5    reserved
//
// Disk page header (40 bytes, at the start of every page but B-tree index pages):
//   0 "ACSP", 4 u32 0, 8 u16 PageType, 10 i32 NextPageNo (-1 none), 22 i32 OwnerID; the rest is
//   reserved.
#pragma once

#include <array>
#include <cstdint>

#include "engine/foundation/ACRCrypto.h"

namespace acr {

inline constexpr int32_t kDatabaseHeaderSize = 294;
inline constexpr int32_t kDiskPageHeaderSize = 40;
inline constexpr double kDatabaseVersion = 4.97;
inline constexpr double kMinDatabaseVersion = 1.299999;
inline constexpr double kMaxDatabaseVersion = 100.00001;
inline constexpr int32_t kMinPageSize = 128;
inline constexpr int32_t kMaxPageSize = 65535;
inline constexpr int32_t kMinExtentPageCount = 4;
inline constexpr uint16_t kDefaultExtraSize = 2;
inline constexpr char kDatabaseSignature[4] = {'A', 'C', 'S', '2'};

// Page type ids.
enum : uint16_t {
  PageTypeIDUnknown = 0,
  PageTypeIDEmpty = 1,
  PageTypeIDGAM = 2,
  PageTypeIDSGAM = 3,
  PageTypeIDPFS = 4,
  PageTypeIDFileSystemDirectory = 5,
  PageTypeIDActiveSessionList = 6,
  PageTypeIDTableList = 7,
  PageTypeIDTablePFSMap = 8,
  PageTypeIDTableLocks = 9,
  PageTypeIDTableDataSmall = 10,
  PageTypeIDTableDataLarge = 11,
  PageTypeIDTableRows = 12,
  PageTypeIDTablePFS = 13,
  ACRPageTypeIDTableMetadata = 14,
  ACRPageTypeIDTableMostUpdated = 15,
};
inline constexpr uint16_t kLastPageTypeID = 15;

// Owners of pages other than a table's (whose owner is its TableID).
inline constexpr int32_t kOwnerNone = -1;
inline constexpr int32_t kOwnerSystemDirectory = -2;
inline constexpr int32_t kOwnerSessionList = -3;
inline constexpr int32_t kOwnerTableList = -4;
inline constexpr int32_t kOwnerFreeSpaceMap = -5;

// Fixed pages: the first PFS, GAM and SGAM pages and the system directory's first page.
inline constexpr int32_t kFirstPFSPageNo = 0;
inline constexpr int32_t kFirstGAMPageNo = 1;
inline constexpr int32_t kFirstSGAMPageNo = 2;
inline constexpr int32_t kSystemDirectoryPageNo = 3;

struct TACRDatabaseHeader {
  std::array<char, 4> Signature{'A', 'C', 'S', '2'};
  uint16_t HeaderSize = kDatabaseHeaderSize;
  double Version = kDatabaseVersion;
  uint16_t PageSize = 0;
  uint16_t ExtentPageCount = 0;
  uint32_t PageCount = 0;
  uint32_t ChangeStamp = 0;
  TACRCryptoCheckBlock CheckBlock{};
  std::array<uint8_t, 5> Reserved{};

  uint8_t CryptoAlgorithm() const { return CheckBlock[260]; }
  uint8_t CryptoMode() const { return CheckBlock[261]; }
  uint8_t PasswordFlag() const { return CheckBlock[262]; }
};

using TACRHeaderBytes = std::array<uint8_t, kDatabaseHeaderSize>;
void EncodeDatabaseHeader(const TACRDatabaseHeader& header, TACRHeaderBytes& out);
TACRDatabaseHeader DecodeDatabaseHeader(const TACRHeaderBytes& in);

// The engine error code a header gives before it may be used, 0 when it is sound: signature
// (10470), version (10637), header size (11290), page size (11291), extent page count
// (11292), a file too short for the page count (11294).
int32_t CheckDatabaseHeader(const TACRDatabaseHeader& header, int64_t headerOffset, uint16_t extraSize,
                            int64_t fileSize);
// Raises the error CheckDatabaseHeader names, with its message.
void RaiseHeaderError(int32_t code, const TACRDatabaseHeader& header, const std::string& fileName,
                      int64_t headerOffset, uint16_t extraSize, int64_t fileSize);

// Change stamps.
uint32_t NextChangeStamp(uint32_t stamp, uint8_t part);
bool IsChangeStampPartChanged(uint32_t oldStamp, uint32_t newStamp, uint8_t part);
// Where the stamp lies in the header's bytes (stored little-endian); a seal's check leaves it
// out (see the held unit).
inline constexpr int64_t kHeaderStampOffset = 22;
// The stamp a file put back from a journal takes, given the stamp the unit left in it: every
// part moved on past it. Pages and files read while the unit ran are held at the unit's stamp
// in other processes; were the stamp put back with the old pages, the next commit would give
// the file that stamp again over other contents, and they would take their copies for current.
uint32_t ChangeStampAfterPutBack(uint32_t left);

// Disk page header fields of a page buffer.
struct TACRDiskPageHeader {
  uint16_t PageType = PageTypeIDEmpty;
  int32_t NextPageNo = -1;
  int32_t OwnerID = kOwnerNone;
};
// Zeroes the 40 header bytes and writes signature and fields.
void WriteDiskPageHeader(uint8_t* page, const TACRDiskPageHeader& header);
TACRDiskPageHeader ReadDiskPageHeader(const uint8_t* page);
bool HasPageSignature(const uint8_t* page);
void SetPageType(uint8_t* page, uint16_t type);
void SetNextPageNo(uint8_t* page, int32_t next);
void SetOwnerID(uint8_t* page, int32_t owner);

}  // namespace acr
