// Adaptive context model of the PPM coder (contexts of the last 1..MaxOrder
// bytes, escapes, masking, binary contexts, secondary escape estimation,
// inheritance, rescaling, restart when memory is full). Encoder and decoder
// run the same model. One instance per coding call; no locking.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/ACRPPMRangeCoder.h"
#include "engine/foundation/ACRPPMSubAllocator.h"

namespace acr::ppm {

// Records in the model heap (offsets from PPMSubAllocator::Base(), 0 = nil):
//
//   state (6 bytes): +0 Symbol u8, +1 Freq u8, +2 Successor u32
//   context (12 bytes, one unit):
//     +0 NumStats u16
//     +2 SummFreq u16 | OneState (6 bytes) when NumStats is 1
//     +4 Stats u32    |
//     +8 Suffix u32
//   A context with NumStats 0 is a placeholder for a position whose context
//   does not exist yet; its OneState holds the symbol that followed and the
//   placeholder of the position after it.
struct SEE2Context {
  uint16_t summ = 0;
  uint8_t shift = 0;
  uint8_t count = 0;

  uint32_t Mean() {
    uint32_t m = summ >> shift;
    summ = static_cast<uint16_t>(summ - m);
    m &= 0x3FF;
    return m == 0 ? 1 : m;
  }
  void Update() {
    if (shift < 7 && --count == 0) {
      summ = static_cast<uint16_t>(summ * 2);
      count = static_cast<uint8_t>(3 << shift);
      ++shift;
    }
  }
};

class PPMModel {
 public:
  static constexpr int kMaxFreq = 124;
  static constexpr uint32_t kStateSize = 6;

  PPMModel(PPMSubAllocator& heap, int maxOrder);

  void RestartModel();

  // One symbol in MinContext: EncodeFirst codes c there (binary or not);
  // after an escape (FoundState() == 0) call ClimbAfterEscape, then
  // EncodeMasked, until a symbol is found. c = -1 is the end symbol.
  void EncodeFirst(PPMRangeEncoder& rc, int c);
  void EncodeMasked(PPMRangeEncoder& rc, int c);
  void DecodeFirst(PPMRangeDecoder& rc);
  void DecodeMasked(PPMRangeDecoder& rc);
  // Moves MinContext down to the first suffix with more symbols than are
  // masked; false
  // when it fell off the order-0 context (the end symbol).
  bool ClimbAfterEscape();
  // After a found symbol: move up the tree and learn the symbol.
  void AfterSymbol();

  uint32_t FoundState() const { return foundState_; }
  // Restarts because the model memory ran full (the first start not counted).
  int RestartCount() const { return restartCount_; }
  int FoundSymbol() const { return Sym(foundState_); }

  // Read-only views for tests.
  uint32_t MinContext() const { return minContext_; }
  uint32_t MaxContext() const { return maxContext_; }
  uint32_t PendingContext() const { return pendingContext_; }
  int OrderFall() const { return orderFall_; }
  int EscCount() const { return escCount_; }
  int PrevSuccess() const { return prevSuccess_; }
  uint16_t BinSumm(int i, int k) const { return binSumm_[i][k]; }
  const SEE2Context& SEE2(int i, int k) const { return see2Cont_[i][k]; }
  const SEE2Context& DummySEE2() const { return dummySEE2_; }
  int NumStats(uint32_t ctx) const { return Load16(ctx); }
  int SummFreq(uint32_t ctx) const { return Load16(ctx + 2); }
  uint32_t Stats(uint32_t ctx) const { return Load32(ctx + 4); }
  uint32_t Suffix(uint32_t ctx) const { return Load32(ctx + 8); }
  static uint32_t OneState(uint32_t ctx) { return ctx + 2; }
  int Sym(uint32_t s) const { return base_[s]; }
  int Freq(uint32_t s) const { return base_[s + 1]; }
  uint32_t Successor(uint32_t s) const { return Load32(s + 2); }

 private:
  uint16_t Load16(uint32_t at) const {
    uint16_t v;
    std::memcpy(&v, base_ + at, 2);
    return v;
  }
  uint32_t Load32(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, base_ + at, 4);
    return v;
  }
  void Store16(uint32_t at, uint32_t v) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(base_ + at, &w, 2);
  }
  void Store32(uint32_t at, uint32_t v) { std::memcpy(base_ + at, &v, 4); }
  void SetNumStats(uint32_t ctx, uint32_t v) { Store16(ctx, v); }
  void SetSummFreq(uint32_t ctx, uint32_t v) { Store16(ctx + 2, v); }
  void SetStats(uint32_t ctx, uint32_t v) { Store32(ctx + 4, v); }
  void SetSuffix(uint32_t ctx, uint32_t v) { Store32(ctx + 8, v); }
  void SetSym(uint32_t s, int v) { base_[s] = static_cast<uint8_t>(v); }
  void SetFreq(uint32_t s, uint32_t v) { base_[s + 1] = static_cast<uint8_t>(v); }
  void SetSuccessor(uint32_t s, uint32_t v) { Store32(s + 2, v); }
  void CopyState(uint32_t to, uint32_t from) { std::memmove(base_ + to, base_ + from, kStateSize); }
  void SwapStates(uint32_t a, uint32_t b);

  uint16_t& BinProbability();
  SEE2Context* MakeEscFreq(int diff, uint32_t& scale);
  uint32_t FindState(uint32_t ctx, int symbol) const;
  void MaskAll(uint32_t ctx);
  void FoundFirst(uint32_t ctx, uint32_t p, uint32_t scale);
  void FoundLater(uint32_t ctx, uint32_t p);
  void FoundMasked(uint32_t ctx, uint32_t p, SEE2Context* psee);
  void BinFound(uint32_t s, uint16_t& bs);
  void BinEscape(uint32_t s, uint16_t& bs);
  void RescaleContext(uint32_t ctx);
  bool CreateSuccessors(int skip, uint32_t p);
  bool UpdateModelSteps();
  void UpdateModel();

  PPMSubAllocator& heap_;
  uint8_t* base_;
  int maxOrder_;
  uint32_t minContext_ = 0;
  uint32_t maxContext_ = 0;
  uint32_t foundState_ = 0;
  uint32_t pendingContext_ = 0;
  int orderFall_ = 0;
  int numMasked_ = 0;
  uint16_t initEsc_ = 0;
  int restartCount_ = 0;
  uint8_t escCount_ = 1;
  uint8_t prevSuccess_ = 0;
  uint8_t charMask_[256] = {};
  uint16_t binSumm_[128][16] = {};
  SEE2Context see2Cont_[43][8];
  SEE2Context dummySEE2_;
  std::vector<uint32_t> stack_;     // CreateSuccessors' states
  std::vector<uint32_t> unmasked_;  // DecodeMasked's candidates
};

}  // namespace acr::ppm
