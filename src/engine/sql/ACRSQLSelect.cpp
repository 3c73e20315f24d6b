// SELECT: construction and the operator tree built from its clauses; the
// cursor-command base that runs such a tree.
#include "engine/sql/ACRSQLSelect.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/sql/ACRAOGroupBy.h"
#include "engine/sql/ACRAOJoin.h"
#include "engine/sql/ACRAOTable.h"
#include "engine/sql/ACRSQLDataSets.h"
#include "engine/sql/ACRSQLExpression.h"
#include "engine/sql/ACRSQLParams.h"
#include "engine/tables/ACRCursor.h"

namespace acr {

// --- Cursor command ----------------------------------------------------------------------------------

TACRSQLCursorCommand::TACRSQLCursorCommand(TACRLexer& lexer, TACRQueryContext* query)
    : TACRSQLCommand(lexer, query), RequestLive(query != nullptr && query->RequestLive) {}

TACRSQLCursorCommand::~TACRSQLCursorCommand() {
  // The parameter nodes belong to the tree.
  ParamNodes.clear();
}

// Fills an empty ParamNodes from the root operator before handing over to the base class. Execute
// empties the list whenever it rebuilds the tree, so the next call here picks up the new tree's
// nodes. With no tree yet, the list stays as it is.
void TACRSQLCursorCommand::BindParams(const TACRSQLParams& params) {
  if (ParamNodes.empty() && AO) ParamNodes = AO->ParamNodes;
  TACRSQLCommand::BindParams(params);
}

// Runs the command on a kept or freshly built operator tree. The tree is reused only when
// ReExecution is set and a tree exists; otherwise the old one is dropped and BuildAO makes
// another. Only a root command reports resultReadOnly; for a nested one the caller's variable is
// left untouched.
void TACRSQLCursorCommand::Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) {
  RowsAffected = 0;
  RequestLive = requestLive;
  if (!ReExecution || !AO) {
    // The node list goes before the tree, because the nodes belong to the tree and would dangle
    // once it is reset.
    ParamNodes.clear();
    AO.reset();
    AO = BuildAO(query);
  } else {
    AO->Reexecuted = true;
  }
  // Each BeginReadSources that returns is paired with one EndReadSources, on the normal path below
  // or in the catch block. An early return added in between would break the pairing.
  AO->BeginReadSources();
  try {
    if (!IntoTableName.empty()) {
      // The INTO target's database is the one written in the statement, else "MEMORY" for an
      // in-memory target, else the query's own database.
      const std::string database =
          !IntoDatabaseName.empty() ? IntoDatabaseName : InMemory ? "MEMORY" : query->DatabaseName;
      AO->SetResultTable(InMemory, IntoTableName, database);
    }
    AO->Execute(isRoot);
    if (isRoot) {
      TACRCursor* cursor = GetResultCursor();
      // A live result needs all three: the caller asked for one, a cursor exists, and that cursor
      // is not temporary. The cursor gets the same flag, so both agree.
      resultReadOnly = !RequestLive || cursor == nullptr || cursor->IsTemporary();
      if (cursor != nullptr) cursor->ReadOnly = resultReadOnly;
    }
  } catch (...) {
    AO->EndReadSources();
    throw;
  }
  AO->EndReadSources();
}

TACRSQLDataSet* TACRSQLCursorCommand::GetResultDataset() { return AO ? AO->GetResultDataset() : nullptr; }

TACRCursor* TACRSQLCursorCommand::GetResultCursor() {
  TACRSQLDataSet* d = GetResultDataset();
  return d != nullptr ? d->Cursor() : nullptr;
}

namespace {

// A leaf qualifies when it is no sub-query and either has parameters or is live. An inner operator
// needs HasParams itself, and then all of its children must qualify, so one unsuitable leaf makes
// the whole tree unsuitable.
bool TreeRunsAgain(TACRAO& ao) {
  if (auto* leaf = dynamic_cast<TACRAOTable*>(&ao))
    return !leaf->IsSubQuery && (leaf->HasParams || leaf->Live);
  if (!ao.HasParams) return false;
  for (int32_t i = 0; i < ao.GetChildCount(); ++i)
    if (!TreeRunsAgain(*ao.GetChild(i))) return false;
  return true;
}

}  // namespace

// Without a tree the answer is true, since Execute will then build one anyway.
bool TACRSQLCursorCommand::CanRunAgain() { return AO == nullptr || TreeRunsAgain(*AO); }

// --- SELECT --------------------------------------------------------------------------------------------

TACRSQLSelect::TACRSQLSelect(TACRLexer& lexer, TACRQueryContext* query) : TACRSQLCursorCommand(lexer, query) {}

TACRSQLSelect::~TACRSQLSelect() {
  // The operator tree refers to the conditions' nodes: it goes first.
  AO.reset();
}

namespace {

// Turns one parsed table reference into operators by recursion: a plain or derived table becomes a
// leaf, and a join is built from its two sides first, because key extraction and condition
// push-down work on finished operands.
struct TreeBuilder {
  TACRSQLSelect& select;
  TACRQueryContext* query;

  std::unique_ptr<TACRAO> Build(TACRTableReference& ref) {
    if (ref.Kind != TACRTableReference::trJoin) {
      const std::string database = ref.DatabaseName.empty() && query != nullptr ? query->DatabaseName
                                                                                 : ref.DatabaseName;
      return std::make_unique<TACRAOTable>(query->Components, database, ref.SessionName, ref.TableName, ref.Alias,
                                           ref.SubQueryText, ref.SubQueryParams.get(), ref.InMemory,
                                           select.RequestLive);
    }
    std::unique_ptr<TACRAO> left = Build(*ref.Left);
    std::unique_ptr<TACRAO> right = Build(*ref.Right);
    TACRFields leftKeys, rightKeys;
    // NATURAL and CROSS joins get empty key lists; for NATURAL the flag itself is passed on to the
    // join operator.
    if (!ref.Natural && ref.JoinKind != TACRTableReference::jtCross) {
      if (!ref.UsingColumns.empty()) {
        for (const std::string& name : ref.UsingColumns) {
          TACRSelectListItem l, r;
          // A joined operand has no single name, so its key stays unqualified. For a JOIN b USING
          // (id) the keys are a.id and b.id; joining c to that result with USING (id) gives plain
          // id on the left and c.id on the right.
          l.TableName = ref.Left->Kind == TACRTableReference::trJoin ? "" : OperandName(*ref.Left);
          r.TableName = ref.Right->Kind == TACRTableReference::trJoin ? "" : OperandName(*ref.Right);
          l.FieldName = r.FieldName = name;
          leftKeys.Add(l);
          rightKeys.Add(r);
        }
      } else {
        if (ref.OnCondition) ref.OnCondition->ExtractJoinFields(left.get(), right.get(), leftKeys, rightKeys);
        // Equalities of WHERE are keys of an inner join only: for an outer join
        // they must filter the joined rows, null-extended ones included.
        if (ref.JoinKind == TACRTableReference::jtInner && select.WhereCondition)
          select.WhereCondition->ExtractJoinFields(left.get(), right.get(), leftKeys, rightKeys);
      }
    }
    auto join = std::make_unique<TACRAOJoin>(std::move(left), std::move(right), ref.JoinKind, ref.Natural, leftKeys,
                                             rightKeys);
    // Key extraction above may already have used up the whole ON condition; only a remainder is
    // handled here.
    if (ref.OnCondition && !ref.OnCondition->IsEmpty()) {
      if (ref.JoinKind <= TACRTableReference::jtInner) {
        ref.OnCondition->PushDownConditions(join.get(), false);
      } else {
        // An outer join's ON stays apart from WHERE: only terms of the side
        // that gets NULLs move down (they narrow its candidates); the rest is
        // tested as part of the match.
        if (ref.JoinKind == TACRTableReference::jtLeft) ref.OnCondition->PushDownConditions(join->Right.get(), false);
        if (ref.JoinKind == TACRTableReference::jtRight) ref.OnCondition->PushDownConditions(join->Left.get(), false);
      }
      if (!ref.OnCondition->IsEmpty()) {
        if (ref.JoinKind <= TACRTableReference::jtInner) {
          // A term that found no place in the tree is an error. CheckNoFields runs first, so an
          // error it raises takes precedence over the general 30144.
          ref.OnCondition->CheckNoFields();
          RaiseACR(30144);
        }
        join->MatchCondition = std::move(ref.OnCondition);
      }
    }
    return join;
  }

  static std::string OperandName(const TACRTableReference& ref) { return !ref.Alias.empty() ? ref.Alias : ref.TableName; }
};

}  // namespace

// Builds the tree bottom up: FROM operands, WHERE terms, grouping, then TOP, select list, HAVING
// and ordering on whatever operator is the root by then. The grouping operator must be in place
// before those settings, or they would land on the join or scan beneath it.
std::unique_ptr<TACRAO> TACRSQLSelect::BuildAO(TACRQueryContext* query) {
  BuildQuery = query;
  TreeBuilder builder{*this, query};
  std::unique_ptr<TACRAO> ao = builder.Build(*TableReferences.front());
  // Comma-separated references are joined left-deep: FROM a, b, c gives ((a, b), c). If WHERE
  // holds a.id = b.id, pairs is 1 and the first step is an inner join; with no usable equality it
  // is a cross join.
  for (size_t i = 1; i < TableReferences.size(); ++i) {
    std::unique_ptr<TACRAO> right = builder.Build(*TableReferences[i]);
    TACRFields leftKeys, rightKeys;
    int32_t pairs = 0;
    if (WhereCondition) pairs = WhereCondition->ExtractJoinFields(ao.get(), right.get(), leftKeys, rightKeys);
    ao = std::make_unique<TACRAOJoin>(std::move(ao), std::move(right),
                                      pairs > 0 ? TACRTableReference::jtInner : TACRTableReference::jtCross, false,
                                      leftKeys, rightKeys);
  }
  // Grouping is needed for GROUP BY, for HAVING, or for an aggregate in the select list alone, as
  // in SELECT COUNT(*) FROM t, where the group field list is empty.
  bool grouping = GroupByFields.Count() > 0 || HavingCondition;
  if (!SelectStar)
    for (const TACRSelectListItem& item : SelectList) grouping |= item.IsExpression && item.Expression->HasAggregate();
  // This pass runs before the grouping operator exists, so rows are filtered before they are
  // aggregated.
  if (WhereCondition) WhereCondition->PushDownConditions(ao.get(), false);
  if (grouping) ao = std::make_unique<TACRAOGroupBy>(std::move(ao), &GroupByFields);
  // TopCount is -1 without a TOP clause, so TOP 0 is still passed on.
  if (TopCount > -1) ao->SetTop(TopStart, TopCount);
  ao->SetSelectList(SelectList, Distinct);
  // HAVING stays on the grouping operator: it is tested once a group's aggregates are complete.
  if (grouping && HavingCondition && !HavingCondition->IsEmpty()) {
    HavingCondition->AssignAO(ao.get());
    ao->SetCondition(std::move(HavingCondition));
  }
  if (!OrderBy.empty() || !OrderByIndexName.empty()) ao->SetOrderBySpecification(OrderBy, OrderByIndexName);
  if (WhereCondition) {
    // Terms left from the first pass are offered to the finished root. Whatever remains after that
    // cannot be evaluated anywhere and ends in an error.
    WhereCondition->PushDownConditions(ao.get(), false);
    if (!WhereCondition->IsEmpty()) {
      WhereCondition->CheckNoFields();
      RaiseACR(30144);
    }
  }
  return ao;
}

}  // namespace acr
