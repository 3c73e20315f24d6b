// Helpers of the disk record tests: a database file at a small page size, a page-map list
// kept in memory (the stored list is the table files' business), and a field layout.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../storage/StorageFixture.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRDiskRecordManager.h"
#include "engine/storage/ACRTablePageMaps.h"
#include "engine/foundation/ACRCompressedBLOBStream.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/storage/ACRStoredInts.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRFieldDefs.h"

namespace acr::test {

// The list as the table's PFS map file would keep it: in the order it is given.
class MemoryMapList : public TACRPageMapListStore {
 public:
  void LoadList(int32_t, uint32_t& entryCount, std::vector<TACRPFSMapPair>& pairs) override {
    entryCount = EntryCount;
    pairs = Pairs;
  }
  void SaveList(int32_t, uint32_t entryCount, const std::vector<TACRPFSMapPair>& pairs) override {
    EntryCount = entryCount;
    Pairs = pairs;
    ++Saves;
  }
  uint32_t EntryCount = 0;
  std::vector<TACRPFSMapPair> Pairs;
  int Saves = 0;
};

inline constexpr int32_t kTestTableID = 7;
inline constexpr int32_t kSid = kSystemSessionID;

struct FieldSpec {
  const char* Name;
  TACRAdvancedFieldType Type;
  int32_t Size;
  TCompressionAlgorithm Compression = caNone;
  uint8_t Mode = 0;
};

inline std::unique_ptr<TACRFieldDefs> MakeFields(const std::vector<FieldSpec>& specs) {
  auto defs = std::make_unique<TACRFieldDefs>();
  defs->Version = kDatabaseVersion;
  for (const auto& s : specs) {
    TACRFieldDef* f = defs->AddDef();
    f->Name = s.Name;
    f->SetFieldType(s.Type, s.Size);
    f->BlobCompressionAlgorithm = s.Compression;
    f->BlobCompressionMode = s.Mode;
  }
  defs->CalcRecordLayout();
  return defs;
}

// One table of a database file: its fields, its page-map list and its record manager.
struct DiskTable {
  DiskTable(const std::string& path, uint16_t pageSize, const std::vector<FieldSpec>& fields, bool create = true)
      : Path(path), Fields(fields) {
    Pm = create ? CreateDb(path, pageSize, 4) : OpenDb(path);
    Defs = MakeFields(fields);
    Rm = std::make_unique<TACRDiskRecordManager>(*Pm, *Defs, kTestTableID, "T", List, nullptr, 1000);
    Buffer.assign(static_cast<size_t>(GetRecordSize(*Defs)), 0);
  }
  ~DiskTable() { ReleaseRecordBlobs(*Defs, Buffer.data()); }
  // Commits the session's pages with the map list, then opens the file anew.
  void CommitAndReopen() {
    Rm->SaveMap(kSid);
    Pm->CommitSessionPages(kSid);
    Rm.reset();
    Pm->CloseDatabaseFile();
    Pm = OpenDb(Path);
    Rm = std::make_unique<TACRDiskRecordManager>(*Pm, *Defs, kTestTableID, "T", List, nullptr, 1000);
    Rm->RefreshMap(kSid);
  }
  void Clear() {
    ReleaseRecordBlobs(*Defs, Buffer.data());
    std::fill(Buffer.begin(), Buffer.end(), 0);
  }
  uint8_t* Field(int32_t i) { return Buffer.data() + Defs->GetItem(i)->MemoryOffset; }
  // Every record in physical order, read forward from before the first.
  std::vector<TACRRecordID> ScanForward() {
    std::vector<TACRRecordID> ids;
    TACRRecordReadRequest r;
    r.SessionID = kSid;
    r.GetMode = rgmNext;
    r.BOF = 1;
    r.Buffer = Buffer.data();
    for (int guard = 0; guard < 100000; ++guard) {
      Rm->ReadRecord(r);
      if (r.Status != rrsRead) break;
      ids.push_back(r.RecordID);
    }
    return ids;
  }
  // The pages of a chain from `first` along each page's next link, at most `most` of them
  // (a damaged chain may loop).
  std::vector<int32_t> Chain(int32_t first, size_t most = 10) {
    std::vector<int32_t> chain;
    for (int32_t p = first; p != -1 && chain.size() < most;) {
      chain.push_back(p);
      TACRPage* page = Pm->GetPage(kSid, p);
      p = ReadDiskPageHeader(page->GetBuffer()).NextPageNo;
      Pm->ReleasePage(page);
    }
    return chain;
  }
  bool Read(const TACRRecordID& id) {
    TACRRecordReadRequest r;
    r.SessionID = kSid;
    r.GetMode = rgmCurrent;
    r.RecordID = id;
    r.Buffer = Buffer.data();
    Rm->ReadRecord(r);
    return r.Status == rrsRead;
  }

  std::string Path;
  std::vector<FieldSpec> Fields;
  std::unique_ptr<TACRDiskPageManager> Pm;
  MemoryMapList List;
  std::unique_ptr<TACRFieldDefs> Defs;
  std::unique_ptr<TACRDiskRecordManager> Rm;
  std::vector<uint8_t> Buffer;
};

// An in-memory BLOB value as a record buffer holds it while it is changed: a 12-byte head
// {block count, uncompressed size} and the compressed BLOB stream's bytes.
inline void* MakeBlobValue(const std::string& data, TCompressionAlgorithm algorithm, uint8_t mode,
                           int32_t blockSize = 1000) {
  TACRMemoryStream base;
  TACRBLOBDescriptor d;
  d.BlockSize = blockSize;
  d.Algorithm = algorithm;
  d.Mode = mode;
  TACRBLOBDescriptor out;
  {
    TACRCompressedBLOBStream s(base, false, true, d);
    s.Write(data.data(), static_cast<int32_t>(data.size()));
    out = s.Descriptor();
  }
  const int64_t size = base.GetSize();
  auto* block = static_cast<uint8_t*>(ACRMemoryManager().AllocMem(kInMemoryBlobHeaderSize + size));
  PutStored<int32_t>(block, static_cast<int32_t>(out.BlockCount));
  PutStored<int64_t>(block + 4, out.UncompressedSize);
  if (size > 0) std::memcpy(block + kInMemoryBlobHeaderSize, base.Memory(), static_cast<size_t>(size));
  return block;
}

// The value of a stored BLOB item, decoded through the compressed BLOB stream.
inline std::string ReadBlobItem(TACRDiskRecordManager& rm, const TACRRecordID& id, TCompressionAlgorithm algorithm,
                                uint8_t mode, int32_t blockSize = 1000) {
  TACRItemHeader h;
  std::vector<uint8_t> bytes;
  rm.ReadItem(kSid, id, h, bytes);
  TACRMemoryStream base;
  if (!bytes.empty()) base.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  TACRBLOBDescriptor d;
  d.BlockSize = blockSize;
  d.BlockCount = h.BlockCount;
  d.UncompressedSize = h.UncompressedSize;
  d.Algorithm = algorithm;
  d.Mode = mode;
  TACRCompressedBLOBStream s(base, false, false, d);
  std::string out(static_cast<size_t>(s.GetSize()), '\0');
  if (!out.empty()) s.Read(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

inline std::string Text(size_t n, uint32_t seed) {
  std::string s;
  static const char* kWords[] = {"forum ", "reply ", "topic ", "page ", "quote ", "author ", "2026 "};
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) % 7];
  }
  s.resize(n);
  return s;
}

}  // namespace acr::test
