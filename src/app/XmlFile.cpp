/*
 * Loads and saves small XML documents through pugixml, leaving file access and text decoding to
 * the platform helpers.
 */
#include "app/XmlFile.h"

#include <sstream>

#include "platform/TextFile.h"

namespace app {

bool LoadXmlDocument(const std::string& path, pugi::xml_document& doc) {
  doc.reset();
  const auto text = platform::ReadTextFile(path);
  if (!text) return false;
  // The text is UTF-8 by now, whatever the declaration says.
  if (doc.load_buffer(text->data(), text->size(), pugi::parse_default, pugi::encoding_utf8)) return true;
  // A failed parse can leave the nodes read before the error in the document, so they are dropped
  // to return it empty.
  doc.reset();
  return false;
}

std::string XmlDocumentText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

bool SaveXmlDocument(const pugi::xml_document& doc, const std::string& path) {
  return platform::WriteFileAtomic(path, XmlDocumentText(doc));
}

}  // namespace app
