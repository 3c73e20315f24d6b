// An INI file held in memory: sections in file order, "key=value" entries in
// order, comments and other lines kept so a rewrite changes only what was
// written. Section names and keys match ignoring ASCII case; the first "="
// splits key from value; blanks around keys and values are trimmed; CR LF and
// LF line ends are both read; the first of two equal keys wins.
// Not synchronised: one thread at a time per instance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class IniFile {
 public:
  IniFile() = default;

  // Parses INI text (UTF-8); replaces the current content.
  void SetText(std::string_view text);
  // The content as text, lines ended by CR LF.
  std::string Text() const;

  // Reads a UTF-8 or GBK file (platform/TextFile.h). False when it cannot be
  // read; the content is then empty.
  bool Load(const std::string& path);
  // Writes the content as UTF-8, replacing the file atomically.
  bool Save(const std::string& path) const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // Decimal, or hexadecimal after "$" or "0x"; def when absent or not a
  // number that fits in 32 bits.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  // A number: non-zero is true; def when absent or not a number.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Changes the existing entry in place, or appends it (and its section).
  // Line breaks in a value are written as blanks.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

 private:
  struct Line {
    bool isEntry = false;
    std::string key;    // entries only
    std::string value;  // entries only
    std::string raw;    // other lines (comments, blank lines, stray text)
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };

  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  const Line* FindEntry(std::string_view section, std::string_view key) const;

  std::vector<std::string> preamble_;  // lines before the first section
  std::vector<Section> sections_;
};

// Parses a 32-bit integer the way INI values are read; false when the text is
// not a number or does not fit.
bool ParseIniInteger(std::string_view text, int32_t& out);

}  // namespace platform
