// The page bars of generated pages, built from the page-number section of a
// template (block markers in forum/PageTemplate.h). Two kinds: the bar of a
// downloaded page, whose numbers are the page links the site showed, and the
// window bar of library pages, whose numbers form a window around the
// current page. Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "forum/WebPageInfo.h"

namespace forum {

// What a downloaded page says about its neighbours, and the scheme its links
// are written with ("weblist:" or "topic:").
struct TWebBarInput {
  std::string_view scheme;
  int32_t currentPage = -1;                                 // -1: the page showed no number
  std::string_view firstPage, prePage, nextPage, lastPage;  // absolute URLs; empty: none
  const std::vector<TUrlStru>* pageLinks = nullptr;
};

// The board page bar: without a current page only First and Next; else
// First, Pre, the number list and Next; End is always dropped; PS, NS and
// Total are left as they are. Empty when the Normal or Cur block is missing.
std::string BoardPageBar(std::string_view pageNumPart, const TWebBarInput& in);

// The topic page bar: empty for a one-page topic (page 1 without links) or
// without a current page, and when the Normal or Cur block is missing; else
// First, the number list, Pre, Next and End; Total is always dropped.
std::string TopicPageBar(std::string_view pageNumPart, const TWebBarInput& in);

// The window bar of library pages. Empty unless recordCount > perPage and
// 1 <= page <= the number of pages. With withSteps (folder lists) the PS and
// NS blocks link step pages back and forward.
struct TWindowBarInput {
  std::string_view scheme;  // "pagenumber:" or "pagelistnumber:"
  int32_t page = 0;
  int32_t recordCount = 0;
  int32_t perPage = 1;
  int32_t window = 5;
  bool withSteps = false;
  int32_t step = 10;
};
std::string WindowPageBar(std::string_view pageNumPart, const TWindowBarInput& in);

// The number of pages that count records fill at perPage a page (perPage
// below 1 counts as 1).
int32_t PageCount(int32_t count, int32_t perPage);

}  // namespace forum
