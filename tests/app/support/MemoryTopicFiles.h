// A stand-in for the topic databases while tests run without the engine: the
// "Topic" rows live in memory, keyed by the database path, and each database
// also leaves an empty file at its path, so that creating, keeping and
// deleting files behave as with real databases. A new download's database
// is made and written on the downloader's writer thread: the tables of
// databases are guarded, a database's rows are its single writer's.
#pragma once

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>

#include "app/TopicStore.h"

namespace test_support {

class MemoryTopicFiles : public app::TopicFiles {
 public:
  using Rows = std::vector<app::TopicRecord>;

  std::map<std::string, std::shared_ptr<Rows>> databases;
  std::atomic<int> openStores{0};  // stores not yet closed
  bool failAppend = false;
  bool failMakeDurable = false;
  // Called as each Append begins, with the number of records it stores.
  std::function<void(std::size_t records)> onAppend;
  // For each database, how many of its rows a power loss would keep: those
  // of durable appends and those before the last MakeDurable.
  std::map<std::string, std::size_t> durableRows;
  // Append's durability, one entry per call.
  std::vector<bool> appendsDurable;
  // Called as each Create begins, with the path.
  std::function<void(const std::string& path)> onCreate;
  // Called as a store is made durable (before failMakeDurable applies).
  std::function<void()> onMakeDurable;

  // Makes each Create set `creating` and then wait until `release` is set (at
  // most ten seconds); with `fail` it then throws, as a full disk would.
  void HoldCreate(std::atomic<bool>& creating, std::atomic<bool>& release, bool fail = false) {
    onCreate = [&creating, &release, fail](const std::string&) {
      creating = true;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (fail) throw std::runtime_error("disk full");
    };
  }

  std::unique_ptr<app::TopicStore> Create(const std::string& path) override {
    if (onCreate) onCreate(path);
    if (std::filesystem::exists(path)) throw std::runtime_error("file exists: " + path);
    std::ofstream file(path);
    if (!file) throw std::runtime_error("cannot create " + path);
    std::lock_guard lock(mutex_);
    databases[path] = std::make_shared<Rows>();
    durableRows[path] = 0;
    return std::make_unique<Store>(*this, databases[path], path);
  }
  std::unique_ptr<app::TopicStore> Open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    auto it = databases.find(path);
    if (it == databases.end() || !std::filesystem::exists(path)) throw std::runtime_error("no database " + path);
    return std::make_unique<Store>(*this, it->second, path);
  }

  std::unique_ptr<forum::TLibraryDataset> OpenForReading(const std::string& path,
                                                         const app::TopicFilter& filter) override {
    std::lock_guard lock(mutex_);
    auto it = databases.find(path);
    if (it == databases.end() || !std::filesystem::exists(path)) throw std::runtime_error("no database " + path);
    auto view = std::make_unique<Reader>(*this);
    for (const app::TopicRecord& r : *it->second)
      if ((!filter.OnlyAuthor || r.Author == filter.Author) && (!filter.OnlyPictures || r.HasPic))
        view->rows.push_back(r);
    return view;
  }

  // A database with `rows` already in it.
  void Put(const std::string& path, Rows rows) {
    std::ofstream(path).flush();
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].TopicID = static_cast<int32_t>(i + 1);
    std::lock_guard lock(mutex_);
    durableRows[path] = rows.size();
    databases[path] = std::make_shared<Rows>(std::move(rows));
  }
  const Rows& RowsOf(const std::string& path) {
    std::lock_guard lock(mutex_);
    return *databases.at(path);
  }

 private:
  std::mutex mutex_;

  // The filtered records as the topic view reads them.
  class Reader : public forum::TLibraryDataset {
   public:
    explicit Reader(MemoryTopicFiles& owner) : owner_(owner) { ++owner_.openStores; }
    ~Reader() override { --owner_.openStores; }

    std::vector<app::TopicRecord> rows;
    int32_t RecordCount() override { return static_cast<int32_t>(rows.size()); }
    void SetRecNo(int32_t recNo) override { at_ = static_cast<std::size_t>(std::max(recNo, 1) - 1); }
    void First() override { at_ = 0; }
    void Next() override { ++at_; }
    bool Eof() override { return at_ >= rows.size(); }
    std::string FieldAsString(std::string_view name) override {
      if (Eof()) return {};
      return name == "Author" ? rows[at_].Author : name == "Detail" ? rows[at_].Detail : std::string();
    }
    int32_t FieldAsInteger(std::string_view name) override {
      if (Eof()) return 0;
      return name == "TopicID" ? rows[at_].TopicID : name == "Type" ? rows[at_].Type : 0;
    }
    bool FieldAsBoolean(std::string_view name) override { return !Eof() && name == "HasPic" && rows[at_].HasPic; }
    double FieldAsDateTime(std::string_view name) override {
      return !Eof() && name == "PostDate" ? rows[at_].PostDate : 0;
    }

   private:
    MemoryTopicFiles& owner_;
    std::size_t at_ = 0;
  };

  class Store : public app::TopicStore {
   public:
    Store(MemoryTopicFiles& owner, std::shared_ptr<Rows> rows, std::string path)
        : owner_(owner), rows_(std::move(rows)), path_(std::move(path)) {
      ++owner_.openStores;
    }
    ~Store() override { --owner_.openStores; }
    int32_t RecordCount() override { return static_cast<int32_t>(rows_->size()); }
    app::TopicRecord Record(int32_t recNo) override { return rows_->at(static_cast<std::size_t>(recNo - 1)); }
    void Append(std::span<const app::TopicRecord> records, bool durable) override {
      AppendJoining(records, durable, [] { return std::span<const app::TopicRecord>(); });
    }
    // One unit: onAppend sees the records it starts with, before any join it.
    void AppendJoining(std::span<const app::TopicRecord> records, bool durable, const MoreRecords& more) override {
      if (owner_.onAppend) owner_.onAppend(records.size());
      {
        std::lock_guard lock(owner_.mutex_);
        owner_.appendsDurable.push_back(durable);
      }
      if (owner_.failAppend) throw std::runtime_error("disk full");
      std::span<const app::TopicRecord> part = records;
      do {
        // Under the lock: a view may be opened on the main thread while the
        // downloader's writer appends.
        std::lock_guard lock(owner_.mutex_);
        for (app::TopicRecord r : part) {
          r.TopicID = static_cast<int32_t>(rows_->size() + 1);
          rows_->push_back(std::move(r));
        }
      } while (!(part = more()).empty());
      if (durable) MakeDurable();
    }
    void MakeDurable() override {
      if (owner_.onMakeDurable) owner_.onMakeDurable();
      if (owner_.failMakeDurable) throw std::runtime_error("sync failed");
      std::lock_guard lock(owner_.mutex_);
      owner_.durableRows[path_] = rows_->size();
    }
    void SetType(int32_t recNo, int32_t type) override {
      rows_->at(static_cast<std::size_t>(recNo - 1)).Type = type;
      MakeDurable();
    }

   private:
    MemoryTopicFiles& owner_;
    std::shared_ptr<Rows> rows_;
    std::string path_;
  };
};

}  // namespace test_support
