// Reading and writing the program's own text files (patterns, templates,
// filter files, lists). Files are read as UTF-8 when they are valid UTF-8,
// else as GBK; the program always writes UTF-8. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Decodes file bytes: a UTF-8 byte-order mark is dropped; valid UTF-8 is kept
// as it is; anything else is taken as GBK and converted to UTF-8.
std::string DecodeTextBytes(std::string_view bytes);

// The whole file's raw bytes; nullopt when it cannot be opened or read.
std::optional<std::string> ReadFileBytes(const std::string& path);

// The file's text as UTF-8 (see DecodeTextBytes); nullopt when it cannot be read.
std::optional<std::string> ReadTextFile(const std::string& path);

// Replaces the file with the given bytes: writes a temporary file beside it
// and renames it over the old one, so a failed write never leaves a half file.
// False on any failure (the old file is then unchanged). The new file is
// synced to disk before the rename unless `sync` is false, which suits a file
// the program writes afresh at every start anyway.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, bool sync = true);

}  // namespace platform
