// The table copy (records of one dataset into another, by field name, with a log of what
// went wrong) and the table component's restructure through a copy under a generated name.
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/components/ACRTable.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRUtils.h"
#include "engine/tables/ACRConstraintDefs.h"
#include "engine/tables/ACRMetaObjectDef.h"

namespace acr {
namespace {

constexpr const char* SOperationAborted = "Operation aborted";
constexpr const char* SCannotRetrieveFirst = "Cannot retrieve first record";
constexpr const char* SFieldNotCopied =
    "Error copying table. Record #%s, field '%s' was copied with Null value due to error: %s\r\n";
constexpr const char* SRecordNotImported = "Error copying table. Record #%s was not imported due to error: %s\r\n";
constexpr const char* SCannotRetrieveRecord =
    "Cannot retieve record #%s, operation aborted. %s records were successfully copied\r\n";

constexpr const char* SRestructure = "restructure";
constexpr const char* SNoStructure = "Error - %s table '%s' failed. Cannot create structure for new table due to error: \r\n%s\r\n";
constexpr const char* SNoCreate = "Error - %s table '%s' failed. Cannot create temporary table '%s' due to error: \r\n%s\r\n";
constexpr const char* SNoOpenCopy = "Error - %s table '%s' failed. Cannot open temporary table '%s' due to error: \r\n%s\r\n";
constexpr const char* SNoOpenSource = "Error - %s table '%s' failed. Cannot open source table due to error: \r\n%s\r\n";
constexpr const char* SCopyRaised = "Error - %s table '%s' failed. Cannot copy records to temporary table due to error: \r\n%s\r\n";
constexpr const char* SCopyLogged = "Error - %s table '%s' failed. Cannot copy data due to error: \r\n%s\r\n";
constexpr const char* SNoForeignKeys =
    "Error - %s table '%s' failed. Cannot recreate foreign keys referencing this table due to error: \r\n%s\r\n";
constexpr const char* SNoCloseCopy = "Error - %s table '%s' failed. Cannot close temporary table due to error: \r\n%s\r\n";
constexpr const char* SNoRenameAside = "Error - %s table '%s' failed. Cannot rename table to '%s' due to error: \r\n%s\r\n";
constexpr const char* SNoRenameCopy = "Error - %s table '%s' failed. Cannot rename temporary table '%s' due to error: \r\n%s\r\n";

// Each "%s" of `fmt` takes the next argument.
std::string Fill(std::string_view fmt, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += fmt[i];
    }
  }
  return out;
}

// Runs `step`; false with the reason (the exception's message, or "Unknown error") when it
// raises.
template <class F>
bool Attempt(F&& step, std::string& reason) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "Unknown error";
  }
  return false;
}

bool IsAutoincType(TACRAdvancedFieldType type) { return type >= aftAutoInc && type <= aftAutoIncCardinal; }

// The name of a foreign key rebuilt to reference the restructured table. Renaming a
// referenced table takes the prefix off again (the store does), so the old table's rename
// aside leaves the old keys without it and the prefix never piles up.
std::string RebuiltKeyName(const std::string& name) { return "ACRFKTNP_" + name; }

}  // namespace

// --- Table copy --------------------------------------------------------------------------------------

void CopyDataSetRecords(db::TDataSet& source, db::TDataSet& destination, bool progressOnSource,
                        TACRTableOperation operation, std::string& log) {
  log.clear();
  int64_t recordNo = 1;
  source.CheckBrowseMode();
  const int64_t total = source.RecordCount();
  TACRTable* reporter = dynamic_cast<TACRTable*>(progressOnSource ? &source : &destination);
  auto aborted = [&](double percent) {
    bool abort = false;
    if (reporter != nullptr) reporter->DoProgress(operation, abort, percent);
    return abort;
  };
  if (aborted(0)) {
    log = SOperationAborted;
    return;
  }
  const db::TBookmark bookmark = source.GetBookmark();

  auto* target = dynamic_cast<TACRDataSet*>(&destination);
  const bool tracking =
      target != nullptr && (operation == tbopImport || operation == tbopRestructure || operation == tbopRepair);
  struct Entry {
    db::TField* From;
    db::TField* To;
    const TACRAdvFieldDef* Adv;  // an autoincrement column of the destination, when tracked
    bool Seen = false;           // per column: a value of one says nothing of another
    int64_t Extreme = 0;
  };
  std::vector<Entry> map;
  for (int32_t i = 0; i < source.Fields().Count(); ++i) {
    db::TField& from = source.Fields()[i];
    const int32_t position = destination.FieldDefs().IndexOf(from.FieldName);
    db::TField* to = destination.FindField(from.FieldName);
    if (position < 0 || to == nullptr) continue;
    const TACRAdvFieldDef* adv = nullptr;
    if (tracking && position < target->AdvFieldDefs.GetCount() &&
        IsAutoincType(target->AdvFieldDefs.GetItem(position)->FieldType))
      adv = target->AdvFieldDefs.GetItem(position);
    map.push_back({&from, to, adv});
  }

  bool first = true;
  try {
    source.First();
  } catch (...) {
    log += SCannotRetrieveFirst;
    first = false;
  }
  int32_t lastReported = 0;
  while (first && !source.Eof()) {
    destination.Append();
    for (Entry& e : map) {
      try {
        if (e.From->IsNull())
          e.To->Clear();
        else if (dynamic_cast<db::TLargeintField*>(e.To) != nullptr)
          e.To->AsLargeInt(e.From->AsLargeInt());
        else if (dynamic_cast<db::TBytesField*>(e.To) != nullptr)
          e.To->Value(e.From->Value());
        else
          e.To->Assign(*e.From);
        if (e.Adv != nullptr && !e.To->IsNull()) {
          const int64_t v = dynamic_cast<db::TLargeintField*>(e.To) != nullptr ? e.To->AsLargeInt() : e.To->AsInteger();
          if (!e.Seen)
            e.Extreme = v;
          else
            e.Extreme = e.Adv->AutoincIncrement < 0 ? std::min(e.Extreme, v) : std::max(e.Extreme, v);
          e.Seen = true;
        }
      } catch (const std::exception& ex) {
        log += Fill(SFieldNotCopied, {std::to_string(recordNo), e.From->FieldName, ex.what()});
      }
    }
    try {
      destination.Post();
    } catch (const std::exception& ex) {
      log += Fill(SRecordNotImported, {std::to_string(recordNo), ex.what()});
      // The refused record goes, or the next Append would post it again and raise.
      try {
        destination.Cancel();
      } catch (...) {
      }
    }
    ++recordNo;
    try {
      source.Next();
    } catch (...) {
      log += "\r\n" + Fill(SCannotRetrieveRecord, {std::to_string(recordNo), std::to_string(recordNo - 1)});
      break;
    }
    // A source that counts no records while it reads them reports 0 and then 100 only.
    if (total <= 0) continue;
    const double percent = static_cast<double>(recordNo) * 100.0 / static_cast<double>(total);
    if (static_cast<int32_t>(percent) > lastReported) {
      if (aborted(percent)) {
        log += std::string("\r\n") + SOperationAborted;
        break;
      }
      lastReported = static_cast<int32_t>(percent);
    }
  }

  for (const Entry& e : map) {
    if (e.Adv == nullptr || !e.Seen) continue;
    TACRCursor& c = *target->Cursor();
    c.SetLastAutoinc(c.FieldDefs.GetItem(e.To->FieldNo() - 1)->FieldNo, e.Extreme);
  }
  try {
    if (!bookmark.empty()) source.GotoBookmark(bookmark);
  } catch (...) {
    // The copy is done; the source's position is a courtesy.
  }
  aborted(100);
}

// --- Restructure ----------------------------------------------------------------------------------

bool TACRTable::RestructureTable(std::string& errorText) {
  CheckInactive();
  const bool exclusive = Exclusive;
  Exclusive = true;
  const std::string table = TableName_;
  TACRTable copy;
  struct Restore {
    TACRTable& Source;
    bool Exclusive;
    std::string Name;
    ~Restore() {
      try {
        Source.Close();
      } catch (...) {
      }
      Source.Exclusive = Exclusive;
      Source.TableName_ = Name;
    }
  } restore{*this, exclusive, table};

  std::string reason;
  auto fail = [&](const char* fmt, std::initializer_list<std::string> args) {
    errorText = Fill(fmt, args);
    return false;
  };
  auto step = [&](TRestructureStep s, auto&& body) {
    return Attempt(
        [&] {
          BeforeRestructureStep(s);
          body();
        },
        reason);
  };
  auto closeSource = [&] { Attempt([&] { Close(); }, reason); };
  auto dropCopy = [&] {
    std::string ignored;
    Attempt([&] { copy.Close(); }, ignored);
    Attempt([&] { copy.DeleteTable(true); }, ignored);
  };

  copy.SetSessionName(SessionName());
  copy.SetDatabaseName(DatabaseName());
  copy.Temporary_ = Temporary_;
  std::string copyName;
  if (!step(rsStructure, [&] {
        do copyName = GenerateUniqueName("TEMP_TABLE_" + table + "_");
        while (copy.SetTableName(copyName), copy.Exists());
        copy.FieldDefs().Clear();
        copy.EngineIndexDefs.Clear();
        copy.AdvFieldDefs.Assign(RestructureAdvFieldDefs);
        copy.IndexDefs.Assign(RestructureIndexDefs);
        copy.ForeignKeyDefs.Assign(RestructureForeignKeyDefs);
        // A key of the table on itself references the copy.
        for (int32_t i = 0; i < copy.ForeignKeyDefs.GetCount(); ++i) {
          TACRForeignKeyDef* fk = copy.ForeignKeyDefs.GetItem(i);
          if (SameName(fk->ReferencedTable, table)) fk->ReferencedTable = copyName;
        }
      }))
    return fail(SNoStructure, {SRestructure, table, reason});
  if (!step(rsCreateCopy, [&] { copy.CreateTable(); })) return fail(SNoCreate, {SRestructure, table, copyName, reason});
  copyName = copy.TableName();  // a temporary copy is named by the engine
  if (!step(rsOpenCopy, [&] { copy.Open(); })) {
    fail(SNoOpenCopy, {SRestructure, table, copyName, reason});
    dropCopy();
    return false;
  }
  if (!step(rsOpenSource, [&] { Open(); })) {
    fail(SNoOpenSource, {SRestructure, table, reason});
    closeSource();
    dropCopy();
    return false;
  }
  std::string log;
  if (!step(rsCopyRecords, [&] { CopyDataSetRecords(*this, copy, true, tbopRestructure, log); })) {
    fail(SCopyRaised, {SRestructure, table, reason});
    closeSource();
    dropCopy();
    return false;
  }
  if (!log.empty()) {
    fail(SCopyLogged, {SRestructure, table, log});
    closeSource();
    dropCopy();
    return false;
  }
  if (!step(rsCloseCopy, [&] { copy.Close(); })) {
    fail(SNoCloseCopy, {SRestructure, table, reason});
    closeSource();
    dropCopy();
    return false;
  }
  // The tables whose foreign keys reference this one (the action constraints record them).
  std::vector<std::string> referencing;
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    const TACRConstraintDef* def = ConstraintDefs.GetItem(i);
    if (def->Kind != ckForeignKeyAction || SameName(def->LinkName1.str(), table)) continue;
    if (std::none_of(referencing.begin(), referencing.end(),
                     [&](const std::string& t) { return SameName(t, def->LinkName1.str()); }))
      referencing.push_back(def->LinkName1.str());
  }
  closeSource();

  // The old table steps aside before the copy takes its name, and goes only after that: a
  // failure on the way leaves a table under the name.
  std::string aside = GenerateUniqueName("OLD_TABLE_" + table + "_");
  if (!step(rsRenameSourceAside, [&] {
        TACRTable probe;
        probe.SetSessionName(SessionName());
        probe.SetDatabaseName(DatabaseName());
        while (probe.SetTableName(aside), probe.Exists()) aside = GenerateUniqueName("OLD_TABLE_" + table + "_");
        RenameTable(aside);
      })) {
    TableName_ = table;
    fail(SNoRenameAside, {SRestructure, table, aside, reason});
    dropCopy();
    return false;
  }
  auto putBack = [&] {
    std::string ignored;
    Attempt([&] { RenameTable(table); }, ignored);
    TableName_ = table;
  };
  if (!step(rsRenameCopy, [&] { copy.RenameTable(table); })) {
    fail(SNoRenameCopy, {SRestructure, table, copyName, reason});
    putBack();
    dropCopy();
    return false;
  }

  // Each foreign key that references the old table gets a twin on the new one; the old keys
  // go with the old table.
  struct Moved {
    std::string Table, OldName, NewName;
  };
  std::vector<Moved> moved;
  auto open = [&](TACRTable& t, const std::string& name) {
    t.SetSessionName(SessionName());
    t.SetDatabaseName(DatabaseName());
    t.SetTableName(name);
  };
  if (!step(rsForeignKeys, [&] {
        for (const std::string& name : referencing) {
          TACRTable other;
          open(other, name);
          other.Exclusive = true;
          other.Open();
          std::vector<std::pair<std::string, TACRForeignKeyDef>> twins;  // old name, twin
          for (int32_t i = 0; i < other.ForeignKeyDefs.GetCount(); ++i) {
            const TACRForeignKeyDef& fk = *other.ForeignKeyDefs.GetItem(i);
            if (!SameName(fk.ReferencedTable, aside)) continue;
            TACRForeignKeyDef twin;
            twin.Assign(fk);
            twin.Name = RebuiltKeyName(fk.Name);
            twin.ReferencedTable = table;
            twins.emplace_back(fk.Name, twin);
          }
          other.Close();
          for (const auto& [oldName, twin] : twins) {
            other.AddForeignKey(twin);
            moved.push_back({name, oldName, twin.Name});
          }
        }
      })) {
    fail(SNoForeignKeys, {SRestructure, table, reason});
    std::string ignored;
    for (const Moved& m : moved) {
      TACRTable other;
      open(other, m.Table);
      Attempt([&] { other.DropConstraint(m.NewName, false); }, ignored);
    }
    Attempt([&] { copy.RenameTable(copyName); }, ignored);
    putBack();
    dropCopy();
    return false;
  }
  // The table has its new structure, every record and the keys that reference it; an old
  // table that cannot be dropped stays under its aside name.
  step(rsDropSource, [&] {
    for (const Moved& m : moved) {
      TACRTable other;
      open(other, m.Table);
      other.DropConstraint(m.OldName, false);
    }
    DeleteTable(true);
  });
  return true;
}

}  // namespace acr
