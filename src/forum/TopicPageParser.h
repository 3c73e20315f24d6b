// Cuts one topic page into what TWebPageInfo holds: page information, title,
// the first post and the replies, with picture tags rewritten and the pictures
// to fetch listed. A parser holds the site's compiled patterns (looked up once,
// never compiled per page) and is immutable: one parser may serve any number of
// threads; each Parse() call needs its own filter.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forum/PatternStru.h"
#include "forum/PostDate.h"
#include "forum/SiteExpr.h"
#include "forum/WebPageInfo.h"

namespace forum {

class TFilter;

// What the owner of a page slot decides for one load.
struct TTopicParseSettings {
  TFormatSettings FormatSettings;
  bool UsePreFilter = false;
  TFilter* Filter = nullptr;     // the pre-filter; used only with UsePreFilter
  bool LocalPictures = false;    // point picture tags at "%~~%" local names and list the pictures
  std::string PicFolder;         // prefix of the pictures' local file names
  TDateTime Now = 0;             // "今天" and "昨天" are read against this
  TParseTrace* Trace = nullptr;  // when set, counts what each expression did
  // Only what the library stores is read from a reply (author, date, text,
  // pictures): its floor number, author picture and extra fields stay empty,
  // and their expressions are not run.
  bool StoredFieldsOnly = false;
};

struct TParsedTopicPage {
  bool Success = false;     // false when the page has no reply table, or a search stopped at a limit
  bool TableFound = false;  // the reply table matched
  std::string Failure;      // what failed when not Success
  TWebPageInfo PageInfo;
  std::vector<TImgItem> Images;
  int32_t PageNo = 1;
  std::string Title;
  size_t Found() const { return PageInfo.Replies.size(); }
};

class TTopicPageParser {
 public:
  // The picture patterns are the slot's (copied from the site by the owner).
  TTopicPageParser(std::shared_ptr<const TPatternStru> pattern, const TImageStrs& images);

  // `url` is the URL the page was loaded from; links are made absolute against it.
  TParsedTopicPage Parse(std::string_view html, const std::string& url,
                         const TTopicParseSettings& settings) const;
  // The same; the page is checked as UTF-8 unless it is known valid.
  TParsedTopicPage Parse(const platform::RegexSubject& html, const std::string& url,
                         const TTopicParseSettings& settings) const;

  const TPatternStru& Pattern() const { return *pattern_; }
  const TImageStrs& ImageStrs() const { return imageStrs_; }

 private:
  using Rx = TSiteExpr;
  struct Group {
    Rx Topic, Index, Info, Author, Author2, Date, Date2, Detail, Detail2, DetailDel;
  };
  struct Run;  // the state of one Parse() call

  static Group Compile(const TTopicStrs& strs, bool first);
  void Declare(TParseTrace& trace) const;
  void ParsePageInfo(const platform::RegexSubject& html, Run& run) const;
  void ParseTitle(const platform::RegexSubject& html, Run& run) const;
  bool ParseReply(const platform::RegexSubject& block, const Group& group, Run& run) const;
  std::string ProcessImages(std::string&& detail, bool& hasPic, Run& run) const;

  std::shared_ptr<const TPatternStru> pattern_;
  TImageStrs imageStrs_;
  Rx title_, title2_, titleDel_, pageInfo_, currentPage_, pageItems_, firstPage_, prePage_, nextPage_,
      lastPage_, directPage_, directPage2_, table_, headImage_, ext1_, ext2_, image_, imagePath_;
  Group first_, reply_;
};

// The text without the blanks and line breaks around it.
std::string TrimBlanks(std::string_view text);

// True when a capture still holds markup after its cleanup ("<!-- -->" for
// a name): the expression caught the wrong part of the page.
bool HoldsMarkup(std::string_view text);

// The text as a whole number (blanks around it allowed); false when it is not one.
bool TextToInt(std::string_view text, int32_t& value);

}  // namespace forum
