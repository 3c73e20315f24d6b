// Cuts one board page into what TWebListPageInfo holds: the board title, the
// page information and one TTopicListStru per topic row. A parser holds the
// site's compiled list patterns and is immutable: safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "forum/PatternStru.h"
#include "forum/SiteExpr.h"
#include "forum/WebListPageInfo.h"

namespace forum {

struct TParsedBoardPage {
  bool Success = false;     // false when the page has no block of topic rows, or a search stopped at a limit
  bool TableFound = false;  // the block of topic rows matched
  std::string Failure;      // what failed when not Success
  TWebListPageInfo PageInfo;
  size_t Found() const { return PageInfo.Topics.size(); }
};

class TBoardPageParser {
 public:
  explicit TBoardPageParser(std::shared_ptr<const TPatternStru> pattern);

  // `url` is the board page's URL; links are made absolute against it. With a
  // trace, what each expression did is counted in it.
  TParsedBoardPage Parse(std::string_view html, const std::string& url, TParseTrace* trace = nullptr) const;

  const TPatternStru& Pattern() const { return *pattern_; }

 private:
  using Rx = TSiteExpr;
  void ParsePageInfo(std::string_view html, const std::string& url, TWebListPageInfo& info,
                     TExprRunner& rx) const;
  bool ParseRow(std::string_view row, const std::string& url, TTopicListStru& topic, TExprRunner& rx) const;

  std::shared_ptr<const TPatternStru> pattern_;
  Rx webTitle_, webTitle2_, pageInfo_, pageItem_, firstPage_, prePage_, nextPage_, currentPage_, lastPage_,
      table_, topic_, title_, author_, count_, date_, ext1_, ext2_, ext3_, ext4_;
};

}  // namespace forum
