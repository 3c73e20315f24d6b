// The board page generator: draws a parsed board page with its site's list
// template, every link a pseudo-URL ("topiclist:" for topics, "weblist:" for
// board pages). Main thread only.
#pragma once

#include <memory>
#include <string>

#include "forum/PageTemplate.h"
#include "forum/WebListPageInfo.h"

namespace forum {

class TGenWebList {
 public:
  // The list template of the board's site; set before each call.
  std::shared_ptr<const TListPagePattern> Template;

  // The page's HTML; empty when there is no loaded template.
  std::string Generate(const TWebListPageInfo& info) const;
};

}  // namespace forum
