// The browser views draw through the software scene graph exactly when the
// browser runs without a GPU.
#include <gtest/gtest.h>

#include <QtGui/QOpenGLContext>
#include <QtQuick/QQuickWindow>
#include <QtQuickWidgets/QQuickWidget>
#include <QtWebEngineWidgets/QWebEngineView>
#include <cstdlib>
#include <vector>

#include "GuiHarness.h"
#include "app/ui/BrowserRendering.h"
#include "app/ui/MainWindow.h"

namespace {

using app::ui::BrowserRunsWithoutGpu;

TEST(BrowserRendering, WithoutGpuOnlyWhenTheBrowserIsToldSo) {
  struct Case {
    const char* environment;  // null: not set
    std::vector<const char*> argv;
    bool withoutGpu;
  };
  const Case cases[] = {
      {"--no-sandbox --disable-gpu", {"quellin"}, true},
      {"  --disable-gpu\t--no-sandbox ", {"quellin"}, true},
      {"-disable-gpu", {"quellin"}, true},
      {"--disable-gpu=1", {"quellin"}, true},
      {"--no-sandbox", {"quellin"}, false},
      {"", {"quellin"}, false},
      {"--disable-gpu-compositing --disable-gpu-rasterization", {"quellin"}, false},
      {"--no-sandbox", {"quellin", "--disable-gpu"}, false},  // the environment's switches win
      {nullptr, {"quellin", "--disable-gpu"}, true},
      {nullptr, {"quellin", "--no-sandbox"}, false},
      {nullptr, {"--disable-gpu"}, false},  // the program's own name
      {nullptr, {}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BrowserRunsWithoutGpu(c.environment, static_cast<int>(c.argv.size()), c.argv.data()), c.withoutGpu)
        << (c.environment ? c.environment : "(unset)") << " / " << c.argv.size() << " arguments";
}

// The harness starts the application as the program does, with the browser
// told to run without a GPU (as under Xvfb).
TEST(BrowserRendering, ViewsWithoutGpuDrawThroughTheSoftwareSceneGraph) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("rendering");
  const std::string& root = made.Path();
  ASSERT_FALSE(root.empty());
  {
    auto window = gui_test::StartWindow(root);
    ASSERT_TRUE(window);
    auto* drawn = window->View(app::WebTab::kList)->findChild<QQuickWidget*>();
    ASSERT_TRUE(drawn);
    ASSERT_TRUE(drawn->quickWindow());
    EXPECT_EQ(drawn->quickWindow()->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    // Nothing made an OpenGL context, and what the program starts chooses its own.
    const QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    EXPECT_FALSE(shared && shared->isValid());
    EXPECT_EQ(std::getenv("QT_XCB_GL_INTEGRATION"), nullptr);
  }
}

}  // namespace
