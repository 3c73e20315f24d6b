#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <fstream>

#include "platform/Encoding.h"
#include "platform/PageCharset.h"
#include "platform/TextFile.h"

namespace {

const std::string kDir = std::string(QUELLIN_TEST_DATA_DIR) + "/platform/encoding/";

TEST(Encoding, RoundTripsChineseThroughGbk) {
  const std::string utf8 = "论坛 abc 浏览器　全角";
  std::string gbk = platform::Utf8ToGbk(utf8);
  EXPECT_EQ(gbk.substr(0, 4), "\xC2\xDB\xCC\xB3");  // 论坛
  EXPECT_EQ(platform::GbkToUtf8(gbk), utf8);
}

TEST(Encoding, CharactersOutsideGbkSurviveAsGb18030) {
  const std::string utf8 = "\xF0\x9F\x98\x80 €";  // emoji, euro sign
  EXPECT_EQ(platform::GbkToUtf8(platform::Utf8ToGbk(utf8)), utf8);
}

TEST(Encoding, InvalidInputIsReplacedNotDropped) {
  // A lead byte followed by a byte that cannot trail it.
  EXPECT_EQ(platform::GbkToUtf8("\x81 a"), "\xEF\xBF\xBD a");
  EXPECT_EQ(platform::GbkToUtf8("a\xC2"), "a\xEF\xBF\xBD");  // truncated at the end
  EXPECT_EQ(platform::Utf8ToGbk("a\xFF"
                                "b"),
            "a?b");
}

TEST(Encoding, GbkByteLength) {
  struct Case {
    std::string text;
    size_t bytes;
  } cases[] = {
      {"", 0}, {"abc", 3}, {"论坛", 4}, {"a论b", 4}, {"　", 2}, {"\xF0\x9F\x98\x80", 4}, {"x\xFFy", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::GbkByteLength(c.text), c.bytes) << c.text;
}

TEST(Encoding, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"论坛", true},
      {"\xC0\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},  // surrogate
      {"\xE8\xAE", false},      // truncated
      {"\xC2\xDB", false},      // GBK bytes of 论
      {"\xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

// UTF-8 as RFC 3629 defines it, one character at a time.
bool ValidByDefinition(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned>(static_cast<unsigned char>(s[k])) : 0x100u; };
    const unsigned c = b(i);
    size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c < 0x80) n = 1;
    else if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else return false;
    if (n > 1 && (b(i + 1) < lo || b(i + 1) > hi)) return false;
    for (size_t k = 2; k < n; ++k)
      if (b(i + k) < 0x80 || b(i + k) > 0xBF) return false;
    i += n;
  }
  return true;
}

// Every lead and second byte, with third and fourth bytes from each range's
// edges, alone and at every place of a block of sixteen bytes, between
// markup and Chinese text; and random runs of confusable pieces.
TEST(Encoding, Utf8ValidityMatchesTheDefinition) {
  const unsigned edges[] = {0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xE4};
  int differences = 0;
  auto check = [&](const std::string& s) {
    if (platform::IsValidUtf8(s) != ValidByDefinition(s) && ++differences < 10) {
      std::string hex;
      for (unsigned char c : s) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15], hex += ' ';
      ADD_FAILURE() << hex;
    }
  };
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
    for (unsigned second = 0; second <= 0xFF; ++second)
      for (unsigned third : edges)
        for (unsigned fourth : edges) {
          const std::string bytes = {static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third),
                                     static_cast<char>(fourth)};
          check(bytes);
          check(bytes.substr(0, 2));
          check("中文字" + bytes + "文字中文字");
          for (size_t at : {12, 13, 14, 15, 28, 29, 30, 31})
            check(std::string(at, 'a') + bytes + "中文字文字中文中文字文字中文");
        }
  const std::string pieces[] = {"a", "<td>", "中", "，", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE0\xA0\x80",
                                "\xED\x9F\xBF", "\x80", "\xC0", "\xE4\xB8", "\xF4\x90", "\xFF", "\xED\xA0\x80"};
  std::mt19937 rng(39);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (int n = static_cast<int>(rng() % 40); n > 0; --n) s += pieces[rng() % (rng() % 4 == 0 ? 14 : 8)];
    check(s);
  }
  EXPECT_EQ(differences, 0);
}

// A page said to be UTF-8 that holds bytes of windows-1252: each byte of a
// sequence that is not UTF-8 is read as windows-1252, whatever its place.
TEST(Encoding, InvalidUtf8BytesReadAsWindows1252) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"Qu\xE9"
       "bec",
       "Québec"},
      {"论€\xF0\x9D\x84\x9E ok", "论€\xF0\x9D\x84\x9E ok"},  // valid multi-byte kept
      {"a\xA9"
       "b",
       "a©b"},                                  // lone continuation byte
      {"x\xE4\xB8", "xä¸"},                     // sequence cut by the end
      {"\xC0\xAF", "À¯"},                       // overlong "/"
      {"\xE0\x80\xAF", "à€¯"},                  // overlong, three bytes
      {"\xED\xA0\x80", "í\xC2\xA0€"},           // surrogate half
      {"\xF4\x90\x80\x80", "ô" + fffd + "€€"},  // above U+10FFFF
      {"\x93quoted\x94 \x85", "“quoted” …"},
      {"\xE9\xC3\xA9\xFF", "ééÿ"},  // a valid sequence right after
      {"\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F",
       "€" + fffd + "‚ƒ„…†‡ˆ‰Š‹Œ" + fffd + "Ž" + fffd},
      {"\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F",
       fffd + "‘’“”•–—˜™š›œ" + fffd + "žŸ"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const platform::Utf8Text text = platform::Utf8OrWindows1252Text(c.bytes);
    EXPECT_EQ(text.bytes, c.utf8) << c.utf8;
    EXPECT_TRUE(text.valid) << c.utf8;
  }
}

TEST(TextFile, ReadsUtf8AndGbkFilesAlike) {
  auto utf8 = platform::ReadTextFile(kDir + "sample-utf8.txt");
  auto gbk = platform::ReadTextFile(kDir + "sample-gbk.txt");
  ASSERT_TRUE(utf8 && gbk);
  EXPECT_EQ(*utf8, "[General]\r\nTitle=论坛浏览\r\n");
  EXPECT_EQ(*gbk, *utf8);
  EXPECT_FALSE(platform::ReadTextFile(kDir + "missing.txt"));
  EXPECT_FALSE(platform::ReadTextFile(kDir));  // a folder is not a text file
}

// Every byte back, however the file's size reads: an empty file, a large
// binary one, and a file of the kernel's whose size reads as 0; a FIFO in a
// file's place is refused at once, not waited on.
TEST(TextFile, ReadsWholeFilesAndRefusesAFifo) {
  auto dir = std::filesystem::temp_directory_path() / ("quellin-readbytes-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string large;
  for (int i = 0; i < 300000; ++i) large += static_cast<char>(i * 7 % 251);
  for (const std::string& bytes : {std::string(), large}) {
    const std::string path = (dir / "f.bin").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(platform::ReadFileBytes(path), bytes) << bytes.size();
  }
  ASSERT_EQ(std::filesystem::file_size("/proc/self/status"), 0u);
  const auto status = platform::ReadFileBytes("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->rfind("Name:", 0), 0u);
  EXPECT_NE(status->find("\nVmRSS:"), std::string::npos);  // well past the first bytes
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(platform::ReadFileBytes(fifo));
  std::filesystem::remove_all(dir);
}

TEST(TextFile, DropsByteOrderMark) { EXPECT_EQ(platform::DecodeTextBytes("\xEF\xBB\xBFok"), "ok"); }

TEST(TextFile, AtomicWriteReplacesAndKeepsMode) {
  auto dir = std::filesystem::temp_directory_path() / ("quellin-textfile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "a.txt").string();
  ASSERT_TRUE(platform::WriteFileAtomic(path, "one"));
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(platform::WriteFileAtomic(path, "two"));
  EXPECT_EQ(*platform::ReadFileBytes(path), "two");
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
  EXPECT_FALSE(platform::WriteFileAtomic((dir / "no" / "b.txt").string(), "x"));
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The table decoder against iconv on every two-byte combination whose first
// byte has the high bit set, each between ASCII so a bad pair shows how the
// decoder resynchronises; and on four-byte codes and the ends of the range.
TEST(GbkTable, DecodesLikeIconvOverTheWholeTwoByteRange) {
  int differences = 0;
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int trail = 0x00; trail <= 0xFF; ++trail) {
      const std::string bytes = {'a', static_cast<char>(lead), static_cast<char>(trail), 'z'};
      if (platform::GbkToUtf8(bytes) != platform::GbkToUtf8Iconv(bytes) && ++differences < 10)
        ADD_FAILURE() << std::hex << lead << " " << trail;
    }
  }
  EXPECT_EQ(differences, 0);
  for (std::string bytes : {std::string("\x81\x30\x81\x30"), std::string("\x84\x31\xA4\x39"),
                            std::string("\x90\x30\x81\x30"), std::string("\xE3\x32\x9A\x35"),
                            std::string("\x81\x30\x81"), std::string("\x81\x30"), std::string("\xFE\xFE\xFF"),
                            std::string("\x95\x32\x82\x36") + "中"})
    EXPECT_EQ(platform::GbkToUtf8(bytes), platform::GbkToUtf8Iconv(bytes));
}

// Chinese text in long runs of two-byte codes (which the decoder may take
// several at a time), broken at every place of a run by ASCII, codes whose
// UTF-8 is shorter, four-byte codes, stray bytes and pairs that are no code,
// after every number of ASCII bytes; and long random texts of such pieces,
// which cross the decoder's blocks anywhere: all decode as iconv decodes.
TEST(GbkTable, LongRunsOfCodesDecodeLikeIconv) {
  const std::string run = platform::Utf8ToGbk("这是一段用来填充回复的中文文字，其中有标点、数字和第楼");
  const std::vector<std::string> breaks = {"a",
                                           "<br>",
                                           platform::Utf8ToGbk("é"),
                                           platform::Utf8ToGbk("·αЖ"),
                                           platform::Utf8ToGbk("𝄞"),
                                           "\x81\x30\x81\x30",
                                           "\x80",
                                           "\xFF",
                                           "\xFF\xA1",
                                           "\x81\x7F",
                                           "\xA1\x40",
                                           "\xFE"};
  int differences = 0;
  auto expectSame = [&](const std::string& bytes) {
    if (platform::GbkToUtf8(bytes) != platform::GbkToUtf8Iconv(bytes) && ++differences < 10)
      ADD_FAILURE() << "bytes: " << ::testing::PrintToString(bytes);
  };
  for (size_t ascii = 0; ascii < 34; ++ascii)
    for (const std::string& b : breaks)
      for (size_t at = 0; at <= run.size(); at += 2)
        expectSame(std::string(ascii, 'x') + run.substr(0, at) + b + run.substr(at) + run + "z");
  // A text that ends inside a code, with its trail byte just past the end.
  const std::string twice = std::string(7, 'x') + run + run;
  for (size_t size = twice.size() - 40; size < twice.size(); ++size) {
    const std::string_view cut = std::string_view(twice).substr(0, size);
    EXPECT_EQ(platform::GbkToUtf8(cut), platform::GbkToUtf8Iconv(cut)) << size;
  }
  std::mt19937 rng(39);
  const std::string pieces[] = {platform::Utf8ToGbk("éα·Жё"), platform::Utf8ToGbk("€𝄞"), "\x80\xFF\x81"};
  for (int i = 0; i < 200; ++i) {
    std::string bytes;
    const size_t size = 16 * 1024 + rng() % (40 * 1024);
    while (bytes.size() < size) {
      switch (rng() % 6) {
        case 0: bytes.append(1 + rng() % 40, static_cast<char>('a' + rng() % 26)); break;
        case 1: {  // a run of the three-byte codes
          const size_t from = 2 * (rng() % (run.size() / 2));
          bytes += run.substr(from, 2 * (1 + rng() % 40));
          break;
        }
        case 2:  // any pair of a lead and a trail byte
          bytes += static_cast<char>(0x81 + rng() % 0x7E);
          bytes += static_cast<char>(0x40 + rng() % 0xBF);
          break;
        default: {
          const std::string& p = pieces[rng() % std::size(pieces)];
          bytes += p.substr(rng() % p.size(), 1 + rng() % 4);
        }
      }
    }
    expectSame(bytes);
  }
  EXPECT_EQ(differences, 0);
}

// Mutation loop: GBK text as our writer makes it, damaged at random, decodes
// to exactly what iconv gives and always to valid UTF-8, by any charset it
// names for itself. Long runs:
// QUELLIN_FUZZ_ITERATIONS and QUELLIN_FUZZ_SEED.
TEST(GbkTable, MutatedTextDecodesLikeIconv) {
  const char* n = std::getenv("QUELLIN_FUZZ_ITERATIONS");
  const char* seed = std::getenv("QUELLIN_FUZZ_SEED");
  const int iterations = n ? std::atoi(n) : 300;
  std::mt19937 rng(seed ? static_cast<unsigned>(std::atoi(seed)) : 25u);
  // With a run of Chinese text long enough that damage lands inside the
  // stretches the decoder takes eight codes at a time.
  const std::string base = platform::Utf8ToGbk(
      "<html><head><meta charset=\"gbk\"></head><body>论坛浏览器 €𝄞 abc 全角　"
      "楼主 发表于 2024-3-5 21:07 <div class=\"t_msgfont\">回复内容"
      "这是一段较长的回复内容，用来检验解码器在成段中文里遇到损坏字节时的表现，"
      "也包括标点符号和数字１２３以及全角字母ＡＢＣ。</div></body></html>");
  for (int i = 0; i < iterations; ++i) {
    std::string bytes = base;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0: bytes[at] = static_cast<char>(rng()); break;
        case 1: bytes.erase(at, 1 + rng() % 3); break;
        default: bytes.insert(at, 1, static_cast<char>(0x80 + rng() % 0x80)); break;
      }
    }
    const std::string ours = platform::GbkToUtf8(bytes);
    ASSERT_EQ(ours, platform::GbkToUtf8Iconv(bytes)) << "iteration " << i;
    ASSERT_TRUE(platform::IsValidUtf8(ours));
    const platform::Utf8Text mended = platform::Utf8OrWindows1252Text(bytes);
    ASSERT_TRUE(platform::IsValidUtf8(mended.bytes));
    if (platform::IsValidUtf8(bytes)) {
      ASSERT_EQ(mended.bytes, bytes);
    }
    for (const char* charset : {"gbk", "utf-8", "big5", "windows-1251", "iso-8859-1", "no-such-charset"})
      if (auto text = platform::DecodeToUtf8Text(bytes, charset)) {
        ASSERT_TRUE(platform::IsValidUtf8(text->bytes));
        ASSERT_EQ(text->bytes, platform::DecodeToUtf8(bytes, charset));
      }
    // The damaged page names its own charset (or a damaged one): sniffing
    // and decoding by what it names never fail.
    const std::string header = "text/html; charset=" + bytes.substr(bytes.empty() ? 0 : rng() % bytes.size(), rng() % 12);
    for (const std::string& type : {std::string(), header}) {
      const std::string declared = platform::DeclaredCharset(type, bytes);
      if (auto text = platform::DecodeToUtf8(bytes, declared)) { ASSERT_TRUE(platform::IsValidUtf8(*text)); }
    }
  }
}

TEST(Charsets, EveryCharsetAForumSendsDecodesThroughOneCall) {
  // `known`: the decoder says its text is valid UTF-8 (ours for GBK and
  // UTF-8 check what they write; what iconv writes is left to the reader).
  struct Case {
    const char* charset;
    std::string bytes;
    std::string utf8;
    bool known;
  } cases[] = {
      {"GBK", "\xC2\xDB\xCC\xB3", "论坛", true},
      {"gb2312", "\xC2\xDB\xCC\xB3\xFF", "论坛\xEF\xBF\xBD", true},
      {"GB18030", "\x81\x30\x81\x30", "\xC2\x80", true},
      {"x-gbk", "\xC2\xDB", "论", true},
      {"big5", "\xBD\xD7\xBE\xC2", "論壇", false},
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет", false},
      {"ISO-8859-1", "caf\xE9", "café", false},
      // Latin-1 and ASCII pages are read as windows-1252, as browsers read them.
      {"iso-8859-1",
       "\x93"
       "caf\xE9\x94 \x96",
       "“café” –", false},
      {"us-ascii", "it\x92s", "it’s", false},
      {"windows-1252", "\x80\x81", "€\xEF\xBF\xBD", false},
      {"utf-8", "a\xFF", "a\xEF\xBF\xBD", true},
      {" \"UTF8\" ", "论", "论", true},
  };
  for (const auto& c : cases) {
    auto text = platform::DecodeToUtf8(c.bytes, c.charset);
    ASSERT_TRUE(text) << c.charset;
    EXPECT_EQ(*text, c.utf8) << c.charset;
    auto known = platform::DecodeToUtf8Text(c.bytes, c.charset);
    ASSERT_TRUE(known) << c.charset;
    EXPECT_EQ(known->bytes, c.utf8) << c.charset;
    EXPECT_EQ(known->valid, c.known) << c.charset;
  }
  EXPECT_FALSE(platform::DecodeToUtf8("abc", "no-such-charset"));
  EXPECT_FALSE(platform::DecodeToUtf8("abc", ""));
}

}  // namespace
