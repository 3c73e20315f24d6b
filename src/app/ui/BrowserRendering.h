// How the browser views reach the screen. Without a GPU the browser draws its
// pages into bitmaps; handing those to the window through OpenGL then takes a
// software OpenGL, which compiles its shaders on the main thread the first
// time the window and each view draw, while the browser's own messages (the
// start page's among them) wait behind it. The software scene graph puts the
// same bitmaps on screen without any of that.
// Main thread only, before the QApplication is created.
#pragma once

namespace app::ui {

// True when the browser is told to run without a GPU ("--disable-gpu" among
// its switches). The browser takes its switches from
// QTWEBENGINE_CHROMIUM_FLAGS when that is set (`environmentFlags` non-null),
// else from the command line after the program's name.
bool BrowserRunsWithoutGpu(const char* environmentFlags, int argc, const char* const* argv);

// The views draw through the software scene graph when the browser runs
// without a GPU; otherwise nothing changes.
void ChooseBrowserRendering(int argc, char** argv);

}  // namespace app::ui
