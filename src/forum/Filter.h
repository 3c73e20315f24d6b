// The reply filter: hides a reply because of its author, because its text is
// too short, equals a known text or matches a pattern, and first cuts
// unwanted fragments out of the text. One instance per user (a generator, the
// topic cache, each page slot, the settings dialog); an instance is used by
// one thread at a time.
//
// Filter file: plain text (read as UTF-8 or GBK, written as UTF-8) with five
// tagged sections, each the text between the first pair of its tags (it may
// span lines):
//   "<Author BlackList>" ... "</Author BlackList>"   one author per line
//   "<Topic Word Count>" ... "</Topic Word Count>"   minimum length, a number
//   "<Topic Equal>"      ... "</Topic Equal>"        one text per line
//   "<Topic Include>"    ... "</Topic Include>"      one expression per line
//   "<Delete String>"    ... "</Delete String>"      one expression per line
// Lines that are blank after trimming are dropped; others are kept exactly.
// Written in that order: the opening tag, each entry followed by CR LF, the
// closing tag and CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace forum {

class TFilter {
 public:
  std::vector<std::string> AuthorBlackList;  // authors whose replies are always hidden
  std::vector<std::string> TopicEqual;       // a reply whose reduced text equals one is hidden
  std::vector<std::string> TopicInclude;     // expressions: a reply whose text matches one is hidden
  std::vector<std::string> DeleteString;     // expressions: every match is cut out of a reply
  int32_t WordCount = 0;  // minimum length of the reduced text in GBK bytes; 0: no length rule

  // Reads a filter file. False when it cannot be read or lacks one of the
  // four list sections; the filter is then unchanged. A missing or invalid
  // minimum length leaves WordCount as it was or sets 0.
  bool LoadFilter(const std::string& fileName);
  bool LoadFilterText(std::string_view text);

  // Writes the lists and WordCount, replacing the file. False on failure.
  bool SaveFilter(const std::string& fileName) const;
  std::string FilterText() const;

  // True when the reply is to be hidden. Unless the author is black-listed,
  // text comes back with the delete expressions applied, whatever the answer.
  bool IsFiltered(std::string_view author, std::string& text) const;
};

}  // namespace forum
