// Mutation fuzz loop over SQL texts into the lexer and the expression
// grammar: any input ends in a tree or an engine error, never a crash, a hang
// or a foreign exception. QUELLIN_FUZZ_ITERATIONS and QUELLIN_FUZZ_SEED set a
// longer run (the sanitizer build is where it counts).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../support/FuzzDriver.h"
#include "ExprTestSupport.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/sql/ACRSQLParams.h"

namespace acr::test {
namespace {

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

const std::vector<std::string>& Seeds() {
  static const std::vector<std::string> seeds = {
      "a = 1 AND (b > 2 OR s LIKE 'x%') AND c IN (1, 2, 3)",
      "NOT (c) IS NULL OR (a + 1) * 2 >= :p",
      "SUBSTRING(s FROM 2 FOR 3) || UPPER(w) = 'x''y' AND d BETWEEN TODATE('2024-01-01', 'YYYY-MM-DD') AND "
      "NOW",
      "CAST(a AS VARCHAR) = [select].x; SELECT 1;; -- c\n/* b */ x",
      "COUNT(DISTINCT a) + SUM(c) - GROUP_CONCAT(DESC s, ';') > $FF AND 0x1f = ~a & 3 | 4 SHL 1",
      "x NOT IN (SELECT a FROM t WHERE b = 'q') AND EXISTS (SELECT 1) AND ISNULL(a, 0) = 1",
      "TOBLOB('QUJD', MIME64) = b AND HEX(a, 2) = 'x' AND ROUND(f, 2) < POWER(2, 10) AND MOD(7, 3) = 1",
      "EXTRACT(YEAR FROM d) = YEAR(d) AND `q``x` = \"dq\" AND LASTAUTOINC(t, f) = 1 PASSWORD 'p'",
      "(a=1) IS NOT UNKNOWN AND ! a = 1 && 1.5e3 <> .5 AND a != 1e-3 AND c = -5 AND w = '中文字'",
  };
  // Deep nesting through each recursive production, for the mutations to cut
  // and splice: whatever comes of it must still end in the depth error.
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v = seeds;
    for (const auto& p : RecursiveProductions()) v.push_back("x = " + p.Nested(25));
    return v;
  }();
  return all;
}

std::string Mutate(std::string s, std::mt19937_64& rng) {
  static const char* const kPieces[] = {"(",    ")",      "'",    "\"", "[",  "]",   "`",    ";",   "--",
                                        "/*",   "*/",     ":",    "$",  "0x", "AND", "OR",   "NOT", "IN",
                                        "LIKE", "SELECT", ",",    ".",  "||", "+",   "-",    "*",   "=",
                                        "<>",   "IS",     "NULL", "中", "\n", " ",   "\xff", "e"};
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    const size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0:
        if (!s.empty() && pos < s.size()) s[pos] = static_cast<char>(rng());
        break;
      case 1:
        s.insert(pos, kPieces[rng() % std::size(kPieces)]);
        break;
      case 2:
        if (pos < s.size()) s.erase(pos, 1 + rng() % 4);
        break;
      case 3:
        if (pos < s.size()) s.insert(pos, s.substr(pos, 1 + rng() % 16));
        break;
      default: {
        const std::string& other = Seeds()[rng() % Seeds().size()];
        const size_t from = rng() % other.size();
        s.insert(pos, other.substr(from, 1 + rng() % 20));
      }
    }
  }
  return s;
}

void Feed(const std::string& text, SampleRow& row, TACRSQLParams& params) {
  for (bool withParams : {false, true}) {
    try {
      TACRLexer lexer(text, withParams ? &params : nullptr);
      while (lexer.GetNextCommand()) {
        for (bool value : {false, true}) {
          TACRSQLExpression e;
          e.Cursor = nullptr;
          try {
            lexer.Command.TokenIndex = 0;
            value ? e.ParseValueExpression(lexer) : e.ParseSearchCondition(lexer);
          } catch (const EACRException&) {
          }
        }
      }
    } catch (const EACRException&) {
    }
  }
  try {
    (void)ReplacePositionalParams(text);
  } catch (const EACRException&) {
  }
  (void)RedactSQLText(text);
  try {
    TACRSQLExpression f;
    f.ParseFilterText(&row.cursor, text, true, true);
    f.GetValue(true);
  } catch (const EACRException&) {
  }
}

TEST(SQLFuzz, MutatedTextsEndInATreeOrAnEngineError) {
  const uint64_t iterations = EnvNumber("QUELLIN_FUZZ_ITERATIONS", 1500);
  const uint64_t seed = EnvNumber("QUELLIN_FUZZ_SEED", 20240331);
  SampleRow row;
  TACRSQLParams params;
  TACRSQLParam* p = params.Add();
  p->SetName("p");
  p->SetAsInteger(3);
  std::mt19937_64 rng(seed);
  for (uint64_t i = 0; i < iterations; ++i) {
    const std::string text = Mutate(Seeds()[rng() % Seeds().size()], rng);
    try {
      Feed(text, row, params);
    } catch (const std::exception& e) {
      FAIL() << "iteration " << i << " (seed " << seed << "): " << e.what() << "\ntext: " << text;
    }
  }
}

// Parameter streams as the writer produces them, mutated: a load ends in a
// value or an engine error. A name length beyond the stream's bytes must be
// refused right after the length is read, before a name of that size is
// allocated; the loop stops at the first load that does otherwise, so a
// broken check fails at once instead of allocating gigabytes per iteration.
TEST(SQLFuzz, MutatedParameterStreams) {
  std::vector<quellin::fuzz::Bytes> seeds;
  auto save = [&](const std::string& name, auto set) {
    TACRSQLParam p;
    p.SetName(name);
    set(p);
    TACRMemoryStream s;
    p.SaveToStream(s);
    quellin::fuzz::Bytes bytes(static_cast<size_t>(s.GetSize()));
    s.SetPosition(0);
    s.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    seeds.push_back(bytes);
  };
  save("i", [](TACRSQLParam& p) { p.SetAsInteger(7); });
  save("text", [](TACRSQLParam& p) { p.SetAsString("中文 text"); });
  save("wide", [](TACRSQLParam& p) { p.SetAsWideString(u"宽"); });
  save("", [](TACRSQLParam& p) { p.Clear(bftDateTime); });
  save("d", [](TACRSQLParam& p) { p.SetAsDouble(1.5); });
  uint64_t lengthsRefused = 0;
  quellin::fuzz::Loop<EACRException>(
      seeds,
      [&](const quellin::fuzz::Bytes& bytes) {
        TACRMemoryStream s;
        if (!bytes.empty()) s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        s.SetPosition(0);
        int32_t length = 0;
        if (bytes.size() >= 4) std::memcpy(&length, bytes.data(), 4);
        const bool lengthTooLong =
            bytes.size() >= 4 && (length < 0 || length > static_cast<int64_t>(bytes.size()) - 4);
        TACRSQLParam p;
        try {
          p.LoadFromStream(s);
        } catch (const EACRException& e) {
          if (lengthTooLong) {
            if (e.NativeError() != 11191 || s.GetPosition() != 4)
              throw std::logic_error("name length " + std::to_string(length) +
                                     " read on before refusal: " + e.what());
            ++lengthsRefused;
          }
          throw;
        }
        if (lengthTooLong) throw std::logic_error("name length " + std::to_string(length) + " accepted");
        (void)p.GetAsString();
      },
      1500, 20240331);
  EXPECT_GT(lengthsRefused, 0u);
}

TEST(SQLFuzz, SeedsParseCleanly) {
  SampleRow row;
  TACRSQLParams params;
  for (const auto& s : Seeds()) EXPECT_NO_THROW(Feed(s, row, params)) << s;
}

}  // namespace
}  // namespace acr::test
