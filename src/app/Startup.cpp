/*
 * Checks and prepares the program's directory at start-up. CheckFiles returns the message for the
 * first thing that is wrong, or no value when the program can go on, and creates the data
 * directory if needed. WriteStartPage reads the picture, has StartPageHtml build the page around
 * it and stores the result. Paths are joined by plain concatenation, so appPath must end with a
 * separator.
 */
#include "app/Startup.h"

#include <QtCore/QByteArray>
#include <filesystem>

#include "app/Version.h"
#include "platform/TextFile.h"

namespace app {
namespace {

struct RequiredFile {
  const char* path;
  const char* message;
};

constexpr RequiredFile kRequired[] = {
    {"Patterns.dat", "缺少网页解析插件 -- Patterns.dat"},
    {"WebList.xml", "缺少论坛列表文件 -- WebList.xml"},
    {"PagePatterns/Main.png", "缺少程序Logo -- Main.png)"},
};

}  // namespace

std::optional<std::string> CheckFiles(const std::string& appPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const RequiredFile& f : kRequired) {
    // With ec given, a failed lookup does not throw; it counts as a missing file.
    if (!fs::exists(appPath + f.path, ec)) return std::string(f.message);
  }
  const std::string data = appPath + "Data";
  // create_directory returns false for a directory that already exists, so that case is tested
  // first.
  if (!fs::is_directory(data, ec) && !fs::create_directory(data, ec))
    return std::string("创建数据目录错误。");
  return std::nullopt;
}

std::string StartPageHtml(const std::optional<std::string>& picture) {
  std::string source = "Main.png";
  // An absent or too large picture leaves the file name as the source. fromRawData borrows the
  // bytes without copying, which works because picture outlives the expression.
  if (picture && picture->size() <= kStartPictureLimit)
    source = "data:image/png;base64," +
             QByteArray::fromRawData(picture->data(), static_cast<qsizetype>(picture->size()))
                 .toBase64()
                 .toStdString();
  return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
         "<head>\r\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\r\n"
         "<title>Quellin</title>\r\n"
         "</head>\r\n"
         "<body>\r\n"
         "<table width=\"100%\" border=\"0\">\r\n"
         "  <tr>\r\n"
         "    <td height=\"350\" align=\"center\" valign=\"middle\">"
         "<a href=\"" +
         std::string(kProgramPage) + "\" target=\"_blank\"><img src=\"" + source +
         "\" width=\"340\" height=\"121\" border=\"0\" /></a></td>\r\n"
         "  </tr>\r\n"
         "</table>\r\n"
         "</body>\r\n"
         "</html>\r\n";
}

bool WriteStartPage(const std::string& appPath) {
  // Written afresh at every start: a page already in place is left alone, and
  // a new one need not wait for the disk.
  const std::string html = StartPageHtml(platform::ReadFileBytes(StartPicturePath(appPath)));
  // A missing page reads as no value, which never equals html, so it gets written. A changed
  // inlined picture alters html and also causes a rewrite.
  if (platform::ReadFileBytes(StartPagePath(appPath)) == html) return true;
  return platform::WriteFileAtomic(StartPagePath(appPath), html, false);
}

}  // namespace app
