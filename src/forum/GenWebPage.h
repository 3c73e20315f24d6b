// The topic page generator: draws a parsed topic page with its site's page
// template: the view filter, the starter's and highlighted replies, dates
// relative to today, page links as "topic:" pseudo-URLs. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forum/Filter.h"
#include "forum/PageTemplate.h"
#include "forum/WebPageInfo.h"

namespace forum {

class TGenWebPage {
 public:
  // Reads the highlighted authors from "HighlineList.txt" in the program
  // folder (forum/EngineSettings.h).
  TGenWebPage();
  // The same with the program folder given (ending in "/").
  explicit TGenWebPage(const std::string& appPath);

  std::shared_ptr<const TPagePattern> Template;  // the site's page template; set before each call
  TFilter Filter;                                // the view filter
  bool UseViewFilter = false;
  bool OnlyStarter = false;  // show only the starter's replies
  std::string FirstAuthor;   // the topic's starter
  std::vector<std::string> Highlights;
  // The clock dates are shown against; the local time unless a test sets it.
  std::function<double()> Now;

  // The page's HTML; empty when there is no loaded template.
  std::string Generate(const TWebPageInfo& info) const;
};

}  // namespace forum
