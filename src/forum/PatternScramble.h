// The scrambling of the site pattern file "Patterns.dat": the plain INI text
// ("Patterns.txt") is scrambled with a 16-bit key and stored as hexadecimal
// text. This is obfuscation, not secrecy: it keeps casual readers from
// editing the file by hand, and anyone with the program can undo it.
// Pure functions: safe from any thread.
//
// Stored form: hexadecimal digit pairs (upper case, CR LF after every 64
// bytes; white space is ignored on reading), one pair per scrambled byte.
// Scrambled byte i:  c[i] = p[i] xor k[i] xor c[i-1]   (c[-1] = key's low byte)
// where k[i] is bits 16..23 of the state s, stepped before each byte as
// s = s * 1103515245 + 12345 (mod 2^32), starting from s = key * 65537.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace forum {

// The key the program's loader passes. Not a secret (see above).
inline constexpr uint16_t kPatternsKey = 0x5147;

// Hexadecimal text back to the plain bytes. Raises EHexText (forum/HexText.h)
// when the text is not hexadecimal.
std::string DecodeString(std::string_view hex, uint16_t key);

// The plain bytes to the stored hexadecimal text.
std::string EncodeString(std::string_view plain, uint16_t key);

}  // namespace forum
