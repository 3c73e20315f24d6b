// Reading and writing the program's own small XML files (bookmarks,
// history): read as UTF-8 when valid, else GBK; written as indented UTF-8
// through a temporary file renamed over the old one, so a failed write never
// leaves half a file.
// Pure functions over their arguments: safe from any thread.
#pragma once

#include <pugixml.hpp>
#include <string>

namespace app {

// Parses the file into `doc`. False (and `doc` empty) when it cannot be
// read or is no well-formed XML.
bool LoadXmlDocument(const std::string& path, pugi::xml_document& doc);

// The document as indented UTF-8 text with an XML declaration.
std::string XmlDocumentText(const pugi::xml_document& doc);

// Replaces the file with the document. False when it could not be written
// (the old file is then unchanged).
bool SaveXmlDocument(const pugi::xml_document& doc, const std::string& path);

}  // namespace app
