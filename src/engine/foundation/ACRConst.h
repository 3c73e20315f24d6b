// The engine's constants and process-wide settings: the message table, the
// reserved-word and page-type name tables, the file signature and the flags
// that many units read. Tables are immutable; the flags are atomic and may be
// read and set from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace acr {

// --- Process-wide flags -----------------------------------------------------

// Set once a database's encryption check has passed; never reset. While set,
// released data buffers are zero-filled first and new temporary files encrypt
// their blocks.
extern std::atomic<bool> SecureTempData;

// Set by the dataset components when they are created in a design environment.
extern std::atomic<bool> DesignTimeFlag;
// The name the components' callers use for the same flag.
inline std::atomic<bool>& DesignMode = DesignTimeFlag;

// The platform classification the byte-range lock code reads. Codes 4..13 as
// the Windows family would report them; this platform behaves as the NT family
// (locks belong to a handle), so start-up sets 13 and IsWinNT true.
extern std::atomic<uint8_t> OSVersionCode;
extern std::atomic<bool> IsWinNT;

// Maps a platform version number (major in the low byte, minor in the next,
// high bit set for the non-NT family) to the code above.
uint8_t OSVersionCodeFor(uint32_t platformVersion);
// Sets OSVersionCode and IsWinNT; run once at start-up.
void GetOSVersionCode();

// The system temporary folder, read once on first use ($TMPDIR, else /tmp).
const std::string& TempFolderPath();

// --- Constants --------------------------------------------------------------

// First four bytes of a database file.
inline constexpr std::string_view ACRDatabaseSignature = "ACS2";
// Default allocation step (records) of in-memory tables.
inline constexpr int32_t MemoryTableAllocBy = 1000;
// Default BLOB block size of columns and expression results.
inline constexpr int32_t DefaultBLOBBlockSize = 102400;

// The SQL reserved words; a word's index is its ReservedWordID.
inline constexpr int32_t ReservedWordCount = 295;
extern const std::array<std::string_view, ReservedWordCount> ACRReservedWords;

// Names of the database file's page types 0..15.
inline constexpr int32_t PageTypeCount = 16;
extern const std::array<std::string_view, PageTypeCount> ACRPageTypeNames;

// --- Message table ----------------------------------------------------------

// One row per (native error code, message text). A text that several raise
// sites share appears once per code. A few codes are used by two sites with
// different texts: they have two rows, the more common text first, and
// RaiseACR takes the row whose placeholders match the arguments it is given.
struct TACRMessageRow {
  int32_t Code;
  const char* Text;
};

// All rows, sorted by code.
std::span<const TACRMessageRow> ACRMessageTable();

// The text of the first row with that code, or nullptr.
const char* ACRMessageText(int32_t code);
// All rows with that code (none, one or two), in table order.
std::span<const TACRMessageRow> ACRMessageRows(int32_t code);

}  // namespace acr
