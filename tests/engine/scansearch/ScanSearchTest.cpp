/*
 * Checks how a list of scan conditions is filled, turned into index conditions and undone, using a
 * fake expression in place of a parsed filter. Extraction takes comparisons out of an expression
 * and records each in a removed-node list together with its key buffer and its expression.
 * Restoring walks that list, gives the nodes back and releases the keys. Between the two steps the
 * removed list is the only link to those nodes, so a restore must follow each extraction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRScanSearch.h"

namespace acr {

// A comparison node of the fake expression below: the field name it compares.
class TACRExprNode {
 public:
  explicit TACRExprNode(std::string f) : field(std::move(f)) {}
  std::string field;
};

namespace {

// An AND list of comparisons; fields named "indexed" are served by the index.
class FakeExpression : public TACRExpression {
 public:
  // The expression owns the nodes in its list and deletes them in its destructor; a node taken out
  // by extraction is no longer covered by that until it is restored.
  explicit FakeExpression(std::vector<std::string> fields) {
    for (auto& f : fields) nodes.push_back(new TACRExprNode(f));
  }
  ~FakeExpression() override {
    for (auto* n : nodes) delete n;
  }
  bool IsEmpty() const override { return nodes.empty(); }
  void AssignRecordBuffer(void*) override {}
  bool GetBooleanResult() override { return true; }
  bool IsNeverTrue() override { return false; }
  void AddConjunct(TACRExprNode* node) override { nodes.push_back(node); }
  void ExtractScanSearchConditions(TACRCursor*, TACRScanSearchConditionArray& conditions,
                                   TACRRemovedNodeList& removed) override {
    for (auto it = nodes.begin(); it != nodes.end();) {
      if ((*it)->field != "indexed") {
        ++it;
        continue;
      }
      // The condition and the removed entry share one key buffer, so it must be freed just once,
      // which the restore does through the entry.
      TACRScanSearchCondition c;
      c.Operator = soEqual;
      c.KeyBuffer = ACRMemoryManager().AllocMem(16);
      c.KeyFieldCount = 1;
      c.IndexID = 3;
      conditions.Add(c);
      removed.push_back({c.KeyBuffer, *it, this});
      // erase returns the next position, so the loop must not advance again here; {"a", "indexed",
      // "b"} ends as {"a", "b"}.
      it = nodes.erase(it);
    }
  }
  void BuildReferencedKeyCondition(TACRCursor*, TACRCursor*, TACRIndexDef*, TACRConstraintDef*) override {}
  void BuildReferencingKeyCondition(TACRCursor*, TACRCursor*, TACRIndexDef*, TACRConstraintDef*) override {}

  std::vector<TACRExprNode*> nodes;
};

// Runs f and hands back the engine error's text and code, or an empty text and 0 when nothing is
// thrown; other exception types pass through.
template <class F>
std::string ErrorText(F f, int32_t* code) {
  try {
    f();
  } catch (const EACRException& e) {
    *code = e.NativeError();
    return e.what();
  }
  *code = 0;
  return "";
}

TEST(ScanSearch, AddAndDeleteCheckTheirArguments) {
  TACRScanSearchConditionArray a;
  int32_t code;
  // A default condition has index ID -1 and no expression, and the message reports the count
  // before the refused add.
  std::string msg = ErrorText([&] { a.Add(TACRScanSearchCondition{}); }, &code);
  EXPECT_EQ(code, 10388);
  EXPECT_NE(msg.find("indexID = -1, count = 0"), std::string::npos) << msg;

  FakeExpression e({});
  for (int i = 0; i < 3; ++i) a.AddExpression(&e);
  msg = ErrorText([&] { a.Delete(5); }, &code);
  EXPECT_EQ(code, 10413);
  EXPECT_NE(msg.find("ItemNo = 5, ItemCount = 3"), std::string::npos) << msg;
  ErrorText([&] { a.Delete(-1); }, &code);
  EXPECT_EQ(code, 10413);

  TACRScanSearchCondition byIndex;
  byIndex.IndexID = 4;
  byIndex.Operator = soLessOrEqual;
  a.Add(byIndex);
  // Removing the first of four entries moves the rest down, so the index condition goes from
  // position 3 to 2.
  a.Delete(0);
  ASSERT_EQ(a.Count(), 3);
  EXPECT_EQ(a.Items(2).IndexID, 4);
  EXPECT_EQ(a.Items(2).Operator, soLessOrEqual);
  EXPECT_EQ(a.Items(0).Expression, &e);
}

TEST(ScanSearch, ExtractAndRestoreGiveComparisonsBack) {
  const int64_t before = ACRMemoryManager().UsedMemory();
  FakeExpression e1({"a", "indexed", "b"}), e2({"indexed"});
  TACRScanSearchConditionArray a;
  a.AddExpression(&e1);
  a.AddExpression(&e2);
  TACRRemovedNodeList removed;
  a.ExtractIndexConditions(nullptr, removed);

  ASSERT_EQ(a.Count(), 4);
  ASSERT_EQ(removed.size(), 2u);
  // The two expressions keep positions 0 and 1; index conditions are appended in extraction order,
  // so condition i pairs with removed entry i - 2.
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(a.Items(i).IndexID, 3);
    EXPECT_EQ(a.Items(i).Expression, nullptr);
    EXPECT_EQ(a.Items(i).KeyBuffer, removed[i - 2].KeyBuffer);
  }
  EXPECT_EQ(e1.nodes.size(), 2u);
  EXPECT_TRUE(e2.IsEmpty());
  // A key the scan used besides the comparisons is released with them.
  removed.push_back({ACRMemoryManager().AllocMem(8), nullptr, nullptr});

  TACRScanSearchConditionArray::RestoreExpressions(removed);
  EXPECT_EQ(removed.back().KeyBuffer, nullptr);
  EXPECT_EQ(e1.nodes.size(), 3u);
  // Nodes come back through AddConjunct, which appends, so e1 now reads a, b, indexed rather than
  // its first order.
  EXPECT_EQ(e1.nodes.back()->field, "indexed");
  ASSERT_EQ(e2.nodes.size(), 1u);
  EXPECT_EQ(ACRMemoryManager().UsedMemory(), before);
  // A second restore finds the entries emptied and does nothing.
  TACRScanSearchConditionArray::RestoreExpressions(removed);
  EXPECT_EQ(e1.nodes.size(), 3u);
}

TEST(ScanSearch, RestoreStopsAtABrokenEntry) {
  FakeExpression e({});
  TACRExprNode* n1 = new TACRExprNode("x");
  TACRExprNode n2("y");
  // Entry 0 is whole, entry 1 lacks its expression and entry 2 lacks its key. The first restore
  // hands n1 to e and clears entry 0, then stops at entry 1, so later calls on the same list do
  // not add n1 again.
  TACRRemovedNodeList removed = {{ACRMemoryManager().AllocMem(8), n1, &e},
                                 {ACRMemoryManager().AllocMem(8), &n2, nullptr},
                                 {nullptr, &n2, &e}};
  int32_t code;
  ErrorText([&] { TACRScanSearchConditionArray::RestoreExpressions(removed); }, &code);
  EXPECT_EQ(code, 20060);
  EXPECT_EQ(e.nodes.size(), 1u);
  EXPECT_EQ(removed[0].Node, nullptr);
  removed[1].Expression = &e;
  removed[1].Node = nullptr;
  ErrorText([&] { TACRScanSearchConditionArray::RestoreExpressions(removed); }, &code);
  EXPECT_EQ(code, 20061);
  removed[1].Node = &n2;
  ErrorText([&] { TACRScanSearchConditionArray::RestoreExpressions(removed); }, &code);
  EXPECT_EQ(code, 20062);
  e.nodes.erase(std::find(e.nodes.begin(), e.nodes.end(), &n2));  // not heap-owned
}

}  // namespace
}  // namespace acr
