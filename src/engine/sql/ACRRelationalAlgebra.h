// TACRAO: the relational-algebra operator base. A query runs as a tree of
// operators: each has a list of column links that name and type its columns
// and say where each value comes from (a child operator, a dataset or an
// expression), resolves column references, iterates its rows and materialises
// them into its result dataset (a table it fills, or for a leaf the source
// itself). Ordering, DISTINCT, TOP and the INTO target shape the result.
// Operators own their children; the statement owns the root. A tree is built,
// run and read by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/ACRCompression.h"
#include "engine/foundation/ACRExpression.h"
#include "engine/foundation/ACRTypes.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/sql/ACRExprNode.h"
#include "engine/sql/ACRFieldLists.h"
#include "engine/sql/ACRSQLDataSets.h"

namespace acr {

class TACRCursor;
class TACRSQLDataSet;
class TACRSQLTable;
class TACRSQLComponents;
class TACRSQLExpression;
struct TACRSortSpecification;

// One column of an operator.
struct TACRFieldLink {
  std::string Name;         // unique among the operator's links
  std::string DisplayName;  // the name shown: the alias, or the name as written
  std::string BaseName;     // the name before it was made unique
  std::string TableName;    // table and alias of the leaf the column comes from
  std::string TableAlias;
  TACRAdvancedFieldType DataType = aftUnknown;
  int32_t Size = 0;
  TCompressionAlgorithm BlobCompressionAlgorithm = caNone;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = 102400;
  // Exactly one of these, or the link's own expression, supplies the value.
  TACRAO* SourceOperator = nullptr;
  TACRSQLDataSet* SourceDataset = nullptr;
  bool Hidden = true;   // not referenced yet: no result column of a child
  int32_t FieldNo = -1;  // field of SourceDataset, or link of SourceOperator
  bool IsExpression = false;
  bool IsAggregate = false;
  std::shared_ptr<TACRSQLExpression> Expression;
};

class TACRAO {
 public:
  TACRAO();
  virtual ~TACRAO();
  TACRAO(const TACRAO&) = delete;
  TACRAO& operator=(const TACRAO&) = delete;

  // --- What expression nodes use (a reference binds to exactly one link) ---
  // Matches of a reference; `fieldNo` gets the first. Marks the children's
  // columns used, not this operator's own.
  virtual int32_t FindFields(const std::string& tableName, const std::string& fieldName, int32_t& fieldNo);
  virtual void GetFieldValue(int32_t fieldNo, TACRVariant& value, bool allowHidden);
  // The value GetFieldValue gives, as an exact 64-bit integer read without a variant when the
  // link leads to a source field stored as an integer type (`isNull` for NULL); false when it
  // does not (GetFieldValue reads it).
  virtual bool GetFieldInteger(int32_t fieldNo, int64_t& value, bool& isNull);
  // Where GetFieldInteger reads such a field, when the link leads straight to a source
  // dataset's field: read through the place while this fill runs, without the calls.
  virtual bool GetIntegerFieldPlace(int32_t fieldNo, TACRIntegerFieldPlace& place);
  virtual TACRAdvancedFieldType GetFieldType(int32_t fieldNo);
  virtual int32_t GetFieldSize(int32_t fieldNo);
  // A table operator: its source defines a field of that name.
  virtual bool SourceHasField(const std::string& fieldName);
  // A table operator: the cursor of its source; nullptr for others.
  virtual TACRCursor* GetDatasetCursor();
  virtual TACRJoinKind GetJoinKind();
  virtual int32_t GetChildCount();
  virtual TACRAO* GetChild(int32_t index);
  virtual TACRSQLExpression* GetCondition();
  virtual void SetCondition(std::unique_ptr<TACRSQLExpression> condition);

  // --- Iteration: the result dataset once materialised, else the operator's own ---
  void First();
  void Next();
  bool Eof();
  int64_t RecordCount();
  // The rows this operator is likely to give, for sizing what a fill keeps: its RecordCount,
  // unless counting would read rows that are about to be read anyway (0: not known).
  virtual int64_t RowCountHint() { return RecordCount(); }

  // --- Configuration by the statement ---
  void SetTop(int64_t first, int64_t count);
  // Items: the select list (empty for "*"); distinct: DISTINCT was given.
  virtual void SetSelectList(const std::vector<TACRSelectListItem>& items, bool distinct);
  void SetOrderBySpecification(const std::vector<TACRSortSpecification>& items, const std::string& indexName);
  void SetOrderBy(const std::string& fields, const std::string& descFields, const std::string& noCaseFields,
                  const std::string& indexName, bool useIndex);
  void SetResultTable(bool inMemory, const std::string& tableName, const std::string& databaseName);

  // --- Execution ---
  virtual void BeginReadSources();
  virtual void EndReadSources();
  void Execute(bool isTopLevel);
  TACRSQLDataSet* GetResultDataset() const { return ResultDataset.get(); }

  // --- Name resolution ---
  // The number of links that match `name` (qualified by `qualifier` when not
  // empty); their indexes are appended to `found`. Marks the matched links
  // used (MarkUsed and not KeepOwn: this operator's; the children's always
  // with MarkUsed). "*" matches every column.
  int32_t FindFields(const std::string& name, const std::string& qualifier, bool markUsed,
                     std::vector<int32_t>* found, bool keepOwn);
  // The field name a link finally reads (Direct: one level only).
  std::string GetLinkFieldName(int32_t fieldNo, bool direct);

  // A link over link `fieldNo` of `child`: its name, table, type, size and BLOB settings,
  // read from the child (hidden, as nothing uses it yet).
  static TACRFieldLink LinkOver(TACRAO* child, int32_t fieldNo);

  // Parameter nodes of this operator's expressions (and on the root, the tree's).
  virtual void CollectParams(std::vector<TACRExprNode*>& list);

  bool IsTopLevel = false;
  bool IsLeaf = false;
  // The parent reads this operator's visible columns once, from the first row to the last
  // (the operands of a set operation).
  bool ReadOnceByParent = false;
  std::unique_ptr<TACRSQLExpression> Condition;
  int64_t TopCount = -1;
  int64_t TopFirst = -1;
  std::unique_ptr<TACRRecordComparison> RecordComparison;
  bool HasParams = false;
  std::vector<TACRExprNode*> ParamNodes;
  bool Reexecuted = false;
  bool LinksSaved = false;
  bool RequestLive = false;
  bool ResultInMemory = false;
  std::string ResultTableName;
  std::string ResultDatabaseName;
  std::string TableName;
  std::string Alias;
  bool Materialized = false;
  std::unique_ptr<TACRSQLDataSet> ResultDataset;
  std::vector<int32_t> Columns;
  bool LeftNull = false;
  bool RightNull = false;
  int32_t VisibleCount = 0;
  bool DistinctRequested = false;
  // Ordering: the three parallel lists exist only while an ordering is pending.
  bool OrderPending = false;
  std::vector<std::string> OrderFieldList, OrderDescList, OrderNoCaseList;
  // The link of each ordering field when the ordering came from ORDER BY.
  std::vector<int32_t> OrderLinks;
  std::string OrderIndexName;
  bool HasExpressionColumns = false;
  bool HasAggregateColumns = false;
  bool UseOrderIndex = false;
  bool AggregatesOnly = false;
  std::string OrderFields, OrderDescFields, OrderNoCaseFields;
  bool CopyResult = false;
  bool TopActive = false;
  bool TopDuringFill = false;
  std::vector<TACRFieldLink> SavedLinks;
  std::vector<TACRFieldLink> Links;
  std::unique_ptr<TACRAO> Left, Right;
  // Where result tables are made; set on every operator of a tree.
  TACRSQLComponents* Components = nullptr;

 protected:
  // The descendants' own iteration.
  virtual void InternalFirst() {}
  virtual void InternalNext() {}
  virtual bool InternalEof() { return false; }
  virtual int64_t InternalRecordCount();
  virtual void CreateResultTable();
  virtual void Materialize();
  virtual void SaveLinks();
  virtual void RestoreLinks();
  // Closes a join's inner filter before the children go.
  virtual void CloseInnerFilter() {}
  // Joins: shows plain names where they do not collide.
  virtual void RestorePlainNames() {}
  // Where column `i` of Columns lies in the current row as the stored bytes of an integer of
  // the column's own type, valid row after row while the fill runs (a duplicate-removing fill
  // then compares and copies those bytes without a value in between); nullptr when it is not.
  virtual const TACRFieldPlace* ColumnPlace(size_t /*i*/) { return nullptr; }

  // Stores the children, names and flags; a leaf over a sub-query needs an alias.
  void Init(std::unique_ptr<TACRAO> left, std::unique_ptr<TACRAO> right, const std::string& tableName,
            const std::string& alias);
  bool IsRecordAccepted();
  bool HasTop() const { return TopCount >= 0 || TopFirst >= 0; }
  TACRSQLTable* ResultTable() const;
  void CheckLinkNumber(int32_t fieldNo, int32_t code) const;
  void MakeUniqueLinkNames();
  // Fills the result: prepare, create the result table, fill, finish.
  void FillResult();
  void ReleaseSources(bool relink, bool final);
  void FreeOrderLists();

 private:
  void AddColumn(int32_t link, const std::string& alias, const std::string& writtenName);
  void AddExpressionColumn(const TACRSelectListItem& item);
  void PrepareFill();
  void UnprepareFill();
  bool AppendResultRow(int64_t& seen);
  // The duplicate-removing fill: true when the current row was new and written.
  bool AppendDistinctRow(int64_t& seen);
  void WriteRow(const std::vector<TACRVariant>& values);
  // Writes the current row of AppendDistinctRow: its places copied, its values stored.
  void WriteDistinctRow();
  // Stores column `i` of the current row in the result row straight from the source row's
  // bytes when the column is a source field of the result field's own type; false otherwise.
  bool CopyColumnDirectly(size_t i);
  // Stores the integer at `from` in result field `i` of the row being appended, straight into
  // the result table's row, when the field is an integer of the same type and size; false
  // otherwise (nothing stored).
  bool StoreFromPlace(size_t i, const TACRFieldPlace& from);
  void FinishResult();
  void CreateOrderIndex(TACRSQLTable& table);
  void CopyResultRange();
  // ORDER BY with a small TOP window: only the rows that can still fall in the window are
  // kept, in memory, while the rows arrive; the window is written once the fill ends.
  struct TopRow {
    std::vector<TACRVariant> Values;  // in Columns order
    int64_t Arrival = 0;              // equal keys keep the order the rows came in
  };
  bool CanKeepTopRowsInMemory();
  int32_t CompareTopKeys(const std::vector<TACRVariant>& a, const std::vector<TACRVariant>& b) const;
  bool TopRowBefore(const TopRow& a, const TopRow& b) const;
  // Whether a row with these keys, arriving now, would be kept.
  bool TopRowWanted(const std::vector<TACRVariant>& values) const;
  // Reads the current row into the kept rows when it can fall in the window.
  bool OfferTopRow();
  // Keeps a copy of the values when they can fall in the window.
  void KeepTopRow(const std::vector<TACRVariant>& values);
  // Keeps the row (its values move in), putting out the one that sorts last when full.
  void StoreTopRow(std::vector<TACRVariant>& values);
  // With the window full, hands the source's walk the test a row's first key must pass to
  // enter it (against the last kept row), or takes it back (`stop`).
  void UpdateOnwardTest(bool stop);
  void WriteTopRows();
  void AddResultFieldDefs(TACRSQLTable& table, const std::vector<int32_t>& columns);
  void PlaceResultTable(TACRSQLTable& table, bool named);
  std::string GetOrderFieldName(int32_t link);

  std::vector<TACRVariant> row_values_;
  // Per column of a duplicate-removing fill: its place in the current row (ColumnPlace), or
  // nullptr when it is read as a value into row_values_.
  std::vector<const TACRFieldPlace*> row_places_;
  // Per column of this fill: 0 not looked at yet, 1 copied from column_places_, 2 through a value.
  std::vector<uint8_t> column_copy_;
  std::vector<TACRFieldPlace> column_places_;
  // Per result field of this fill: 0 not looked up, 1 an integer at row_field_places_[i] of the
  // result table's row, 2 stored through the result table.
  std::vector<uint8_t> row_field_state_;
  std::vector<TACRFieldPlace> row_field_places_;

  bool top_in_memory_ = false;
  int64_t top_keep_ = 0;
  int64_t top_arrivals_ = 0;
  std::vector<int32_t> top_key_pos_;  // the ordering columns' places in Columns
  std::vector<uint8_t> top_key_desc_, top_key_no_case_;
  std::vector<TopRow> top_rows_;  // a heap: the row that sorts last on top
  std::vector<TACRVariant> top_candidate_;
  // The single integer key of a full window: where it is read from the source row (state 0:
  // not looked up this fill, 1: found, 2: read through GetFieldInteger) and the last kept
  // row's key (state 0: not read since the window changed, 1: read, 2: not an integer).
  TACRIntegerFieldPlace top_key_place_;
  uint8_t top_key_place_state_ = 0;
  uint8_t top_last_state_ = 0;
  bool top_last_null_ = false;
  int64_t top_last_key_ = 0;
  // The test on the first key that the source's cursor holds while the fill runs (state 0: not
  // tried this fill, 1: the cursor holds it, 2: not possible).
  TACRIntegerFieldTest top_onward_test_;
  TACRCursor* top_onward_cursor_ = nullptr;
  uint8_t top_onward_state_ = 0;
};

// Upper-cased in the engine's collation locale, for name comparisons.
bool SameName(const std::string& a, const std::string& b);

}  // namespace acr
