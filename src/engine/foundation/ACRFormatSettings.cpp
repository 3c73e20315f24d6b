/*
 * Holds one engine-wide settings object, built on first use, exposed by reference and overwritten
 * in place by the setter.
 */
#include "engine/foundation/ACRFormatSettings.h"

namespace acr {
namespace {

TFormatSettings& Settings() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace

const TFormatSettings& EngineFormatSettings() { return Settings(); }

void SetEngineFormatSettings(const TFormatSettings& settings) { Settings() = settings; }

}  // namespace acr
