// The window tests' own harness: what it makes for a test goes with the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "GuiHarness.h"
#include "app/ui/MainWindow.h"

namespace {

// A root goes when its guard's scope is left, however it is left (here as a
// failed assertion leaves, with the window shown), after the window on it:
// with the files of the browser profile, also those the engine saves once the
// profile has closed.
TEST(GuiHarness, ATestRootGoesWithItsGuardAndTheWindowOnIt) {
  gui_test::EnsureApplication();
  std::string root;
  [&] {
    const gui_test::TestRoot made = gui_test::FreshDataRoot("guarded");
    root = made.Path();
    ASSERT_FALSE(root.empty());
    const auto window = gui_test::StartWindow(root);
    ASSERT_TRUE(window);
    ASSERT_TRUE(std::filesystem::is_directory(root + "Browser"));
  }();
  ASSERT_FALSE(root.empty());
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
