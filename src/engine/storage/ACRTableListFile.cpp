/*
 * Keeps the database's table list in memory as two parallel vectors, entries and name hashes, and
 * writes it back as one run of fixed-size records. The public lookups and changes call Refresh
 * first, which rereads the file unless it is held exclusively and the copy in memory is still
 * good. A change then edits both vectors and calls Save, which rewrites the whole list and moves
 * the table-list part of the change stamp. CreateFile or OpenFile has to come before any of these,
 * since they give the internal file its first page.
 */
#include "engine/storage/ACRTableListFile.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRStoredInts.h"
#include "platform/Collation.h"

namespace acr {

namespace {

bool IsAscii(std::string_view s) {
  // Where char is signed, a byte such as 0xC3 is negative and would pass the test without the
  // cast.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool SameTableName(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Two plain ASCII names upper-case by the root rules as ASCII does, without the round trip
  // through UTF-16. It is the common case and a frequent one: a transaction names its tables
  // upper-cased, their locks and lookups as they were opened, at every unit. A name with
  // other characters goes through the rules: "ſ" upper-cases to "S", "ß" to "SS".
  if (IsAscii(a) && IsAscii(b))
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
  return platform::UpperCaseAnsiInvariant(a) == platform::UpperCaseAnsiInvariant(b);
}

std::string StoredTableName(const std::string& name) {
  if (name.size() <= kMaxTableNameLength) return name;
  // The name is longer than 255 bytes here, so name[n] exists. With 254 ASCII bytes and then a
  // two-byte character, name[255] is a continuation byte, n steps back to 254 and the whole
  // character is dropped.
  size_t n = kMaxTableNameLength;
  while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;  // n starts a character
  return name.substr(0, n);
}

void TACRTableListEntry::Encode(uint8_t* out) const {
  // Clears the rest of the name field and the reserved tail, so nothing left in the buffer reaches
  // the file.
  std::memset(out, 0, kTableListEntrySize);
  // Cut again even if the caller did so: the length must fit one byte, and 1 + 255 bytes end just
  // before TableID at 256.
  const std::string name = StoredTableName(TableName);
  out[0] = static_cast<uint8_t>(name.size());
  std::memcpy(out + 1, name.data(), name.size());
  PutStored<int32_t>(out + 256, TableID);
  PutStored<int32_t>(out + 260, MetadataFirstPageNo);
  PutStored<int32_t>(out + 264, MostUpdatedFirstPageNo);
  PutStored<int32_t>(out + 268, PFSMapFirstPageNo);
  PutStored<int32_t>(out + 272, TableLocksFirstPageNo);
}

TACRTableListEntry TACRTableListEntry::Decode(const uint8_t* in) {
  TACRTableListEntry e;
  e.TableName.assign(reinterpret_cast<const char*>(in + 1), in[0]);
  e.TableID = GetStored<int32_t>(in + 256);
  e.MetadataFirstPageNo = GetStored<int32_t>(in + 260);
  e.MostUpdatedFirstPageNo = GetStored<int32_t>(in + 264);
  e.PFSMapFirstPageNo = GetStored<int32_t>(in + 268);
  e.TableLocksFirstPageNo = GetStored<int32_t>(in + 272);
  return e;
}

TACRTableListFile::TACRTableListFile(TACRPageManager& pageManager)
    : pm_(pageManager), file_(pageManager, {}, PageTypeIDTableList) {
  file_.ReadFromStore = true;
}

int32_t TACRTableListFile::CreateFile() {
  file_.CreateFile(kSystemSessionID, kOwnerTableList);
  entries_.clear();
  hashes_.clear();
  // Makes the next Refresh read the file even when it is held exclusively.
  force_load_ = true;
  return file_.FirstPageNo;
}

void TACRTableListFile::OpenFile(int32_t firstPageNo) {
  file_.Open(firstPageNo, false, kOwnerTableList);
  force_load_ = true;
}

void TACRTableListFile::Refresh() {
  // Only a file that no other process can change keeps the list this process read or wrote.
  if (!force_load_ && pm_.Exclusive) return;
  file_.ReadFile(kSystemSessionID);
  const int32_t size = file_.Size();
  if (size % kTableListEntrySize != 0) {
    // The vectors still hold the previous list; the flag keeps an exclusive holder from going on
    // with it after the error.
    force_load_ = true;
    RaiseACR(40002, size, kTableListEntrySize);
  }
  entries_.clear();
  hashes_.clear();
  for (int32_t off = 0; off < size; off += kTableListEntrySize) {
    entries_.push_back(TACRTableListEntry::Decode(file_.Data() + off));
    hashes_.push_back(GetNameHash(entries_.back().TableName, true));
  }
  force_load_ = false;
}

// Writes what is in memory without reading first, so a caller must have refreshed before its
// change or it would overwrite another process's. The stamp moves only after the write has
// returned.
void TACRTableListFile::Save() {
  if (entries_.empty()) {
    file_.EmptyFile(kSystemSessionID);
  } else {
    // Three entries take 1632 bytes, the last one starting at 1088.
    file_.SetSize(static_cast<int32_t>(entries_.size()) * kTableListEntrySize);
    for (size_t i = 0; i < entries_.size(); ++i) entries_[i].Encode(file_.Data() + i * kTableListEntrySize);
    file_.WriteFile(kSystemSessionID);
  }
  pm_.IncrementChangeStamp(kStampPartTableList);
}

// Searches memory only; the callers here refresh first. hashes_[i] must belong to entries_[i], so
// each change touches both.
int32_t TACRTableListFile::FindTable(const std::string& name) const {
  if (name.empty()) return -1;
  const uint32_t hash = GetNameHash(name, true);
  for (size_t i = 0; i < entries_.size(); ++i)
    if (hashes_[i] == hash && SameTableName(entries_[i].TableName, name)) return static_cast<int32_t>(i);
  return -1;
}

bool TACRTableListFile::TableExists(const std::string& name) {
  Refresh();
  return FindTable(name) >= 0;
}

int32_t TACRTableListFile::AddTable(const TACRTableListEntry& entry) {
  Refresh();
  if (FindTable(entry.TableName) >= 0) RaiseACR(30394, entry.TableName);
  TACRTableListEntry stored = entry;
  stored.TableName = StoredTableName(entry.TableName);
  entries_.push_back(stored);
  // Hashes the cut name, the same one Refresh would hash after reading it back.
  hashes_.push_back(GetNameHash(stored.TableName, true));
  try {
    Save();
  } catch (...) {
    force_load_ = true;  // the list in memory no longer matches the file
    throw;
  }
  return static_cast<int32_t>(entries_.size());
}

void TACRTableListFile::DeleteTable(const std::string& name) {
  Refresh();
  const int32_t i = FindTable(name);
  if (i < 0) RaiseACR(40003, name);
  entries_.erase(entries_.begin() + i);
  hashes_.erase(hashes_.begin() + i);
  try {
    Save();
  } catch (...) {
    force_load_ = true;
    throw;
  }
}

void TACRTableListFile::RenameTable(const std::string& name, const std::string& newName) {
  Refresh();
  const int32_t i = FindTable(name);
  if (i < 0) RaiseACR(40003, name);
  // The ID and page numbers stay, so SameTable still matches the entry.
  entries_[i].TableName = StoredTableName(newName);
  hashes_[i] = GetNameHash(entries_[i].TableName, true);
  try {
    Save();
  } catch (...) {
    force_load_ = true;
    throw;
  }
}

void TACRTableListFile::GetTablesList(std::vector<std::string>& list) {
  Refresh();
  // Appends; names already in the caller's list stay.
  for (const auto& e : entries_) list.push_back(e.TableName);
}

int32_t TACRTableListFile::GetNextTableID() {
  Refresh();
  int32_t largest = 0;
  for (const auto& e : entries_) largest = std::max(largest, e.TableID);
  // Checked before the addition, which would overflow a signed integer. IDs 3 and 7 give 8.
  if (largest == INT32_MAX) RaiseACR(40002, file_.Size(), kTableListEntrySize);
  return largest + 1;
}

bool TACRTableListFile::GetTableEntry(const std::string& name, TACRTableListEntry& entry) {
  Refresh();
  const int32_t i = FindTable(name);
  // The caller's entry is left untouched when the name is not listed.
  if (i < 0) return false;
  entry = entries_[i];
  return true;
}

}  // namespace acr
