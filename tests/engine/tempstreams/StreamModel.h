// A random-operation check of a stream against a plain byte vector.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace acr {
class TACRStream;
}

namespace stream_model {

// Runs `operations` random writes, reads, seeks and size changes on `stream`
// (empty at the start), with sizes and positions clustered around the 32 KiB
// block edges and the 1 MiB switch, checking every result against a model.
// With sizeClampsPosition a size change pulls the position back to the new
// end; otherwise it leaves it.
void RunRandomOperations(acr::TACRStream& stream, uint32_t seed, int operations, bool sizeClampsPosition);

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool Contains(const std::vector<uint8_t>& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace stream_model
