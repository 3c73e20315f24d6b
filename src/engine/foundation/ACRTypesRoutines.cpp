#include "engine/foundation/ACRTypesRoutines.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "platform/Collation.h"

namespace acr {
namespace {

template <class Key, class Value, class KeyOf, class ValueOf>
bool FirstRow(Key key, KeyOf keyOf, ValueOf valueOf, Value& out) {
  for (const auto& row : SQLFieldTypes) {
    if (keyOf(row) == key) {
      out = valueOf(row);
      return true;
    }
  }
  return false;
}

// A zero-filled engine block of `blockSize` bytes starting with `dataSize` bytes of `data`.
void* NewCopy(const void* data, int32_t dataSize, int32_t blockSize) {
  void* block = nullptr;
  try {
    block = ACRMemoryManager().AllocMem(blockSize);
    std::memcpy(block, data, static_cast<size_t>(dataSize));
  } catch (const std::exception&) {
    if (block != nullptr) ACRMemoryManager().FreeAndNillMem(block);
    RaiseACR(30054);
  }
  return block;
}

}  // namespace

TACRBaseFieldType AdvancedToBaseFieldType(TACRAdvancedFieldType type) {
  TACRBaseFieldType r = 0;
  FirstRow(
      type, [](auto& r) { return r.AdvancedFieldType; }, [](auto& r) { return r.BaseFieldType; }, r);
  return r;
}

TACRAdvancedFieldType BaseToAdvancedFieldType(TACRBaseFieldType type) {
  TACRAdvancedFieldType r = 0;
  FirstRow(
      type, [](auto& r) { return r.BaseFieldType; }, [](auto& r) { return r.AdvancedFieldType; }, r);
  return r;
}

TACRAdvancedFieldType VCLToAdvancedFieldType(TFieldType type) {
  TACRAdvancedFieldType r = 0;
  if (!FirstRow(
          type, [](auto& r) { return r.FieldType; }, [](auto& r) { return r.AdvancedFieldType; }, r))
    RaiseACR(30289, std::to_string(static_cast<int>(type)));
  return r;
}

TFieldType AdvancedToVCLFieldType(TACRAdvancedFieldType type) {
  TFieldType r = ftUnknown;
  FirstRow(
      type, [](auto& r) { return r.AdvancedFieldType; }, [](auto& r) { return r.FieldType; }, r);
  return r;
}

std::string_view AdvancedFieldTypeToName(TACRAdvancedFieldType type) {
  std::string_view r = "Unknown";
  FirstRow(
      type, [](auto& r) { return r.AdvancedFieldType; }, [](auto& r) { return r.Name; }, r);
  return r;
}

std::string_view BaseFieldTypeToName(TACRBaseFieldType type) {
  std::string_view r = "Unknown";
  FirstRow(
      type, [](auto& r) { return r.BaseFieldType; }, [](auto& r) { return r.Name; }, r);
  return r;
}

int32_t GetFieldDataSize(TACRBaseFieldType type, int32_t size) {
  // Fixed sizes by base type; -1 marks the sized types handled below.
  static constexpr int32_t kFixed[25] = {0, -1, -1, -1, -1, 1, 2, 4, 8, 1, 2,  4, 4,
                                         8, 10, 4,  4,  8,  8, 8, 8, 2, 8, -1, -1};
  switch (type) {
    case bftChar:
    case bftVarchar:
      return size + 1;
    case bftWideChar:
    case bftWideVarchar:
      return (size + 1) * 2;
    case bftBytes:
    case bftVarBytes:
      return size;
    default:
      if (type == bftUnknown || type > bftVarBytes) RaiseACR(30050, BaseFieldTypeToName(type));
      return kFixed[type];
  }
}

int32_t GetStringDataLength(const void* buffer, TACRAdvancedFieldType type) {
  if (buffer == nullptr) return 0;
  const auto* p = static_cast<const unsigned char*>(buffer);
  if (!IsWideAdvancedType(type)) return static_cast<int32_t>(std::strlen(static_cast<const char*>(buffer)));
  int32_t n = 0;
  while (p[n] != 0 || p[n + 1] != 0) n += 2;
  return n;
}

void CopyValueToBuffer(TACRBaseFieldType type, std::string_view value, void*& buffer, int32_t& size) {
  if (type != bftChar && type != bftVarchar) RaiseACR(30054);
  buffer = nullptr;
  size = 0;
  if (value.empty()) return;
  if (value.size() >= static_cast<size_t>(INT32_MAX)) RaiseACR(30054);
  const int32_t n = static_cast<int32_t>(value.size()) + 1;
  buffer = NewCopy(value.data(), n - 1, n);
  size = n;
}

void CopyValueToBuffer(TACRBaseFieldType type, std::u16string_view value, void*& buffer, int32_t& size) {
  if (type != bftWideChar && type != bftWideVarchar) RaiseACR(30054);
  buffer = nullptr;
  size = 0;
  if (value.empty()) return;
  if (value.size() >= static_cast<size_t>(INT32_MAX / 2)) RaiseACR(30054);
  const int32_t n = (static_cast<int32_t>(value.size()) + 1) * 2;
  buffer = NewCopy(value.data(), n - 2, n);
  size = n;
}

void CopyValueToBuffer(TACRBaseFieldType type, const void* value, void*& buffer, int32_t& size) {
  const int32_t n = GetFieldDataSize(type, 0);
  // Text and byte-array types have no fixed size: they need the text overloads.
  if (IsStringType(type) || n <= 0 || value == nullptr) RaiseACR(30054);
  buffer = NewCopy(value, n, n);
  size = n;
}

std::string_view GetReservedWord(int32_t index) {
  if (index < 0 || index >= ReservedWordCount) throw ERangeError();
  return ACRReservedWords[index];
}

namespace {

// zlib's crc32 is this CRC with the register inverted on the way in and out, so the
// engine's form is zlib's with both inversions undone.
uint32_t TableCRC32(uint32_t crc, const uint8_t* p, size_t n) {
  return ~static_cast<uint32_t>(crc32(~crc & 0xFFFFFFFFu, p, static_cast<uInt>(n)));
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ACR_CRC_FOLDING 1

// Long buffers (journal images, pages) are folded 64 bytes a step with carry-less
// multiplies where the machine has them. With a buffer's bits read as a polynomial (first
// byte's bit 0 the highest term), the register is that polynomial times x^32 mod P, so it
// depends on the polynomial mod P alone: a 16-byte block followed by D more bits may be
// replaced by any block congruent to it times x^T placed T bits later. A block held as two
// halves, hi (its first 8 bytes) and lo, is hi*x^64 + lo; hi*(x^(T+63) mod P) and
// lo*(x^(T-1) mod P) are each one multiply of 64 by 32 bits, the product of reflected
// operands coming out one place up (hence the exponents one below). The block left at the
// end, and the bytes past it, go through the table.
constexpr uint32_t kCrcPolynomial = 0x04C11DB7u;  // the normal form of the reflected 0xEDB88320

// x^n mod P, reflected into the upper half of a 64-bit operand (bit 63 - i: the term x^i).
constexpr uint64_t FoldConstant(int n) {
  uint32_t r = 1;  // x^0
  for (int i = 0; i < n; ++i) r = (r & 0x80000000u) != 0 ? (r << 1) ^ kCrcPolynomial : r << 1;
  uint64_t out = 0;
  for (int i = 0; i < 32; ++i)
    if ((r >> i) & 1u) out |= uint64_t{1} << (63 - i);
  return out;
}

constexpr uint64_t kFold512Hi = FoldConstant(512 + 63), kFold512Lo = FoldConstant(512 - 1);
constexpr uint64_t kFold128Hi = FoldConstant(128 + 63), kFold128Lo = FoldConstant(128 - 1);

[[gnu::target("pclmul,sse4.1")]] inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

[[gnu::target("pclmul,sse4.1")]] uint32_t FoldedCRC32(uint32_t crc, const uint8_t* p, size_t n) {
  const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  // The register taken into the first four bytes: from there on it starts at zero.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Lo), static_cast<long long>(kFold512Hi));
  for (; n >= 64; p += 64, n -= 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), load(p));
    x1 = _mm_xor_si128(Fold(x1, k512), load(p + 16));
    x2 = _mm_xor_si128(Fold(x2, k512), load(p + 32));
    x3 = _mm_xor_si128(Fold(x3, k512), load(p + 48));
  }
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Lo), static_cast<long long>(kFold128Hi));
  __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
  x = _mm_xor_si128(Fold(x, k128), x2);
  x = _mm_xor_si128(Fold(x, k128), x3);
  for (; n >= 16; p += 16, n -= 16) x = _mm_xor_si128(Fold(x, k128), load(p));
  alignas(16) uint8_t block[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(block), x);
  return TableCRC32(TableCRC32(0, block, sizeof block), p, n);
}

bool HasCarrylessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

}  // namespace

uint32_t UpdateCRC32(uint32_t crc, const void* buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return crc;
  const auto* p = static_cast<const uint8_t*>(buffer);
#ifdef ACR_CRC_FOLDING
  if (size >= 64 && HasCarrylessMultiply()) return FoldedCRC32(crc, p, static_cast<size_t>(size));
#endif
  return TableCRC32(crc, p, static_cast<size_t>(size));
}

uint32_t GetNameHash(std::string_view name) { return GetNameHash(name, true); }

uint32_t GetNameHash(std::string_view name, bool ignoreCase) {
  if (name.empty()) return 0;
  if (!ignoreCase) return UpdateCRC32(0, name.data(), static_cast<int32_t>(name.size()));
  // Stored hashes must not move with the locale setting: root rules always,
  // and plain ASCII names (the common case) without a round trip through ICU.
  std::string upper;
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    upper.assign(name);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  } else {
    upper = platform::UpperCaseAnsiInvariant(name);
  }
  return UpdateCRC32(0, upper.data(), static_cast<int32_t>(upper.size()));
}

std::u16string UpperCaseWide(std::u16string_view s) { return platform::UpperCaseWide(s); }
std::u16string LowerCaseWide(std::u16string_view s) { return platform::LowerCaseWide(s); }

}  // namespace acr
