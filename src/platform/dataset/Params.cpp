/*
 * Turns SQL with named ":name" markers into SQL with "?" and keeps the parameters those names
 * stand for. ParseSQL copies the text piece by piece and, when asked, creates an untyped input
 * parameter for each new name. Values then arrive through TParam, which marks itself Bound and may
 * take its type from the value. Names are matched without regard to ASCII case.
 */
#include "platform/dataset/Params.h"

#include <limits>

#include "platform/dataset/DBConsts.h"
#include "platform/dataset/DBError.h"
#include "platform/dataset/FieldDefs.h"

namespace db {

namespace {

bool IsNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up count as name characters, so a UTF-8 name is not cut inside a character;
  // the unsigned copy is needed because char may be signed.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         u >= 0x80;
}

// Skips a quoted run that starts at text[i] (the quote), doubled quotes
// included; answers the index after it (text.size() when unterminated).
size_t SkipQuoted(std::string_view text, size_t i) {
  char q = text[i];
  for (++i; i < text.size(); ++i) {
    if (text[i] != q) continue;
    // A doubled quote is text, not the end: in 'it''s' the scan steps over both middle quotes and
    // stops after the last one.
    if (i + 1 < text.size() && text[i + 1] == q) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return text.size();
}

}  // namespace

void TParam::Value(const TDBValue& v) {
  value_ = v;
  Bound = true;
  // A type already known is kept, even if the new value is of another kind; Set, in contrast,
  // always replaces it.
  if (DataType != ftUnknown) return;
  switch (v.Kind()) {
    case vkBoolean:
      DataType = ftBoolean;
      break;
    case vkInteger:
      DataType = ftLargeint;
      break;
    case vkFloat:
      DataType = ftFloat;
      break;
    case vkDateTime:
      DataType = ftDateTime;
      break;
    case vkString:
      DataType = ftString;
      break;
    case vkBytes:
      DataType = ftBlob;
      break;
    default:
      break;
  }
}

int32_t TParam::AsInteger() const {
  int64_t v = value_.AsInteger();
  // Checked while still 64 bits wide, so 2147483648 raises instead of wrapping to a negative
  // number.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    DatabaseErrorFmt("Parameter '%s' value %s is out of range for Integer", {Name, std::to_string(v)});
  return static_cast<int32_t>(v);
}

void TParam::Set(TFieldType type, TDBValue v) {
  DataType = type;
  value_ = std::move(v);
  Bound = true;
}

void TParam::Assign(const TParam& source) {
  Name = source.Name;
  DataType = source.DataType;
  ParamType = source.ParamType;
  Bound = source.Bound;
  value_ = source.value_;
}

TParam* TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  items_.push_back(std::make_unique<TParam>());
  TParam* p = items_.back().get();
  p->Name = name;
  p->DataType = type;
  p->ParamType = paramType;
  return p;
}

TParam* TParams::FindParam(std::string_view name) const {
  int32_t i = IndexOfName(items_, name, [](const TParam& p) -> const std::string& { return p.Name; });
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

TParam& TParams::ParamByName(std::string_view name) const {
  TParam* p = FindParam(name);
  if (p == nullptr) DatabaseErrorFmt(SParameterNotFound, {std::string(name)});
  return *p;
}

void TParams::Assign(const TParams& source) {
  if (&source == this) return;
  Clear();
  // The blank parameter is only a slot; Assign then overwrites its name and types too.
  for (const auto& p : source.items_) CreateParam(ftUnknown, "", ptUnknown)->Assign(*p);
}

void TParams::AssignValues(const TParams& source) {
  for (const auto& s : source.items_)
    if (TParam* p = FindParam(s->Name)) {
      // Assign copies the name as well, so this list's spelling is put back: "ID" stays "ID" when
      // the source says "id". Source parameters with no match here are skipped.
      std::string name = p->Name;
      p->Assign(*s);
      p->Name = name;
    }
}

// Existing parameters are kept and new names are added after them. With doCreate false only the
// text is rewritten.
std::string TParams::ParseSQL(std::string_view sql, bool doCreate) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    // Quoted text, bracketed names and comments are copied unchanged, so a colon inside them never
    // starts a marker.
    if (c == '\'' || c == '"' || c == '`') {
      size_t end = SkipQuoted(sql, i);
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '[') {
      size_t end = sql.find(']', i);
      end = end == std::string_view::npos ? sql.size() : end + 1;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      // Tested before the marker branch: "::x" becomes ":x" and creates no parameter.
      out += ':';
      i += 2;
    } else if (c == ':' && i + 1 < sql.size() && (IsNameChar(sql[i + 1]) || sql[i + 1] == '"')) {
      std::string name;
      size_t j = i + 1;
      if (sql[j] == '"') {
        size_t end = sql.find('"', j + 1);
        if (end == std::string_view::npos) end = sql.size();
        name = std::string(sql.substr(j + 1, end - j - 1));
        // Without a closing quote end is already sql.size(), so the step past it is capped.
        j = std::min(end + 1, sql.size());
      } else {
        while (j < sql.size() && IsNameChar(sql[j])) ++j;
        name = std::string(sql.substr(i + 1, j - i - 1));
      }
      // ":id or :ID" becomes "? or ?" but creates the single parameter "id", since the second
      // lookup finds it.
      if (doCreate && !name.empty() && FindParam(name) == nullptr) CreateParam(ftUnknown, name, ptInput);
      out += '?';
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace db
