/*
 * Keeps one typed value as a block of memory together with its type, its size, a NULL flag and a
 * flag telling whether the block is borrowed. Typed writes go through SetTypedValue, which either
 * stores the bytes in their own type or has ConvertValueBuffer build a block in the value's type;
 * typed reads convert into a temporary block and leave the value unchanged. ReleaseData frees an
 * owned block and reads the type, size and borrowed flag to do so, so it has to run before those
 * fields change. A borrowed buffer must outlive the value that points to it.
 */
#include "engine/foundation/ACRVariant.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRValueConvert.h"
#include "platform/Utf16.h"

namespace acr {

// SetAsExtended stores the first 10 bytes of a long double, which is the whole number only in this
// format.
static_assert(std::numeric_limits<long double>::digits == 64,
              "bftExtended is stored as the 80-bit extended float");

namespace {

TACRMemoryManager& MM() { return ACRMemoryManager(); }

bool IsAnsiString(TACRBaseFieldType t) { return t == bftChar || t == bftVarchar; }
bool IsWideString(TACRBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }
// Compares the character width, not the exact type, so text BLOBs also match and the string
// getters can read them without a conversion.
bool SameTextWidth(TACRBaseFieldType a, TACRBaseFieldType b) {
  return IsTextBaseType(a) && IsTextBaseType(b) && IsWideBaseType(a) == IsWideBaseType(b);
}

// Length in bytes of text before its terminator, within `size` bytes.
int32_t AnsiLength(const void* p, int32_t size) {
  const void* nul = std::memchr(p, 0, size);
  return nul ? static_cast<int32_t>(static_cast<const char*>(nul) - static_cast<const char*>(p)) : size;
}
// Counts UTF-16 units, not bytes, and reads byte by byte so that an odd address does no harm. A
// last odd byte is ignored: 7 bytes hold at most 3 units.
int32_t WideUnits(const void* p, int32_t size) {
  const auto* b = static_cast<const uint8_t*>(p);
  int32_t n = 0;
  while ((n + 1) * 2 <= size && (b[n * 2] | b[n * 2 + 1]) != 0) ++n;
  return n;
}

}  // namespace

TACRVariant::TACRVariant(TACRBaseFieldType dataType) : data_type_(dataType) {}

TACRVariant::~TACRVariant() {
  try {
    ReleaseData();
  } catch (...) {
    // A damaged block cannot be reported from a destructor; it is released anyway.
  }
}

TACRVariant::TACRVariant(TACRVariant&& other) noexcept
    : data_type_(other.data_type_),
      size_(other.size_),
      data_(other.data_),
      is_reference_(other.is_reference_),
      null_flag_(other.null_flag_) {
  // Forgets the block without freeing it, since this value owns it now; otherwise both destructors
  // would free it. The source becomes NULL and keeps its type.
  other.Reset(other.data_type_);
}

TACRVariant& TACRVariant::operator=(TACRVariant&& other) noexcept {
  if (&other == this) return *this;
  try {
    ReleaseData();
  } catch (...) {
    // A damaged block is released anyway; a move cannot report it.
  }
  data_type_ = other.data_type_;
  size_ = other.size_;
  data_ = other.data_;
  is_reference_ = other.is_reference_;
  null_flag_ = other.null_flag_;
  other.Reset(other.data_type_);
  return *this;
}

void TACRVariant::ReleaseData() {
  void* p = data_;
  // Cleared before anything can throw, so a failure while freeing leaves no pointer to a dead
  // block. Size and flags stay as they were; callers set them afterwards.
  data_ = nullptr;
  if (p == nullptr || is_reference_ != 0) return;
  if (SecureTempData.load()) {
    // A BLOB block may be larger than size_, so all of it is wiped. For other types the smaller of
    // the two sizes keeps the wipe inside the block.
    const int64_t n =
        IsBLOBBaseType(data_type_) ? MM().GetMemSize(p) : std::min<int64_t>(size_, MM().GetMemSize(p));
    std::memset(p, 0, static_cast<size_t>(n));
  }
  MM().FreeAndNillMem(p);
}

void TACRVariant::Clear(TACRBaseFieldType dataType) {
  try {
    ReleaseData();
  } catch (...) {
    // The fields are reset on failure too, so the caller gets the exception but the value is a
    // consistent NULL of the requested type.
    Reset(dataType);
    throw;
  }
  Reset(dataType);
}

void TACRVariant::Reset(TACRBaseFieldType dataType) {
  // Drops the pointer without freeing it. Call this only once the block has been released or has
  // passed to another owner.
  data_ = nullptr;
  size_ = 0;
  is_reference_ = 0;
  null_flag_ = 255;
  data_type_ = dataType;
}

void TACRVariant::TakeBlock(void* block, int32_t size) {
  // Must come first, as releasing still needs the old size and borrowed flag. The type is not
  // touched here; callers that change it do so themselves.
  ReleaseData();
  data_ = block;
  size_ = size;
  is_reference_ = 0;
  null_flag_ = block != nullptr ? 0 : 255;
}

void TACRVariant::CheckNotNull() const {
  if (IsNull()) RaiseACR(30016);
}

void TACRVariant::SetDataSize(int32_t newSize) {
  if (newSize == 0) return SetNull();
  if (data_ != nullptr && is_reference_ == 0) {
    MM().ReallocMem(data_, newSize);
  } else {
    // A borrowed buffer is never resized: the value takes a block of its own.
    void* block = MM().GetMem(newSize);
    // Keeps as much as fits: going from 10 bytes to 4 copies 4, going to 16 copies 10.
    if (data_ != nullptr) std::memcpy(block, data_, std::min(size_, newSize));
    data_ = block;
    is_reference_ = 0;
  }
  size_ = newSize;
  null_flag_ = 0;
}

void TACRVariant::AttachBuffer(void* buffer, int32_t bufferSize) {
  // An empty buffer makes the value NULL but keeps its type.
  if (buffer == nullptr || bufferSize < 1) return Clear(data_type_);
  // The value owns the handed-over block; whatever it held before is released
  // rather than lost.
  if (buffer != data_) ReleaseData();
  data_ = buffer;
  size_ = bufferSize;
  is_reference_ = 0;
  null_flag_ = 0;
}

void TACRVariant::SetBuffer(const void* buffer, int32_t bufferSize, TACRBaseFieldType dataType, bool copyData,
                            bool takeOwnership) {
  if (buffer == nullptr || bufferSize < 1) return Clear(dataType);
  if (!copyData) {
    // When the caller passes the block already held, it must not be freed, because it stays in
    // use.
    if (buffer != data_) ReleaseData();
    data_ = const_cast<void*>(buffer);
  } else if (data_ != nullptr && is_reference_ == 0 && MM().GetMemSize(data_) == bufferSize) {
    // An owned block of exactly the right size is reused. memmove is used because the source may
    // overlap this same block.
    std::memmove(data_, buffer, bufferSize);
  } else {
    // The copy is made before the old block is released, since the source may point into that
    // block.
    void* block = MM().GetMem(bufferSize);
    std::memcpy(block, buffer, bufferSize);
    ReleaseData();
    data_ = block;
  }
  size_ = bufferSize;
  data_type_ = dataType;
  null_flag_ = 0;
  // The value is borrowed only when the bytes were neither copied nor handed over. This is set
  // after any release above, which depends on the old flag.
  is_reference_ = (takeOwnership || copyData) ? 0 : 255;
}

bool TACRVariant::GetBuffer(void* dest, int32_t maxSize) const {
  if (IsNull()) return false;
  // A maxSize of -1 means no limit. With 10 bytes held, a maxSize of 4 copies 4; a NULL value has
  // already returned false and left dest untouched.
  const int32_t n = (maxSize != -1 && maxSize < size_) ? maxSize : size_;
  if (n > 0) std::memcpy(dest, data_, n);
  return true;
}

void TACRVariant::Assign(const TACRVariant& source, bool copyData) {
  // Without this check Clear would destroy the value before it could be copied.
  if (&source == this) return;
  Clear(bftUnknown);
  data_type_ = source.data_type_;
  size_ = source.size_;
  null_flag_ = source.null_flag_;
  is_reference_ = copyData ? 0 : 255;
  if (source.IsNull()) return;
  if (!copyData) {
    // Both values now share one block, and only the source frees it, so the source must stay alive
    // and keep that block.
    data_ = source.data_;
    return;
  }
  // A BLOB block may hold more than Size bytes; the copy keeps all of it.
  int64_t n = source.size_;
  // The memory manager is asked for the block size only when the source owns the block; for a
  // borrowed one size_ is all there is to go by.
  if (IsBLOBBaseType(source.data_type_) && source.is_reference_ == 0) n = MM().GetMemSize(source.data_);
  if (n < 1) return Clear(source.data_type_);
  data_ = MM().GetMem(n);
  std::memcpy(data_, source.data_, static_cast<size_t>(n));
}

int32_t TACRVariant::GetLength() const {
  // BLOBs answer in bytes, text in characters of its own width up to the terminator, and other
  // types or NULL text give -1.
  if (IsBLOB()) return size_;
  if (!IsText() || IsNull()) return -1;
  return IsWideText() ? WideUnits(data_, size_) : AnsiLength(data_, size_);
}

// --- Typed access ---

void TACRVariant::SetTypedValue(const void* source, int32_t sourceSize, TACRBaseFieldType sourceType) {
  // Builds a new block in the source's own type and takes it over. Text is passed with its length,
  // as sourceSize bounds it; other types are passed as a bare pointer because the type fixes their
  // size.
  auto copy_value = [&] {
    void* block = nullptr;
    int32_t n = 0;
    if (IsAnsiString(sourceType)) {
      CopyValueToBuffer(sourceType, std::string_view(static_cast<const char*>(source), sourceSize), block, n);
    } else if (IsWideString(sourceType)) {
      // The source may sit at an odd address in a packed record: read it through an aligned copy.
      std::u16string units(static_cast<size_t>(std::max(sourceSize, 0) / 2), u'\0');
      std::memcpy(units.data(), source, units.size() * 2);
      CopyValueToBuffer(sourceType, std::u16string_view(units), block, n);
    } else {
      CopyValueToBuffer(sourceType, source, block, n);
    }
    TakeBlock(block, n);
  };
  if (sourceType == data_type_ && data_ != nullptr && !IsText() && is_reference_ == 0 &&
      size_ == sourceSize) {
    // Same type and same size, as when one integer replaces another: the owned block is
    // overwritten and no memory is allocated.
    std::memcpy(data_, source, sourceSize);
  } else if (IsBLOB()) {
    // A BLOB value does not convert what it is given; it takes on the type of the source.
    if (data_ != nullptr) Clear(sourceType);
    data_type_ = sourceType;
    copy_value();
  } else {
    if (data_ != nullptr) Clear(data_type_);
    // A value without a type adopts that of its first source. From then on the type stays and
    // other sources are converted to it, so text "12" written to an integer value is stored as the
    // integer 12.
    if (data_type_ == bftUnknown) data_type_ = sourceType;
    if (data_type_ == sourceType) {
      copy_value();
    } else {
      SetConvertedValue(source, sourceSize, sourceType);
    }
  }
  null_flag_ = data_ != nullptr ? 0 : 255;
  is_reference_ = 0;
}

void TACRVariant::SetConvertedValue(const void* source, int32_t sourceSize, TACRBaseFieldType sourceType) {
  // The old value goes first, so if the conversion raises, as for "abc" into an integer, the value
  // is left without data but keeps its type.
  ReleaseData();
  size_ = 0;
  int32_t n = 0;
  // Text arrives as its characters: the size bounds it, no terminator needed.
  TACRMemoryBlock block = ConvertValueBuffer(source, sourceSize, sourceType, data_type_, n);
  // release() hands the block over to this value, so the temporary owner does not free it as well.
  TakeBlock(block.release(), n);
}

void TACRVariant::GetTypedValue(void* dest, TACRBaseFieldType destType) const {
  CheckNotNull();
  // dest must have room for the fixed size of destType. Both copies below are capped by it, so a
  // longer source cannot run past the end.
  const int32_t want = GetFieldDataSize(destType, 0);
  if (destType != data_type_) {
    int32_t n = 0;
    TACRMemoryBlock block = ConvertValueBuffer(data_, size_, data_type_, destType, n);
    std::memcpy(dest, block.get(), std::min(n, want));
    return;
  }
  std::memcpy(dest, data_, std::min(size_, want));
}

void TACRVariant::SetAsExtended(long double v) {
  // A long double can take up more memory than its 10 significant bytes, so it is copied whole
  // into a larger buffer and only 10 bytes are passed on.
  uint8_t bytes[16] = {};
  std::memcpy(bytes, &v, sizeof(v));
  SetTypedValue(bytes, 10, bftExtended);
}

long double TACRVariant::GetAsExtended() const {
  // Starts at zero so that bytes the getter does not write have a defined content.
  long double v = 0;
  GetTypedValue(&v, bftExtended);
  return v;
}

void TACRVariant::SetAsDate(TDateTime v) { SetAsDateDays(DateTimeToACRDate(v)); }
void TACRVariant::SetAsTime(TDateTime v) { SetAsTimeMSecs(DateTimeToACRTime(v)); }
void TACRVariant::SetAsDateTime(TDateTime v) { SetAsTimeStamp(DateTimeToACRTimeStamp(v)); }
TDateTime TACRVariant::GetAsDate() const { return ACRDateToDateTime(GetAsDateDays()); }
TDateTime TACRVariant::GetAsTime() const { return ACRTimeToDateTime(GetAsTimeMSecs()); }
TDateTime TACRVariant::GetAsDateTime() const { return ACRTimeStampToDateTime(GetAsTimeStamp()); }

void TACRVariant::SetAsString(const std::string& v) {
  SetTypedValue(v.data(), static_cast<int32_t>(v.size()), bftVarchar);
}

void TACRVariant::SetAsWideString(const std::u16string& v) {
  // The size is in bytes, two for each UTF-16 unit, and does not count a terminator.
  SetTypedValue(v.data(), static_cast<int32_t>(v.size() * 2), bftWideVarchar);
}

std::string TACRVariant::GetAsString() const {
  // NULL reads as an empty string here, whereas GetTypedValue raises 30016.
  if (IsNull()) return {};
  if (SameTextWidth(data_type_, bftVarchar)) {
    const auto* p = static_cast<const char*>(data_);
    // A memo's bytes are all text; a string ends at its first NUL.
    if (IsBLOB()) return std::string(p, size_);
    return std::string(p, AnsiLength(p, size_));
  }
  int32_t n = 0;
  TACRMemoryBlock block = ConvertValueBuffer(data_, size_, data_type_, bftVarchar, n);
  // The converted size includes the terminator: the number 123 gives n = 4 and a string of 3
  // characters.
  return std::string(block.as<const char>(), n - 1);
}

std::u16string TACRVariant::GetAsWideString() const {
  if (IsNull()) return {};
  if (SameTextWidth(data_type_, bftWideVarchar)) {
    const auto* p = static_cast<const char16_t*>(data_);
    if (IsBLOB()) return std::u16string(p, size_ / 2);
    return std::u16string(p, WideUnits(data_, size_));
  }
  int32_t n = 0;
  TACRMemoryBlock block = ConvertValueBuffer(data_, size_, data_type_, bftWideVarchar, n);
  // n is in bytes and includes a two-byte terminator: "12" takes 6 bytes, and 6 / 2 - 1 leaves 2
  // units.
  return std::u16string(block.as<const char16_t>(), n / 2 - 1);
}

// --- Exchange with TACRVarValue ---

void TACRVariant::SetAsVariant(const TACRVarValue& v) {
  // The tag decides which payload is read; if the payload held is of another kind, std::get throws
  // std::bad_variant_access.
  switch (v.VType) {
    case varNull:
      return SetNull();
    case varSmallint:
      return SetAsSmallInt(static_cast<int16_t>(v.AsInt()));
    case varInteger:
      return SetAsInteger(static_cast<int32_t>(v.AsInt()));
    case varSingle:
      return SetAsSingle(static_cast<float>(v.AsFloat()));
    case varDouble:
      return SetAsDouble(v.AsFloat());
    case varCurrency:
      return SetAsCurrency(v.AsFloat());
    case varDate:
      return SetAsDateTime(v.AsFloat());
    case varOleStr:
      return SetAsWideString(v.AsWide());
    case varBoolean:
      // True is stored as -1, and GetAsVariant takes any non-zero value as true.
      return SetAsBoolean(v.AsBool() ? -1 : 0);
    case varShortInt:
      return SetAsShortInt(static_cast<int8_t>(v.AsInt()));
    case varByte:
      return SetAsByte(static_cast<uint8_t>(v.AsInt()));
    case varWord:
      return SetAsWord(static_cast<uint16_t>(v.AsInt()));
    case varLongWord:
      return SetAsCardinal(static_cast<uint32_t>(v.AsInt()));
    case varInt64:
      return SetAsLargeInt(v.AsInt());
    case varString:
      return SetAsString(v.AsStr());
    case varByteArray: {
      const auto& bytes = v.AsBytes();
      // Bytes replace the value's type with bftBytes instead of being converted to it, and an
      // empty array becomes NULL of that type.
      if (bytes.empty()) return Clear(bftBytes);
      SetBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), bftBytes, true);
      return;
    }
    default:
      // Tags without a case, varEmpty among them, end here with their number in the message.
      RaiseACR(30113, std::to_string(v.VType));
  }
}

TACRVarValue TACRVariant::GetAsVariant() const {
  // Every NULL value gives Null (a NULL byte array Empty) rather than failing
  // in a getter.
  if (IsNull()) return data_type_ == bftBytes ? TACRVarValue{} : TACRVarValue::Null();
  switch (data_type_) {
    case bftChar:
    case bftVarchar:
    case bftBLOB:
      return TACRVarValue::Str(GetAsString());
    case bftWideChar:
    case bftWideVarchar:
      return TACRVarValue::Wide(GetAsWideString());
    case bftShortInt:
      return TACRVarValue::Int(varShortInt, GetAsShortInt());
    case bftSmallInt:
      return TACRVarValue::Int(varSmallint, GetAsSmallInt());
    case bftInteger:
      return TACRVarValue::Int(varInteger, GetAsInteger());
    case bftLargeInt:
      return TACRVarValue::Int(varInt64, GetAsLargeInt());
    case bftByte:
      return TACRVarValue::Int(varByte, GetAsByte());
    case bftWord:
      return TACRVarValue::Int(varWord, GetAsWord());
    case bftCardinal:
      return TACRVarValue::Int(varLongWord, GetAsCardinal());
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      // All float types are widened to extended and then narrowed to double, so a currency value
      // comes back tagged varDouble, not varCurrency.
      return TACRVarValue::Float(varDouble, static_cast<double>(GetAsExtended()));
    case bftDate:
      return TACRVarValue::Float(varDouble, GetAsDate());
    case bftTime:
      return TACRVarValue::Float(varDouble, GetAsTime());
    case bftDateTime:
      // Only the full date-time is tagged varDate; a date or a time alone is returned as a plain
      // varDouble.
      return TACRVarValue::Float(varDate, GetAsDateTime());
    case bftBoolean:
      return TACRVarValue::Bool(GetAsBoolean() != 0);
    case bftBytes: {
      const auto* p = static_cast<const uint8_t*>(data_);
      return TACRVarValue::Bytes(std::vector<uint8_t>(p, p + size_));
    }
    default:
      RaiseACR(30114, BaseFieldTypeToName(data_type_));
  }
}

// --- Conversion ---

void TACRVariant::ConvertTo(TACRBaseFieldType newType) {
  if (newType == data_type_) return;
  if (IsNull()) return Clear(newType);
  if ((IsAnsiString(newType) && IsAnsiString(data_type_)) ||
      (IsWideString(newType) && IsWideString(data_type_))) {
    // Both types share one memory form, so the block stays where it is, borrowed or not, and only
    // the type changes.
    data_type_ = newType;
    return;
  }
  int32_t n = 0;
  // The conversion finishes before the old block is touched, so if it raises, the value is
  // unchanged.
  TACRMemoryBlock block = ConvertValueBuffer(data_, size_, data_type_, newType, n);
  TakeBlock(block.release(), n);
  // Set after TakeBlock, because releasing the old block looks at the old type to decide how much
  // to wipe.
  data_type_ = newType;
}

void TACRVariant::SetDataType(TACRBaseFieldType newType) {
  if (IsNull()) {
    if (data_ != nullptr) return Clear(newType);
    data_type_ = newType;
    return;
  }
  try {
    ConvertTo(newType);
  } catch (const EACRException&) {
    // Unlike ConvertTo, a failed conversion is not reported: the data is dropped and the value
    // becomes NULL of the new type. Exceptions of other kinds still reach the caller.
    Clear(newType);
  }
}

}  // namespace acr
