// Repair of a damaged disk table: what can be read is copied into a new table, forwards from
// the first record and, when that pass breaks off, backwards from the last; the copy then
// takes the table's name. The damaged table is moved aside and dropped only once the copy
// stands under the table's name, so a failure at any step leaves a table under that name and
// no copy behind.
// Foreign keys (the table's own and the partners it keeps for other tables' keys) name
// tables by name, so the copy is made without them and takes them over, as they are, once
// it has the table's name: the other tables keep naming that table and are not touched. The
// copied rows are not checked against the keys again: a repair keeps what it can read, and
// a child row whose parent row could not be read stays.
#include <cstring>

#include "engine/components/ACRLocalBLOBStream.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRUtils.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRBaseSession.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRTableData.h"

namespace acr {
namespace {

constexpr const char* kCRLF = "\r\n";
constexpr const char* kReadError =
    "Error during table repairing. Cannot get record, PageNo = %d, PageItemNo = %d, talbeName = ";

std::string FreeName(TACRBaseSession& session, const std::string& prefix) {
  std::string name;
  do {
    name = GenerateUniqueName(prefix);
  } while (session.TableExists(name));
  return name;
}

}  // namespace

bool TACRLocalCursor::RepairTable(std::string& log, TACRBaseSession* session) {
  if (InMemory || Temporary) return true;
  if (!Exclusive) RaiseACR(11165, TableName);
  TACRBaseSession* copySession = session != nullptr ? session : Session;
  if (copySession == nullptr) RaiseACR(10041);
  // The copy and the swap commit at once; inside a transaction they could not be undone.
  if (SessionInTransaction() || copySession->InTransaction())
    throw EACRException(11165, "Cannot perform this operation inside a transaction");
  try {
    Open();
  } catch (...) {
    return false;
  }
  TACRLocalCursor copy;
  copy.Exclusive = true;
  copy.Session = copySession;
  copy.TableName = FreeName(*copySession, TableName + "_REPAIRED_");
  TACRConstraintDefs keys;
  try {
    TACRIndexDefs indexes;
    indexes.Assign(GetIndexDefs());
    TACRConstraintDefs constraints;
    for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
      const TACRConstraintDef& def = *ConstraintDefs.GetItem(i);
      (IsForeignKeyKind(def) ? keys : constraints).AddOfKind(def.Kind, 30035)->Assign(def);
    }
    copy.CreateTable(TableFieldDefs, indexes, constraints);
    copy.Open();
  } catch (...) {
    log += "Error - repair table failed. Cannot create new table: " + copy.TableName + kCRLF;
    try {
      if (copySession->TableExists(copy.TableName)) copy.DeleteTable(true);
    } catch (...) {
    }
    Close();
    return false;
  }
  try {
    CopyRecordsInto(copy, log);
  } catch (const std::exception& e) {
    log += std::string("Error - repair table failed. ") + e.what() + kCRLF;
    try {
      Close();
      copy.DeleteTable(true);
    } catch (...) {
    }
    return false;
  }
  return SwapRepairedTable(copy, keys, log);
}

bool TACRLocalCursor::CopyRecordsInto(TACRLocalCursor& target, std::string& log) {
  RepairMode = true;
  struct EndRepairMode {
    TACRLocalCursor& c;
    ~EndRepairMode() { c.RepairMode = false; }
  } endRepairMode{*this};
  UseOwnRecordBuffer();
  target.UseOwnRecordBuffer();
  std::vector<int64_t> extremes(static_cast<size_t>(TableFieldDefs.GetCount()), 0);
  bool any = false;
  // A failure to write into the copy is not a damaged record: it ends the repair, which must
  // not put a copy that lacks readable rows in the table's place.
  bool writeFailed = false;
  auto copyOne = [&] {
    CopyCurrentRecord(target, extremes, !any, writeFailed);
    any = true;
  };
  auto readError = [&](int32_t code) {
    throw EACRException::CreateFmt(code, std::string(kReadError) + TableName,
                                   {CurrentRecordID.PageNo, CurrentRecordID.PageItemNo});
  };
  try {
    SetBOF();
    for (int32_t r; (r = GetRecord(1)) != 2;) {
      if (r == 3) readError(11167);
      if (r != 0) break;
      copyOne();
    }
  } catch (const std::exception& e) {
    if (writeFailed) throw;
    const TACRRecordID failedAt = CurrentRecordID;
    const bool failedBeforeAny = BOF;
    log += "Error during table repairing. Cannot get records from first, table: " + TableName + kCRLF + e.what() +
           kCRLF;
    try {
      SetEOF();
      for (int32_t r; (r = GetRecord(2)) != 1;) {
        if (r == 3) readError(11168);
        if (r != 0) break;
        if (!failedBeforeAny && CurrentRecordID == failedAt) break;
        copyOne();
      }
    } catch (const std::exception& e2) {
      if (writeFailed) throw;
      log += "Error during table repairing. Cannot get records from last, table: " + TableName + kCRLF +
             e2.what() + kCRLF;
    }
  }
  if (any) {
    for (int32_t i = 0; i < TableFieldDefs.GetCount(); ++i) {
      const TACRFieldDef& f = *TableFieldDefs.GetItem(i);
      if (f.IsAutoinc() && !f.AutoincCycled) target.SetLastAutoinc(i, extremes[static_cast<size_t>(i)]);
    }
  }
  return any;
}

void TACRLocalCursor::CopyCurrentRecord(TACRLocalCursor& target, std::vector<int64_t>& extremes, bool first,
                                        bool& writeFailed) {
  // The values the previous copy stored in the target's buffer are its own: let them go.
  ReleaseRecordBlobs(target.TableFieldDefs, target.CurrentRecordBuffer);
  std::memcpy(target.CurrentRecordBuffer, CurrentRecordBuffer, static_cast<size_t>(RecordSize));
  target.PrepareInsert();
  for (int32_t i = 0; i < TableFieldDefs.GetCount(); ++i) {
    if (!TableFieldDefs.GetItem(i)->IsBlob()) continue;
    // The copied slot names the damaged table's value: the target gets a value of its own.
    auto* written = static_cast<TACRLocalBLOBStream*>(target.OpenBlob(true, i, bomWrite));
    TACRStream* read = OpenBlob(false, i, bomRead);
    try {
      read->SetPosition(0);
      std::vector<uint8_t> chunk(65536);
      for (int32_t n; (n = read->Read(chunk.data(), static_cast<int32_t>(chunk.size()))) > 0;)
        written->Write(chunk.data(), n);
    } catch (...) {
      CloseBlob(read);
      target.FreeBlobs(false);
      throw;
    }
    written->MarkModified();
    CloseBlob(read);
    target.CloseBlob(written);
  }
  try {
    target.PostRecord(true, true);  // a row a constraint refuses is left out
  } catch (...) {
    writeFailed = true;
    throw;
  }
  TACRVariant value;
  for (int32_t i = 0; i < TableFieldDefs.GetCount(); ++i) {
    const TACRFieldDef& f = *TableFieldDefs.GetItem(i);
    if (!f.IsAutoinc() || f.AutoincCycled || IsFieldNull(i, CurrentRecordBuffer)) continue;
    GetFieldAsVariant(i, value, CurrentRecordBuffer, true);
    const int64_t v = value.GetAsLargeInt();
    int64_t& extreme = extremes[static_cast<size_t>(i)];
    if (first || (f.AutoincIncrement < 0 ? v < extreme : v > extreme)) extreme = v;
  }
}

void TACRLocalCursor::ReplaceForeignKeys(const TACRConstraintDefs& keys) {
  Open();
  CloseAfter([&] { TableData->ReplaceForeignKeyDefs(this, keys); });
}

bool TACRLocalCursor::SwapRepairedTable(TACRLocalCursor& copy, const TACRConstraintDefs& keys, std::string& log) {
  copy.Close();
  Close();
  const std::string original = TableName;
  const std::string repaired = copy.TableName;
  auto note = [&](const std::exception& e) { log += std::string("Error - repair table failed. ") + e.what() + kCRLF; };
  TACRLocalCursor damaged;
  damaged.Session = Session;
  damaged.Exclusive = true;
  damaged.TableName = original;
  const std::string aside = FreeName(*Session, original + "_DAMAGED_");
  const bool linked = keys.GetCount() > 0;
  const TACRConstraintDefs none;
  // The steps in order; a failed one undoes those before it, last first, and the copy goes.
  // When the undoing fails too, both tables stay as they are for the user to see.
  enum Step { kUnlinkDamaged, kDamagedAside, kCopyRenamed, kCopyLinked, kDamagedDropped };
  auto undo = [&](Step failed) {
    try {
      if (failed > kCopyLinked && linked) copy.ReplaceForeignKeys(none);
      if (failed > kCopyRenamed) copy.RenameTable(repaired);
      if (failed > kDamagedAside) damaged.RenameTable(original);
      if (failed > kUnlinkDamaged && linked) damaged.ReplaceForeignKeys(keys);
    } catch (const std::exception& e) {
      note(e);
      return;
    }
    try {
      copy.DeleteTable(false);
    } catch (const std::exception& e) {
      note(e);
    }
  };
  auto run = [&](Step step, auto&& body) {
    try {
      body();
      return true;
    } catch (const std::exception& e) {
      note(e);
      undo(step);
      return false;
    }
  };
  // Unlinked, the damaged table's renames and drop touch no other table.
  if (linked && !run(kUnlinkDamaged, [&] { damaged.ReplaceForeignKeys(none); })) return false;
  if (!run(kDamagedAside, [&] { damaged.RenameTable(aside); })) return false;
  if (!run(kCopyRenamed, [&] { copy.RenameTable(original); })) return false;
  if (linked && !run(kCopyLinked, [&] { copy.ReplaceForeignKeys(keys); })) return false;
  if (!run(kDamagedDropped, [&] { damaged.DeleteTable(false); })) return false;
  TableName = original;
  return true;
}

}  // namespace acr
