// Carry-less 32-bit range coder of the PPM stream: the encoder writes into a
// caller's buffer of fixed capacity, the decoder reads a byte buffer. One
// instance per coding call; no locking.
#pragma once

#include <cstddef>
#include <cstdint>

namespace acr::ppm {

// Raised inside the coder for anything that makes a call fail (a full output
// buffer, an impossible model state); the public calls turn it into result 0.
struct PPMCoderFailure {};

inline constexpr uint32_t kRangeTop = 1u << 24;
inline constexpr uint32_t kRangeBot = 1u << 15;
inline constexpr uint32_t kBinScaleBits = 14;

class PPMRangeEncoder {
 public:
  PPMRangeEncoder(uint8_t* out, size_t capacity, size_t start)
      : out_(out), capacity_(capacity), pos_(start) {}

  // Codes [lo, hi) of a total `scale`.
  void Encode(uint32_t lo, uint32_t hi, uint32_t scale) {
    // An empty or inverted interval would write a stream that no decoder can
    // follow; failing the call is the only honest answer.
    if (scale == 0 || lo >= hi || hi > scale) throw PPMCoderFailure{};
    range_ /= scale;
    if (range_ == 0) throw PPMCoderFailure{};
    low_ += range_ * lo;
    range_ *= hi - lo;
  }
  // Binary contexts: total 2^14.
  void EncodeBinary(uint32_t lo, uint32_t hi) {
    if (lo >= hi || hi > (1u << kBinScaleBits)) throw PPMCoderFailure{};
    range_ >>= kBinScaleBits;
    low_ += range_ * lo;
    range_ *= hi - lo;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kRangeTop) {
        if (range_ >= kRangeBot) return;
        range_ = (0u - low_) & (kRangeBot - 1);
      }
      Put(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }
  size_t Position() const { return pos_; }

 private:
  void Put(uint8_t b) {
    if (pos_ >= capacity_) throw PPMCoderFailure{};
    out_[pos_++] = b;
  }

  uint8_t* out_;
  size_t capacity_;
  size_t pos_;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

class PPMRangeDecoder {
 public:
  PPMRangeDecoder(const uint8_t* in, size_t size, size_t start) : in_(in), size_(size), pos_(start) {
    for (int i = 0; i < 4; ++i) Shift();
  }

  // The count of the next symbol within a total `scale`; Decode() must follow.
  uint32_t GetCount(uint32_t scale) {
    if (scale == 0) throw PPMCoderFailure{};
    range_ /= scale;
    if (range_ == 0) throw PPMCoderFailure{};
    scale_ = scale;
    return (code_ - low_) / range_;
  }
  uint32_t GetCountBinary() {
    range_ >>= kBinScaleBits;
    scale_ = 1u << kBinScaleBits;
    return (code_ - low_) / range_;
  }
  // The same checks as the encoder's: a hostile stream can steer the model
  // anywhere the encoder could go, but never into an empty interval.
  void Decode(uint32_t lo, uint32_t hi) {
    if (lo >= hi || hi > scale_) throw PPMCoderFailure{};
    low_ += range_ * lo;
    range_ *= hi - lo;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kRangeTop) {
        if (range_ >= kRangeBot) return;
        range_ = (0u - low_) & (kRangeBot - 1);
      }
      Shift();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

 private:
  // Past the end of the input every bit reads as set.
  void Shift() { code_ = pos_ < size_ ? (code_ << 8) | in_[pos_++] : 0xFFFFFFFFu; }

  const uint8_t* in_;
  size_t size_;
  size_t pos_;
  uint32_t low_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t scale_ = 0;
};

}  // namespace acr::ppm
