/*
 * Keeps the lock, file and encryption settings within their rules and moves the encryption part to
 * and from TACRCryptoInfo. A value out of range meets one of three answers: the lock setters keep
 * the old value, the option setters move it to the nearest bound, and the key size setter raises
 * an error.
 */
#include "engine/components/ACRDatabaseSettings.h"

#include <algorithm>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRUtils.h"

namespace acr {

void TACRLockParamsEditor::SetRetryCount(int32_t value) {
  if (value >= 1) RetryCount_ = value;
}

void TACRLockParamsEditor::SetDelay(int32_t value) {
  if (value >= 0) Delay_ = value;
}

// A value outside the range is stored as the nearest bound: SetPageSize(100) stores 128 and
// SetPageSize(70000) stores 65535.
void TACROptionsEditor::SetMaxSessionCount(int32_t value) { MaxSessionCount_ = std::clamp(value, 1, 1000000); }
void TACROptionsEditor::SetPageSize(int32_t value) { PageSize_ = std::clamp(value, 128, 65535); }
void TACROptionsEditor::SetExtentPageCount(int32_t value) { ExtentPageCount_ = std::clamp(value, 4, 100); }
void TACROptionsEditor::SetRandomSearchRetryCount(int32_t value) {
  RandomSearchRetryCount_ = std::clamp(value, 1, 100);
}

void TACROptionsEditor::ReadBack(int32_t maxSessionCount, int32_t pageSize, int32_t extentPageCount,
                                 int32_t randomSearchRetryCount) {
  MaxSessionCount_ = maxSessionCount;
  PageSize_ = pageSize;
  ExtentPageCount_ = extentPageCount;
  RandomSearchRetryCount_ = randomSearchRetryCount;
}

TACRCryptoParamsEditor::~TACRCryptoParamsEditor() {
  WipeBytes(Key.data(), Key.size());
  WipeBytes(InitVector.data(), InitVector.size());
  KeySize_ = 0;
  WipeString(Password_);
}

void TACRCryptoParamsEditor::SetKeySize(int32_t value) {
  if (value < 0 || value > static_cast<int32_t>(CryptoKeyBufferSize))
    RaiseACR(10720, value, static_cast<int32_t>(CryptoKeyBufferSize));
  KeySize_ = value;
  // Setting a size drops the password, so a caller that wants both must set the password last.
  WipeString(Password_);
}

void TACRCryptoParamsEditor::SetPassword(const std::string& value) {
  // Password() returns a reference to this very string; without this test, passing it back would
  // wipe the text before it is copied.
  if (&value == &Password_) return;
  WipeString(Password_);
  Password_ = value;
}

void TACRCryptoParamsEditor::Assign(const TACRCryptoParamsEditor& source) {
  if (&source == this) return;
  CryptoAlgorithm = source.CryptoAlgorithm;
  CryptoMode = source.CryptoMode;
  UseInitVector = source.UseInitVector;
  Key = source.Key;
  InitVector = source.InitVector;
  // Written to the field directly, because SetKeySize would wipe the password.
  KeySize_ = source.KeySize_;
  SetPassword(source.Password_);
}

TACRCryptoInfo TACRCryptoParamsEditor::ToCryptoInfo() const {
  TACRCryptoInfo info;
  info.Key = Key;
  info.KeySize = static_cast<uint16_t>(KeySize_);
  info.InitVector = InitVector;
  info.Password = Password_;
  info.CryptoAlgorithm = CryptoAlgorithm;
  info.CryptoMode = CryptoMode;
  info.UseInitVector = UseInitVector;
  return info;
}

void TACRCryptoParamsEditor::FromCryptoInfo(const TACRCryptoInfo& info) {
  Key = info.Key;
  KeySize_ = info.KeySize;
  InitVector = info.InitVector;
  SetPassword(info.Password);
  CryptoAlgorithm = info.CryptoAlgorithm;
  CryptoMode = info.CryptoMode;
  UseInitVector = info.UseInitVector;
}

}  // namespace acr
