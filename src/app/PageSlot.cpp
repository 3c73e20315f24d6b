/*
 * Puts a forum::TPageData behind the PageSlot interface. Prepare copies a setup into the page
 * data, StartLoad begins a load, and its end is announced through OnLoadEnded; results are then
 * read in place or moved out with the Take methods.
 */
#include "app/PageSlot.h"

#include <utility>

#include "forum/PageData.h"

namespace app {
namespace {

class ForumPageSlot : public PageSlot {
 public:
  ForumPageSlot(platform::Dispatcher& dispatcher, const platform::CookieSource* cookies,
                forum::TRetryPolicy retry)
      : data_(dispatcher, cookies) {
    data_.Retry = retry;
    data_.StoredFieldsOnly = true;  // the downloader stores no other field of a reply
    // The callback holds `this`, so the slot must stay at its address while a load can end.
    // OnLoadEnded is tested at that moment, so it may be set after construction or left empty.
    data_.OnFinish = [this](const forum::TWebPageInfo&, bool) {
      if (OnLoadEnded) OnLoadEnded();
    };
  }

  void Prepare(const SlotSetup& s) override {
    data_.Pattern = s.Pattern;
    // A null pattern resets the image strings, so none stay from the previous setup.
    data_.ImageStrs = s.Pattern ? s.Pattern->ImageStrs : forum::TImageStrs{};
    data_.FormatSettings = s.FormatSettings;
    data_.Filter = s.Filter;
    data_.UsePreFilter = s.UsePreFilter;
    data_.LocalPictures = s.DownPic;
    data_.PicFolder = s.PictureFolder;
  }
  bool StartLoad(const std::string& url) override { return data_.StartLoad(url); }
  // A plain cast: the two sets of state values must agree number for number.
  State Current() const override { return static_cast<State>(data_.State); }
  void MakeIdle() override { data_.Release(); }
  void SetChain(forum::TPageChain* chain) override { data_.Chain = chain; }
  bool Chained() const override { return data_.Chained(); }
  const std::string& PageUrl() const override { return data_.Url; }
  int32_t PageNo() const override { return data_.PageNo; }
  const std::string& Title() const override { return data_.Title; }
  const std::vector<forum::TReplyStru>& Replies() const override { return data_.Replies(); }
  // Moves the list out and leaves an empty one behind.
  std::vector<forum::TReplyStru> TakeReplies() override { return std::exchange(data_.PageInfo.Replies, {}); }
  const std::vector<forum::TImgItem>& Images() const override { return data_.Images; }
  std::vector<forum::TImgItem> TakeImages() override { return std::exchange(data_.Images, {}); }
  const std::vector<forum::TUrlStru>& PageLinks() const override { return data_.PageLinks(); }
  const std::string& Failure() const override { return data_.Failure; }

 private:
  forum::TPageData data_;
};

}  // namespace

PageSlotFactory ForumPageSlots(platform::Dispatcher& dispatcher, const platform::CookieSource* cookies,
                               forum::TRetryPolicy retry) {
  // The dispatcher is held by reference and must outlive the factory; the retry policy is copied.
  return [&dispatcher, cookies, retry] { return std::make_unique<ForumPageSlot>(dispatcher, cookies, retry); };
}

}  // namespace app
