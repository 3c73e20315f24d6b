/*
 * Holds a statement's parameter values, moves them to and from a stream, and tells whether two
 * value lists match. Loading and assigning a parameter both set the name through SetName, which
 * keeps the stored hash in step with it. GetValuesHash condenses a list into one number, while
 * SameValues compares it pair by pair through SameVariantValue; both depend on list order and
 * ignore names.
 */
#include "engine/sql/ACRSQLParams.h"

#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRStream.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/foundation/ACRValueCompare.h"
#include "platform/Collation.h"

namespace acr {

void TACRSQLParam::SetName(std::string_view name) {
  name_ = std::string(name);
  name_hash_ = GetNameHash(name_, true);
}

void TACRSQLParam::SaveToStream(TACRStream& stream) const {
  const auto length = static_cast<int32_t>(name_.size());
  WriteValueChecked<int32_t>(stream, length, 11192);
  if (length > 0) WriteStreamChecked(name_.data(), length, stream, 11193);
  TACRVariant::SaveToStream(stream);
}

void TACRSQLParam::LoadFromStream(TACRStream& stream) {
  const auto length = ReadValueChecked<int32_t>(stream, 11190);
  const int64_t position = stream.GetPosition();
  const int64_t remaining = stream.GetSize() - position;
  // With a 20-byte stream and the length read at offset 0, position is 4 and 16 bytes remain, so a
  // length of 17 is refused.
  if (length < 0 || length > remaining)
    throw EACRException::CreateFmt(11191, StreamReadErrorText, {position, stream.GetSize(), length, 0});
  std::string name(static_cast<size_t>(length), '\0');
  if (length > 0) ReadStreamChecked(name.data(), length, stream, 11191);
  SetName(name);
  TACRVariant::LoadFromStream(stream);
}

void TACRSQLParam::Assign(const TACRVariant& source, bool copyData) {
  TACRVariant::Assign(source, copyData);
  if (const auto* p = dynamic_cast<const TACRSQLParam*>(&source)) SetName(p->Name());
}

TACRSQLParam* TACRSQLParams::Add() {
  items_.push_back(std::make_unique<TACRSQLParam>());
  return items_.back().get();
}

TACRSQLParam* TACRSQLParams::FindParam(std::string_view name) const {
  const std::string upper = platform::UpperCaseAnsi(name);
  for (const auto& p : items_)
    if (platform::UpperCaseAnsi(p->Name()) == upper) return p.get();
  return nullptr;
}

int32_t TACRSQLParams::IndexOfNameHash(uint32_t hash) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->NameHash() == hash) return static_cast<int32_t>(i);
  return -1;
}

uint32_t TACRSQLParams::GetValuesHash() const {
  if (items_.empty()) return 0;
  std::vector<uint8_t> bytes;
  bytes.reserve(items_.size() * 4);
  for (const auto& p : items_) {
    const uint32_t h = p->GetHashValue();
    // Shifting fixes the byte order whatever the machine: 0x11223344 is appended as 44 33 22 11.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(h >> (8 * i)));
  }
  return UpdateCRC32(kACRHashSeed, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TACRSQLParams::Assign(const TACRSQLParams& source) {
  // Clear would otherwise destroy the very items about to be copied.
  if (&source == this) return;
  Clear();
  for (const auto& p : source.items_) Add()->Assign(*p, true);
}

bool TACRSQLParams::SameValues(const TACRSQLParams& other) const {
  if (items_.size() != other.items_.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!SameVariantValue(*items_[i], *other.items_[i])) return false;
  return true;
}

std::string_view HashedValueBytes(const TACRVariant& v) {
  const auto* p = static_cast<const char*>(v.Data());
  size_t n = static_cast<size_t>(v.Size());
  if (v.IsText() && !v.IsBLOB()) {
    if (v.IsWideText()) {
      // Steps by two so that a zero pair counts only on a character boundary: 41 00 00 01 00 00
      // stops at 4, not at 1. Without a terminator, an odd last byte is dropped.
      size_t i = 0;
      while (i + 1 < n && !(p[i] == 0 && p[i + 1] == 0)) i += 2;
      n = i;
    } else {
      n = strnlen(p, n);
    }
  }
  return {p, n};
}

bool SameVariantValue(const TACRVariant& a, const TACRVariant& b) {
  // Two NULLs match only when their types agree, and their data is not looked at.
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() && a.DataType() == b.DataType();
  return a.DataType() == b.DataType() && HashedValueBytes(a) == HashedValueBytes(b);
}

}  // namespace acr
