// The library topic page generator (TGenPage): draws one page of a stored
// topic from its "Topic" table with the site's page template: a fixed number
// of replies a page, a window page bar with "pagenumber:" links, local
// picture markers resolved to the topic's picture folder. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forum/Filter.h"
#include "forum/LibraryDataset.h"
#include "forum/PageTemplate.h"

namespace forum {

class TGenPage {
 public:
  // Reads the highlighted authors from "HighlineList.txt" in the program
  // folder (forum/EngineSettings.h).
  TGenPage();
  explicit TGenPage(const std::string& appPath);

  std::shared_ptr<const TPagePattern> Template;  // the site's page template; set before each call
  TLibraryDataset* Dataset = nullptr;            // the open "Topic" table; not owned
  std::string Title;
  std::string PicFolder;  // the topic's picture folder, ending in "/"
  int32_t Bookmark = -1;  // TopicID of the bookmarked reply, drawn highlighted
  bool UseViewFilter = false;
  TFilter Filter;  // the view filter
  std::vector<std::string> Highlights;
  std::string FirstAuthor;  // author of the first record, read by Generate
  int32_t PerPage = 50;     // replies a page; below 1 counts as 1
  int32_t Window = 5;       // page numbers shown on each side of the current one

  // The HTML of that page (clamped to the pages there are); empty when there
  // is no loaded template or no dataset.
  std::string Generate(int32_t page);

  // Every "%~~%name%~~%" marker whose name is a generated picture name
  // (decimal digits and ".jpg", ".gif" or ".png") replaced by the folder and
  // the name; other markers stay as they are.
  static std::string ResolvePictureMarkers(std::string_view text, std::string_view picFolder);
};

}  // namespace forum
