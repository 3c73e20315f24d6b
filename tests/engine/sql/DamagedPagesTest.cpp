// A database file whose structure pages are damaged (zeroed, or holding a page of another table
// or of another kind): reading its tables gives the engine's error that says so, never "no such
// table" and never fewer rows without an error. A table with no rows still reads as empty.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../storage/StorageFixture.h"
#include "SQLShell.h"
#include "SQLTestDatabase.h"
#include "engine/storage/ACRDatabaseHeader.h"

namespace acr::test {
namespace {

using Rows = std::vector<std::string>;

// Tables t and u with rows, w without; their IDs are 1, 2 and 3.
constexpr int32_t kT = 1, kU = 2;

// Where each structure's first page lies: by page type and owner.
struct Layout {
  std::vector<int64_t> offsets;  // of each page
  int64_t pageSize = 0;
  std::map<std::pair<uint16_t, int32_t>, int32_t> pages;

  int32_t Page(uint16_t type, int32_t owner) const {
    const auto it = pages.find({type, owner});
    EXPECT_NE(it, pages.end()) << "no page of type " << type << " and owner " << owner;
    return it == pages.end() ? 0 : it->second;
  }
};

Layout LayoutOf(const std::string& path, const Bytes& bytes) {
  Layout l;
  auto pm = OpenDb(path);
  l.pageSize = pm->PageSize;
  for (int32_t p = 0; p < pm->GetPageCount(); ++p) {
    l.offsets.push_back(pm->GetPageOffset(p));
    const TACRDiskPageHeader h = ReadDiskPageHeader(bytes.data() + l.offsets.back());
    l.pages.emplace(std::make_pair(h.PageType, h.OwnerID), p);
  }
  return l;
}

// The rows of every table, each line led by its table's name; raises the engine's error.
Rows ReadTables(const std::string& path) {
  shell::TSQLShell shell(path);
  Rows all;
  for (const std::string name : {"t", "u", "w"})
    for (const std::string& row :
         RunSQLIn(shell.Components().Context, "SELECT * FROM " + name, nullptr, false).Rows)
      all.push_back(name + "\t" + row);
  return all;
}

// The code of the failure a table's open gave, where the statement wraps it in its own.
int32_t CauseOf(const EACRException& e) {
  if (e.NativeError() != 10303) return e.NativeError();
  const std::string text = e.what();
  const size_t at = text.find("Native error: ");
  return at == std::string::npos ? 10303 : std::stoi(text.substr(at + 14));
}

class DamagedPages : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = dir_.File("seed.db");
    {
      shell::TSQLShell shell(path);
      for (const char* sql : {"CREATE TABLE t (a INTEGER, b VARCHAR(20))", "INSERT INTO t VALUES (1, 'x')",
                              "INSERT INTO t VALUES (2, 'y')", "CREATE TABLE u (a INTEGER, b VARCHAR(20))",
                              "INSERT INTO u VALUES (7, 'z')", "CREATE TABLE w (a INTEGER)"})
        RunSQLIn(shell.Components().Context, sql, nullptr, false);
    }
    seed_ = ReadAll(path);
    layout_ = LayoutOf(path, seed_);
    sound_ = ReadTables(path);
    std::filesystem::remove(path);
  }

  // The seed with page `to` zeroed (`from` -1) or holding a copy of page `from`.
  Bytes Damaged(int32_t to, int32_t from) const {
    Bytes b = seed_;
    uint8_t* dst = b.data() + layout_.offsets[static_cast<size_t>(to)];
    if (from < 0)
      std::memset(dst, 0, static_cast<size_t>(layout_.pageSize));
    else
      std::memcpy(dst, seed_.data() + layout_.offsets[static_cast<size_t>(from)],
                  static_cast<size_t>(layout_.pageSize));
    return b;
  }

  // Reads the damaged file (under a name of its own: a name stays registered with its data
  // while open); the rows, and the cause of the failure (0 when none).
  Rows Read(const Bytes& bytes, int32_t& cause) {
    const std::string path = dir_.File("d" + std::to_string(++serial_) + ".db");
    WriteAll(path, bytes);
    Rows rows;
    cause = 0;
    try {
      rows = ReadTables(path);
    } catch (const EACRException& e) {
      cause = CauseOf(e);
    }
    std::filesystem::remove(path);
    return rows;
  }

  ScratchDir dir_;
  Bytes seed_;
  Layout layout_;
  Rows sound_;
  int serial_ = 0;
};

TEST_F(DamagedPages, SoundFileReadsEveryTable) { EXPECT_EQ(sound_, (Rows{"t\t1\tx", "t\t2\ty", "u\t7\tz"})); }

TEST_F(DamagedPages, EachDamagedStructurePageGivesItsError) {
  const Layout& l = layout_;
  constexpr int32_t kZero = -1;
  struct Case {
    const char* what;
    int32_t to, from, code;
  } cases[] = {
      {"system directory zeroed", kSystemDirectoryPageNo, kZero, 10643},
      {"table list zeroed", l.Page(PageTypeIDTableList, kOwnerTableList), kZero, 10643},
      {"metadata zeroed", l.Page(ACRPageTypeIDTableMetadata, kT), kZero, 10643},
      {"most-updated file zeroed", l.Page(ACRPageTypeIDTableMostUpdated, kT), kZero, 10643},
      {"PFS map file zeroed", l.Page(PageTypeIDTablePFSMap, kT), kZero, 10643},
      {"map page zeroed", l.Page(PageTypeIDTablePFS, kT), kZero, 10511},
      {"rows page zeroed", l.Page(PageTypeIDTableRows, kT), kZero, 10526},
      {"another table's metadata", l.Page(ACRPageTypeIDTableMetadata, kT),
       l.Page(ACRPageTypeIDTableMetadata, kU), 40010},
      {"another table's most-updated file", l.Page(ACRPageTypeIDTableMostUpdated, kT),
       l.Page(ACRPageTypeIDTableMostUpdated, kU), 40010},
      {"another table's PFS map file", l.Page(PageTypeIDTablePFSMap, kT), l.Page(PageTypeIDTablePFSMap, kU),
       40010},
      {"another table's map page", l.Page(PageTypeIDTablePFS, kT), l.Page(PageTypeIDTablePFS, kU), 10511},
      {"another table's rows page", l.Page(PageTypeIDTableRows, kT), l.Page(PageTypeIDTableRows, kU), 10526},
      {"another table's item page", l.Page(PageTypeIDTableDataSmall, kU),
       l.Page(PageTypeIDTableDataSmall, kT), 10536},
      {"a metadata page for the PFS map file", l.Page(PageTypeIDTablePFSMap, kT),
       l.Page(ACRPageTypeIDTableMetadata, kT), 10643},
      {"the directory for the table list", l.Page(PageTypeIDTableList, kOwnerTableList),
       kSystemDirectoryPageNo, 10643},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t cause;
    const Rows rows = Read(Damaged(c.to, c.from), cause);
    EXPECT_EQ(cause, c.code);
    EXPECT_TRUE(rows.empty());
  }
}

// A slot bit of a rows page flipped: the records its map counts and those its bitmap marks
// differ. A scan says so rather than drop a record or give a free slot as one, and an insert
// refuses the slot that still holds a live record.
TEST_F(DamagedPages, ARowsPageWhoseSlotsDisagreeWithItsMapGivesItsError) {
  const int64_t bitmap =
      layout_.offsets[static_cast<size_t>(layout_.Page(PageTypeIDTableRows, kT))] + kDiskPageHeaderSize;
  const auto flipped = [&](uint8_t mask) {
    Bytes b = seed_;
    b[static_cast<size_t>(bitmap)] ^= mask;
    return b;
  };
  // t's two records are in slots 0 and 1; a set bit is a free slot.
  const struct {
    const char* what;
    uint8_t mask;
  } cases[] = {{"a used slot marked free", 0x01}, {"a free slot marked used", 0x04}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t cause;
    EXPECT_TRUE(Read(flipped(c.mask), cause).empty());
    EXPECT_EQ(cause, 10529);
  }

  const std::string path = dir_.File("insert.db");
  WriteAll(path, flipped(0x01));
  {
    shell::TSQLShell shell(path);
    try {
      RunSQLIn(shell.Components().Context, "INSERT INTO t VALUES (3, 'w')", nullptr, false);
      ADD_FAILURE() << "the insert took a slot the map counts";
    } catch (const EACRException& e) {
      EXPECT_EQ(CauseOf(e), 10529);
    }
  }
  // With its bit put back the page holds both records as before.
  Bytes after = ReadAll(path);
  after[static_cast<size_t>(bitmap)] ^= 0x01;
  int32_t cause;
  EXPECT_EQ(Read(after, cause), sound_);
  EXPECT_EQ(cause, 0);
}

// Every page zeroed, and every page put in place of every other: the tables read as before or
// the engine raises its error; never fewer rows (nor other ones) without one.
TEST_F(DamagedPages, NoZeroedOrMisplacedPageLosesRowsSilently) {
  const auto pageCount = static_cast<int32_t>(layout_.offsets.size());
  int errors = 0, runs = 0;
  const auto check = [&](int32_t to, int32_t from) {
    int32_t cause;
    const Rows rows = Read(Damaged(to, from), cause);
    ++runs;
    if (cause != 0)
      ++errors;
    else
      EXPECT_EQ(rows, sound_) << "page " << to
                              << (from < 0 ? " zeroed" : " holding page " + std::to_string(from));
  };
  for (int32_t to = 0; to < pageCount; ++to)
    for (int32_t from = -1; from < pageCount; ++from)
      if (from != to) check(to, from);
  EXPECT_GT(errors, 0);
  EXPECT_LT(errors, runs) << "some pages are read by none of the tables";
}

}  // namespace
}  // namespace acr::test
