// gb18030-table: prints the C++ table of the two-byte GB18030 codes (lead
// 0x81-0xFE, trail 0x40-0x7E and 0x80-0xFE) as UTF-16 code units, read from
// the system's iconv. A code iconv does not turn into exactly one character
// of the Basic Multilingual Plane is 0: the decoder hands it to iconv.
//
//   gb18030-table > src/platform/Gb18030Table.inc
#include <iconv.h>

#include <cstdint>
#include <cstdio>

int main() {
  iconv_t cd = iconv_open("UTF-16LE", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "gb18030-table: iconv has no GB18030\n");
    return 1;
  }
  std::printf("// Made by tools/gb18030-table from the system's iconv; do not edit.\n");
  std::printf("// Index: (lead - 0x81) * 190 + trail slot (0x40-0x7E, then 0x80-0xFE).\n");
  int column = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      unsigned char out[8] = {};
      char* src = in;
      char* dst = reinterpret_cast<char*>(out);
      size_t srcLeft = 2, dstLeft = sizeof(out);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
      uint16_t unit = 0;
      if (r != static_cast<size_t>(-1) && srcLeft == 0 && sizeof(out) - dstLeft == 2) {
        unit = static_cast<uint16_t>(out[0] | out[1] << 8);
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0;
      }
      std::printf("0x%04X,%s", unit, ++column % 12 == 0 ? "\n" : "");
    }
  }
  std::printf("\n");
  iconv_close(cd);
  return 0;
}
