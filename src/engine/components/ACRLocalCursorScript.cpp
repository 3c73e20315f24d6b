// A table written as SQL text of the engine's own dialect: DROP and CREATE TABLE with its
// primary keys and foreign keys, the other indexes, and one INSERT per visible record in
// the cursor's current order. Values are written so that the SQL processor reads back the
// same value: text quoted with inner quotes doubled, floating-point numbers with 17
// significant digits and "." whatever the settings, dates through TODATE, BLOBs in base 64.
#include <string>

#include "engine/components/ACRLocalCursor.h"
#include "engine/foundation/ACRBinaryText.h"
#include "engine/foundation/ACRCompression.h"
#include "engine/foundation/ACRDateTime.h"
#include "engine/foundation/ACRFormatSettings.h"
#include "engine/foundation/ACRStream.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/foundation/ACRValueText.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRRecordReadRequest.h"

namespace acr {
namespace {

// Turns an open cursor's table into SQL text in one pass. GetSQLScript checks the table, builds a
// ScriptWriter over the cursor and calls the wanted stages in a fixed order: drop, create,
// indexes, data. Each stage appends to the shared string Out, so the order of the calls is the
// order of the statements. The definition stages just read the cursor's field, index and
// constraint lists, while the data stage moves the cursor and has to put it back.
constexpr const char* NL = "\r\n";

// O'Brien becomes 'O''Brien'. Empty text becomes '', which stays distinct from the NULL that
// ValueText writes for a null value.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

class ScriptWriter {
 public:
  ScriptWriter(TACRLocalCursor& cursor, bool useBrackets) : C(cursor), Brackets(useBrackets) {
    // Name reads Brackets, which the initializer list has set by now. An in-memory table Orders
    // with brackets on gives MEMORY [Orders], the form the DROP, CREATE, INDEX and INSERT
    // statements share.
    Table = (C.IsInMemory() ? "MEMORY " : "") + Name(C.TableName);
  }

  std::string Name(const std::string& name) const { return Brackets ? "[" + name + "]" : name; }

  // A value as SQL text that the processor reads back as the same value.
  static std::string ValueText(const TACRVariant& v) {
    // Tested before the type, so a null of whatever type becomes the bare word NULL and not quoted
    // text.
    if (v.IsNull()) return "NULL";
    if (v.IsDateTime()) {
      // The parts carry no leading zeros: 5 March 2024, 14:07:09 and 45 ms gives 3/5/2024
      // 14:7:9:45. The format string in the second argument must keep the same order and
      // separators as the parts built here.
      const TDateTimeParts p = DecodeDateTime(v.GetAsDateTime());
      return "TODATE('" + std::to_string(p.Month) + "/" + std::to_string(p.Day) + "/" + std::to_string(p.Year) + " " +
             std::to_string(p.Hour) + ":" + std::to_string(p.Minute) + ":" + std::to_string(p.Second) + ":" +
             std::to_string(p.MSec) + "','M/D/YYYY H24:N:S:Z')";
    }
    if (v.IsText()) return Quoted(v.GetAsString());
    switch (v.DataType()) {
      case bftSingle:
      case bftDouble:
      case bftExtended:
      case bftCurrency:
        // 17 significant digits are enough to tell any two different doubles apart; with 15,
        // neighbouring values could read back as the same number.
        return FloatToStr(v.GetAsExtended(), TFormatSettings{}, 17);
      default:
        return v.GetAsString();
    }
  }

  void DropTable() { Out += "DROP TABLE " + Table + " CASCADE;" + NL; }

  void CreateTable() {
    Out += "CREATE TABLE " + Table + " (" + NL;
    const TACRFieldDefs& fields = C.TableFieldDefs;
    for (int32_t i = 0; i < fields.GetCount(); ++i) {
      // The comma goes before an item, not after it, because the code can't tell here whether a
      // key clause will follow the last column. The primary and foreign key clauses start with
      // their own comma for the same reason, so they have to come after the columns.
      if (i > 0) Out += std::string(",") + NL;
      Out += "\t" + ColumnText(*fields.GetItem(i));
    }
    const TACRIndexDefs& indexes = C.IndexDefs;
    for (int32_t i = 0; i < indexes.GetCount(); ++i) {
      const TACRIndexDef& d = *indexes.GetItem(i);
      // Indexes skips exactly the definitions taken here, so a primary key is written once, and
      // just when CREATE TABLE is asked for.
      if (!d.Primary) continue;
      Out += std::string(",") + NL + "PRIMARY KEY " + Name(d.Name) + " (";
      for (int32_t k = 0; k < d.GetColumnCount(); ++k) {
        if (k > 0) Out += ", ";
        Out += IndexColumn(*d.GetColumn(k));
      }
      Out += ")";
    }
    const TACRConstraintDefs& constraints = C.ConstraintDefs;
    for (int32_t i = 0; i < constraints.GetCount(); ++i) {
      const auto* fk = dynamic_cast<const TACRConstraintDefForeignKey*>(constraints.GetItem(i));
      // The cast gives null for the other kinds of constraint; NOT NULL and the value bounds are
      // written with their column by ColumnText.
      if (fk != nullptr) ForeignKey(*fk);
    }
    Out += std::string(NL) + ");" + NL;
  }

  void Indexes(bool dropFirst) {
    const TACRIndexDefs& indexes = C.IndexDefs;
    for (int32_t i = 0; i < indexes.GetCount(); ++i) {
      const TACRIndexDef& d = *indexes.GetItem(i);
      if (d.Primary) continue;
      const std::string name = Name(d.Name);
      if (dropFirst) Out += "DROP INDEX IF EXISTS " + Table + "." + name + ";" + NL;
      Out += std::string("CREATE ") + (d.Unique ? "UNIQUE " : "") + "INDEX " + name + " ON " + Table + " (" + NL;
      for (int32_t k = 0; k < d.GetColumnCount(); ++k) {
        if (k > 0) Out += std::string(",") + NL;
        Out += "\t" + IndexColumn(*d.GetColumn(k));
      }
      Out += std::string(NL) + ");" + NL;
    }
  }

  // One INSERT per record the cursor reads from its start, into a buffer of its own; the
  // cursor's position and current buffer are put back on every way out.
  void Data(bool includeBlobData) {
    TACRSavedPosition position(C);
    void* const saved = C.CurrentRecordBuffer;
    void* buffer = C.AllocRecordBuffer();
    C.CurrentRecordBuffer = buffer;
    struct Restore {
      TACRLocalCursor& C;
      void* Saved;
      void*& Buffer;
      TACRSavedPosition& Position;
      ~Restore() {
        // The cursor's own buffer goes back first, so that the temporary one is no longer current
        // when it is freed and the position is restored with the cursor's buffer in place.
        C.CurrentRecordBuffer = Saved;
        C.FreeRecordBuffer(Buffer);
        // A destructor that lets an exception out ends the program, so a failed restore is
        // swallowed here and an error already on its way from the loop reaches the caller.
        try {
          Position.Restore();
        } catch (...) {
        }
      }
    } restore{C, saved, buffer, position};
    // Built once, since it is the same for each record.
    const std::string head = "INSERT INTO " + Table + " " + ColumnList(includeBlobData) + "VALUES (" + NL;
    C.SetBOF();
    // Zero means a record was read into the buffer; any other result ends the loop.
    while (C.GetRecord(rgmNext) == 0) {
      Out += head;
      bool first = true;
      for (int32_t i = 0; i < C.TableFieldDefs.GetCount(); ++i) {
        const TACRFieldDef& f = *C.TableFieldDefs.GetItem(i);
        // Must skip the same fields as ColumnList, or names and values would no longer pair up.
        if (f.IsBlob() && !includeBlobData) continue;
        if (!first) Out += std::string(",") + NL;
        // A flag and not i > 0: if field 0 is a skipped BLOB, field 1 is the first value and must
        // have no comma before it.
        first = false;
        Out += "\t" + (f.IsBlob() ? BlobText(i) : FieldText(i));
      }
      Out += std::string(NL) + ");" + NL;
    }
  }

  // The script so far. CreateTable, Indexes and the other stages append to it, as does ForeignKey;
  // the remaining helpers return their text instead.
  std::string Out;

 private:
  std::string ColumnText(const TACRFieldDef& f) const {
    std::string s = Name(f.Name) + " ";
    if (f.IsAutoinc()) {
      s += " AUTOINC (" + std::string(AdvancedFieldTypeToName(f.AdvancedFieldType)) + " INITIALVALUE " +
           std::to_string(f.AutoincInitialValue) + " INCREMENT " + std::to_string(f.AutoincIncrement) + " " +
           (f.AutoincMinValue == 0 ? "NOMINVALUE" : "MINVALUE " + std::to_string(f.AutoincMinValue)) + " " +
           (f.AutoincMaxValue == INT64_MAX ? "NOMAXVALUE" : "MAXVALUE " + std::to_string(f.AutoincMaxValue)) + " " +
           (f.AutoincCycled ? "CYCLED" : "NOCYCLED") + ")";
    } else {
      s += AdvancedFieldTypeToName(f.AdvancedFieldType);
      if (IsStringType(f.AdvancedFieldType) || IsBytesAdvancedType(f.AdvancedFieldType))
        s += " (" + std::to_string(f.Size) + ")";
    }
    if (f.IsBlob())
      s += " BLOBBLOCKSIZE " + std::to_string(f.BlobBlockSize) + " BLOBCOMPRESSIONALGORITHM " +
           CompressionAlgorithmToString(f.BlobCompressionAlgorithm) + " BLOBCOMPRESSIONMODE " +
           std::to_string(f.BlobCompressionMode);
    // A null default counts as no default, so DEFAULT NULL is never written.
    if (!f.DefaultValue.IsNull()) s += " DEFAULT " + ValueText(f.DefaultValue);
    const TACRConstraintDefs& constraints = C.ConstraintDefs;
    for (int32_t i = 0; i < constraints.GetCount(); ++i) {
      const TACRConstraintDef& d = *constraints.GetItem(i);
      // Constraints are kept in one list for the table, so each column picks out its own by target
      // name.
      if (!SameName(d.TargetName.str(), f.Name.str())) continue;
      if (d.Kind == ckNotNull) s += " NOT NULL";
      if (const auto* check = dynamic_cast<const TACRConstraintDefCheck*>(&d)) {
        // The two bounds are independent: a check with just a maximum writes MAXVALUE alone.
        if (!check->MinValue.IsNull()) s += " MINVALUE " + ValueText(check->MinValue);
        if (!check->MaxValue.IsNull()) s += " MAXVALUE " + ValueText(check->MaxValue);
      }
    }
    return s;
  }

  std::string IndexColumn(const TACRIndexColumn& c) const {
    return Name(c.FieldName) + (c.Descending ? " DESC" : "") + (c.CaseInsensitive ? " NOCASE" : "");
  }

  // The text starts with a space so that two actions can be joined directly: delete 1 and update 2
  // give " ON DELETE CASCADE ON UPDATE SET NULL". A code outside 1 to 4 adds no clause.
  static std::string Action(uint8_t action, const char* event) {
    const std::string on = std::string(" ON ") + event + " ";
    switch (action) {
      case 1: return on + "CASCADE";
      case 2: return on + "SET NULL";
      case 3: return on + "SET DEFAULT";
      case 4: return on + "NO ACTION";
      default: return {};
    }
  }

  void ForeignKey(const TACRConstraintDefForeignKey& fk) {
    Out += std::string(",") + NL + "FOREIGN KEY " + Name(fk.Name) + " (";
    for (size_t k = 0; k < fk.Columns.size(); ++k) {
      if (k > 0) Out += ", ";
      Out += Name(fk.Columns[k].FieldName);
    }
    Out += ") REFERENCES " + Name(fk.LinkName1) + " ";
    if (fk.MatchType == 1) Out += "MATCH FULL";
    if (fk.MatchType == 2) Out += "MATCH PARTIAL";
    Out += Action(fk.DeleteAction, "DELETE") + Action(fk.UpdateAction, "UPDATE");
  }

  // Without BLOB data a table with BLOB fields names the fields it writes.
  std::string ColumnList(bool includeBlobData) const {
    // An empty result leaves the names out of the INSERT, whose values then stand for all the
    // fields in table order.
    if (includeBlobData || !C.TableFieldDefs.HasBlobFields) return {};
    std::string s;
    for (int32_t i = 0; i < C.TableFieldDefs.GetCount(); ++i) {
      const TACRFieldDef& f = *C.TableFieldDefs.GetItem(i);
      if (f.IsBlob()) continue;
      if (!s.empty()) s += ", ";
      s += Name(f.Name);
    }
    return "(" + s + ") ";
  }

  std::string FieldText(int32_t tableFieldNo) {
    TACRVariant v;
    C.GetFieldAsVariant(tableFieldNo, v, C.CurrentRecordBuffer, true);
    return ValueText(v);
  }

  // NULL for a BLOB without a value or with no bytes (TOBLOB of nothing reads back as NULL
  // anyway).
  std::string BlobText(int32_t tableFieldNo) {
    if (IsFieldNull(tableFieldNo, C.CurrentRecordBuffer)) return "NULL";
    TACRStream* s = C.OpenTableBlob(tableFieldNo);
    std::string bytes;
    try {
      bytes.resize(static_cast<size_t>(s->GetSize()));
      s->SetPosition(0);
      // Read may return fewer bytes than asked for; the second resize cuts the string to what
      // arrived, so no zero padding gets into the script.
      if (!bytes.empty()) bytes.resize(static_cast<size_t>(s->Read(bytes.data(), static_cast<int32_t>(bytes.size()))));
    } catch (...) {
      C.CloseBlob(s);
      throw;
    }
    // Outside the try block, so an error thrown by this call doesn't lead to a second close in the
    // handler.
    C.CloseBlob(s);
    if (bytes.empty()) return "NULL";
    return "TOBLOB ('" + BufferToMIME64(bytes.data(), static_cast<int32_t>(bytes.size())) + "',MIME64)";
  }

  // Held by reference: the cursor must outlive the writer.
  TACRLocalCursor& C;
  bool Brackets;
  std::string Table;
};

}  // namespace

std::string TACRLocalCursor::GetSQLScript(bool includeCreateTable, bool includeDropTable, bool includeIndexes,
                                          bool includeDropIndexes, bool includeData, bool includeBlobData,
                                          bool useBrackets) {
  Table();  // 10041 while closed
  ScriptWriter w(*this, useBrackets);
  // A drop is written only together with a create; asking for the drop alone has no effect.
  if (includeCreateTable && includeDropTable) w.DropTable();
  if (includeCreateTable) w.CreateTable();
  if (includeIndexes) w.Indexes(includeDropIndexes);
  if (includeData) w.Data(includeBlobData);
  // Out is a member, not a local variable, so without the move the whole script would be copied.
  return std::move(w.Out);
}

}  // namespace acr
