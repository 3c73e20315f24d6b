// The library folder list generator (TGenList): draws one page of a folder's
// contents from a query on the "Folder" table with the library's template
// "List.html": rows link "folder:" + FolderID, the window page bar links
// "pagelistnumber:" and steps ten pages back and forward. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "forum/LibraryDataset.h"
#include "forum/PageTemplate.h"

namespace forum {

class TGenList {
 public:
  TPagePattern Template;
  std::string TemplateHtml;
  TLibraryDataset* Dataset = nullptr;  // the folder's children; not owned; set before each call
  std::string Title;
  int32_t PerPage = 10;  // rows a page; below 1 counts as 1
  int32_t Window = 5;
  int32_t Step = 10;

  // Loads "List.html" (the program folder's "PagePatterns/List.html").
  bool LoadTemplate(const std::string& fileName);
  bool LoadTemplate(const std::string& fileName, const std::string& appPath);

  // The HTML of that page (lowered to the last page); empty without a loaded
  // template or a dataset.
  std::string Generate(int32_t page);
};

}  // namespace forum
