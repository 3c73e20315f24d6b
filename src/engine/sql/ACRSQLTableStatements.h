// The table definition statements: CREATE, DROP, ALTER and RENAME TABLE, and
// the index statements CREATE and DROP INDEX. Their parsers collect column
// definitions, keys and names; their execution works through a table
// component that the statement makes and frees. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/ACRAdvFieldDefs.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/sql/ACRSQLCommand.h"

namespace acr {

class TACRSQLTable;
struct TACRSQLIndexDef;

// One column definition as written; an attribute that was not written stays empty.
struct TSQLFieldDef {
  std::string Name;
  std::optional<TACRAdvancedFieldType> DataType;
  std::optional<int32_t> Size;
  std::optional<bool> NotNull;
  std::optional<int64_t> Increment;
  std::optional<int64_t> InitialValue;
  std::optional<int64_t> MinSequenceValue;
  std::optional<int64_t> MaxSequenceValue;
  std::optional<bool> Cycled;
  std::optional<int32_t> BlobBlockSize;
  std::optional<TCompressionAlgorithm> BlobCompressionAlgorithm;
  std::optional<uint8_t> BlobCompressionMode;
  std::optional<TACRVariant> DefaultValue;
  std::optional<TACRVariant> MinValue;
  std::optional<TACRVariant> MaxValue;

  // Copies the written attributes into an engine column definition.
  void ApplyTo(TACRAdvFieldDef& def) const;
};

// One column of an index or key.
struct TACRIndexField {
  std::string FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TACRDDLTableManipulation : public TACRSQLCommand {
 public:
  using TACRSQLCommand::TACRSQLCommand;

  std::vector<TSQLFieldDef> FieldDefs;
  std::unique_ptr<TACRForeignKeyDefs> ForeignKeyDefs;
  std::string PrimaryKeyName;
  std::vector<TACRIndexField> PrimaryKeyColumns;
  std::vector<std::string> UniqueColumns;
  bool ListOpened = false;

 protected:
  // The statement must end at the current token: another one raises `code`.
  void CheckStatementEnd(int32_t code);
  // ( element {, element} ): column definitions, PRIMARY KEY and FOREIGN KEY constraints.
  void ParseDefinitions();
  void ParseColumn();
  void ParseFieldType(TSQLFieldDef& def);
  void ParseSequenceOptions(TSQLFieldDef& def);
  void ParseColumnOptions(TSQLFieldDef& def);
  bool ParsePrimaryKey();
  bool ParseForeignKey();
  int64_t ParseSequenceNumber();
  // The table component with the command's names and every column definition.
  std::unique_ptr<TACRSQLTable> BuildTable(TACRQueryContext* query);
  // The primary-key index and the indexes of UNIQUE columns, added to `defs`.
  void AddPrimaryKeyIndex(std::vector<TACRSQLIndexDef>& defs);
  void AddUniqueIndexes(std::vector<TACRSQLIndexDef>& defs);
};

class TACRDDLCreateTable : public TACRDDLTableManipulation {
 public:
  using TACRDDLTableManipulation::TACRDDLTableManipulation;
  void Parse() override;
  void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) override;
};

class TACRDDLDropTable : public TACRDDLTableManipulation {
 public:
  using TACRDDLTableManipulation::TACRDDLTableManipulation;
  void Parse() override;
  void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) override;

  bool Cascade = false;
};

class TACRDDLAlterTable : public TACRDDLTableManipulation {
 public:
  enum Actions : uint8_t {
    atAddColumns = 0,
    atDropColumns = 1,
    atChangeColumns = 2,
    atRenameColumn = 3,
    atRenameTable = 4,
    atDropConstraint = 5,
    atAddPrimaryKey = 6,
    atAddForeignKey = 7
  };
  using TACRDDLTableManipulation::TACRDDLTableManipulation;
  void Parse() override;
  void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) override;

  uint8_t Action = atAddColumns;
  std::vector<std::string> DropColumns;
  std::vector<std::string> OldColumnNames;
  std::vector<std::string> NewColumnNames;
  std::string NewTableName;
  std::string ConstraintName;
  bool ConstraintCascade = false;

 private:
  void RunAction(TACRSQLTable& table);
};

class TACRDDLRenameTable : public TACRDDLAlterTable {
 public:
  using TACRDDLAlterTable::TACRDDLAlterTable;
  // RENAME [TABLE] [MEMORY] table [. table] TO new-name; the processor has read TABLE.
  void Parse() override;
};

class TACRDDLCreateIndex : public TACRSQLCommand {
 public:
  using TACRSQLCommand::TACRSQLCommand;
  void Parse() override;
  void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) override;

  bool Unique = false;
  bool IfNotExists = false;
  std::string IndexName;
  std::string IndexTableName;
  std::string Password;
  std::vector<TACRIndexField> Columns;
};

class TACRDDLDropIndex : public TACRSQLCommand {
 public:
  using TACRSQLCommand::TACRSQLCommand;
  void Parse() override;
  void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) override;

  bool IfExists = false;
  std::string IndexTableName;
  std::string IndexName;
  std::string Password;
};

}  // namespace acr
