/*
 * Turns a file's path into its folder's path by text alone.
 */
#include "forum/Common.h"

namespace forum {

std::string FileFolderPath(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // A dot that opens the name cuts nothing: "a/.b" gives "a/.b/".
  if (dot != std::string_view::npos && dot > nameStart) path = path.substr(0, dot);
  return std::string(path) + "/";
}

}  // namespace forum
