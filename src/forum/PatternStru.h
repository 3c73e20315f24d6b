// One forum site's patterns: its URL key, template names, page encoding and
// the regular expressions that cut its topic pages and board pages apart.
// Read once from the site pattern file, then never changed: shared read-only
// by the main thread and the page workers.
#pragma once

#include <cstdint>
#include <string>

namespace forum {

// How to cut one kind of reply (the first post, or an ordinary reply).
struct TTopicStrs {
  std::string Topic;      // the whole match is one reply block
  std::string Index;      // capture 1 in the information block: floor number text
  std::string Info;       // the whole match in the reply block: its information block
  std::string Author;     // capture 1 in the information block: the author
  std::string Author2;    // capture 1 within the author refines it
  std::string Date;       // the whole match in the information block: the date text
  std::string Date2;      // the whole match within the date text refines it
  std::string Detail;     // capture 1 in the reply block: the reply's HTML text
  std::string Detail2;    // capture 1 within that text refines it
  std::string DetailDel;  // every match is deleted from the reply's text
};

// Extra fields of a reply, cut from its information block.
struct TTopicExt {
  std::string HeadImage;  // capture 1: the author's picture HTML
  std::string TopicExt1;  // capture 1: an extra field
  std::string TopicExt2;
  std::string TopicExt3;  // read and kept, used by nothing
};

// How pictures inside a reply are found and rewritten.
struct TImageStrs {
  std::string Image;         // every match in a reply's text is one picture tag
  std::string ImagePath;     // capture 1 within a picture tag is the picture URL
  std::string ImageNewHtml;  // not an expression: replacement tag; "@#$%" new source, "%url%" URL as found
};

// How to cut a board page.
struct TThreadListStrs {
  std::string ListWebTitle;   // capture 1: the board title
  std::string ListWebTitle2;  // capture 1 within the title refines it
  std::string ListPageInfo;   // the whole match: the page-information block
  std::string ListPageItem;   // every match: one page link (capture 1 URL, capture 2 number)
  std::string ListFirstPage;  // capture 1 in the page-information block: that page's URL
  std::string ListPrePage;
  std::string ListNextPage;
  std::string ListCurrentPage;  // capture 1: the current page number
  std::string ListLastPage;
  std::string ListTable;       // the whole match: the block of topic rows
  std::string ListTopic;       // every match in that block: one topic row
  std::string ListTitle;       // in a row: capture 1 topic URL, capture 2 title
  std::string ListAuthor;      // capture 1: the author
  std::string ListCount;       // captures 1 and 2: two counts ("," separators allowed)
  int32_t ListCountOrder = 0;  // 0: capture 1 views, capture 2 replies; other values swap them
  std::string ListDate;        // capture 1: date of the last reply, as text
  std::string ListExt1;        // capture 1: extra fields
  std::string ListExt2;
  std::string ListExt3;
  std::string ListExt4;
};

// One site. An empty expression never matches.
struct TPatternStru {
  std::string Section;      // the section it was read from ("Web4"), to name it to a developer
  std::string Url;          // a URL belongs to the site when this occurs in it (ignoring case)
  std::string PagePattern;  // topic page template in "PagePatterns"
  std::string ListPattern;  // board list template in "PagePatterns"
  int32_t Encoding = 0;     // 1: pages are UTF-8; any other value: GBK
  std::string Title;        // capture 1 on the topic page: the topic title
  std::string Title2;       // capture 1 within the title refines it
  std::string TitleDel;     // every match is deleted from the title
  std::string PageInfo;     // the whole match: the page-information block
  std::string CurrentPage;  // capture 1 in that block: the current page number
  std::string PageItems;    // every match: one page link (capture 1 URL, capture 2 number)
  std::string FirstPage;    // capture 1: the URL of that page
  std::string PrePage;
  std::string NextPage;
  std::string LastPage;
  std::string DirectPageStr;   // capture 1: one page URL; on the last page's URL: the page count
  std::string DirectPageStr2;  // capture 1 within that URL: the number text that becomes "%NNN%"
  std::string Table;           // the whole match: the block of ordinary replies
  bool HasFirst = false;       // "FirstTopic" is not empty: the first post is cut apart
  TTopicStrs FirstStrs;
  TTopicStrs TopicStrs;
  TTopicExt TopicExt;
  TImageStrs ImageStrs;
  TThreadListStrs ListStrs;
};

}  // namespace forum
