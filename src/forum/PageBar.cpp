/*
 * Builds page bars by filling link tokens in a template section, dropping blocks that have no
 * target, and replacing the Cur block with a finished list of page numbers. Three public functions
 * choose the links and numbers, and a BarBuilder does the text work. Each sets its links first,
 * fetches the item templates with ItemTemplates, adds the numbers in display order and ends with
 * Finish. A page without a number on a board skips the list and ends with FinishWithoutList.
 */
#include "forum/PageBar.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "forum/TemplateFill.h"

namespace forum {
namespace {

constexpr TFillMode kEvery = TFillMode::fmEveryIgnoringCase;

std::string Link(std::string_view scheme, std::string_view target) {
  return HtmlAttr(std::string(scheme) + std::string(target));
}

// Collects the bar's tokens and blocks to drop, then builds it in one pass.
class BarBuilder {
 public:
  explicit BarBuilder(std::string_view pageNumPart) : bar_(pageNumPart) {}

  // Fills the token when the value is given, else drops the block.
  void LinkOrDrop(std::string_view token, std::string_view block, const std::optional<std::string>& link) {
    if (link) {
      tokens_.push_back({token, Keep(*link)});
    } else {
      Drop(block);
    }
  }
  // Changes the bar at once, while tokens are only collected and filled at the end. A block
  // dropped before ItemTemplates is therefore gone when the templates are looked up.
  void Drop(std::string_view block) { bar_ = DropBlock(bar_, block); }

  // The Normal and Cur templates; false when either is missing.
  bool ItemTemplates() {
    // AddNormal and AddCurrent dereference these, so they may run only after this has returned
    // true.
    normal_ = BlockInner(bar_, "Normal");
    current_ = BlockInner(bar_, "Cur");
    return normal_ && current_;
  }
  void AddNormal(const std::string& url, int32_t number) {
    // Items start from a copy of the bar's tokens, so a bar link can also be used inside an item.
    // Only tokens added before this call are seen, which is why links are set before numbers.
    std::vector<TTokenValue> item = tokens_;
    const std::string page = std::to_string(number);
    item.push_back({"NormalUrl", url});
    item.push_back({"PageNumber", page});
    AppendFilled(list_, *normal_, item, kEvery);
    list_ += "\r\n";
  }
  void AddCurrent(int32_t number) {
    std::vector<TTokenValue> item = tokens_;
    const std::string page = std::to_string(number);
    item.push_back({"CurrentPage", page});
    AppendFilled(list_, *current_, item, kEvery);
    list_ += "\r\n";
  }

  // Tokens filled, then the Normal block dropped and the Cur block replaced by
  // the number list (inserted as it stands).
  std::string Finish() {
    // Tokens are filled before the list goes in, so the finished items are not searched for tokens
    // a second time.
    std::string filled = FillTokens(bar_, tokens_, kEvery);
    return ReplaceBlock(DropBlock(filled, "Normal"), "Cur", list_);
  }
  std::string FinishWithoutList() { return FillTokens(bar_, tokens_, kEvery); }

 private:
  // Token values live here for as long as the builder.
  std::string_view Keep(std::string value) { return kept_.emplace_back(std::move(value)); }

  std::string bar_;
  // A deque does not move its elements when it grows at the end, so the views held in tokens_ stay
  // valid; in a vector, short strings would move with their characters.
  std::deque<std::string> kept_;
  std::vector<TTokenValue> tokens_;
  std::optional<std::string> normal_, current_;
  std::string list_;
};

std::optional<std::string> WebLink(std::string_view scheme, std::string_view url) {
  // An absent URL becomes no value, which makes LinkOrDrop remove the block.
  if (url.empty()) return std::nullopt;
  return Link(scheme, url);
}

// The number list of a downloaded page: its links in order, the current
// item first on page 1, else right after the link to the page before it.
void AddWebNumbers(BarBuilder& b, const TWebBarInput& in) {
  if (in.currentPage == 1) b.AddCurrent(1);
  if (!in.pageLinks) return;
  for (const TUrlStru& link : *in.pageLinks) {
    b.AddNormal(Link(in.scheme, link.Url), link.PageNo);
    // The addition is done in 64 bits so that the largest page number cannot overflow. On pages
    // other than 1, no current item is drawn unless a link to the page before is present.
    if (int64_t{link.PageNo} + 1 == in.currentPage) b.AddCurrent(in.currentPage);
  }
}

}  // namespace

int32_t PageCount(int32_t count, int32_t perPage) {
  perPage = std::max(perPage, 1);
  if (count < 1) return 0;
  // Adding one for a remainder avoids the overflow that rounding up by addition could cause: 101
  // records at 50 a page give 2 + 1 = 3 pages.
  return count / perPage + (count % perPage > 0 ? 1 : 0);
}

std::string BoardPageBar(std::string_view pageNumPart, const TWebBarInput& in) {
  BarBuilder b(pageNumPart);
  b.LinkOrDrop("FirstUrl", "First", WebLink(in.scheme, in.firstPage));
  if (in.currentPage == -1) {
    b.LinkOrDrop("NextUrl", "Next", WebLink(in.scheme, in.nextPage));
    // Normal and Cur go too, as there is no number list to take their place.
    for (const char* block : {"End", "Pre", "Normal", "Cur"}) b.Drop(block);
    return b.FinishWithoutList();
  }
  b.LinkOrDrop("PreviousUrl", "Pre", WebLink(in.scheme, in.prePage));
  if (!b.ItemTemplates()) return std::string();
  b.LinkOrDrop("NextUrl", "Next", WebLink(in.scheme, in.nextPage));
  b.Drop("End");
  AddWebNumbers(b, in);
  return b.Finish();
}

std::string TopicPageBar(std::string_view pageNumPart, const TWebBarInput& in) {
  bool noLinks = !in.pageLinks || in.pageLinks->empty();
  if ((in.currentPage == 1 && noLinks) || in.currentPage == -1) return std::string();
  BarBuilder b(pageNumPart);
  b.LinkOrDrop("FirstUrl", "First", WebLink(in.scheme, in.firstPage));
  if (!b.ItemTemplates()) return std::string();
  b.LinkOrDrop("PreviousUrl", "Pre", WebLink(in.scheme, in.prePage));
  b.LinkOrDrop("NextUrl", "Next", WebLink(in.scheme, in.nextPage));
  b.LinkOrDrop("LastUrl", "End", WebLink(in.scheme, in.lastPage));
  b.Drop("Total");
  AddWebNumbers(b, in);
  return b.Finish();
}

std::string WindowPageBar(std::string_view pageNumPart, const TWindowBarInput& in) {
  const int32_t perPage = std::max(in.perPage, 1);
  const int32_t n = PageCount(in.recordCount, perPage);
  const int32_t c = in.page;
  const int32_t w = in.window;
  if (!(in.recordCount > perPage && c >= 1 && c <= n)) return std::string();
  // The window is cut at both ends, then widened on the other side to keep 2 * w + 1 numbers where
  // there are enough pages. With w = 5 and n = 20, page 2 first gives 1 to 7 and ends as 1 to 11,
  // while page 19 first gives 14 to 20 and ends as 10 to 20.
  int32_t first = std::max(c - w, 1);
  int32_t last = std::min(c + w, n);
  first = std::min(std::max(last - 2 * w, 1), first);
  last = std::min(first + 2 * w, n);

  auto link = [&](int32_t page) { return std::optional<std::string>(Link(in.scheme, std::to_string(page))); };
  const std::optional<std::string> none;
  BarBuilder b(pageNumPart);
  b.LinkOrDrop("FirstUrl", "First", first > 1 ? link(1) : none);
  // With a step of 10, page 11 links back to page 1 and page 10 has no step back.
  if (in.withSteps) b.LinkOrDrop("PreviousStep", "PS", c > in.step ? link(c - in.step) : none);
  b.LinkOrDrop("PreviousUrl", "Pre", c > 1 ? link(c - 1) : none);
  if (!b.ItemTemplates()) return std::string();
  b.LinkOrDrop("NextUrl", "Next", c < n ? link(c + 1) : none);
  if (in.withSteps) b.LinkOrDrop("NextStep", "NS", c + in.step < n ? link(c + in.step) : none);
  // First and End are drawn only when the window does not already show page 1 or page n.
  b.LinkOrDrop("LastUrl", "End", last < n ? link(n) : none);
  b.LinkOrDrop("TotalPage", "Total", n > 1 ? std::optional<std::string>(std::to_string(n)) : none);
  for (int32_t p = first; p <= last; ++p) {
    if (p == c) {
      b.AddCurrent(c);
    } else {
      b.AddNormal(*link(p), p);
    }
  }
  return b.Finish();
}

}  // namespace forum
