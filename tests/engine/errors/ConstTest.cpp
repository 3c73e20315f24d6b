/*
 * Checks the engine's constant tables: message texts by code, reserved words, page type names, and
 * the mapping from a packed OS version to a one-byte code. The message table is tested from three
 * sides: chosen codes against exact texts, the order and ranges of its rows, and a regex scan of
 * the engine sources that looks up the codes raised there. The scan reads source files when the
 * test runs, so the tree under QUELLIN_SOURCE_DIR has to be present then.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "engine/foundation/ACRConst.h"

namespace {

TEST(ACRConst, MessageTableHoldsTheFoundationTexts) {
  const std::map<int32_t, std::string> expected = {
      {30001, "Invalid pointer"},
      {30002, "Invalid pointer"},
      {30005, "Invalid pointer"},
      {30004, "Memory limit exceeded (Limit = %d bytes)"},
      {30014, "ReallocMem error: %s"},
      {30015, "GetMem error: %s"},
      {30137, "Memory overrun detected"},
      {30138, "FreeAndNillMem error: %s"},
      {30286, "Cannot alocate 0 bytes"},
      {30340, "Unknown GetMem method type: %d"},
      {30050, "Unknown DataType: '%s'"},
      {30289, "Unknown DataType: '%s'"},
      {30054, "Cannot copy data into new memory"},
      {10700, "Error - unknown crypto algorithm = %d"},
      {10702, "Error - unknown crypto mode = %d"},
      {10104, "Cannot create file. FileName = %s"},
      {11697, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"},
      {11698, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"},
      {10419, "Stream block size = 0 is not allowed"},
      {10103, "Cannot set stream position to %d. Position = %d, Size = %d"},
      {10098, "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d"},
      {30129, "AM/PM word expected, but '%s' found"},
      {11329, "Sorting error in TACRRecordIDArray: Hi = %d, Lo = %d, iHi = %d, iLo = %d, ItemCount = %d"},
      {11638, "Invalid item number - ItemNo = %d, ItemCount = %d"},
      {2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d"},
  };
  for (const auto& [code, text] : expected) {
    // The null check must end the test here: the next line compares characters, which a null
    // pointer cannot supply.
    ASSERT_NE(acr::ACRMessageText(code), nullptr) << code;
    EXPECT_EQ(acr::ACRMessageText(code), text) << code;
  }
  // A code without a row yields null, not a fallback text; the source scan below relies on this to
  // spot gaps.
  EXPECT_EQ(acr::ACRMessageText(99999), nullptr);
}

TEST(ACRConst, MessageTableIsSortedAndCodesAreInBands) {
  auto rows = acr::ACRMessageTable();
  ASSERT_GT(rows.size(), 800u);
  std::map<int32_t, int> perCode;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      // Equal neighbours pass because a code may have two rows; only a step downwards fails.
      EXPECT_LE(rows[i - 1].Code, rows[i].Code);
    }
    const int32_t c = rows[i].Code;
    // The same ranges are spelled out in the source scan below. Extend both together: a code
    // outside the scan's copy is skipped there without a failure.
    const bool inBand = (c >= 10000 && c <= 11999) || (c >= 20000 && c <= 20999) ||
                        (c >= 30000 && c <= 30999) || (c >= 40000 && c <= 40999) ||
                        (c >= 50000 && c <= 50999) || c == 2011 || c == 2156;
    EXPECT_TRUE(inBand) << c;
    EXPECT_LE(++perCode[c], 2) << c;
  }
}

// A site that raises through the table names its code as a literal, to
// RaiseACR or to a helper that hands the code on to it. Every such code needs a
// row, or its failure reads "Unknown error".
TEST(ACRConst, EveryCodeRaisedThroughTheTableHasAText) {
  // The capture runs from the opening parenthesis to the next semicolon, across line breaks, so a
  // call split over several lines is still seen whole. Comments are not stripped, so a call inside
  // one counts too.
  const std::regex call(
      R"(\b(?:RaiseACR|CheckCursor|NewCursor|OperationCursor|RaiseAtEnd|MapIndexOf|LockTablesByte|UnlockTablesByte)\s*\(([^;]*))");
  // The word boundaries reject longer digit runs: 10538 matches, 105380 does not. Five digits at
  // most also keep std::stoi from overflowing.
  const std::regex number(R"(\b\d{4,5}\b)");
  std::map<int32_t, std::string> missing;
  size_t sites = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(QUELLIN_SOURCE_DIR) + "/src/engine")) {
    const auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string src = text.str();
    for (std::sregex_iterator m(src.begin(), src.end(), call), end; m != end; ++m) {
      // The inner iterator keeps pointing into this string, so it needs a named copy that outlives
      // the loop.
      const std::string args = (*m)[1];
      for (std::sregex_iterator n(args.begin(), args.end(), number); n != end; ++n) {
        const int32_t code = std::stoi(n->str());
        const bool inBand = (code >= 10000 && code <= 11999) || (code >= 20000 && code <= 20999) ||
                            (code >= 30000 && code <= 30999) || (code >= 40000 && code <= 40999) ||
                            (code >= 50000 && code <= 50999) || code == 2011 || code == 2156;
        // Drops other numbers among the arguments: of 10538 and 4096 only 10538 goes on.
        if (!inBand) continue;
        ++sites;
        // emplace keeps the first file found for a code, so a code raised in many places is
        // reported once.
        if (acr::ACRMessageText(code) == nullptr) missing.emplace(code, entry.path().filename().string());
      }
    }
  }
  // Without this floor, a pattern that matched nothing would leave the map empty and the test
  // would pass. It counts codes, so a call naming two adds two.
  EXPECT_GT(sites, 400u);  // the scan found the raise sites
  for (const auto& [code, file] : missing) ADD_FAILURE() << code << " raised in " << file << " has no text";
}

TEST(ACRConst, WordAndPageTypeTables) {
  EXPECT_EQ(acr::ACRReservedWords[0], "ABSOLUTE");
  EXPECT_EQ(acr::ACRReservedWords[75], "ESCAPE");
  EXPECT_EQ(acr::ACRReservedWords[236], "PASSWORD");
  EXPECT_EQ(acr::ACRReservedWords[294], "GROUP_CONCAT");
  std::set<std::string_view> unique(acr::ACRReservedWords.begin(), acr::ACRReservedWords.end());
  // A repeated word collapses in the set and lowers the count, while the fixed positions above
  // catch a shift in order.
  EXPECT_EQ(unique.size(), 295u);
  EXPECT_EQ(acr::ACRPageTypeNames[7], "PageTypeIDTableList");
  EXPECT_EQ(acr::ACRPageTypeNames[15], "ACRPageTypeIDTableMostUpdated");
}

TEST(ACRConst, OSVersionCodes) {
  struct Case {
    uint32_t version;
    uint8_t code;
  };
  // The low byte is the major version and the next byte the minor, so 5 | (1 << 8) is 5.1. The top
  // bit changes the answer: plain 4 gives 8, with the bit set it gives 4. Unlisted versions such
  // as 2 and 5.3 also give 4.
  const Case cases[] = {
      {4 | (10 << 8), 5}, {5 | (1 << 8), 10}, {4, 8}, {4 | 0x80000000u, 4},
      {4 | (90 << 8), 6}, {3 | (51 << 8), 7}, {5, 9}, {5 | (2 << 8), 11},
      {6 | (1 << 8), 12}, {10, 13},           {2, 4}, {5 | (3 << 8), 4},
  };
  // A failure prints the packed number in decimal, so 5.1 shows as 261.
  for (const auto& c : cases) EXPECT_EQ(acr::OSVersionCodeFor(c.version), c.code) << c.version;
  // This platform reports itself as the NT family.
  EXPECT_EQ(acr::OSVersionCode.load(), 13);
  EXPECT_TRUE(acr::IsWinNT.load());
  // Expects the flag still unset, so a test in the same process that sets it has to restore it.
  EXPECT_FALSE(acr::SecureTempData.load());
  EXPECT_FALSE(acr::TempFolderPath().empty());
}

}  // namespace
