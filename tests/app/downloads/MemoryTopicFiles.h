// A stand-in for the topic databases while tests run without the engine: the
// "Topic" rows live in memory, keyed by the database path, and each database
// also leaves an empty file at its path, so that creating, keeping and
// deleting files behave as with real databases.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <filesystem>

#include "app/TopicStore.h"

namespace test_support {

class MemoryTopicFiles : public app::TopicFiles {
 public:
  using Rows = std::vector<app::TopicRecord>;

  std::map<std::string, std::shared_ptr<Rows>> databases;
  int openStores = 0;  // stores not yet closed
  bool failAppend = false;

  std::unique_ptr<app::TopicStore> Create(const std::string& path) override {
    if (std::filesystem::exists(path)) throw std::runtime_error("file exists: " + path);
    std::ofstream file(path);
    if (!file) throw std::runtime_error("cannot create " + path);
    databases[path] = std::make_shared<Rows>();
    return std::make_unique<Store>(*this, databases[path]);
  }
  std::unique_ptr<app::TopicStore> Open(const std::string& path) override {
    auto it = databases.find(path);
    if (it == databases.end() || !std::filesystem::exists(path)) throw std::runtime_error("no database " + path);
    return std::make_unique<Store>(*this, it->second);
  }

  // A database with `rows` already in it.
  void Put(const std::string& path, Rows rows) {
    std::ofstream(path).flush();
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].TopicID = static_cast<int32_t>(i + 1);
    databases[path] = std::make_shared<Rows>(std::move(rows));
  }
  const Rows& RowsOf(const std::string& path) { return *databases.at(path); }

 private:
  class Store : public app::TopicStore {
   public:
    Store(MemoryTopicFiles& owner, std::shared_ptr<Rows> rows) : owner_(owner), rows_(std::move(rows)) {
      ++owner_.openStores;
    }
    ~Store() override { --owner_.openStores; }
    int32_t RecordCount() override { return static_cast<int32_t>(rows_->size()); }
    app::TopicRecord Record(int32_t recNo) override { return rows_->at(static_cast<std::size_t>(recNo - 1)); }
    void Append(std::span<const app::TopicRecord> records) override {
      if (owner_.failAppend) throw std::runtime_error("disk full");
      for (app::TopicRecord r : records) {
        r.TopicID = static_cast<int32_t>(rows_->size() + 1);
        rows_->push_back(std::move(r));
      }
    }
    void SetType(int32_t recNo, int32_t type) override { rows_->at(static_cast<std::size_t>(recNo - 1)).Type = type; }

   private:
    MemoryTopicFiles& owner_;
    std::shared_ptr<Rows> rows_;
  };
};

}  // namespace test_support
