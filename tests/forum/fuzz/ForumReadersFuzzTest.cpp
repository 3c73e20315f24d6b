// Mutation loops over the forum layer's readers of its own files: the site pattern file in
// both its stored forms, the page templates it names and the reply filter file. They report bad input by
// their result; no exception may escape and nothing may crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../support/FuzzDriver.h"
#include "forum/Filter.h"
#include "forum/PageTemplate.h"
#include "forum/PatternScramble.h"
#include "forum/WebPatterns.h"
#include "platform/TextFile.h"

namespace {

using quellin::fuzz::Bytes;
using quellin::fuzz::NothingAllowed;

const std::string kData = std::string(QUELLIN_TEST_DATA_DIR) + "/forum/";

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Owns a directory for the length of one test. The process id in its name keeps parallel runs
// apart, and the destructor removes it with everything inside, so paths from File are of use only
// while the object lives.
class TempDir {
 public:
  TempDir() : path_(std::filesystem::temp_directory_path() / ("forum-fuzz-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Binary mode keeps mutated line ends and zero bytes as they are, and truncation stops a shorter
// input from keeping the tail of the previous one.
void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Every loaded site is looked up as the page loader would.
void UseSites(const forum::TPatterns& patterns) {
  for (size_t i = 0; i < patterns.Count(); ++i) {
    const auto site = patterns.Site(i);
    // The results are dropped on purpose: a lookup passes if it returns at all, whether or not a
    // pattern fits.
    patterns.FindPattern(site->Url + "/thread-1-1-1.html");
    patterns.FindPagePattern(site->Url);
    patterns.FindListPattern(site->Url);
  }
}

TEST(ForumReaderFuzz, PatternFileInBothForms) {
  const auto plain = platform::ReadFileBytes(kData + "patterns/data/Patterns.txt");
  ASSERT_TRUE(plain.has_value());
  const std::string appPath = kData + "patterns/data/";
  // Encoding the plain file gives the second seed. Both seeds go to both loaders below, so each
  // also meets the form meant for the other.
  const std::string stored = forum::EncodeString(*plain, forum::kPatternsKey);
  TempDir dir;
  const std::string datFile = dir.File("Patterns.dat");
  quellin::fuzz::Loop<NothingAllowed>(
      {AsBytes(*plain), AsBytes(stored)},
      [&](const Bytes& in) {
        forum::TPatterns fromText;
        fromText.LoadPatternsText(AsText(in), appPath);
        UseSites(fromText);
        WriteFile(datFile, in);
        forum::TPatterns fromDat;
        // A file that was refused is not searched, whereas the text loader's sites are walked
        // whatever came of the load.
        if (fromDat.LoadPatterns(datFile, appPath, false)) UseSites(fromDat);
      },
      600);
}

// The page and list templates the pattern file names ("PagePatterns/").
TEST(ForumReaderFuzz, PageTemplates) {
  const std::string dir = kData + "patterns/data/PagePatterns/";
  std::vector<Bytes> seeds;
  for (const char* name : {"topic.html", "list.html"}) {
    const auto text = platform::ReadFileBytes(dir + name);
    ASSERT_TRUE(text.has_value()) << name;
    seeds.push_back(AsBytes(*text));
  }
  quellin::fuzz::Loop<NothingAllowed>(
      seeds,
      [](const Bytes& in) {
        // Every mutated template goes to both parsers, so the list parser also sees topic
        // templates and the other way round.
        forum::TPagePattern page;
        page.LoadTemplateText(AsText(in), "/app/");
        forum::TListPagePattern list;
        list.LoadTemplateText(AsText(in), "/app/");
      },
      1500);
}

TEST(ForumReaderFuzz, FilterFile) {
  forum::TFilter written;
  ASSERT_TRUE(written.LoadFilter(kData + "filter/Filter-utf8.txt"));
  // The seed is the filter's own output, which starts the mutations from text in the form that
  // FilterText writes.
  const std::string text = written.FilterText();
  quellin::fuzz::Loop<NothingAllowed>(
      {AsBytes(text)},
      [](const Bytes& in) {
        forum::TFilter f;
        if (!f.LoadFilterText(AsText(in))) return;
        // Holds words and tags that the fixture's lists name, so the equality, inclusion and
        // deletion entries have something to work on.
        std::string reply = "顶 广告 请联系 <script>x</script><font color=red>正文</font>";
        // With the list undamaged, this author is rejected before the text is looked at; the
        // second call then gets through to the text rules, with the reply as the first call left
        // it.
        f.IsFiltered("Spammer", reply);
        f.IsFiltered("someone", reply);
      },
      1500);
}

}  // namespace
