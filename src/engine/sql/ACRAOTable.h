// TACRAOTable: the leaf of every operator tree, one table or one sub-query of
// the FROM clause. It opens its source, offers one link per source field,
// takes the part of WHERE that concerns it and at execution returns its
// source live (narrowed by a projection, an index and a cursor condition) or
// copies the qualifying rows into a result table. One thread, like the tree.
#pragma once

#include <memory>
#include <string>

#include "engine/sql/ACRRelationalAlgebra.h"

namespace acr {

class TACRSQLParams;

class TACRAOTable : public TACRAO {
 public:
  // Opens the table (or the sub-query when `subQueryText` is not empty; it
  // needs an alias). Any failure to open raises 10303 with the failure's text.
  TACRAOTable(TACRSQLComponents* components, const std::string& databaseName, const std::string& sessionName,
              const std::string& tableName, const std::string& alias, const std::string& subQueryText,
              const TACRSQLParams* subQueryParams, bool inMemory, bool requestLive);
  ~TACRAOTable() override;

  bool SourceHasField(const std::string& fieldName) override;
  TACRCursor* GetDatasetCursor() override;
  int64_t RowCountHint() override;
  void BeginReadSources() override;
  void EndReadSources() override;
  void CollectParams(std::vector<TACRExprNode*>& list) override;

  // The source, while it is open (the table or query; the live result).
  TACRSQLDataSet* Source = nullptr;
  bool ReadLocked = false;
  bool Live = false;
  bool IsSubQuery = false;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int64_t InternalRecordCount() override;
  void CreateResultTable() override;
  void Materialize() override;
  void RestoreLinks() override;

 private:
  TACRSQLDataSet& Rows();
  bool NeedsCopy();
  void MaterializeCopy();
  void MaterializeLive();
  void DropSource();
  void SetCursorCondition(std::unique_ptr<TACRSQLExpression> condition);
  // The source fields a copy reads: those of the result's columns and of the row condition,
  // through the links their expressions read. False when that cannot be told.
  bool SourceFieldsRead(std::vector<int32_t>& fieldNos);
  bool AddLinksRead(const TACRExprNode* node, std::vector<int32_t>& links);

  // The source once a copied result took its place as ResultDataset.
  std::unique_ptr<TACRSQLDataSet> own_source_;
  // The condition the source's cursor filters by (its terms that the cursor can evaluate).
  std::unique_ptr<TACRSQLExpression> cursor_condition_;
  TACRSQLExpression* saved_cursor_condition_ = nullptr;
  std::string sub_query_text_;
};

}  // namespace acr
