// Mutation fuzz loops for the readers of stored and downloaded bytes: mutates valid inputs
// (made by our own writers) and feeds them to a reader, which must either accept them or
// raise the one error type it is allowed to raise. Header-only, for any test folder.
// A loop runs a short fixed count by default; `--iterations N --seed S` on the test's
// command line (or QUELLIN_FUZZ_ITERATIONS / QUELLIN_FUZZ_SEED) runs it long. Iteration i
// draws from its own generator seeded with S + i, so a finding reported as seed T
// reproduces with `--seed T --iterations 1`.
// One thread per loop.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

namespace quellin::fuzz {

using Bytes = std::vector<uint8_t>;

struct Options {
  uint64_t iterations = 0;
  uint64_t seed = 0;
};

namespace detail {

inline std::vector<std::string> CommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return args;
}

inline bool ParseCount(const std::string& text, uint64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || text[0] == '-') return false;
  out = v;
  return true;
}

// A flag given as "--name N" or "--name=N" on the command line, else the environment variable.
inline bool Lookup(const char* flag, const char* env, uint64_t& out) {
  const std::vector<std::string> args = CommandLine();
  const std::string eq = std::string(flag) + "=";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag && i + 1 < args.size()) return ParseCount(args[i + 1], out);
    if (args[i].rfind(eq, 0) == 0) return ParseCount(args[i].substr(eq.size()), out);
  }
  const char* value = std::getenv(env);
  return value != nullptr && ParseCount(value, out);
}

// Values that sit on the edges readers get wrong: sizes and counts of 0, -1, the extremes.
inline uint64_t Interesting(std::mt19937_64& rng) {
  static const uint64_t kValues[] = {0,
                                     1,
                                     0x7F,
                                     0x80,
                                     0xFF,
                                     0x7FFF,
                                     0x8000,
                                     0xFFFF,
                                     0x7FFFFFFF,
                                     0x80000000,
                                     0xFFFFFFFF,
                                     0x7FFFFFFFFFFFFFFFull,
                                     0x8000000000000000ull,
                                     0xFFFFFFFFFFFFFFFFull,
                                     0x100,
                                     0x10000};
  return kValues[rng() % std::size(kValues)];
}

}  // namespace detail

// The loop's count and first seed: the command line or the environment, else the defaults.
inline Options GetOptions(uint64_t defaultIterations, uint64_t defaultSeed = 1) {
  Options o{defaultIterations, defaultSeed};
  detail::Lookup("--iterations", "QUELLIN_FUZZ_ITERATIONS", o.iterations);
  detail::Lookup("--seed", "QUELLIN_FUZZ_SEED", o.seed);
  return o;
}

// One to four random edits of `input`: bit flips, bytes set, edge values written over 1, 2, 4
// or 8 bytes, a cut, a chunk removed or duplicated.
inline Bytes Mutate(const Bytes& input, std::mt19937_64& rng) {
  Bytes b = input;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    if (b.empty()) {
      b.push_back(static_cast<uint8_t>(rng()));
      continue;
    }
    const size_t at = rng() % b.size();
    switch (rng() % 7) {
      case 0:
        b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        b[at] = static_cast<uint8_t>(rng());
        break;
      case 2: {
        static const size_t kWidths[] = {1, 2, 4, 8};
        const size_t width = kWidths[rng() % 4];
        uint64_t v = detail::Interesting(rng);
        for (size_t k = 0; k < width && at + k < b.size(); ++k)
          b[at + k] = static_cast<uint8_t>(v >> (8 * k));
        break;
      }
      case 3:
        b.resize(at);
        break;
      case 4: {
        const size_t n = std::min<size_t>(b.size() - at, 1 + rng() % 16);
        b.erase(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
        break;
      }
      case 5: {
        const size_t n = std::min<size_t>(b.size() - at, 1 + rng() % 16);
        Bytes chunk(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
        b.insert(b.begin() + static_cast<ptrdiff_t>(rng() % (b.size() + 1)), chunk.begin(), chunk.end());
        break;
      }
      default:
        b.insert(b.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(rng()));
        break;
    }
  }
  return b;
}

// For readers that must not raise at all (they report bad input by their result): no
// exception is of this type, so every one that escapes is a finding.
struct NothingAllowed {};

// Reads a whole file as seed bytes; empty when it cannot be read.
inline Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Feeds mutations of the seed inputs to `read`. `read` may return or throw `Allowed`; any
// other exception is a finding: the loop stops and the test fails with the seed that
// reproduces it. Returns how many mutated inputs were accepted without an error, so a test
// can check that the loop reached past the first byte checks.
template <class Allowed>
uint64_t Loop(const std::vector<Bytes>& seeds, const std::function<void(const Bytes&)>& read,
              uint64_t defaultIterations, uint64_t defaultSeed = 1) {
  const Options o = GetOptions(defaultIterations, defaultSeed);
  uint64_t accepted = 0;
  for (uint64_t i = 0; i < o.iterations; ++i) {
    const uint64_t seed = o.seed + i;
    std::mt19937_64 rng(seed);
    const Bytes& base = seeds.at(rng() % seeds.size());
    const Bytes input = Mutate(base, rng);
    try {
      read(input);
      ++accepted;
    } catch (const Allowed&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << "fuzz finding at seed " << seed << " (reproduce with --seed " << seed
                    << " --iterations 1): " << typeid(e).name() << ": " << e.what();
      return accepted;
    }
  }
  return accepted;
}

}  // namespace quellin::fuzz
