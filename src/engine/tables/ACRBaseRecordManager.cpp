/*
 * Fallbacks for stores that don't override these operations; the onward scan is built on the
 * store's own ReadRecord.
 */
#include "engine/tables/ACRBaseRecordManager.h"

namespace acr {

bool TACRBaseRecordManager::UpdateRecord(const void*, const TACRRecordID&, int32_t) { return false; }
bool TACRBaseRecordManager::DeleteRecord(const TACRRecordID&, int32_t) { return false; }
void TACRBaseRecordManager::ReadRecordsOnward(TACRRecordReadRequest& request, const std::function<bool()>& take) {
  for (;;) {
    ReadRecord(request);
    if (request.Status != rrsRead) return;
    // Cleared after the first read, or a scan begun with BOF would read the first record again and
    // never advance.
    request.BOF = request.EOF_ = 0;
    if (take()) return;
  }
}
void TACRBaseRecordManager::LoadFromStream(TACRStream&) {}
void TACRBaseRecordManager::SaveToStream(TACRStream&) {}
void TACRBaseRecordManager::AppendRecord(const void*) {}
// Recursive, so a thread that locked twice still holds it after one Unlock.
void TACRBaseRecordManager::Lock(bool) { Sync.lock(); }
void TACRBaseRecordManager::Unlock() { Sync.unlock(); }

}  // namespace acr
