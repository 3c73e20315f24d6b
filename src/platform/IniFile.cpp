/*
 * Splits INI text into preamble lines and sections, answers lookups and changes on them, and
 * builds the text again. SetText decides for each line whether it is a header, an entry or text to
 * keep as it stands. Numbers and booleans are held as strings and parsed at each read. Changes
 * stay in memory until Save writes what Text returns, and Load drops the ones not saved.
 */
#include "platform/IniFile.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/TextFile.h"

namespace platform {
namespace {

// Line ends do not count as blanks; SetText cuts them off before it trims.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Only A to Z are folded, whatever the locale, so the bytes of other UTF-8 characters must match
// exactly.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// "[name]" -> name; nullopt for any other line.
std::optional<std::string_view> SectionHeader(std::string_view line) {
  if (line.empty() || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // For "[ab]" close is 3, so two characters from index 1 are taken. Text behind the first "]" is
  // not part of the name, and "[]" gives an empty name, which still counts as a header.
  return Trim(line.substr(1, close - 1));
}

}  // namespace

// Takes off the sign, then the base prefix, and parses the rest as an unsigned magnitude whose
// range depends on both. out is written only on success.
bool ParseIniInteger(std::string_view text, int32_t& out) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // The size test above asks for a character behind the prefix: a bare "0x" stays decimal and is
    // refused at its x.
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  // Digits only from here: an unsigned parse refuses a second sign ("--5", "-0x-8").
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // from_chars stops at the first character that is no digit, so "12a" gives no error code but an
  // end before the text's end. More than 64 bits does set the error code.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  int64_t v;
  if (negative) {
    // One more than INT32_MAX is allowed, so "-2147483648" passes. The sign is looked at before
    // the base: "$FFFFFFFF" becomes -1 below, but "-$FFFFFFFF" has the magnitude 4294967295 and is
    // refused here.
    if (magnitude > uint64_t{INT32_MAX} + 1) return false;
    v = -static_cast<int64_t>(magnitude);
  } else if (base == 16 && magnitude <= UINT32_MAX) {
    // Hexadecimal up to FFFFFFFF is a 32-bit pattern, as in the files' origin.
    v = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
  } else {
    if (magnitude > uint64_t{INT32_MAX}) return false;
    v = static_cast<int64_t>(magnitude);
  }
  out = static_cast<int32_t>(v);
  return true;
}

void IniFile::SetText(std::string_view text) {
  preamble_.clear();
  sections_.clear();
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a line feed takes all that is left, which ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = Trim(line);
    if (auto name = SectionHeader(trimmed)) {
      // A repeated header opens a section of its own; it is not merged with the earlier one.
      sections_.push_back(Section{std::string(*name), {}});
      continue;
    }
    Line l;
    size_t eq = trimmed.find('=');
    // Finding "=" proves the line is not empty, so front() may be called. An entry needs a section
    // to belong to; before the first header even "a=1" is kept as raw text.
    if (eq != std::string_view::npos && trimmed.front() != ';' && !sections_.empty()) {
      l.isEntry = true;
      l.key = Trim(trimmed.substr(0, eq));
      l.value = Trim(trimmed.substr(eq + 1));
    } else {
      l.raw = line;
    }
    if (sections_.empty()) {
      // Without a section the test above never makes an entry, so raw holds the line here.
      preamble_.push_back(l.raw);
    } else {
      sections_.back().lines.push_back(std::move(l));
    }
  }
}

std::string IniFile::Text() const {
  std::string out;
  for (const auto& raw : preamble_) out.append(raw).append("\r\n");
  for (const auto& s : sections_) {
    out.append("[").append(s.name).append("]\r\n");
    for (const auto& l : s.lines) {
      if (l.isEntry) {
        // Entries are rebuilt from their parts: "a = 1" is written as "a=1". Other lines keep
        // their own blanks.
        out.append(l.key).append("=").append(l.value).append("\r\n");
      } else {
        out.append(l.raw).append("\r\n");
      }
    }
  }
  return out;
}

bool IniFile::Load(const std::string& path) {
  auto text = ReadTextFile(path);
  SetText(text ? *text : std::string_view());
  return text.has_value();
}

bool IniFile::Save(const std::string& path) const { return WriteFileAtomic(path, Text()); }

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  // The first section of a name hides later ones with the same name from reads and writes.
  for (const auto& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
  // The cast only takes away the const added for the call, since this object is not const.
  return const_cast<Section*>(static_cast<const IniFile*>(this)->FindSection(name));
}

// The pointer leads into the section's lines and holds only until they are changed.
const IniFile::Line* IniFile::FindEntry(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (!s) return nullptr;
  for (const auto& l : s->lines)
    if (l.isEntry && SameName(l.key, key)) return &l;
  return nullptr;
}

bool IniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindEntry(section, key) != nullptr;
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> names;
  for (const auto& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section))
    for (const auto& l : s->lines)
      if (l.isEntry) keys.push_back(l.key);
  return keys;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  const Line* l = FindEntry(section, key);
  // An entry with an empty value gives the empty string; def is for a missing entry.
  return std::string(l ? std::string_view(l->value) : def);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const Line* l = FindEntry(section, key);
  int32_t v = 0;
  return (l && ParseIniInteger(l->value, v)) ? v : def;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Text such as "yes" is no number, so it gives def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view rawValue) {
  // A line break inside a value (a downloaded title, say) would start new
  // entries on reading; it is written as a blank instead.
  std::string value(rawValue);
  // Each character is replaced by itself, so a CR LF becomes two blanks.
  std::replace_if(
      value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  Section* s = FindSection(section);
  if (!s) {
    sections_.push_back(Section{std::string(section), {}});
    // Taken after push_back, which may move the sections.
    s = &sections_.back();
  }
  for (auto& l : s->lines) {
    if (l.isEntry && SameName(l.key, key)) {
      l.value = value;
      return;
    }
  }
  // New entries go after the section's last entry, before trailing blank lines.
  auto pos = s->lines.end();
  while (pos != s->lines.begin() && !std::prev(pos)->isEntry && Trim(std::prev(pos)->raw).empty()) --pos;
  Line l;
  l.isEntry = true;
  l.key = key;
  l.value = value;
  // With the lines "a=1", "; note" and a blank one, pos stands behind "; note", so the blank line
  // still parts this section from the next.
  s->lines.insert(pos, std::move(l));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::EraseSection(std::string_view section) {
  // Removes every section of that name; erasing just the first would bring a hidden one to light.
  std::erase_if(sections_, [&](const Section& s) { return SameName(s.name, section); });
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  // All equal keys of the first matching section go, so no later duplicate takes the deleted one's
  // place.
  if (Section* s = FindSection(section))
    std::erase_if(s->lines, [&](const Line& l) { return l.isEntry && SameName(l.key, key); });
}

}  // namespace platform
