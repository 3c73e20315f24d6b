// The PPM context model. Every update here is part of the stored format: the
// decoder follows the encoder only if both apply exactly these integer rules
// in exactly this order. Anything the model cannot make sense of (a symbol
// missing from a suffix, a division by zero) throws PPMCoderFailure, which the
// public calls report as a failed call, never as a crash.
#include "engine/foundation/ACRPPMModel.h"

#include <array>

namespace acr::ppm {

namespace {

constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Indexed by bs >> 10 after an escape in a one-symbol context: the more probable the symbol was,
// the smaller the entry. BinEscape keeps the entry in initEsc_, and UpdateModelSteps adds it to
// the frequency sum when a one-symbol context gets its second symbol.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Maps a suffix's symbol count minus 1 to an even column from 0 to 14. The low bit stays free for
// prevSuccess_, so their sum stays within the 16 columns of binSumm_.
constexpr std::array<uint8_t, 256> MakeNS2BSIndx() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i < 6 ? 2 * i : (i < 50 ? 12 : 14));
  return t;
}
// Groups 0..255 into 43 rows that widen as the value grows: 0..3 map to themselves, then 2, 4 and
// 8 values share a row. For example 20 gives 8 + (20 - 12) / 4 = 10.
constexpr std::array<uint8_t, 256> MakeNS2Indx() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int v = i;
    if (i >= 44) {
      v = 16 + (i - 44) / 8;
    } else if (i >= 12) {
      v = 8 + (i - 12) / 4;
    } else if (i >= 4) {
      v = 4 + (i - 4) / 2;
    }
    t[i] = static_cast<uint8_t>(v);
  }
  return t;
}
constexpr auto kNS2BSIndx = MakeNS2BSIndx();
constexpr auto kNS2Indx = MakeNS2Indx();
static_assert(kNS2Indx[255] == 42, "43 rows of secondary escape estimators");

constexpr uint32_t kBinScale = 1u << kBinScaleBits;

[[noreturn]] void Fail() { throw PPMCoderFailure{}; }

}  // namespace

// The heap must be started before this and outlive the model, because its base address is taken
// once here. RestartModel must run before the first symbol, since the constructor builds no
// contexts.
PPMModel::PPMModel(PPMSubAllocator& heap, int maxOrder)
    : heap_(heap), base_(heap.Base()), maxOrder_(maxOrder) {
  stack_.reserve(64);
  unmasked_.reserve(256);
}

void PPMModel::SwapStates(uint32_t a, uint32_t b) {
  uint8_t tmp[kStateSize];
  std::memcpy(tmp, base_ + a, kStateSize);
  std::memcpy(base_ + a, base_ + b, kStateSize);
  std::memcpy(base_ + b, tmp, kStateSize);
}

// Rebuilds everything from an empty heap, so every offset held from before is void afterwards. The
// order-0 context gets all 256 symbols at frequency 1, and its sum of 257 leaves 1 for the escape.
// Two states fit in a unit, hence 128 units.
void PPMModel::RestartModel() {
  heap_.Init();
  const uint32_t c0 = heap_.AllocContext();
  const uint32_t stats = heap_.AllocUnits(128);
  if (c0 == 0 || stats == 0) Fail();
  SetNumStats(c0, 256);
  SetSummFreq(c0, 257);
  SetSuffix(c0, 0);
  SetStats(c0, stats);
  for (int i = 0; i < 256; ++i) {
    const uint32_t s = stats + i * kStateSize;
    SetSym(s, i);
    SetFreq(s, 1);
    SetSuccessor(s, 0);
  }
  prevSuccess_ = 0;

  // The model starts as if MaxOrder zero bytes had been seen: a chain of
  // binary contexts on symbol 0 whose top is the placeholder of the next
  // position.
  orderFall_ = 1;
  uint32_t prev = c0;
  uint32_t prevState = stats;
  uint32_t ck = 0;
  // Each context is linked both ways: the state on symbol 0 one order lower leads up to it, and
  // its suffix leads back down. With maxOrder_ 2 the chain is order 0, one binary context, then
  // the placeholder, and coding starts in that binary context.
  for (int k = 1; k <= maxOrder_; ++k) {
    ck = heap_.AllocContext();
    if (ck == 0) Fail();
    SetSuccessor(prevState, ck);
    SetNumStats(ck, 1);
    SetSuffix(ck, prev);
    if (k < maxOrder_) {
      SetSym(OneState(ck), 0);
      SetFreq(OneState(ck), 1);
    }
    prev = ck;
    prevState = OneState(ck);
  }
  SetNumStats(ck, 0);
  pendingContext_ = ck;
  minContext_ = maxContext_ = Suffix(ck);
  foundState_ = 0;

  // The row is the symbol's frequency minus 1, so a symbol seen more often starts out more
  // probable. Row 0, column 0 starts at kBinScale - 0x3CDD / 2, which is 7790 below the scale.
  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 16; ++k) binSumm_[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  }
  for (int i = 0; i < 43; ++i) {
    for (auto& see : see2Cont_[i]) see = SEE2Context{static_cast<uint16_t>((4 * i + 10) * 8), 3, 3};
  }
  dummySEE2_.shift = 7;
  // A symbol counts as masked when its entry equals escCount_. Entries of 0 therefore mean
  // unmasked only while the round number is not 0.
  std::memset(charMask_, 0, sizeof(charMask_));
  escCount_ = 1;
}

// ---- Coding a symbol ------------------------------------------------------

uint16_t& PPMModel::BinProbability() {
  // The table cell depends on the symbol's frequency, the suffix's symbol count and whether the
  // last prediction succeeded. Frequency 3, a suffix of 4 symbols and prevSuccess_ 1 select row 2,
  // column 6 + 1 = 7. The checks keep both indexes inside the tables.
  const uint32_t s = OneState(minContext_);
  const uint32_t suffix = Suffix(minContext_);
  if (suffix == 0) Fail();
  const int suffixStats = NumStats(suffix);
  const int freq = Freq(s);
  if (suffixStats < 1 || freq < 1 || freq > 128) Fail();
  return binSumm_[freq - 1][prevSuccess_ + kNS2BSIndx[suffixStats - 1]];
}

// Moves the probability up by 128 less about 1/128 of its value, so the steps shrink as it rises:
// 8192 becomes 8256. `bs` refers to the table cell itself, so the symbol must be coded before this
// call.
void PPMModel::BinFound(uint32_t s, uint16_t& bs) {
  bs = static_cast<uint16_t>(bs + 128 - ((bs + 32) >> 7));
  if (Freq(s) < 128) SetFreq(s, Freq(s) + 1);
  prevSuccess_ = 1;
  foundState_ = s;
}

// Lowers the probability by about 1/128, so 8192 becomes 8128, and only then looks up initEsc_
// with the new value: 8128 >> 10 is 7, which gives 4.
void PPMModel::BinEscape(uint32_t s, uint16_t& bs) {
  bs = static_cast<uint16_t>(bs - ((bs + 32) >> 7));
  initEsc_ = kExpEscape[bs >> 10];
  numMasked_ = 1;
  charMask_[Sym(s)] = escCount_;
  prevSuccess_ = 0;
  foundState_ = 0;
}

// Masking writes the current round number, so a later round drops the marks by changing the number
// instead of clearing the array.
void PPMModel::MaskAll(uint32_t ctx) {
  const uint32_t stats = Stats(ctx);
  const int ns = NumStats(ctx);
  for (int i = 0; i < ns; ++i) charMask_[Sym(stats + i * kStateSize)] = escCount_;
  numMasked_ = ns;
  foundState_ = 0;
}

// prevSuccess_ has to be worked out before the frequency is raised: it is 1 when the symbol held
// more than half of the old total. Frequency 6 of 11 counts as a success, 6 of 12 does not.
void PPMModel::FoundFirst(uint32_t ctx, uint32_t p, uint32_t scale) {
  prevSuccess_ = 2 * static_cast<uint32_t>(Freq(p)) > scale ? 1 : 0;
  SetFreq(p, Freq(p) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  // Must be set before rescaling, which starts from foundState_, moves the state to the front and
  // leaves foundState_ at its new place.
  foundState_ = p;
  if (Freq(p) > kMaxFreq) RescaleContext(ctx);
}

// A state other than the first: it moves one place up when it overtakes its
// predecessor (and only then is checked for rescaling).
void PPMModel::FoundLater(uint32_t ctx, uint32_t p) {
  SetFreq(p, Freq(p) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  const uint32_t prev = p - kStateSize;
  if (Freq(p) > Freq(prev)) {
    SwapStates(p, prev);
    foundState_ = prev;
    if (Freq(prev) > kMaxFreq) RescaleContext(ctx);
  } else {
    foundState_ = p;
  }
}

// Codes `c` in MinContext or codes an escape, which leaves foundState_ at 0 for the caller's
// climbing loop. States take consecutive ranges in list order and the escape takes the rest of the
// sum. With frequencies 5 and 3 and a sum of 10, the second symbol gets 5..8 and the escape 8..10.
void PPMModel::EncodeFirst(PPMRangeEncoder& rc, int c) {
  const uint32_t ctx = minContext_;
  if (NumStats(ctx) == 0) Fail();
  if (NumStats(ctx) == 1) {
    const uint32_t s = OneState(ctx);
    uint16_t& bs = BinProbability();
    if (Sym(s) == c) {
      rc.EncodeBinary(0, bs);
      BinFound(s, bs);
    } else {
      rc.EncodeBinary(bs, kBinScale);
      BinEscape(s, bs);
    }
    return;
  }
  const uint32_t scale = SummFreq(ctx);
  uint32_t p = Stats(ctx);
  if (Sym(p) == c) {
    rc.Encode(0, Freq(p), scale);
    FoundFirst(ctx, p, scale);
    return;
  }
  prevSuccess_ = 0;
  uint32_t hiCnt = Freq(p);
  const int ns = NumStats(ctx);
  for (int i = 1; i < ns; ++i) {
    p += kStateSize;
    if (Sym(p) == c) {
      rc.Encode(hiCnt, hiCnt + Freq(p), scale);
      FoundLater(ctx, p);
      return;
    }
    hiCnt += Freq(p);
  }
  rc.Encode(hiCnt, scale, scale);
  MaskAll(ctx);
}

// Mirrors EncodeFirst and must make the same model changes in the same order. With frequencies 5
// and 3 and a sum of 10, a count of 6 passes the first state and stops at the second, because 8 >
// 6.
void PPMModel::DecodeFirst(PPMRangeDecoder& rc) {
  const uint32_t ctx = minContext_;
  if (NumStats(ctx) == 0) Fail();
  if (NumStats(ctx) == 1) {
    const uint32_t s = OneState(ctx);
    uint16_t& bs = BinProbability();
    if (rc.GetCountBinary() < bs) {
      rc.Decode(0, bs);
      BinFound(s, bs);
    } else {
      rc.Decode(bs, kBinScale);
      BinEscape(s, bs);
    }
    return;
  }
  const uint32_t scale = SummFreq(ctx);
  const uint32_t count = rc.GetCount(scale);
  uint32_t p = Stats(ctx);
  uint32_t hiCnt = Freq(p);
  if (count < hiCnt) {
    rc.Decode(0, hiCnt);
    FoundFirst(ctx, p, scale);
    return;
  }
  prevSuccess_ = 0;
  const int ns = NumStats(ctx);
  for (int i = 1; i < ns; ++i) {
    p += kStateSize;
    hiCnt += Freq(p);
    if (hiCnt > count) {
      rc.Decode(hiCnt - Freq(p), hiCnt);
      FoundLater(ctx, p);
      return;
    }
  }
  rc.Decode(hiCnt, scale);
  MaskAll(ctx);
}

// Goes down to the next context that holds a symbol not yet masked. A context with no more symbols
// than are masked could only escape again, so it is skipped without coding anything, though
// orderFall_ still counts it. False means the climb went past order 0, which ends the stream.
bool PPMModel::ClimbAfterEscape() {
  do {
    ++orderFall_;
    minContext_ = Suffix(minContext_);
    if (minContext_ == 0) return false;
  } while (NumStats(minContext_) <= numMasked_);
  return true;
}

// The escape frequency of a context after an escape, from its secondary
// estimator; the order-0 context (256 symbols) uses a fixed 1.
SEE2Context* PPMModel::MakeEscFreq(int diff, uint32_t& scale) {
  const uint32_t ctx = minContext_;
  const int ns = NumStats(ctx);
  if (ns == 256) {
    scale = 1;
    return &dummySEE2_;
  }
  const uint32_t suffix = Suffix(ctx);
  if (suffix == 0 || diff < 1 || diff > 256) Fail();
  // Three yes/no conditions choose the column: the suffix adds more symbols than are unmasked
  // here, the mean frequency is below 11, and more symbols are masked than unmasked. With 5
  // symbols, 2 masked, a sum of 40 and a suffix of 9 symbols, this is row 2, column 1 + 2 = 3.
  const int a = (NumStats(suffix) - ns > diff) ? 1 : 0;
  const int b = (SummFreq(ctx) < 11 * ns) ? 1 : 0;
  const int d = (numMasked_ > diff) ? 1 : 0;
  SEE2Context* psee = &see2Cont_[kNS2Indx[diff - 1]][a + 2 * b + 4 * d];
  scale = psee->Mean();
  return psee;
}

// Unlike FoundLater this does not move the state up unless a rescale does. prevSuccess_ keeps the
// 0 that the preceding escape set.
void PPMModel::FoundMasked(uint32_t ctx, uint32_t p, SEE2Context* psee) {
  psee->Update();
  foundState_ = p;
  SetFreq(p, Freq(p) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  if (Freq(p) > kMaxFreq) RescaleContext(ctx);
  ++escCount_;
}

void PPMModel::EncodeMasked(PPMRangeEncoder& rc, int c) {
  const uint32_t ctx = minContext_;
  const int ns = NumStats(ctx);
  uint32_t scale;
  SEE2Context* psee = MakeEscFreq(ns - numMasked_, scale);
  uint32_t hiCnt = 0;
  uint32_t found = 0;
  uint32_t lo = 0;
  uint32_t hi = 0;
  uint32_t p = Stats(ctx);
  // Every unmasked state is masked as it is passed; when the symbol is found
  // the masking round ends anyway (EscCount moves on).
  for (int i = 0; i < ns; ++i, p += kStateSize) {
    const int sym = Sym(p);
    if (charMask_[sym] == escCount_) continue;
    charMask_[sym] = escCount_;
    hiCnt += Freq(p);
    // The loop runs on after a match because the total handed to the coder needs the frequencies
    // of all unmasked states.
    if (sym == c) {
      found = p;
      hi = hiCnt;
      lo = hiCnt - Freq(p);
    }
  }
  const uint32_t total = scale + hiCnt;
  if (found != 0) {
    rc.Encode(lo, hi, total);
    FoundMasked(ctx, found, psee);
    return;
  }
  rc.Encode(hiCnt, total, total);
  // An escape adds the whole total to the estimator, which raises the escape frequency it gives
  // next time. The cut to 16 bits must be the same in coder and decoder.
  psee->summ = static_cast<uint16_t>(psee->summ + total);
  numMasked_ = ns;
  foundState_ = 0;
}

void PPMModel::DecodeMasked(PPMRangeDecoder& rc) {
  const uint32_t ctx = minContext_;
  const int ns = NumStats(ctx);
  uint32_t scale;
  SEE2Context* psee = MakeEscFreq(ns - numMasked_, scale);
  unmasked_.clear();
  uint32_t hiCnt = 0;
  uint32_t p = Stats(ctx);
  for (int i = 0; i < ns; ++i, p += kStateSize) {
    if (charMask_[Sym(p)] == escCount_) continue;
    // The states are only collected here, since the decoder does not know yet whether this is an
    // escape. They are masked below only if it is; a found symbol ends the round through
    // FoundMasked.
    unmasked_.push_back(p);
    hiCnt += Freq(p);
  }
  const uint32_t total = scale + hiCnt;
  const uint32_t count = rc.GetCount(total);
  if (count < hiCnt) {
    uint32_t cum = 0;
    for (uint32_t s : unmasked_) {
      cum += Freq(s);
      if (cum > count) {
        rc.Decode(cum - Freq(s), cum);
        FoundMasked(ctx, s, psee);
        return;
      }
    }
  }
  rc.Decode(hiCnt, total);
  psee->summ = static_cast<uint16_t>(psee->summ + total);
  for (uint32_t s : unmasked_) charMask_[Sym(s)] = escCount_;
  // The context's own symbol count is enough, because the symbols masked in higher contexts also
  // occur in this one.
  numMasked_ = ns;
  foundState_ = 0;
}

// ---- Model updates ----------------------------------------------------------

void PPMModel::RescaleContext(uint32_t ctx) {
  const int oldNs = NumStats(ctx);
  const uint32_t stats = Stats(ctx);
  // Moves the found state to the front one swap at a time, so the other states keep their relative
  // order.
  for (uint32_t p = foundState_; p != stats; p -= kStateSize) SwapStates(p, p - kStateSize);
  SetFreq(stats, Freq(stats) + 4);
  uint32_t summ = static_cast<uint16_t>(SummFreq(ctx) + 4);

  // Starts as the sum without the first state. The loop takes off every other old frequency, so
  // what remains is the escape's share.
  int escFreq = static_cast<int>(summ) - Freq(stats);
  // Halving rounds up while the model is below full order, so a frequency of 1 survives. At
  // orderFall_ 0 it rounds down to 0 and the state is dropped further down.
  const int adder = orderFall_ != 0 ? 1 : 0;
  SetFreq(stats, (Freq(stats) + adder) >> 1);
  summ = Freq(stats);
  for (int i = 1; i < oldNs; ++i) {
    const uint32_t p = stats + i * kStateSize;
    escFreq -= Freq(p);
    const int f = (Freq(p) + adder) >> 1;
    SetFreq(p, f);
    summ += f;
    // Halving the boosted front state or rounding can break the descending order, so the state is
    // inserted further up. The zero frequencies thus gather at the end, where the next step counts
    // them.
    if (f > Freq(p - kStateSize)) {
      uint8_t tmp[kStateSize];
      std::memcpy(tmp, base_ + p, kStateSize);
      uint32_t q = p;
      do {
        CopyState(q, q - kStateSize);
        q -= kStateSize;
      } while (q != stats && f > Freq(q - kStateSize));
      std::memcpy(base_ + q, tmp, kStateSize);
    }
  }

  int ns = oldNs;
  if (Freq(stats + (ns - 1) * kStateSize) == 0) {
    int zeros = 0;
    while (ns > 0 && Freq(stats + (ns - 1) * kStateSize) == 0) {
      ++zeros;
      --ns;
    }
    // Each dropped symbol adds 1 to the escape share, since it must be escaped for from now on.
    escFreq += zeros;
    SetNumStats(ctx, ns);
    if (ns == 1) {
      // One state is left, so the context becomes binary. The state is copied out first because
      // its units are freed before it is written into the context. Its frequency, byte 1, is
      // halved rounding up as often as the escape share needs to fall to 1 or less: 60 with a
      // share of 5 becomes 30, then 15.
      uint8_t tmp[kStateSize];
      std::memcpy(tmp, base_ + stats, kStateSize);
      do {
        tmp[1] = static_cast<uint8_t>(tmp[1] - (tmp[1] >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      heap_.FreeUnits(stats, (oldNs + 1) >> 1);
      std::memcpy(base_ + OneState(ctx), tmp, kStateSize);
      foundState_ = OneState(ctx);
      return;
    }
  }
  // Half of the escape share, rounded up, goes back into the sum: a share of 7 adds 4.
  summ += escFreq - (escFreq >> 1);
  SetSummFreq(ctx, summ);
  const int oldUnits = (oldNs + 1) >> 1;
  const int newUnits = (ns + 1) >> 1;
  if (oldUnits != newUnits) SetStats(ctx, heap_.ShrinkUnits(stats, oldUnits, newUnits));
  // Shrinking may have moved the list, so the found state is read again from its start.
  foundState_ = Stats(ctx);
}

// The symbol must be present: callers look in a suffix for a symbol of the longer context, so a
// miss means a broken model.
uint32_t PPMModel::FindState(uint32_t ctx, int symbol) const {
  if (NumStats(ctx) == 1) return OneState(ctx);
  uint32_t p = Stats(ctx);
  const int ns = NumStats(ctx);
  for (int i = 0; i < ns; ++i, p += kStateSize) {
    if (Sym(p) == symbol) return p;
  }
  Fail();
}

// Builds the contexts missing above the found symbol. Skip 0 starts with the
// found state itself, 1 with the suffix of MinContext, 2 one order lower still
// (the placeholder above is then made the new top context). `p`, when given,
// is the found symbol's state in MinContext's suffix.
bool PPMModel::CreateSuccessors(int skip, uint32_t p) {
  const uint32_t up = Successor(foundState_);
  if (up == 0 || NumStats(up) != 0) Fail();
  const int fsSym = Sym(foundState_);
  uint32_t pc = minContext_;
  stack_.clear();
  bool climb = true;
  if (skip == 0) {
    stack_.push_back(foundState_);
    if (Suffix(pc) == 0) climb = false;
  } else if (skip == 2) {
    pc = Suffix(pc);
    if (pc == 0) Fail();
  }
  while (climb) {
    pc = Suffix(pc);
    if (pc == 0) Fail();
    if (p == 0) p = FindState(pc, fsSym);
    // A state that still leads to the same placeholder needs a context of its own and goes on the
    // stack. The first one that leads elsewhere gives the existing context on which the new ones
    // are built.
    if (Successor(p) != up) {
      pc = Successor(p);
      break;
    }
    stack_.push_back(p);
    p = 0;
    if (Suffix(pc) == 0) break;
  }

  // The placeholder's state holds the symbol that followed it and is the template for every new
  // context. Its starting frequency is estimated from the same symbol in `pc`. Frequency 5, a sum
  // of 20 and 6 symbols give cf 4 and s0 10, hence 2; frequency 10 gives cf 9 and s0 5, hence 4.
  const uint32_t upState = OneState(up);
  uint32_t upFreq;
  if (NumStats(pc) != 1) {
    const uint32_t s = FindState(pc, Sym(upState));
    const uint32_t cf = static_cast<uint32_t>(Freq(s)) - 1;
    const uint32_t s0 = static_cast<uint32_t>(SummFreq(pc)) - NumStats(pc) - cf;
    if (2 * cf <= s0) {
      upFreq = 1 + (5 * cf > s0 ? 1 : 0);
    } else {
      if (s0 == 0) Fail();
      upFreq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    }
  } else {
    upFreq = Freq(OneState(pc));
  }
  SetFreq(upState, upFreq);

  // The stack yields the lowest order first, so each new context can serve as the suffix of the
  // next. Running out of memory may leave the chain half built, which is harmless only because the
  // caller then restarts the model.
  while (!stack_.empty()) {
    const uint32_t st = stack_.back();
    stack_.pop_back();
    const uint32_t c = heap_.AllocContext();
    if (c == 0) return false;
    SetSuccessor(st, c);
    SetNumStats(c, 1);
    CopyState(OneState(c), upState);
    SetSuffix(c, pc);
    pc = c;
  }
  // At full order the placeholder itself becomes the top binary context, with the last context
  // built as its suffix.
  if (orderFall_ == 0) {
    SetNumStats(up, 1);
    SetSuffix(up, pc);
  }
  return true;
}

// Learns the found symbol in the contexts above MinContext; false when the
// model memory ran out (the caller restarts the model).
bool PPMModel::UpdateModelSteps() {
  const int fsSym = Sym(foundState_);
  const uint32_t fsFreq = Freq(foundState_);
  const uint32_t fsSucc = Successor(foundState_);

  uint32_t p = 0;
  const uint32_t suffix = Suffix(minContext_);
  // A symbol that is still rare here is also strengthened one order lower. The state found there
  // is kept in `p`, which saves CreateSuccessors a search.
  if (fsFreq < 31 && suffix != 0) {
    if (NumStats(suffix) != 1) {
      p = Stats(suffix);
      if (Sym(p) != fsSym) {
        p = FindState(suffix, fsSym);
        // The symbol is not the first in the list here, so a predecessor exists to compare and
        // swap with.
        if (Freq(p) >= Freq(p - kStateSize)) {
          SwapStates(p, p - kStateSize);
          p -= kStateSize;
        }
      }
      if (Freq(p) < 108) {
        SetFreq(p, Freq(p) + 2);
        SetSummFreq(suffix, SummFreq(suffix) + 2);
      }
    } else {
      p = OneState(suffix);
      if (Freq(p) < 32) SetFreq(p, Freq(p) + 1);
    }
  }

  // Nothing was escaped, so no context lies above MinContext and there is nowhere to add the
  // symbol. Only the placeholder behind it must become a real context.
  if (orderFall_ == 0) {
    if (!CreateSuccessors(2, 0)) return false;
    minContext_ = maxContext_ = fsSucc;
    return true;
  }

  --orderFall_;
  uint32_t successor;
  int skip;
  // Below full order the next position needs a new placeholder; when this step reaches full order,
  // the found state's own successor serves instead.
  if (orderFall_ > 0) {
    successor = heap_.AllocContext();
    if (successor == 0) return false;
    SetNumStats(successor, 0);
    skip = 0;
  } else {
    successor = fsSucc;
    skip = 1;
  }

  if (pendingContext_ == 0) Fail();
  // The placeholder of the current position now learns which symbol followed it; CreateSuccessors
  // reads this later as its template.
  if (NumStats(pendingContext_) == 0) {
    SetSym(OneState(pendingContext_), fsSym);
    SetSuccessor(OneState(pendingContext_), successor);
  }

  const uint32_t ns1 = NumStats(minContext_);
  // With a binary MinContext this reads its OneState's symbol and frequency
  // as one 16-bit word, as the stored format has always done.
  const uint32_t s0 = static_cast<uint32_t>(SummFreq(minContext_)) - ns1 - (fsFreq - 1);
  for (uint32_t pc = maxContext_; pc != minContext_; pc = Suffix(pc)) {
    if (pc == 0) Fail();
    const uint32_t ns = NumStats(pc);
    if (ns == 0) Fail();
    if (ns != 1) {
      // Two states share a unit, so an even count means the list is full and needs one more unit
      // before the symbol is appended.
      if ((ns & 1) == 0) {
        if (ns / 2 >= 128) Fail();
        const uint32_t grown = heap_.ExpandUnits(Stats(pc), ns / 2);
        if (grown == 0) return false;
        SetStats(pc, grown);
      }
      const uint32_t summ = SummFreq(pc);
      SetSummFreq(pc, summ + 2 * ((summ <= 8 * ns && 4 * ns <= ns1) ? 1 : 0) + (2 * ns < ns1 ? 1 : 0));
    } else {
      // A binary context becomes a list. The state is copied out before SetStats, because it lies
      // inside the context itself. Its frequency is doubled below 30, so 12 becomes 24, and set to
      // 120 otherwise.
      const uint32_t stats = heap_.AllocUnits(1);
      if (stats == 0) return false;
      CopyState(stats, OneState(pc));
      SetStats(pc, stats);
      const uint32_t f = Freq(stats) < 30 ? 2 * Freq(stats) : 120;
      SetFreq(stats, f);
      SetSummFreq(pc, f + initEsc_ + (ns1 > 3 ? 1 : 0));
    }
    const uint32_t summ = SummFreq(pc);
    // The new symbol's frequency follows its share in MinContext. With fsFreq 4, a sum of 10 and
    // s0 20, cf is 128 and sf is 30: below 6 * 30, above 30 and at least 120, so the frequency is
    // 3.
    const uint32_t cf = 2 * fsFreq * (summ + 6);
    const uint32_t sf = s0 + summ;
    uint32_t freq;
    if (cf < 6 * sf) {
      freq = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      SetSummFreq(pc, summ + 3);
    } else {
      freq = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      SetSummFreq(pc, summ + freq);
    }
    const uint32_t added = Stats(pc) + ns * kStateSize;
    SetSym(added, fsSym);
    SetFreq(added, freq);
    SetSuccessor(added, successor);
    SetNumStats(pc, ns + 1);
  }

  // A placeholder behind the symbol is first turned into real contexts, and the successor is read
  // again because that may have replaced it. Without a successor the state is linked to the new
  // one, the model stays in the same context and orderFall_ takes back its decrement.
  if (fsSucc != 0) {
    if (NumStats(fsSucc) == 0 && !CreateSuccessors(skip, p)) return false;
    minContext_ = Successor(foundState_);
  } else {
    SetSuccessor(foundState_, successor);
    ++orderFall_;
  }
  maxContext_ = minContext_;
  pendingContext_ = successor;
  return true;
}

void PPMModel::UpdateModel() {
  // A failed update may leave contexts half changed, so the whole model is thrown away. The
  // decoder runs out at the same symbol, so the stream needs no mark for it. Setting escCount_ to
  // 0 makes AfterSymbol start the masking afresh.
  if (!UpdateModelSteps()) {
    ++restartCount_;
    RestartModel();
    escCount_ = 0;
  }
}

void PPMModel::AfterSymbol() {
  const uint32_t succ = Successor(foundState_);
  // The quick way: at full order with a real context behind the symbol, the model just moves on.
  // No escape happened then, so escCount_ has not advanced and needs no check.
  if (orderFall_ == 0 && succ != 0 && NumStats(succ) != 0) {
    minContext_ = maxContext_ = succ;
    return;
  }
  UpdateModel();
  // Round number 0 would match every cleared entry and mask symbols that were never seen, so the
  // marks are wiped and counting starts again at 1.
  if (escCount_ == 0) {
    escCount_ = 1;
    std::memset(charMask_, 0, sizeof(charMask_));
  }
}

}  // namespace acr::ppm
