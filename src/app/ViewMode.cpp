/*
 * Looks up in a constant table of bit masks whether a command may act in a view mode; a command
 * without a row is refused.
 */
#include "app/ViewMode.h"

#include <array>

namespace app {
namespace {

// Bit n set: allowed in view mode n.
constexpr unsigned Modes(std::initializer_list<int> modes) {
  unsigned bits = 0;
  for (int m : modes) bits |= 1u << m;
  return bits;
}

struct Gate {
  GatedCommand command;
  unsigned modes;
};

// The mode numbers are the values of ViewMode, so renumbering that enum means rewriting these
// rows.
constexpr std::array<Gate, 17> kGates = {{
    {GatedCommand::kUpdate, Modes({0, 1})},
    {GatedCommand::kDownloadTopic, Modes({3})},
    {GatedCommand::kDelete, Modes({0, 1})},
    {GatedCommand::kNextPage, Modes({0, 1})},
    {GatedCommand::kPreviousPage, Modes({0, 1})},
    {GatedCommand::kOnlyPictures, Modes({0, 1})},
    {GatedCommand::kUp, Modes({0, 1})},
    {GatedCommand::kRefresh, Modes({1, 2, 3})},
    {GatedCommand::kLibraryBookmark, Modes({1})},
    {GatedCommand::kCopyAddress, Modes({1})},
    {GatedCommand::kOpenPictureFolder, Modes({1})},
    {GatedCommand::kTopicInfo, Modes({1})},
    {GatedCommand::kExportTopic, Modes({1})},
    {GatedCommand::kFetchMissingPictures, Modes({1})},
    {GatedCommand::kAddWebBookmark, Modes({3})},
    {GatedCommand::kEnterUrl, Modes({0, 1, 2, 3})},
    {GatedCommand::kEnterPage, Modes({0, 1, 3})},
}};

}  // namespace

bool CommandAllowed(GatedCommand command, ViewMode mode) {
  for (const Gate& g : kGates) {
    // Moves the mode's bit to the lowest place: Modes({0, 1}) is 1 | 2 = 3, so mode 1 gives 3 >> 1
    // = 1 and passes, while mode 3 gives 3 >> 3 = 0.
    if (g.command == command) return (g.modes >> static_cast<unsigned>(mode)) & 1u;
  }
  return false;
}

}  // namespace app
