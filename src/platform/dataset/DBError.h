// The framework's error type, its silent abort, and the formatting of its
// messages. Plain exception types: safe from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// A misuse of a dataset, field, parameter or link. Carries the message only.
class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The silent exception of a vetoing handler: it ends the operation and is not
// shown to the user.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

[[noreturn]] void Abort();

// Replaces each "%s" and "%d" in `fmt`, in order, with the next argument.
std::string FormatMessage(std::string_view fmt, const std::vector<std::string>& args);

// Raises EDatabaseError with `msg`; with a non-empty component name the message
// starts with that name and ": ".
[[noreturn]] void DatabaseError(std::string_view msg, std::string_view componentName = {});
[[noreturn]] void DatabaseErrorFmt(std::string_view fmt, const std::vector<std::string>& args,
                                   std::string_view componentName = {});

}  // namespace db
