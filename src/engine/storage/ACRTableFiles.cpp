/*
 * Stores a table's metadata, most-updated state and PFS map in internal files. The metadata class
 * copies whole streams and opens its file by first page on each load or save. The PFS map instead
 * works on Pairs and EntryCount in memory: Load replaces them from the file, AddMapPage and
 * RestoreState change memory alone, and Save writes them back. Its Load and Save take no page
 * number, so the file must be set up beforehand.
 */
#include "engine/storage/ACRTableFiles.h"

#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRStream.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRStoredInts.h"

namespace acr {

TACRTableMetadataFile::TACRTableMetadataFile(TACRPageManager& pageManager)
    : file_(pageManager, {}, ACRPageTypeIDTableMetadata) {}

int32_t TACRTableMetadataFile::CreateFile(int32_t sessionID, int32_t tableID) {
  file_.CreateFile(sessionID, tableID);
  return file_.FirstPageNo;
}

void TACRTableMetadataFile::DeleteFile(int32_t sessionID, int32_t firstPageNo) {
  file_.DeleteFile(sessionID, firstPageNo);
}

void TACRTableMetadataFile::LoadToStream(int32_t sessionID, int32_t firstPageNo, int32_t tableID,
                                         TACRStream& stream) {
  file_.Open(firstPageNo, false, tableID);
  file_.ReadFile(sessionID);
  if (file_.Size() < 1) RaiseACR(10667, file_.Size());
  stream.SetSize(file_.Size());
  stream.SetPosition(0);
  WriteStreamChecked(file_.Data(), file_.Size(), stream, 10667);
  // Writing moved the position to the end; the caller gets the stream ready to read from its
  // start.
  stream.SetPosition(0);
}

void TACRTableMetadataFile::SaveFromStream(int32_t sessionID, int32_t firstPageNo, int32_t tableID,
                                           TACRStream& stream) {
  file_.Open(firstPageNo, false, tableID);
  const int64_t size = stream.GetSize();
  // Checked in 64 bits before the casts to int32_t below, and before the stored content is
  // replaced: 3,000,000,000 bytes raise here instead of becoming a negative size.
  if (size < 1 || size > INT32_MAX) RaiseACR(10668, size);
  file_.ReadFile(sessionID);
  file_.SetSize(static_cast<int32_t>(size));
  // The caller may have left the position anywhere; the copy must start at the first byte.
  stream.SetPosition(0);
  ReadStreamChecked(file_.Data(), static_cast<int32_t>(size), stream, 10668);
  stream.SetPosition(0);
  file_.WriteFile(sessionID);
}

TACRTableMostUpdatedFile::TACRTableMostUpdatedFile(TACRPageManager& pageManager, TACRPageValidate changeCheck)
    : file_(pageManager, std::move(changeCheck), ACRPageTypeIDTableMostUpdated) {}

int32_t TACRTableMostUpdatedFile::CreateFile(int32_t sessionID, int32_t tableID) {
  file_.CreateFile(sessionID, tableID);
  return file_.FirstPageNo;
}

TACRTablePFSMapFile::TACRTablePFSMapFile(TACRPageManager& pageManager, TACRPageValidate changeCheck)
    : file_(pageManager, std::move(changeCheck), PageTypeIDTablePFSMap) {}

int32_t TACRTablePFSMapFile::CreateFile(int32_t tableID) {
  // Created under the system session, while Load, Save and Clear run under the session passed to
  // them.
  file_.CreateFile(kSystemSessionID, tableID);
  return file_.FirstPageNo;
}

void TACRTablePFSMapFile::Load(int32_t sessionID) {
  file_.ReadFile(sessionID);
  const int32_t size = file_.Size();
  // Reset before the size is tested, so an empty file, or one that raises, leaves no pairs from an
  // earlier load.
  Pairs.clear();
  EntryCount = 0;
  if (size == 0) return;
  // 20 bytes pass as the count and two pairs; 18 bytes leave 14 after the count, not a multiple of
  // 8, and raise.
  if (size < 4 || (size - 4) % 8 != 0) RaiseACR(11293, size);
  const uint8_t* p = file_.Data();
  EntryCount = GetStored<uint32_t>(p);
  for (int32_t off = 4; off < size; off += 8)
    Pairs.push_back({GetStored<int32_t>(p + off), GetStored<int32_t>(p + off + 4)});
}

void TACRTablePFSMapFile::Save(int32_t sessionID) {
  // Without pairs the count is not stored either, so the next Load gives EntryCount 0 whatever it
  // was here.
  if (Pairs.empty()) {
    file_.EmptyFile(sessionID);
    return;
  }
  file_.SetSize(static_cast<int32_t>(Pairs.size()) * 8 + 4);
  uint8_t* p = file_.Data();
  PutStored<uint32_t>(p, EntryCount);
  // Pair i takes the 8 bytes from 4 + 8 * i: pair 1 has its page number at 12 and its record count
  // at 16.
  for (size_t i = 0; i < Pairs.size(); ++i) {
    PutStored<int32_t>(p + 4 + i * 8, Pairs[i].PageNo);
    PutStored<int32_t>(p + 8 + i * 8, Pairs[i].RecordCount);
  }
  file_.WriteFile(sessionID);
}

void TACRTablePFSMapFile::Clear(int32_t sessionID) {
  file_.EmptyFile(sessionID);
  Pairs.clear();
  EntryCount = 0;
}

// Changes neither the file nor EntryCount; the new pair lasts only once Save has run.
void TACRTablePFSMapFile::AddMapPage(int32_t, int32_t pageNo) {
  // Pairs keep the order the map pages were made in: the table's page map numbers its pages
  // by that order, so sorting by page number would move records under another map page.
  for (size_t i = 0; i < Pairs.size(); ++i)
    if (Pairs[i].PageNo == pageNo) RaiseACR(10480, Pairs.size(), i, Pairs[i].PageNo, pageNo);
  Pairs.push_back({pageNo, 0});
}

int64_t TACRTablePFSMapFile::GetRecordTotal() const {
  // Summed in 64 bits, since two counts of 2,000,000,000 already exceed an int32_t.
  int64_t total = 0;
  for (const auto& p : Pairs) total += p.RecordCount;
  return total;
}

// Copies the pairs, so later changes to the map do not reach the snapshot. RecordCount and Version
// stay 0 here.
std::unique_ptr<TACRTablePFSMapState> TACRTablePFSMapFile::SaveState() const {
  auto state = std::make_unique<TACRTablePFSMapState>();
  state->EntryCount = EntryCount;
  state->Pairs = Pairs;
  return state;
}

// Copies back without consuming the state, so it can be restored again; the file keeps its old
// content until Save.
void TACRTablePFSMapFile::RestoreState(const TACRTablePFSMapState* state) {
  if (state == nullptr) RaiseACR(10840);
  EntryCount = state->EntryCount;
  Pairs = state->Pairs;
}

}  // namespace acr
