// The bytes of a new database and of one with a "Topic" table, as acrdump prints them (every
// page header, the chains, the maps, the system directory, the slots and the table list with
// its entries' bytes), against the stored expected dumps; acrcheck passes both and names a
// table file of the wrong type. The dump prints no byte the format leaves undefined (the
// content of the locks files), so nothing needs masking.
// QUELLIN_UPDATE_GOLDEN=1 rewrites the expected files after a deliberate format change.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "SystemFilesFixture.h"

namespace acr::test {
namespace {

std::string RunTool(const std::vector<std::string>& argv, int* status) {
  ChildProcess p(argv);
  std::string out;
  for (std::string line; (line = p.Read()) != "<eof>";) out += line + "\n";
  const int s = p.Wait();
  *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

void ExpectGolden(const std::string& db, const std::string& name) {
  int status = 0;
  std::string dump = RunTool({ACRDUMP_PATH, db}, &status);
  ASSERT_EQ(status, 0) << dump;
  // The file name is the test's own scratch folder.
  const std::string golden = std::string(STORAGE_GOLDEN_DIR) + "/" + name;
  const char* update = std::getenv("QUELLIN_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") std::ofstream(golden) << dump;
  std::ifstream in(golden);
  ASSERT_TRUE(in.good()) << "missing " << golden;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(dump, expected.str()) << "acrdump of " << name << " differs from " << golden;
  const std::string check = RunTool({ACRCHECK_PATH, db}, &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_NE(check.find(" 0 in use beyond the structures checked"), std::string::npos) << check;
}

TEST(GoldenDump, EmptyDatabaseAndTopicTable) {
  ScratchDir dir;
  const std::string path = dir.File("db");
  TACRTableListEntry topic;
  {
    auto pm = CreateDb(path, 256, 4);
    CreateSystemFilesCommitted(*pm, 3);
  }
  ExpectGolden(path, "empty-database.dump");
  {
    auto pm = OpenDb(path);
    OpenSystemFiles files(*pm);
    topic = CreateTableFiles(*pm, files.tables, "Topic", 3);
  }
  ExpectGolden(path, "topic-database.dump");

  // The locks file's first page made a PFS map page: the checker names the table's file.
  Bytes file = ReadAll(path);
  const size_t typeAt = 298 + static_cast<size_t>(topic.TableLocksFirstPageNo) * 256 + 8;
  file[typeAt] = PageTypeIDTablePFSMap;
  WriteAll(path, file);
  int status = 0;
  const std::string check = RunTool({ACRCHECK_PATH, path}, &status);
  EXPECT_EQ(status, 1) << check;
  EXPECT_NE(check.find("chain at page " + std::to_string(topic.TableLocksFirstPageNo) + " has page type 8 instead of 9"),
            std::string::npos)
      << check;
}

}  // namespace
}  // namespace acr::test
