// The page box of the status bar: the page number it shows, with thousands
// grouped by "," and a negative number (a page the site did not number) in
// parentheses, and the number a text typed into it stands for.
// Pure functions: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// 1234 -> "1,234"; -1 -> "(1)"; 0 -> "0".
std::string PageBoxText(int page);

// The page a text of the box names: digits, optionally grouped by ","
// (blanks around it allowed); nothing for any other text or a number too
// large for a page.
std::optional<int> PageBoxNumber(std::string_view text);

}  // namespace app
