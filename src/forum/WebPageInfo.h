// What one downloaded topic page holds once it is parsed: its replies, its page
// links, the pictures to fetch for the library, and what the page says about itself.
// Plain values: a finished page is handed to the main thread as an immutable copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace forum {

// One reply of a topic page.
struct TReplyStru {
  std::string Index;       // floor number text as the site shows it; empty when not found
  double PostDate = 0;     // date-time: days since 1899-12-30, fraction is the time of day; 0 = no date
  bool HasPic = false;     // the reply's text contains picture tags
  std::string Author;      // author name
  std::string Detail;      // HTML text after deletions, filtering and picture rewriting
  std::string HeadImage;   // the author's picture HTML, picture links made absolute
  std::string TopicExt1;   // first extra field, picture links made absolute
  std::string TopicExt2;   // second extra field, picture links made absolute
};

// One page link of a topic or board page.
struct TUrlStru {
  int32_t PageNo = 0;
  std::string Url;  // absolute URL
};

// One picture to fetch into the library.
struct TImgItem {
  int32_t ReplyIndex = 0;  // replies kept on the page before the picture's reply (restarts after the first post)
  std::string Url;         // absolute picture URL
  std::string FileName;    // the slot's picture folder followed by the picture's local name
  std::string Referer;     // the topic page URL, sent as Referer when the picture is fetched
};

// What a topic page says about itself. A load starts from a fresh value, so
// nothing of the previous page (page count, template) survives into the next.
struct TWebPageInfo {
  int32_t CurrentPage = 1;      // page number shown on the page; 1 when not found
  std::string Url;              // URL that was loaded
  std::string PrePage;          // absolute URLs of the neighbouring pages, empty when none
  std::string NextPage;
  std::string FirstPage;
  std::string LastPage;
  std::string Title;            // topic title
  std::string PageUrlTemplate;  // a page URL with its page number replaced by "%NNN%"
  int32_t PageCount = -1;       // page number read from the last page's URL; -1 when none
  std::vector<TReplyStru> Replies;
  std::vector<TUrlStru> PageLinks;  // in the site's page order
};

}  // namespace forum
