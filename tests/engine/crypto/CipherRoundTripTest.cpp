// Every algorithm and mode restores what it encrypted, at every awkward size,
// and the adapter refuses what it cannot encrypt soundly.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../../support/ChildProcesses.h"
#include "CryptoTestUtil.h"
#include "engine/foundation/ACRCipher.h"
#include "engine/foundation/ACRCrypto.h"
#include "engine/foundation/ACRExcept.h"

namespace {

using namespace acr;
using crypto_test::RawKeyInfo;

// The sizes fall on both sides of 8 and 16 bytes, then go well past them without a round end: 263
// is 16 * 16 + 7 and 4097 is 4096 + 1, so a partial tail follows many whole blocks.
const int kSizes[] = {1, 7, 8, 15, 16, 17, 263, 4097};

// The sequence of mt19937 is fixed by the C++ standard, so one seed gives the same bytes on each
// run and platform, and a failure can be repeated. Only the low 8 bits of each draw are kept.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(CipherRoundTrip, EveryAlgorithmModeAndSize) {
  const auto key = RandomBytes(56, 1);
  // craNone must stay out of this range: it leaves buffers unchanged, and the EXPECT_NE checks
  // below would fail for it.
  for (int alg = craRijndael_128; alg < CryptoAlgorithmCount; ++alg) {
    for (int mode = 0; mode < CryptoModeCount; ++mode) {
      auto info = RawKeyInfo(static_cast<TACRCryptoAlgorithm>(alg), static_cast<TACRCryptoMode>(mode), key);
      // RawKeyInfo has just set KeySize to 56, the length of the key. Blowfish takes that, but
      // craRijndael_128 refuses anything above 32, so the size is lowered before the cipher is
      // built.
      info.KeySize = 8;  // every cipher takes 8 bytes (padded where it needs more)
      // One object serves all sizes and both directions, so state left behind by one call would
      // spoil a later one and show up here.
      TACRCipher cipher(info);
      for (int size : kSizes) {
        const auto plain = RandomBytes(size, static_cast<uint32_t>(size));
        auto data = plain;
        cipher.EncryptBuffer(data.data(), size, 5);
        // A single byte encrypts to itself about once in 256 tries, so a difference is demanded
        // only from 8 bytes up. The round trip below is checked at each size.
        if (size >= 8) {
          EXPECT_NE(data, plain) << alg << "/" << mode << "/" << size;
        }
        auto other = plain;  // the same bytes as another unit
        cipher.EncryptBuffer(other.data(), size, 6);
        if (size >= 8) {
          EXPECT_NE(data, other) << alg << "/" << mode << "/" << size;
        }
        // The unit number has to be the one used for encrypting, 5, because the same bytes under
        // unit 6 gave another ciphertext.
        cipher.DecryptBuffer(data.data(), size, 5);
        EXPECT_EQ(data, plain) << alg << "/" << mode << "/" << size;
      }
    }
  }
}

// The one-call form keys afresh each time and agrees with a kept cipher.
TEST(CipherRoundTrip, OneCallFormMatchesKeptCipher) {
  auto info = RawKeyInfo(craTwofish_256, acmCFB, RandomBytes(32, 2));
  info.UseInitVector = true;
  info.InitVector[0] = 0x5A;
  const auto plain = RandomBytes(263, 3);
  // Both start as copies of one plaintext, so a difference can only come from the path taken. The
  // length 263 leaves a partial block at the end.
  auto a = plain, b = plain;
  EncryptBuffer(info, a.data(), 263, 9);
  TACRCipher(info).EncryptBuffer(b.data(), 263, 9);
  EXPECT_EQ(a, b);
  info.InitVector[0] = 0x5B;  // another vector, another ciphertext
  auto c = plain;
  EncryptBuffer(info, c.data(), 263, 9);
  EXPECT_NE(a, c);
  // The first vector has to be put back before decrypting, because a was encrypted under 0x5A.
  info.InitVector[0] = 0x5A;
  DecryptBuffer(info, a.data(), 263, 9);
  EXPECT_EQ(a, plain);
}

TEST(CipherRoundTrip, PasswordKeysDependOnSalt) {
  TACRCryptoInfo info;
  info.CryptoAlgorithm = craRijndael_128;
  info.Password = "open sesame";
  const auto plain = RandomBytes(64, 4);
  auto a = plain, b = plain;
  // No unit number is passed in these three calls, so the salt is the only input that changes
  // between them.
  EncryptBuffer(info, a.data(), 64);
  info.Salt[0] ^= 1;
  EncryptBuffer(info, b.data(), 64);
  EXPECT_NE(a, b);
  // Flipping the same bit a second time restores the salt that a was encrypted with.
  info.Salt[0] ^= 1;
  DecryptBuffer(info, a.data(), 64);
  EXPECT_EQ(a, plain);
}

TEST(CipherRoundTrip, NoneLeavesBuffersUnchanged) {
  TACRCryptoInfo info;  // craNone
  auto data = RandomBytes(100, 5);
  const auto before = data;
  EncryptBuffer(info, data.data(), 100);
  EXPECT_EQ(data, before);
  DecryptBuffer(info, data.data(), 100);
  EXPECT_EQ(data, before);
}

// Returns the native error code of what f raises, or 0 when it raises nothing, which is how the
// table below marks an accepted setting. An exception of another type passes through and fails the
// test.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EACRException& e) {
    return e.NativeError();
  }
  return 0;
}

TEST(CipherRoundTrip, RefusedSettingsRaiseTheirCodes) {
  uint8_t buf[16] = {};
  auto info = RawKeyInfo(static_cast<TACRCryptoAlgorithm>(13), acmCBC, RandomBytes(16, 6));
  EXPECT_EQ(CodeOf([&] { EncryptBuffer(info, buf, 16); }), 10699);
  // This block checks only the message text. That the call raises at all is established by the
  // CodeOf check just before it.
  try {
    EncryptBuffer(info, buf, 16);
  } catch (const EACRException& e) {
    EXPECT_STREQ(e.what(), "Error - unknown crypto algorithm = 13 - Native error: 10699");
  }
  // Encrypting and decrypting report the same mistake under different codes: 10699 and 10700 for
  // the algorithm, 10701 and 10702 for the mode.
  EXPECT_EQ(CodeOf([&] { DecryptBuffer(info, buf, 16); }), 10700);
  info.CryptoAlgorithm = craBlowfish;
  info.CryptoMode = static_cast<TACRCryptoMode>(4);
  EXPECT_EQ(CodeOf([&] { EncryptBuffer(info, buf, 16); }), 10701);
  EXPECT_EQ(CodeOf([&] { DecryptBuffer(info, buf, 16); }), 10702);
  // The mode becomes valid again, so the key size is the only thing left to refuse in the rows
  // below.
  info.CryptoMode = acmOFB;
  // Rows sit at the edges of the allowed key sizes: Blowfish takes 56 and refuses 0 and 57,
  // craRijndael_128 takes 32 and refuses 33.
  const struct {
    TACRCryptoAlgorithm algorithm;
    uint16_t keySize;
    int code;
  } sizes[] = {{craBlowfish, 56, 0},         {craBlowfish, 0, 10703},       {craRijndael_128, 32, 0},
               {craRijndael_128, 33, 10703}, {craSquare, 17, 10703},        {craDES_Single_8, 9, 10703},
               {craDES_Double_8, 16, 0},     {craDES_Triple_24, 25, 10703}, {craBlowfish, 57, 10703}};
  for (const auto& s : sizes) {
    info.CryptoAlgorithm = s.algorithm;
    info.KeySize = s.keySize;
    EXPECT_EQ(CodeOf([&] { EncryptBuffer(info, buf, 16); }), s.code) << int{s.algorithm} << "/" << s.keySize;
  }
  // The algorithm is still craBlowfish from the last row of the table, which is why the message
  // names algorithm 3.
  info.KeySize = 0;
  try {
    EncryptBuffer(info, buf, 16);
  } catch (const EACRException& e) {
    EXPECT_STREQ(e.what(), "Error - invalid key size = 0 for crypto algorithm = 3 - Native error: 10703");
  }
}

// The buffers start out zeroed, so a fill that does nothing leaves a equal to b. Two equal results
// from a working generator are too unlikely to matter at 4096 bytes.
TEST(CipherRoundTrip, RandomBuffersDiffer) {
  std::vector<uint8_t> a(4096), b(4096), zero(4096);
  FillRandomBuffer(a.data(), 4096);
  FillRandomBuffer(b.data(), 4096);
  EXPECT_NE(a, b);
  EXPECT_NE(a, zero);
}

// From now on every getrandom call of this process fails with ENOSYS, as on a system that
// lacks it or a sandbox that forbids it.
bool RefuseGetrandom() {
  // The program loads the system call number and compares it with getrandom. On a match it goes on
  // to the ENOSYS return; otherwise it skips one instruction and allows the call.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // The first prctl has to succeed before the second: without no_new_privs the kernel denies a
  // filter to an unprivileged process. An installed filter cannot be removed, so this must run
  // only in a process that is about to end.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A system that gives no random bytes gets the engine's error, not a foreign one. The refusal
// is made in a child process, which reports what FillRandomBuffer raised over a pipe.
TEST(CipherRoundTrip, RefusedRandomBytesRaiseTheEngineError) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe[0]);
    // Each way the child can end leaves its own text here, so the comparison in the parent also
    // tells which step went wrong.
    std::string said = "no filter";
    if (RefuseGetrandom()) {
      said = "nothing raised";
      try {
        uint8_t buffer[16];
        FillRandomBuffer(buffer, sizeof buffer);
      } catch (const EACRException& e) {
        said = e.what();
      } catch (const std::exception& e) {
        said = std::string("foreign: ") + e.what();
      }
    }
    // The text is short enough for one write to an empty pipe. The child leaves through _exit, so
    // it neither runs the exit handlers nor flushes the stdio buffers it inherited from the test
    // program.
    const ssize_t n = ::write(pipe[1], said.data(), said.size());
    ::_exit(n == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  ::close(pipe[1]);
  // The parent has closed its own write end first; otherwise the pipe would never reach its end
  // and this read would hang. Reading before waiting also keeps the child from blocking on a full
  // pipe.
  const std::string said = test_support::ReadToEnd(pipe[0]);
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(said, "Cannot get random bytes. ErrorCode:" + std::to_string(ENOSYS) +
                      ". ErrorMessage: " + std::strerror(ENOSYS) + " - Native error: 10704");
}

}  // namespace
