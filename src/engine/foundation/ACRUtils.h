// Small engine utilities: the millisecond tick counter and its wrap-safe
// difference, unique names for temporary objects, and wiping secret strings.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace acr {

// Milliseconds since the system started, as a 32-bit counter that wraps.
uint32_t GetTicks();
// later - earlier, across the counter's wrap when later < earlier.
uint32_t GetTicksDiff(uint32_t later, uint32_t earlier);

// prefix + a random number mixed with the tick count (unsigned decimal) + "-"
// + the calling thread's id: "Expr123456-4711". Callers that need a free name
// draw again while the name is taken.
std::string GenerateUniqueName(std::string_view prefix);

// Overwrites every byte of the string's storage with 0xFF, then empties it.
void WipeString(std::string& s);
void WipeString(std::u16string& s);

}  // namespace acr
