// A topic's table written and read at once by two database components of one process (two
// sessions of one file), each on a thread of its own, as the library does while a shown topic
// is updated: the writer appends pages of replies in transactions, the reader counts the rows
// and reads the last one. The reader sees whole transactions only. The threads are waited for
// with a generous deadline: a hang ends the test program with a failure instead.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "TableEnv.h"

namespace acr::test {
namespace {

constexpr auto kDeadline = std::chrono::seconds(120);

// One database component on the file and a table component on its "Topic".
struct Side {
  Side(const std::string& path, const std::string& name) {
    db.SetDatabaseName(name);
    db.SetDatabaseFileName(path);
    table.SetDatabaseName(name);
    table.SetTableName("Topic");
  }
  ~Side() {
    try {
      table.Close();
      db.Close();
    } catch (...) {
    }
  }
  TACRDatabase db;
  TACRTable table;
};

template <typename T>
void AwaitOrEnd(std::future<T>& done, const char* who) {
  if (done.wait_for(kDeadline) == std::future_status::ready) return;
  // The thread cannot be joined: the program ends here, reported as failed.
  std::fprintf(stderr, "the %s did not finish: the two sessions hang\n", who);
  std::fflush(stderr);
  std::_Exit(1);
}

TEST(TableThreads, AReaderOnAnotherThreadSeesWholeTransactionsOfTheWriter) {
  constexpr int kBatches = 40, kBatch = 5;
  ScratchDir dir;
  const std::string path = dir.File("topic.dat");
  Side writer(path, "WRITER");
  writer.db.CreateDatabase();
  writer.db.Open();
  writer.table.FieldDefs().Add("TopicID", db::ftAutoInc);
  writer.table.FieldDefs().Add("Type", db::ftInteger);
  writer.table.FieldDefs().Add("Detail", db::ftMemo);
  writer.table.CreateTable();
  writer.table.Open();
  Side reader(path, "READER");
  reader.db.Open();
  reader.table.Open();

  std::atomic<bool> written{false};
  auto write = std::async(std::launch::async, [&] {
    for (int b = 0; b < kBatches; ++b) {
      writer.db.StartTransaction();
      for (int k = 0; k < kBatch; ++k) {
        writer.table.Append();
        writer.table.FieldByName("Type").AsInteger(b);
        writer.table.FieldByName("Detail").AsString(std::string(static_cast<size_t>(100 + 40 * b), 'r'));
        writer.table.Post();
      }
      writer.db.Commit(false);
    }
    written = true;
  });
  struct Seen {
    int Count = 0;
    std::vector<std::string> Wrong;
  };
  auto read = std::async(std::launch::async, [&] {
    Seen seen;
    for (bool last = false; !last;) {
      last = written;  // one more round once the writer has ended
      const int n = reader.table.RecordCount();
      if (n % kBatch != 0) seen.Wrong.push_back("count " + std::to_string(n));
      if (n > 0) {
        reader.table.RecNo(n);
        const int batch = (n - 1) / kBatch;
        if (reader.table.FieldByName("Type").AsInteger() != batch ||
            reader.table.FieldByName("Detail").AsString().size() != static_cast<size_t>(100 + 40 * batch))
          seen.Wrong.push_back("row " + std::to_string(n));
      }
      seen.Count = n;
    }
    return seen;
  });
  AwaitOrEnd(write, "writer");
  AwaitOrEnd(read, "reader");
  write.get();
  const Seen seen = read.get();
  EXPECT_EQ(seen.Count, kBatches * kBatch);
  EXPECT_TRUE(seen.Wrong.empty()) << seen.Wrong.front();
}

}  // namespace
}  // namespace acr::test
