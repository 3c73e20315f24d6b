/*
 * Covers the session base class and the SQL processor's decision to rebind parameters. Sessions
 * are built from a stub, so what is checked is the base's own behaviour: starting values, error
 * codes and named sequence values. The processor tests change the parameter count and hash between
 * runs and count the rebinds that Execute makes.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "../tablehelpers/ExpectCode.h"
#include "StubSession.h"
#include "engine/tables/ACRBaseSession.h"
#include "engine/tables/ACRSQLProcessor.h"

namespace acr::test {
namespace {

TEST(BaseSession, CreationAndUnsupportedOperations) {
  StubSession s;
  EXPECT_EQ(s.SessionID, -1);
  EXPECT_FALSE(s.ReadOnly || s.Exclusive || s.Temporary || s.InMemory);
  std::string msg = ExpectCode(10888, [&] { s.CreateDatabase(); });
  EXPECT_NE(msg.find("Error - operation is not supported"), std::string::npos);
  ExpectCode(10889, [&] { s.ReservedOperation1(); });
  ExpectCode(10890, [&] { s.ReservedOperation2("x"); });
  // Unlike the operations above, these four must return without raising an error.
  s.ReservedOperation3(1, 2);
  s.ReservedOperation4();
  s.ReleaseLocks();
  s.ClearPageCache();
}

TEST(BaseSession, NamedSequenceValues) {
  StubSession s;
  s.SetSequenceValue("Seq", 5);
  s.SetSequenceValue("seq", 7);  // names are case-sensitive here
  s.SetSequenceValue("Seq", 6);
  // Setting "Seq" a second time replaced its value instead of adding an entry, so only "Seq" and
  // "seq" exist.
  ASSERT_EQ(s.NamedObjects.size(), 2u);
  auto* seq = dynamic_cast<TACRSessionNamedObjectSequenceValue*>(s.FindNamedObject("Seq"));
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->Value, 6);
  EXPECT_EQ(s.FindNamedObject("SEQ"), nullptr);
}

class TestParams : public TACRSQLParamsBase {
 public:
  int32_t GetCount() const override { return count; }
  uint32_t GetValuesHash() const override { return hash; }
  int32_t count = 1;
  uint32_t hash = 100;
};

// Runs like the SQL layer's processor: rebinding is counted, and a run may be made to fail.
class TestProcessor : public TACRSQLProcessor {
 public:
  explicit TestProcessor(std::unique_ptr<TestParams> p) : TACRSQLProcessor(nullptr, std::move(p)) {}
  TACRCursor* ExecSQL() override {
    TACRSQLProcessor::ExecSQL();
    // A failed run leaves FirstRun set, which makes the next Execute behave like a first one and
    // skip the rebind.
    FirstRun = fail;
    if (fail) throw std::runtime_error("statement failed");
    return nullptr;
  }
  void RebindParams() override {
    ++rebinds;
    TACRSQLProcessor::RebindParams();
  }
  // The cast holds because the constructor accepts only TestParams.
  TestParams& params() { return static_cast<TestParams&>(*Params); }
  bool fail = false;
  int rebinds = 0;
};

TEST(SQLProcessor, RebindsOnlyWhenValuesChange) {
  TestProcessor p(std::make_unique<TestParams>());
  p.RowsAffected = 9;
  p.Execute();
  EXPECT_EQ(p.rebinds, 0);  // first run
  EXPECT_EQ(p.RowsAffected, 0);
  p.Execute();
  EXPECT_EQ(p.rebinds, 0);  // same values
  p.params().hash = 101;
  p.Execute();
  EXPECT_EQ(p.rebinds, 1);
  EXPECT_TRUE(p.ParamsRebound);
  p.Execute();
  EXPECT_FALSE(p.ParamsRebound);

  p.fail = true;
  p.params().hash = 102;
  EXPECT_THROW(p.Execute(), std::runtime_error);
  // Rebinding comes before the statement runs, so the hash change from 101 to 102 is counted even
  // though the run throws.
  EXPECT_EQ(p.rebinds, 2);
  p.fail = false;
  p.params().hash = 103;
  p.Execute();  // the first run after a failure does not rebind
  EXPECT_EQ(p.rebinds, 2);

  p.params().count = 0;
  p.params().hash = 104;
  p.Execute();  // no parameters: nothing to rebind
  EXPECT_EQ(p.rebinds, 2);
  EXPECT_THROW(TestProcessor(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace acr::test
