/*
 * Gives the engine stateless helpers for trimming text and line lists, taking names apart,
 * hashing, and deleting folders within a given root. The line-list functions build on TrimText,
 * and DeleteFolder relies on a path comparison that expects resolved paths.
 */
#include "forum/HalvikFunctions.h"

#include <filesystem>
#include <system_error>

#include "platform/DataRoot.h"

namespace forum {
namespace {

// The unsigned cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and
// being trimmed.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Whether path lies strictly below root (both absolute and without "." or
// ".." parts).
bool IsStrictlyInside(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Comparing whole path elements, not characters, keeps "/data/ab" from counting as inside
  // "/data/a".
  auto [rootEnd, pathIt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  if (rootEnd != root.end()) {
    // A trailing "/" on root shows up as a last empty element.
    if (std::next(rootEnd) != root.end() || !rootEnd->empty()) return false;
  }
  // An empty element only stands for a trailing "/", so root written with one is still root itself
  // and not inside.
  for (; pathIt != path.end(); ++pathIt)
    if (!pathIt->empty()) return true;
  return false;
}

}  // namespace

std::string GetAppPath() { return platform::DataRoot(); }

std::string TrimText(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  return std::string(text);
}

void DeleteBlankLines(std::vector<std::string>& lines) {
  // Going backward, an erase shifts only lines already visited, so no index is skipped.
  for (size_t i = lines.size(); i-- > 0;)
    if (TrimText(lines[i]).empty()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
}

void TrimLines(std::vector<std::string>& lines) {
  for (size_t i = lines.size(); i-- > 0;) {
    lines[i] = TrimText(lines[i]);
    if (lines[i].empty()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

std::string FileNameToFirstDot(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "a/b.tar.gz" gives "b", and a name that starts with a dot gives an empty string.
  return std::string(name.substr(0, name.find('.')));
}

int LastCharPos(std::string_view text, char c) {
  size_t p = text.rfind(c);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

uint32_t ElfHash(std::string_view text) {
  uint32_t h = 0;
  for (unsigned char byte : text) {
    h = (h << 4) + byte;
    // The top four bits are folded back into bits 4 to 7 and then cleared, so the result stays
    // below 2^28. "ab" gives 0x61, then 0x610 + 0x62 = 0x672.
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= 0x0FFFFFFFu;
  }
  return h;
}

bool DeleteFolder(const std::string& folder, const std::string& root) {
  namespace fs = std::filesystem;
  if (folder.empty() || root.empty()) return false;
  std::error_code ec;
  // Symbolic links and ".." are resolved before the check, so neither can
  // lead out of root.
  fs::path realRoot = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) return false;
  fs::path realFolder = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec || !IsStrictlyInside(realFolder, realRoot)) return false;
  if (!fs::is_directory(fs::symlink_status(realFolder, ec))) return false;
  // On failure remove_all returns the largest unsigned value, which is above 0, so ec must be
  // tested too.
  return fs::remove_all(realFolder, ec) > 0 && !ec;
}

bool IsValidFileName(std::string_view name) {
  // The explicit length 8 keeps the final NUL in the set; a length taken from the literal would
  // stop before it.
  static constexpr std::string_view kForbidden{"/*?\"<>|\0", 8};
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  return name.find_first_of(kForbidden) == std::string_view::npos;
}

}  // namespace forum
