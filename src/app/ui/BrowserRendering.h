// How the browser views reach the screen. Without a GPU the browser draws its
// pages into bitmaps; handing those to the window through OpenGL then takes a
// software OpenGL, which compiles its shaders on the main thread the first
// time the window and each view draw, while the browser's own messages (the
// start page's among them) wait behind it. The software scene graph puts the
// same bitmaps on screen without any of that, and then nothing in the program
// draws through OpenGL: the window system's OpenGL (a software one loads a
// whole compiler) need not be loaded either.
// Main thread only: the choice before the QApplication is created and before
// any other thread starts, its end once the QApplication exists.
#pragma once

namespace app::ui {

// True when the browser is told to run without a GPU ("--disable-gpu" among
// its switches). The browser takes its switches from
// QTWEBENGINE_CHROMIUM_FLAGS when that is set (`environmentFlags` non-null),
// else from the command line after the program's name.
bool BrowserRunsWithoutGpu(const char* environmentFlags, int argc, const char* const* argv);

// The views draw through the software scene graph when the browser runs
// without a GPU, and the X11 platform loads no OpenGL (unless
// QT_XCB_GL_INTEGRATION names one); otherwise nothing changes.
void ChooseBrowserRendering(int argc, char** argv);

// Once the QApplication exists: the programs this one starts (the desktop's
// browser, a file's program) choose their own OpenGL again.
void BrowserRenderingChosen();

}  // namespace app::ui
