/*
 * Builds error messages and throws them: the formatted variant fills the template and passes the
 * result to DatabaseError, which adds the component name and throws.
 */
#include "platform/dataset/DBError.h"

namespace db {

void Abort() { throw EAbort(); }

std::string FormatMessage(std::string_view fmt, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size() && (fmt[i + 1] == 's' || fmt[i + 1] == 'd')) {
      // A placeholder without an argument left is dropped from the text, and surplus arguments are
      // ignored. Inserted text is not scanned again, so a "%s" inside an argument stays as it is.
      if (next < args.size()) out += args[next++];
      ++i;
    } else {
      out += fmt[i];
    }
  }
  return out;
}

void DatabaseError(std::string_view msg, std::string_view componentName) {
  if (componentName.empty()) throw EDatabaseError(std::string(msg));
  throw EDatabaseError(std::string(componentName) + ": " + std::string(msg));
}

void DatabaseErrorFmt(std::string_view fmt, const std::vector<std::string>& args,
                      std::string_view componentName) {
  DatabaseError(FormatMessage(fmt, args), componentName);
}

}  // namespace db
