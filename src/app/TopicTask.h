// One queued topic download or update, and what it brought.
// Plain values: safe to copy between owners on the main thread.
#pragma once

#include <cstdint>
#include <string>

namespace app {

struct TTopicTask {
  static constexpr uint8_t kNewTopic = 0;
  static constexpr uint8_t kUpdate = 1;

  std::string Url;       // where to start: the topic's URL, or the stored last URL for an update
  std::string FileName;  // full path of the topic database
  int32_t NewTopic = 0;  // the library's count of unread new replies (0 for a new download)
  int32_t FolderID = 0;  // the target folder of a new download, the topic's own row for an update
  uint8_t Kind = kNewTopic;
  bool DownPic = false;  // fetch the replies' pictures
};

// The result of a task. On failure it says what was written before the
// failure, so an update's row can be brought up to date with exactly that.
struct TTopicStru {
  std::string Title;   // set by page 1 of a new download
  std::string Author;  // the topic starter
  std::string LastUrl; // URL of the last page written (the task's URL when none was)
  int32_t NewCount = 0;    // replies written by this task
  int32_t ReplyCount = 0;  // records in the topic table afterwards
  std::string Failure;     // empty on success: what failed
};

}  // namespace app
