/*
 * Turns forum list XML into a tree of plain values. ReadWebList calls LoadWebList, which reads the
 * text and passes it to ParseWebList; the parsed document is then copied recursively into nodes.
 * Failures below ReadWebList travel as WebListError with a line number where one is known, and
 * ReadWebList turns them into a message.
 */
#include "app/ForumTree.h"

#include <algorithm>
#include <charconv>
#include <pugixml.hpp>

#include "platform/TextFile.h"

namespace app {
namespace {

// The line of a byte offset into the text, counted from 1.
int LineAt(const std::string& text, std::ptrdiff_t offset) {
  const auto end =
      text.begin() + std::clamp<std::ptrdiff_t>(offset, 0, static_cast<std::ptrdiff_t>(text.size()));
  return 1 + static_cast<int>(std::count(text.begin(), end, '\n'));
}

int NodeTypeOf(const pugi::xml_node& x) {
  const char* text = x.attribute("NodeType").value();
  const std::string_view s(text);
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number must fill the whole value: "2" gives 2, while "2x", " 2", an empty value or an
  // overflow give 0.
  return ec == std::errc() && end == s.data() + s.size() ? value : 0;
}

// Far beyond any real forum list; deeper nesting would only exhaust the stack.
constexpr int kMaxDepth = 1000;

WebListNode AddWebListNode(const pugi::xml_node& x, const std::string& text, int depth) {
  // Top-level nodes have depth 1, so depth 1000 still loads and 1001 throws. The text is passed
  // down only to find this line.
  if (depth > kMaxDepth) throw WebListError("nodes nested too deep", LineAt(text, x.offset_debug()));
  WebListNode node;
  node.item.Title = x.attribute("Title").value();
  node.item.NodeType = NodeTypeOf(x);
  if (node.item.IsBoard()) node.item.Url = x.attribute("Url").value();
  for (const pugi::xml_node& child : x.children()) {
    if (child.type() == pugi::node_element) node.children.push_back(AddWebListNode(child, text, depth + 1));
  }
  return node;
}

std::vector<WebListNode> FromDocument(const pugi::xml_document& doc, const std::string& text) {
  const pugi::xml_node root = doc.child("root");
  if (!root) {
    const pugi::xml_node top = doc.document_element();
    // A document with no element at all has no line to name, hence 0.
    throw WebListError("no \"root\" element", top ? LineAt(text, top.offset_debug()) : 0);
  }
  std::vector<WebListNode> top;
  for (const pugi::xml_node& child : root.children()) {
    if (child.type() == pugi::node_element) top.push_back(AddWebListNode(child, text, 1));
  }
  return top;
}

void Check(const pugi::xml_parse_result& r, const std::string& text) {
  if (!r) throw WebListError(r.description(), LineAt(text, r.offset));
}

}  // namespace

std::vector<WebListNode> LoadWebList(const std::string& path) {
  const auto text = platform::ReadTextFile(path);
  if (!text) throw WebListError("cannot read the file");
  return ParseWebList(*text);
}

std::vector<WebListNode> ParseWebList(const std::string& xml) {
  pugi::xml_document doc;
  // The text is UTF-8 by now, whatever the declaration says.
  Check(doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8), xml);
  return FromDocument(doc, xml);
}

WebListLoad ReadWebList(const std::string& path) {
  WebListLoad load;
  try {
    // The assignment happens only when loading succeeds, so after an error the list stays empty.
    load.top = LoadWebList(path);
  } catch (const WebListError& e) {
    load.problem = "论坛列表文件错误 -- " + path + "\n";
    if (e.Line() > 0) load.problem += "第 " + std::to_string(e.Line()) + " 行：";
    load.problem += std::string(e.what()) + "\n论坛列表暂时为空；改好文件后重新启动即可读入。";
  }
  return load;
}

}  // namespace app
