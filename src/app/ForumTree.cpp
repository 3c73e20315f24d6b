#include "app/ForumTree.h"

#include <charconv>
#include <pugixml.hpp>

#include "platform/TextFile.h"

namespace app {
namespace {

int NodeTypeOf(const pugi::xml_node& x) {
  const char* text = x.attribute("NodeType").value();
  const std::string_view s(text);
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() ? value : 0;
}

WebListNode AddWebListNode(const pugi::xml_node& x) {
  WebListNode node;
  node.item.Title = x.attribute("Title").value();
  node.item.NodeType = NodeTypeOf(x);
  if (node.item.IsBoard()) node.item.Url = x.attribute("Url").value();
  for (const pugi::xml_node& child : x.children()) {
    if (child.type() == pugi::node_element) node.children.push_back(AddWebListNode(child));
  }
  return node;
}

std::vector<WebListNode> FromDocument(const pugi::xml_document& doc) {
  const pugi::xml_node root = doc.child("root");
  if (!root) throw WebListError("no \"root\" element");
  std::vector<WebListNode> top;
  for (const pugi::xml_node& child : root.children()) {
    if (child.type() == pugi::node_element) top.push_back(AddWebListNode(child));
  }
  return top;
}

void Check(const pugi::xml_parse_result& r) {
  if (!r) throw WebListError(std::string(r.description()) + " at offset " + std::to_string(r.offset));
}

}  // namespace

std::vector<WebListNode> LoadWebList(const std::string& path) {
  const auto text = platform::ReadTextFile(path);
  if (!text) throw WebListError("cannot read " + path);
  return ParseWebList(*text);
}

std::vector<WebListNode> ParseWebList(const std::string& xml) {
  pugi::xml_document doc;
  // The text is UTF-8 by now, whatever the declaration says.
  Check(doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8));
  return FromDocument(doc);
}

}  // namespace app
