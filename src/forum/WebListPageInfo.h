// What one downloaded board page holds once it is parsed: its topic rows, its
// page links and what the page says about itself. Plain values, copied to the
// main thread when a load is done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forum/WebPageInfo.h"

namespace forum {

// One topic row of a board page.
struct TTopicListStru {
  std::string Title;
  std::string Url;  // absolute topic URL
  std::string Author;
  int32_t ViewCount = 0;
  int32_t ReplyCount = 0;
  std::string LastDate;  // date of the last reply, as the site writes it
  std::string ListExt1;  // extra fields, picture links made absolute
  std::string ListExt2;
  std::string ListExt3;
  std::string ListExt4;
};

// What a board page says about itself. A load starts from a fresh value.
struct TWebListPageInfo {
  std::string PrePage;  // absolute URLs of the neighbouring board pages, empty when none
  std::string NextPage;
  std::string FirstPage;
  std::string LastPage;
  std::string Title;         // board title
  int32_t CurrentPage = -1;  // page number shown on the page; -1 when not found or not a number
  std::vector<TTopicListStru> Topics;
  std::vector<TUrlStru> PageLinks;
};

}  // namespace forum
