// patterns-tool: converts between the plain site pattern file "Patterns.txt"
// and the scrambled "Patterns.dat" that the program loads. The bytes of the
// plain file are kept exactly (whatever their encoding), so a round trip
// gives the same file back.
//
//   patterns-tool encode Patterns.txt Patterns.dat [--key N]
//   patterns-tool decode Patterns.dat Patterns.txt [--key N]

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "forum/HexText.h"
#include "forum/PatternScramble.h"
#include "platform/IniFile.h"
#include "platform/TextFile.h"

namespace {

int Usage() {
  std::cerr << "usage: patterns-tool encode|decode <input> <output> [--key N]\n"
               "  encode  plain \"Patterns.txt\" -> scrambled \"Patterns.dat\"\n"
               "  decode  scrambled \"Patterns.dat\" -> plain \"Patterns.txt\"\n"
               "  --key   the 16-bit scrambling key (default: the program's own)\n";
  return 2;
}

bool ParseKey(const std::string& text, uint16_t& key) {
  int32_t value = 0;
  if (!platform::ParseIniInteger(text, value) || value < 0 || value > 0xFFFF) return false;
  key = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) return Usage();
  std::string_view mode = argv[1];
  uint16_t key = forum::kPatternsKey;
  if (argc == 6 && (std::string_view(argv[4]) != "--key" || !ParseKey(argv[5], key))) return Usage();
  if (mode != "encode" && mode != "decode") return Usage();

  auto input = platform::ReadFileBytes(argv[2]);
  if (!input) {
    std::cerr << "patterns-tool: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::string output;
  try {
    output = mode == "encode" ? forum::EncodeString(*input, key) : forum::DecodeString(*input, key);
  } catch (const forum::EHexText& e) {
    std::cerr << "patterns-tool: " << argv[2] << " is not a pattern file: " << e.what() << "\n";
    return 1;
  }
  if (!platform::WriteFileAtomic(argv[3], output)) {
    std::cerr << "patterns-tool: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
