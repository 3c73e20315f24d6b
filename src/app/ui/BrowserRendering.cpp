#include "app/ui/BrowserRendering.h"

#include <QtCore/QtGlobal>
#include <QtQuick/QQuickWindow>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace app::ui {
namespace {

constexpr const char* kGlIntegration = "QT_XCB_GL_INTEGRATION";
bool glIntegrationSet = false;  // by ChooseBrowserRendering

// A switch is "--name" or "-name", with or without "=value".
bool IsDisableGpu(std::string_view word) {
  for (std::string_view prefix : {"--", "-"}) {
    if (word.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = word.substr(prefix.size());
    constexpr std::string_view kName = "disable-gpu";
    return rest.substr(0, kName.size()) == kName && (rest.size() == kName.size() || rest[kName.size()] == '=');
  }
  return false;
}

}  // namespace

bool BrowserRunsWithoutGpu(const char* environmentFlags, int argc, const char* const* argv) {
  if (environmentFlags) {
    std::istringstream words{std::string(environmentFlags)};
    for (std::string word; words >> word;)
      if (IsDisableGpu(word)) return true;
    return false;
  }
  for (int i = 1; i < argc && argv[i]; ++i)
    if (IsDisableGpu(argv[i])) return true;
  return false;
}

void ChooseBrowserRendering(int argc, char** argv) {
  if (!BrowserRunsWithoutGpu(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"), argc, argv)) return;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // The browser's engine still asks for an OpenGL context as the application
  // starts; without an OpenGL integration that request fails at once.
  // Through the toolkit's own calls, which its threads' reads are guarded against.
  if (!qEnvironmentVariableIsSet(kGlIntegration)) glIntegrationSet = qputenv(kGlIntegration, "none");
}

void BrowserRenderingChosen() {
  if (std::exchange(glIntegrationSet, false)) qunsetenv(kGlIntegration);
}

}  // namespace app::ui
