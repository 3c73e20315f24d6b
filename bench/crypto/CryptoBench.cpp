// Encrypting 4 KiB pages and 32 KiB temporary-file blocks with the engine's
// kept cipher beside Crypto++'s own CBC over the same buffers. Both key once;
// each call sets a fresh vector (ours derives it from the unit number).
#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/modes.h>

#include <vector>

#include "BenchMain.h"
#include "engine/foundation/ACRCipher.h"

namespace {

using namespace acr;

// The contents are fixed, so both sides begin with the same plain bytes.
std::vector<uint8_t> Buffer(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}

TACRCryptoInfo Info(TACRCryptoAlgorithm alg, TACRCryptoMode mode, uint16_t keySize) {
  TACRCryptoInfo info;
  info.CryptoAlgorithm = alg;
  info.CryptoMode = mode;
  info.KeySize = keySize;
  // Fills the whole key array with 1, 2, 3 and so on, whatever keySize is.
  for (size_t i = 0; i < info.Key.size(); ++i) info.Key[i] = static_cast<uint8_t>(i + 1);
  return info;
}

// The direction is a template argument, so the choice is made at compile time and adds no branch
// to the timed loop. The buffer is worked on in place, so each iteration takes the previous one's
// output as input, and decryption runs on bytes that were not encrypted first.
template <bool Encrypt>
void Ours(benchmark::State& state, TACRCryptoAlgorithm alg, TACRCryptoMode mode, uint16_t keySize) {
  TACRCipher cipher(Info(alg, mode, keySize));
  auto buf = Buffer(state.range(0));
  const auto size = static_cast<int32_t>(buf.size());
  // Goes up by one per call, so consecutive buffers get different unit numbers.
  uint64_t unit = 0;
  for (auto _ : state) {
    if constexpr (Encrypt)
      cipher.EncryptBuffer(buf.data(), size, unit++);
    else
      cipher.DecryptBuffer(buf.data(), size, unit++);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <class Mode>
void Peer(benchmark::State& state, size_t keySize) {
  // The vector has 32 bytes, more than either cipher needs: AES reads 16 and Blowfish 8.
  std::vector<uint8_t> key(keySize, 1), iv(32, 2);
  Mode mode(key.data(), key.size(), iv.data());
  auto buf = Buffer(state.range(0));
  for (auto _ : state) {
    // Without this the chain would continue from the last block of the previous buffer instead of
    // starting from iv.
    mode.Resynchronize(iv.data());
    // CBC works on whole blocks here, so the size must be a multiple of the cipher's block. 4096
    // and 32768 are, for both 16 and 8 bytes.
    mode.ProcessData(buf.data(), buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Key sizes are in bytes: 16 is a 128-bit key.
void BM_OursAesCbcEncrypt(benchmark::State& s) { Ours<true>(s, craRijndael_128, acmCBC, 16); }
void BM_OursAesCbcDecrypt(benchmark::State& s) { Ours<false>(s, craRijndael_128, acmCBC, 16); }
void BM_OursAesCtsEncrypt(benchmark::State& s) { Ours<true>(s, craRijndael_128, acmCTS, 16); }
void BM_PeerAesCbcEncrypt(benchmark::State& s) { Peer<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(s, 16); }
void BM_PeerAesCbcDecrypt(benchmark::State& s) { Peer<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(s, 16); }
// 56 bytes is 448 bits, the longest key Blowfish accepts, and the peer runs use the same length.
void BM_OursBlowfishCtsEncrypt(benchmark::State& s) { Ours<true>(s, craBlowfish, acmCTS, 56); }
void BM_OursBlowfishCtsDecrypt(benchmark::State& s) { Ours<false>(s, craBlowfish, acmCTS, 56); }
void BM_PeerBlowfishCbcEncrypt(benchmark::State& s) {
  Peer<CryptoPP::CBC_Mode<CryptoPP::Blowfish>::Encryption>(s, 56);
}
void BM_PeerBlowfishCbcDecrypt(benchmark::State& s) {
  Peer<CryptoPP::CBC_Mode<CryptoPP::Blowfish>::Decryption>(s, 56);
}

// Arg is the buffer size in bytes, read as range(0) and added to the name.
BENCHMARK(BM_OursAesCbcEncrypt)->Arg(4096)->Arg(32768);
BENCHMARK(BM_PeerAesCbcEncrypt)->Arg(4096)->Arg(32768);
BENCHMARK(BM_OursAesCbcDecrypt)->Arg(4096)->Arg(32768);
BENCHMARK(BM_PeerAesCbcDecrypt)->Arg(4096)->Arg(32768);
BENCHMARK(BM_OursAesCtsEncrypt)->Arg(4096)->Arg(32768);
BENCHMARK(BM_OursBlowfishCtsEncrypt)->Arg(4096)->Arg(32768);
BENCHMARK(BM_PeerBlowfishCbcEncrypt)->Arg(4096)->Arg(32768);
BENCHMARK(BM_OursBlowfishCtsDecrypt)->Arg(4096)->Arg(32768);
BENCHMARK(BM_PeerBlowfishCbcDecrypt)->Arg(4096)->Arg(32768);

QUELLIN_BENCH_RATIO("BM_OursAesCbcEncrypt/4096", "BM_PeerAesCbcEncrypt/4096");
QUELLIN_BENCH_RATIO("BM_OursAesCbcEncrypt/32768", "BM_PeerAesCbcEncrypt/32768");
QUELLIN_BENCH_RATIO("BM_OursAesCbcDecrypt/4096", "BM_PeerAesCbcDecrypt/4096");
QUELLIN_BENCH_RATIO("BM_OursAesCbcDecrypt/32768", "BM_PeerAesCbcDecrypt/32768");
// The CTS runs have no CTS peer here, so they are set beside the peer's CBC with the same cipher
// and key length.
QUELLIN_BENCH_RATIO("BM_OursAesCtsEncrypt/4096", "BM_PeerAesCbcEncrypt/4096");
QUELLIN_BENCH_RATIO("BM_OursBlowfishCtsEncrypt/32768", "BM_PeerBlowfishCbcEncrypt/32768");
QUELLIN_BENCH_RATIO("BM_OursBlowfishCtsDecrypt/32768", "BM_PeerBlowfishCbcDecrypt/32768");

}  // namespace

QUELLIN_BENCH_MAIN()
