// The forum list: sites, groups and boards read from "WebList.xml".
//
// The file's top-level element "root" holds the tree; every element below it
// is a node, to any depth, whatever its name. A node carries the attributes
// "Title", "NodeType" (0 and 1 group nodes, 2 a board; also the node's icon)
// and, for boards only, "Url". Other attributes, text and comments are not
// read. A node missing "Title" gets an empty caption, one missing "NodeType"
// (or with a value that is no integer) type 0, a board missing "Url" an empty
// URL.
// Loading is done once on the main thread; the result is a plain value.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace app {

// One forum-list or bookmark node.
struct TWebItem {
  int NodeType = 0;
  std::string Title;
  std::string Url;  // empty unless NodeType is 2

  bool IsBoard() const { return NodeType == kBoardNode; }
  static constexpr int kBoardNode = 2;
};

struct WebListNode {
  TWebItem item;
  std::vector<WebListNode> children;
};

// A "WebList.xml" that cannot be read or parsed, or has no "root" element.
// `Line()` is the line of the fault, counted from 1; 0 when there is none.
class WebListError : public std::runtime_error {
 public:
  explicit WebListError(const std::string& what, int line = 0) : std::runtime_error(what), line_(line) {}
  int Line() const { return line_; }

 private:
  int line_;
};

// The top-level nodes of the forum list in document order; the file is read as
// UTF-8 when it is valid UTF-8, else as GBK. Throws WebListError.
std::vector<WebListNode> LoadWebList(const std::string& path);

// The same from XML text in UTF-8.
std::vector<WebListNode> ParseWebList(const std::string& xml);

// The forum list as the main window loads it: the program only reads the
// file, so one it cannot use is left where it is, unchanged, and read again at
// the next start. The tree is then empty and `problem` tells the user which
// file and which line.
struct WebListLoad {
  std::vector<WebListNode> top;
  std::string problem;  // empty when the file was read
};
WebListLoad ReadWebList(const std::string& path);

}  // namespace app
