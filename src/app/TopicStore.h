// The library's view of one topic database: its table "Topic" with one record
// per reply in download order, and the factory that creates or opens such a
// database file. The engine's table component implements them; tests use a
// double. Errors are thrown (std::exception); callers report them.
// A store is used by one thread at a time. A new download's store is made
// and written on the topic downloader's writer thread, and handed to the main
// thread for its end; so Create may run on that thread while the main thread
// uses other files.
//
// Table "Topic", fields in creation order:
//   TopicID  autoincrement  record number in download order
//   Type     integer        0 first record of the topic, 1 starter's reply,
//                           3 other reply; 2 and 4 the same two added by an
//                           update and not yet read
//   PostDate date-time      time of the reply (days since 1899-12-30)
//   HasPic   Boolean        the reply holds pictures
//   Author   string(50)
//   Detail   memo           the reply's HTML
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "forum/LibraryDataset.h"

namespace app {

// Reply types of the "Topic" table.
inline constexpr int32_t kTypeFirstRecord = 0;
inline constexpr int32_t kTypeStarter = 1;
inline constexpr int32_t kTypeStarterUnread = 2;
inline constexpr int32_t kTypeOther = 3;
inline constexpr int32_t kTypeOtherUnread = 4;

struct TopicRecord {
  int32_t TopicID = 0;  // given by the store
  int32_t Type = kTypeOther;
  double PostDate = 0;
  bool HasPic = false;
  std::string Author;
  std::string Detail;
};

class TopicStore {
 public:
  virtual ~TopicStore() = default;
  virtual int32_t RecordCount() = 0;
  // Record recNo, counted from 1 in TopicID order.
  virtual TopicRecord Record(int32_t recNo) = 0;
  // Appends the replies of one or more pages in their order as one unit of
  // work (all of them are stored, or none); their TopicIDs follow the last one.
  // A durable unit is on the disk when Append returns. One that is not
  // survives a killed program as well, but a power loss only once
  // MakeDurable has returned: it suits a new topic's file, which nothing
  // refers to before its task ends.
  virtual void Append(std::span<const TopicRecord> records, bool durable) = 0;
  // Records offered to a unit before it ends: none (an empty span) ends it.
  // Each span stays as it is until the unit has ended.
  using MoreRecords = std::function<std::span<const TopicRecord>()>;
  // As Append, and once `records` are appended `more` is asked for records
  // that join the same unit, until it offers none: pages that come while a
  // unit is written need not wait for a unit of their own.
  virtual void AppendJoining(std::span<const TopicRecord> records, bool durable, const MoreRecords& more) {
    std::vector<TopicRecord> all(records.begin(), records.end());
    for (std::span<const TopicRecord> next = more(); !next.empty(); next = more())
      all.insert(all.end(), next.begin(), next.end());
    Append(all, durable);
  }
  // Makes every unit appended so far durable.
  virtual void MakeDurable() = 0;
  // Sets "Type" of record recNo.
  virtual void SetType(int32_t recNo, int32_t type) = 0;
};

// What a topic page shows of its table: every record, or only the records
// of one author ("Author" equal to it), or only those with pictures ("HasPic"
// true), or both.
struct TopicFilter {
  bool OnlyAuthor = false;
  std::string Author;
  bool OnlyPictures = false;
};

class TopicFiles {
 public:
  virtual ~TopicFiles() = default;
  // Creates the database file with an empty "Topic" table and opens it. A
  // file that exists already is never replaced: that fails. Nothing names a
  // new file before its task ends: the file, its table and every unit
  // appended (durable or not) survive a killed program, but a power loss only
  // once MakeDurable has returned.
  virtual std::unique_ptr<TopicStore> Create(const std::string& path) = 0;
  // Opens the "Topic" table of an existing database file.
  virtual std::unique_ptr<TopicStore> Open(const std::string& path) = 0;
  // Opens the table for reading through the filter, as the topic view reads
  // it: records in TopicID order with the fields "TopicID", "Type",
  // "PostDate", "HasPic", "Author" and "Detail".
  virtual std::unique_ptr<forum::TLibraryDataset> OpenForReading(const std::string& path,
                                                                 const TopicFilter& filter) = 0;
};

}  // namespace app
