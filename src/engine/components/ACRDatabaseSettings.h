// The settings a database component hands to its engine session when it
// creates or opens a database: lock retries, file options (each setter keeps
// its value inside the engine's bounds) and encryption. Plain values used on
// the component's thread; the encryption settings wipe their secrets when
// replaced and when they go.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/foundation/ACRCryptoInfo.h"

namespace acr {

class TACRLockParamsEditor {
 public:
  int32_t RetryCount() const { return RetryCount_; }
  void SetRetryCount(int32_t value);  // below 1: ignored
  int32_t Delay() const { return Delay_; }
  void SetDelay(int32_t value);  // below 0: ignored
  void Assign(const TACRLockParamsEditor& source) { *this = source; }

 private:
  int32_t RetryCount_ = 20000;
  int32_t Delay_ = 16;
};

// Setters clamp: MaxSessionCount 1..1000000, PageSize 128..65535,
// ExtentPageCount 4..100, RandomSearchRetryCount 1..100.
class TACROptionsEditor {
 public:
  int32_t MaxSessionCount() const { return MaxSessionCount_; }
  void SetMaxSessionCount(int32_t value);
  int32_t PageSize() const { return PageSize_; }
  void SetPageSize(int32_t value);
  int32_t ExtentPageCount() const { return ExtentPageCount_; }
  void SetExtentPageCount(int32_t value);
  int32_t RandomSearchRetryCount() const { return RandomSearchRetryCount_; }
  void SetRandomSearchRetryCount(int32_t value);
  void Assign(const TACROptionsEditor& source) { *this = source; }
  // The values as an open database reports them, without the clamps.
  void ReadBack(int32_t maxSessionCount, int32_t pageSize, int32_t extentPageCount,
                int32_t randomSearchRetryCount);

 private:
  int32_t MaxSessionCount_ = 367;
  int32_t PageSize_ = 4096;
  int32_t ExtentPageCount_ = 8;
  int32_t RandomSearchRetryCount_ = 10;
};

// There is no built-in password: a database encrypted with any cipher other
// than none needs one given (the database component refuses to create or
// open it otherwise).
class TACRCryptoParamsEditor {
 public:
  TACRCryptoParamsEditor() = default;
  // Zeroes the key, its size and the vector, and wipes the password.
  ~TACRCryptoParamsEditor();
  TACRCryptoParamsEditor(const TACRCryptoParamsEditor&) = delete;
  TACRCryptoParamsEditor& operator=(const TACRCryptoParamsEditor&) = delete;

  TACRCryptoAlgorithm CryptoAlgorithm = craNone;
  TACRCryptoMode CryptoMode = acmCTS;
  bool UseInitVector = false;
  std::array<uint8_t, CryptoKeyBufferSize> Key{};
  std::array<uint8_t, CryptoInitVectorSize> InitVector{};

  int32_t KeySize() const { return KeySize_; }
  // 0..56 is taken and wipes the password; anything else raises 10720.
  void SetKeySize(int32_t value);
  const std::string& Password() const { return Password_; }
  void SetPassword(const std::string& value);

  // Copies every setting; the old password is wiped first.
  void Assign(const TACRCryptoParamsEditor& source);
  TACRCryptoInfo ToCryptoInfo() const;
  void FromCryptoInfo(const TACRCryptoInfo& info);

 private:
  int32_t KeySize_ = 56;
  std::string Password_;
};

}  // namespace acr
