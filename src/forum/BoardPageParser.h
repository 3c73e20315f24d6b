// Cuts one board page into what TWebListPageInfo holds: the board title, the
// page information and one TTopicListStru per topic row. A parser holds the
// site's compiled list patterns and is immutable: safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "forum/PatternStru.h"
#include "forum/WebListPageInfo.h"
#include "platform/RegExpr.h"

namespace forum {

struct TParsedBoardPage {
  bool Success = false;  // false when the page has no block of topic rows
  TWebListPageInfo PageInfo;
};

class TBoardPageParser {
 public:
  explicit TBoardPageParser(std::shared_ptr<const TPatternStru> pattern);

  // `url` is the board page's URL; links are made absolute against it.
  TParsedBoardPage Parse(std::string_view html, const std::string& url) const;

  const TPatternStru& Pattern() const { return *pattern_; }

 private:
  using Rx = std::shared_ptr<const platform::RegExpr>;
  void ParsePageInfo(std::string_view html, const std::string& url, TWebListPageInfo& info) const;
  bool ParseRow(std::string_view row, const std::string& url, TTopicListStru& topic) const;

  std::shared_ptr<const TPatternStru> pattern_;
  Rx webTitle_, webTitle2_, pageInfo_, pageItem_, firstPage_, prePage_, nextPage_, currentPage_, lastPage_,
      table_, topic_, title_, author_, count_, date_, ext1_, ext2_, ext3_, ext4_;
};

}  // namespace forum
