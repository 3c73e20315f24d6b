// A filter compiler for the tests: "Field = value" (value quoted or not),
// compared as text. Anything else does not parse.
#pragma once

#include <memory>
#include <string>

#include "platform/dataset/DataSet.h"

namespace dbtest {

class TEqualsFilter : public db::TFilterExpression {
 public:
  TEqualsFilter(std::string field, std::string value) : field_(std::move(field)), value_(std::move(value)) {}
  bool Matches(db::TDataSet& ds) override { return ds.FieldByName(field_).AsString() == value_; }

 private:
  std::string field_, value_;
};

inline std::string Trim(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') s = s.substr(1, s.size() - 2);
  return s;
}

inline void InstallTestFilterCompiler() {
  db::SetFilterCompiler([](db::TDataSet& ds, const std::string& text, db::TFilterOptions) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) throw db::EDatabaseError("Cannot parse filter '" + text + "'");
    std::string field = Trim(text.substr(0, eq));
    ds.FieldByName(field);  // an unknown field fails to compile
    return std::make_unique<TEqualsFilter>(field, Trim(text.substr(eq + 1)));
  });
}

}  // namespace dbtest
