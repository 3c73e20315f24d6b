// File, folder and string-list helpers shared by the forum engine and the
// application, and the ELF string hash. Plain functions without state: safe
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace forum {

// The program's data root (platform/DataRoot.h), always ending in "/": the
// folder that holds "Patterns.dat", "PagePatterns/" and "Data/".
std::string GetAppPath();

// Releases every item and empties the list.
template <typename T>
void FreeListItems(std::vector<std::unique_ptr<T>>& list) {
  for (auto& item : list) item.reset();
  list.clear();
}

// Deletes, from the last line to the first, every line that is empty once
// blanks and control characters are trimmed; other lines stay as they are.
void DeleteBlankLines(std::vector<std::string>& lines);

// From the last line to the first: trims each line and deletes it if empty.
void TrimLines(std::vector<std::string>& lines);

// Blanks and control characters (bytes up to ' ') trimmed from both ends.
std::string TrimText(std::string_view text);

// The file name part of a path (folder removed) up to its first "."; the
// whole name when it has no dot; empty for an empty path or a path ending
// in "/".
std::string FileNameToFirstDot(std::string_view path);

// 1-based position of the last occurrence of c; 0 when it does not occur.
int LastCharPos(std::string_view text, char c);

// The ELF hash (System V object files) over the bytes of the text.
uint32_t ElfHash(std::string_view text);

// Deletes the folder and everything below it, but only when it lies strictly
// inside root: an empty path, root itself, a path outside root or one that
// leaves it through ".." or a symbolic link is refused. True when the folder
// existed and is gone.
bool DeleteFolder(const std::string& folder, const std::string& root);

// True for a usable file name (not a path): not empty, not "." or "..", at
// most 255 bytes, and none of / * ? " < > | or NUL.
bool IsValidFileName(std::string_view name);

}  // namespace forum
